#pragma once

// A field template: the chip ("Signature", "Initials" or "Date" with its
// icon) from which a new field is dragged onto the PDF. The drag carries its
// type and nothing else; the chip keeps the point where it was pressed, so
// the page view can tell where the dragged image (the chip's snapshot) lies
// under the pointer. With the keyboard, Space or Return on a focused chip
// asks its place handler to put the field on the page in view.

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QMimeData;

namespace vellora {

class VLPDFTemplateElementView : public QWidget {
    Q_OBJECT
public:
    explicit VLPDFTemplateElementView(QWidget* parent = nullptr);
    ~VLPDFTemplateElementView() override;

    std::uint64_t type() const { return type_; }
    // Sets the title and icon (empty for a kind other than 1, 2 and 3).
    void setType(std::uint64_t type);
    QString pasteboardType() const { return pasteboardType_; }
    void setPasteboardType(const QString& type) { pasteboardType_ = type; }

    bool isDragging() const { return dragging_; }
    // Where the chip was last pressed, in its own coordinates.
    QPoint pressOffset() const { return pressOffset_; }
    // The chip as drawn now: the drag's image.
    QImage snapshot();
    // The drag's payload: the type alone.
    QMimeData* makeMimeData() const;

    // The chip a drag of this process started from, while the drag lasts.
    static VLPDFTemplateElementView* draggingTemplate();
    // Around the platform's drag loop: marks this chip as the source.
    void beginDragging(QPoint pressOffset);
    void endDragging();

    QLabel* imageView() const { return imageView_; }
    QLabel* titleLabel() const { return titleLabel_; }

    using PlaceHandler = std::function<void(VLPDFTemplateElementView*)>;
    void setPlaceHandler(PlaceHandler handler) { placeHandler_ = std::move(handler); }

    QSize sizeHint() const override { return QSize(120, 40); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateCursor();

    std::uint64_t type_ = 0;
    QString pasteboardType_;
    bool dragging_ = false;
    bool pressed_ = false;
    QPoint pressOffset_;
    QLabel* imageView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    PlaceHandler placeHandler_;
};

}  // namespace vellora
