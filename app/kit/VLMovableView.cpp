#include "kit/VLMovableView.h"

#include <QMouseEvent>

namespace vellora {

VLMovableView::VLMovableView(QWidget* parent) : QWidget(parent) {}

void VLMovableView::setMovableViewPart(QWidget* part) {
    if (part_) part_->unsetCursor();
    part_ = part;
    resetCursorRects();
}

bool VLMovableView::isMouseInMovablePart(QPointF point) const {
    if (!part_) return false;
    return part_->rect().contains(part_->mapFrom(this, point.toPoint()));
}

void VLMovableView::resetCursorRects() {
    if (part_) part_->setCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void VLMovableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isMouseInMovablePart(event->position())) return;
    dragging_ = true;
    resetCursorRects();
    firstMouseDownPoint_ = event->position();
}

void VLMovableView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // The grabbed point stays under the pointer: the offset is measured
    // against where the press started, in this view's own coordinates.
    const QPointF offset = event->position() - firstMouseDownPoint_;
    move(pos() + offset.toPoint());
}

void VLMovableView::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
    resetCursorRects();
}

}  // namespace vellora
