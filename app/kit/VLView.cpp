/*
 * Paints a widget's fill, edge lines and all-round border from stored settings, and cuts the
 * widget to rounded corners. Setters store a value and schedule a paint event, so several changes
 * in a row can be drawn together. The radius also shapes the widget's mask, which comes from the
 * same rounded path as the fill and goes stale when the size changes.
 */
#include "kit/VLView.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace vellora {

VLView::VLView(QWidget* parent) : QWidget(parent) {}

void VLView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void VLView::setBorderColor(const QColor& color) {
    borderColor_ = color;
    update();
}

void VLView::setBorderWidth(qreal width) {
    borderWidth_ = width;
    update();
}

void VLView::setShouldDrawBorderTop(bool draw) {
    top_ = draw;
    update();
}

void VLView::setShouldDrawBorderLeft(bool draw) {
    left_ = draw;
    update();
}

void VLView::setShouldDrawBorderRight(bool draw) {
    right_ = draw;
    update();
}

void VLView::setShouldDrawBorderBottom(bool draw) {
    bottom_ = draw;
    update();
}

void VLView::setShouldDrawAllBorders(bool draw) {
    all_ = draw;
    update();
}

void VLView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    updateCornerMask();
    update();
}

QPainterPath VLView::roundedBounds() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    return path;
}

// A radius of zero or less removes the mask. The mask works in whole pixels, so its edge is not
// smoothed as the painted shape is.
void VLView::updateCornerMask() {
    // The children are clipped to the corners as the view's own drawing is.
    if (cornerRadius_ > 0)
        setMask(QRegion(roundedBounds().toFillPolygon().toPolygon()));
    else
        clearMask();
}

void VLView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mask is built from rect(), so one made for the old size would cut off a view that has
    // grown.
    if (cornerRadius_ > 0) updateCornerMask();
}

void VLView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    const bool rounded = cornerRadius_ > 0;
    const QPainterPath shape = rounded ? roundedBounds() : QPainterPath();
    if (rounded) painter.setRenderHint(QPainter::Antialiasing);
    if (backgroundColor_.isValid()) {
        if (rounded)
            painter.fillPath(shape, backgroundColor_);
        else
            painter.fillRect(bounds, backgroundColor_);
    }
    // Without a valid colour or a positive width both border styles are skipped; the fill is
    // already painted.
    if (!borderColor_.isValid() || borderWidth_ <= 0) return;

    // Each edge line lies on the edge itself, so half of it falls outside;
    // the half inside follows the rounded corners.
    const qreal w = bounds.width();
    const qreal h = bounds.height();
    // At width 2 an edge strip is 1 pixel thick, while the border all round shows the full 2.
    const qreal half = borderWidth_ / 2;
    QPainterPath edges;
    if (top_) edges.addRect(QRectF(0, 0, w, half));
    if (left_) edges.addRect(QRectF(0, 0, half, h));
    if (right_) edges.addRect(QRectF(w - half, 0, half, h));
    if (bottom_) edges.addRect(QRectF(0, h - half, w, half));
    if (!edges.isEmpty()) painter.fillPath(rounded ? edges.intersected(shape) : edges, borderColor_);

    if (all_) {
        // A border all round, inside the bounds, following the corners.
        const qreal inset = borderWidth_ / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(borderColor_, borderWidth_));
        // The pen is centred on its path: at width 4 the inset of 2 makes the stroke cover 0 to 4
        // from the edge.
        painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius_, cornerRadius_);
    }
}

}  // namespace vellora
