#include "kit/VLScroller.h"

#include "kit/KitImages.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vellora {

namespace {
constexpr int kWidth = 16;
constexpr int kMinimumKnob = 20;
} // namespace

VLScroller::VLScroller(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
{
    m_scrollKnobTopPart = kitImageNamed(QStringLiteral("ScrollKnobTopPart"));
    m_scrollKnobFillPart = kitImageNamed(QStringLiteral("ScrollKnobFillPart"));
    m_scrollKnobFillPartColor = QBrush(m_scrollKnobFillPart);
    m_scrollKnobBottomPart = kitImageNamed(QStringLiteral("ScrollKnobBottomPart"));
    m_scrollTopPart = kitImageNamed(QStringLiteral("ScrollTopPart"));
    m_scrollFillPart = kitImageNamed(QStringLiteral("ScrollFillPart"));
    m_scrollFillPartColor = QBrush(m_scrollFillPart);
    m_scrollBottomPart = kitImageNamed(QStringLiteral("ScrollBottomPart"));
    setFixedWidth(kWidth);
}

int VLScroller::scrollerWidthForControlSize(int, int) { return kWidth; }

QSize VLScroller::sizeHint() const { return QSize(kWidth, QScrollBar::sizeHint().height()); }

QRect VLScroller::knobRect() const
{
    const int track = height();
    const int range = maximum() - minimum();
    if (range <= 0)
        return QRect(0, 0, width(), track);
    const int length = std::clamp(int(qint64(track) * pageStep() / (range + pageStep())), kMinimumKnob, track);
    const int y = int(qint64(track - length) * (value() - minimum()) / range);
    return QRect(0, y, width(), length);
}

void VLScroller::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawKnobSlot(painter, rect());
    if (maximum() > minimum())
        drawKnob(painter);
}

void VLScroller::drawPieces(QPainter& painter, QRectF rect, const QImage& top, const QBrush& fill, int fillWidth,
                            const QImage& bottom)
{
    // Three pieces stacked top to bottom, centred on the rectangle's middle.
    const qreal x = rect.x() + rect.width() / 2 - top.width() / 2.0;
    painter.drawImage(QPointF(x, rect.top()), top);
    const qreal middle = rect.height() - top.height() - bottom.height();
    const qreal fillTop = rect.top() + top.height();
    if (middle > 0) {
        painter.save();
        painter.setBrushOrigin(QPointF(x, fillTop));
        painter.fillRect(QRectF(x, fillTop, fillWidth, middle), fill);
        painter.restore();
    }
    painter.drawImage(QPointF(x, fillTop + middle), bottom);
}

void VLScroller::drawKnobSlot(QPainter& painter, QRectF slot)
{
    painter.fillRect(slot, Qt::white);
    drawPieces(painter, slot.adjusted(0, 2, 0, -2), m_scrollTopPart, m_scrollFillPartColor, m_scrollFillPart.width(),
               m_scrollBottomPart);
}

void VLScroller::drawKnob(QPainter& painter)
{
    drawPieces(painter, knobRect(), m_scrollKnobTopPart, m_scrollKnobFillPartColor, m_scrollKnobFillPart.width(),
               m_scrollKnobBottomPart);
}

void VLScroller::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QRect knob = knobRect();
    const int y = int(event->position().y());
    if (knob.contains(event->position().toPoint())) {
        m_dragOffset = y - knob.top();
        setSliderDown(true);
    } else {
        triggerAction(y < knob.top() ? SliderPageStepSub : SliderPageStepAdd);
    }
}

void VLScroller::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragOffset < 0)
        return;
    const QRect knob = knobRect();
    const int travel = height() - knob.height();
    if (travel <= 0)
        return;
    const int top = std::clamp(int(event->position().y()) - m_dragOffset, 0, travel);
    setSliderPosition(minimum() + int(qint64(maximum() - minimum()) * top / travel));
}

void VLScroller::mouseReleaseEvent(QMouseEvent*)
{
    m_dragOffset = -1;
    setSliderDown(false);
}

} // namespace vellora
