/*
 * Draws a small framed chip with an icon and a title, and turns a mouse press followed by enough
 * movement into a copy drag. A press records its offset, the first far enough move builds the drag
 * from a snapshot and the pasteboard type, and the begin and end calls bracket the blocking drag
 * loop. Those two calls keep a process-wide pointer to the source chip, which a drop target can
 * ask for the press offset. Type and pasteboard type are set separately, and a drag needs the
 * latter.
 */
#include "esign/VLPDFTemplateElementView.h"

#include "esign/PdfFieldKinds.h"
#include "kit/Fonts.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

namespace vellora {

namespace {

QPointer<VLPDFTemplateElementView>& currentDragSource() {
    static QPointer<VLPDFTemplateElementView> source;
    return source;
}

}  // namespace

VLPDFTemplateElementView::VLPDFTemplateElementView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Must come before the child geometry, which reads width() and height(): at 120 x 40 the
    // icon's top is (40 - 16) / 2 = 12 and the title is 120 - 36 = 84 wide.
    setFixedSize(sizeHint());
    imageView_ = new QLabel(this);
    imageView_->setAlignment(Qt::AlignCenter);
    imageView_->setGeometry(10, (height() - 16) / 2, 16, 16);
    titleLabel_ = new QLabel(this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(font::vl_regularFontWithSize(13.0));
    QPalette palette = titleLabel_->palette();
    palette.setColor(QPalette::WindowText, color::vl_textFieldTextColor());
    titleLabel_->setPalette(palette);
    titleLabel_->setGeometry(36, 0, width() - 36, height() - 2);
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (QWidget* child : {static_cast<QWidget*>(imageView_), static_cast<QWidget*>(titleLabel_)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    updateCursor();
}

VLPDFTemplateElementView::~VLPDFTemplateElementView() {
    // Cleared before the base destructors run, so draggingTemplate() can't hand out a
    // half-destroyed chip.
    if (currentDragSource() == this) currentDragSource() = nullptr;
}

void VLPDFTemplateElementView::setType(std::uint64_t type) {
    type_ = type;
    titleLabel_->setText(pdffield::titleForKind(type));
    const QImage icon = pdffield::iconForKind(type, devicePixelRatioF());
    imageView_->setPixmap(icon.isNull() ? QPixmap() : QPixmap::fromImage(icon));
    setAccessibleName(titleLabel_->text());
}

QImage VLPDFTemplateElementView::snapshot() {
    return grab().toImage();
}

QMimeData* VLPDFTemplateElementView::makeMimeData() const {
    auto* data = new QMimeData;
    // The type is the format name as well as the content; the page view matches on the name with
    // hasFormat().
    data->setData(pasteboardType_, pasteboardType_.toUtf8());
    return data;
}

VLPDFTemplateElementView* VLPDFTemplateElementView::draggingTemplate() {
    return currentDragSource();
}

void VLPDFTemplateElementView::beginDragging(QPoint pressOffset) {
    pressOffset_ = pressOffset;
    dragging_ = true;
    currentDragSource() = this;
    updateCursor();
}

void VLPDFTemplateElementView::endDragging() {
    dragging_ = false;
    // Leaves the pointer alone when another chip has become the source meanwhile.
    if (currentDragSource() == this) currentDragSource() = nullptr;
    updateCursor();
}

void VLPDFTemplateElementView::updateCursor() {
    setCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void VLPDFTemplateElementView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The half-pixel inset centres the 1-pixel pen on the outermost pixels; on the edge itself
    // half the stroke would be clipped.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.0, 5.0);
    painter.fillPath(frame, color::vl_contentViewBackgroundColor());
    painter.setPen(QPen(hasFocus() ? color::vl_blueFocusColor() : color::vl_contentViewBorderColor(), 1.0));
    painter.drawPath(frame);
    // The veil lies under the child labels, which paint after their parent, so changeEvent() dims
    // the title through its palette.
    if (!isEnabled()) painter.fillPath(frame, QColor(255, 255, 255, 150));
}

void VLPDFTemplateElementView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        QPalette palette = titleLabel_->palette();
        palette.setColor(QPalette::WindowText,
                         isEnabled() ? color::vl_textFieldTextColor() : color::vl_lightTitleTextColor());
        titleLabel_->setPalette(palette);
        update();
    }
    QWidget::changeEvent(event);
}

void VLPDFTemplateElementView::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void VLPDFTemplateElementView::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void VLPDFTemplateElementView::mousePressEvent(QMouseEvent* event) {
    // A disabled chip gets no mouse events at all, so no drag starts.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    pressOffset_ = event->position().toPoint();
    event->accept();
}

void VLPDFTemplateElementView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || pasteboardType_.isEmpty()) return;
    // Horizontal and vertical travel are added: with a start distance of 10, a move of 6 across
    // and 4 down starts the drag.
    if ((event->position().toPoint() - pressOffset_).manhattanLength() < QApplication::startDragDistance()) return;
    // Reset before the drag loop, which may swallow the release; otherwise a later move could
    // start a second drag.
    pressed_ = false;
    QPointer<VLPDFTemplateElementView> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(makeMimeData());
    drag->setPixmap(QPixmap::fromImage(snapshot()));
    drag->setHotSpot(pressOffset_);
    beginDragging(pressOffset_);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    // exec() runs events until the drop, and the chip may be deleted during them, so members are
    // touched only if it survived.
    if (self) endDragging();
}

void VLPDFTemplateElementView::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    QWidget::mouseReleaseEvent(event);
}

void VLPDFTemplateElementView::keyPressEvent(QKeyEvent* event) {
    const bool place = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Without a handler, or with a modifier held, the key goes on to the base class.
    if (place && isEnabled() && placeHandler_ && event->modifiers() == Qt::NoModifier) {
        placeHandler_(this);
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vellora
