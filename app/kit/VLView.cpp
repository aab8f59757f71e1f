#include "kit/VLView.h"

#include <QPainter>
#include <QPainterPath>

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
    update();
}

void VLView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    if (backgroundColor_.isValid()) {
        if (cornerRadius_ > 0) {
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
            painter.fillPath(path, backgroundColor_);
            painter.setRenderHint(QPainter::Antialiasing, false);
        } else {
            painter.fillRect(bounds, backgroundColor_);
        }
    }
    if (!borderColor_.isValid() || borderWidth_ <= 0) return;

    // Each edge line lies on the edge itself, so half of it falls outside.
    painter.setPen(QPen(borderColor_, borderWidth_, Qt::SolidLine, Qt::FlatCap));
    const qreal w = bounds.width();
    const qreal h = bounds.height();
    if (top_) painter.drawLine(QPointF(0, 0), QPointF(w, 0));
    if (left_) painter.drawLine(QPointF(0, 0), QPointF(0, h));
    if (right_) painter.drawLine(QPointF(w, 0), QPointF(w, h));
    if (bottom_) painter.drawLine(QPointF(0, h), QPointF(w, h));

    if (all_) {
        // A border all round, inside the bounds, following the corners.
        const qreal inset = borderWidth_ / 2;
        painter.setRenderHint(QPainter::Antialiasing, cornerRadius_ > 0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(borderColor_, borderWidth_));
        painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius_, cornerRadius_);
    }
}

}  // namespace vellora
