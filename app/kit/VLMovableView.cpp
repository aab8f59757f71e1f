#include "kit/VLMovableView.h"

#include <QMouseEvent>

namespace vellora {

VLMovableView::VLMovableView(QWidget* parent)
    : QWidget(parent)
{
}

void VLMovableView::setMovableViewPart(QWidget* part)
{
    if (m_part)
        m_part->unsetCursor();
    m_part = part;
    resetCursorRects();
}

bool VLMovableView::isMouseInMovablePart(QPointF point) const
{
    if (!m_part)
        return false;
    return m_part->rect().contains(m_part->mapFrom(this, point.toPoint()));
}

void VLMovableView::resetCursorRects()
{
    if (m_part)
        m_part->setCursor(m_dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void VLMovableView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isMouseInMovablePart(event->position()))
        return;
    m_dragging = true;
    resetCursorRects();
    m_firstMouseDownPoint = event->position();
}

void VLMovableView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    // The grabbed point stays under the pointer: the offset is measured
    // against where the press started, in this view's own coordinates.
    const QPointF offset = event->position() - m_firstMouseDownPoint;
    move(pos() + offset.toPoint());
}

void VLMovableView::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
    resetCursorRects();
}

} // namespace vellora
