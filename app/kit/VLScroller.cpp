/*
 * Draws a vertical scroll bar from images and turns mouse input into slider positions. Painting,
 * hit testing and dragging all take the knob's place from knobRect(), so it is grabbed where it is
 * drawn. A press on the knob starts a drag that lasts until the release; a press beside it moves
 * by a page.
 */
#include "kit/VLScroller.h"

#include "kit/KitImages.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vellora {

namespace {
constexpr int kWidth = 16;
constexpr int kMinimumKnob = 20;
}  // namespace

VLScroller::VLScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    scrollKnobTopPart_ = kitImageNamed(QStringLiteral("ScrollKnobTopPart"));
    scrollKnobFillPart_ = kitImageNamed(QStringLiteral("ScrollKnobFillPart"));
    // A brush made from an image repeats it, so a small middle piece can fill any height.
    scrollKnobFillPartColor_ = QBrush(scrollKnobFillPart_);
    scrollKnobBottomPart_ = kitImageNamed(QStringLiteral("ScrollKnobBottomPart"));
    scrollTopPart_ = kitImageNamed(QStringLiteral("ScrollTopPart"));
    scrollFillPart_ = kitImageNamed(QStringLiteral("ScrollFillPart"));
    scrollFillPartColor_ = QBrush(scrollFillPart_);
    scrollBottomPart_ = kitImageNamed(QStringLiteral("ScrollBottomPart"));
    setFixedWidth(kWidth);
}

int VLScroller::scrollerWidthForControlSize(int, int) {
    return kWidth;
}

QSize VLScroller::sizeHint() const {
    return QSize(kWidth, QScrollBar::sizeHint().height());
}

QRect VLScroller::knobRect() const {
    const int track = height();
    const int range = maximum() - minimum();
    // With nothing to scroll the knob takes the whole track, which also keeps the division by
    // range below from meeting zero.
    if (range <= 0) return QRect(0, 0, width(), track);
    // The page's share of the whole content, multiplied in 64 bits. A track of 200, a page of 100
    // and a range of 300 give a length of 50.
    const int length = std::clamp(int(qint64(track) * pageStep() / (range + pageStep())), kMinimumKnob, track);
    // The knob travels the track less its own length, so the maximum puts its lower end on the
    // track's end. Continuing the example, 150 above the minimum gives y 75.
    const int y = int(qint64(track - length) * (value() - minimum()) / range);
    return QRect(0, y, width(), length);
}

void VLScroller::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawKnobSlot(painter, rect());
    if (maximum() > minimum()) drawKnob(painter);
}

void VLScroller::drawPieces(QPainter& painter, QRectF rect, const QImage& top, const QBrush& fill, int fillWidth,
                            const QImage& bottom) {
    // Three pieces stacked top to bottom, centred on the rectangle's middle.
    const qreal x = rect.x() + rect.width() / 2 - top.width() / 2.0;
    painter.drawImage(QPointF(x, rect.top()), top);
    const qreal middle = rect.height() - top.height() - bottom.height();
    const qreal fillTop = rect.top() + top.height();
    if (middle > 0) {
        painter.save();
        // Ties the repeating image to the end of the top cap. Without it the pattern would stay
        // fixed to the widget and slide inside the knob as the knob moves.
        painter.setBrushOrigin(QPointF(x, fillTop));
        painter.fillRect(QRectF(x, fillTop, fillWidth, middle), fill);
        painter.restore();
    }
    // When the caps are taller than the rectangle, middle is negative: they overlap, but the
    // bottom cap still ends at the rectangle's end.
    painter.drawImage(QPointF(x, fillTop + middle), bottom);
}

void VLScroller::drawKnobSlot(QPainter& painter, QRectF slot) {
    painter.fillRect(slot, Qt::white);
    drawPieces(painter, slot.adjusted(0, 2, 0, -2), scrollTopPart_, scrollFillPartColor_, scrollFillPart_.width(),
               scrollBottomPart_);
}

void VLScroller::drawKnob(QPainter& painter) {
    drawPieces(painter, knobRect(), scrollKnobTopPart_, scrollKnobFillPartColor_, scrollKnobFillPart_.width(),
               scrollKnobBottomPart_);
}

void VLScroller::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QRect knob = knobRect();
    const int y = int(event->position().y());
    if (knob.contains(event->position().toPoint())) {
        // How far below the knob's top it was grabbed, so that the first move does not make it
        // jump to the pointer.
        dragOffset_ = y - knob.top();
        setSliderDown(true);
    } else {
        triggerAction(y < knob.top() ? SliderPageStepSub : SliderPageStepAdd);
    }
}

void VLScroller::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ < 0) return;
    const QRect knob = knobRect();
    const int travel = height() - knob.height();
    if (travel <= 0) return;
    // The reverse of the sum in knobRect(): with a travel of 150, a top of 75 over a range of 300
    // is 150 above the minimum.
    const int top = std::clamp(int(event->position().y()) - dragOffset_, 0, travel);
    setSliderPosition(minimum() + int(qint64(maximum() - minimum()) * top / travel));
}

void VLScroller::mouseReleaseEvent(QMouseEvent*) {
    dragOffset_ = -1;
    setSliderDown(false);
}

}  // namespace vellora
