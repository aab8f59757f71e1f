// The preview panel: PDF pages through Qt Pdf, images, and any other file
// by its type, name and size.

#include "workspace/VLPreviewPanelController.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

TEST(PreviewPanelTest, ShowsPdfPagesImagesAndOtherFilesByName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("two pages.pdf"));
    {
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("one"));
        writer.newPage();
        painter.drawText(100, 100, QStringLiteral("two"));
    }
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png));
    const QString other = dir.filePath(QStringLiteral("notes <i>x.docx"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1234");
    file.close();
    const QString brokenPdf = dir.filePath(QStringLiteral("broken.pdf"));
    QFile broken(brokenPdf);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a pdf");
    broken.close();

    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    EXPECT_EQ(VLPreviewPanel::shared(), panel);
    QObject owner;
    QString current;
    panel->setItemsProvider(&owner, [&current] { return current.isEmpty() ? QStringList() : QStringList{current}; });

    struct Case {
        QString path;
        QString kind;
        int pages;
    };
    for (const Case& c : {Case{pdf, QStringLiteral("pdf"), 2}, Case{png, QStringLiteral("image"), 0},
                          Case{other, QStringLiteral("file"), 0}, Case{brokenPdf, QStringLiteral("file"), 0},
                          Case{QString(), QString(), 0}}) {
        SCOPED_TRACE(c.path.toStdString());
        current = c.path;
        panel->makeKeyAndOrderFront(nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->currentKind(), c.kind);
        EXPECT_EQ(panel->pageCount(), c.pages);
        EXPECT_EQ(panel->titleLabel()->text(), QFileInfo(c.path).fileName());
        EXPECT_EQ(panel->titleLabel()->textFormat(), Qt::PlainText);
        panel->orderOut();
        EXPECT_FALSE(panel->isVisible());
    }
}

}  // namespace
}  // namespace vellora::test
