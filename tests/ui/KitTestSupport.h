#pragma once
// Small helpers for the kit's widget tests: paint a widget into an image and
// read colours at points, save gallery pictures, wait for queued work.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <QFont>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <memory>

#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QStringList& value, std::ostream* os) {
    *os << '[' << value.join(QStringLiteral("|")).toStdString() << ']';
}
inline void PrintTo(const QFont& value, std::ostream* os) {
    *os << value.toString().toStdString();
}

namespace vellora::test {

inline QImage render(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Composites a painted image over white, so that translucent fills read
// as a person sees them.
inline QImage renderOnWhite(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

#define EXPECT_COLOR_AT(image, x, y, expected)                                          \
    EXPECT_TRUE(::vellora::test::near((image).pixelColor((x), (y)), (expected)))        \
        << "at (" << (x) << ", " << (y) << ") got "                                     \
        << (image).pixelColor((x), (y)).name(QColor::HexArgb).toStdString() << " want " \
        << QColor(expected).name(QColor::HexArgb).toStdString()

inline QColor onWhite(QColor colour) {
    const double a = colour.alphaF();
    return QColor(int(colour.red() * a + 255 * (1 - a) + 0.5), int(colour.green() * a + 255 * (1 - a) + 0.5),
                  int(colour.blue() * a + 255 * (1 - a) + 0.5));
}

inline void saveToGallery(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(VL_GALLERY_DIR));
    renderOnWhite(widget).save(QStringLiteral(VL_GALLERY_DIR "/") + name + QStringLiteral(".png"));
}

inline void spin(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// A 32 x 16 badge picture, then three spaces and the name: a value as the
// screens give an input for a client.
inline std::unique_ptr<QTextDocument> pictureAndName(const QImage& badge, const QString& name) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->addResource(QTextDocument::ImageResource, QUrl("test-badge:code"), badge);
    QTextCursor cursor(document.get());
    QTextImageFormat image;
    image.setName("test-badge:code");
    image.setWidth(32);
    image.setHeight(16);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(image);
    cursor.insertText("   " + name);
    return document;
}

}  // namespace vellora::test
