#include "kit/VLView.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

VLView::VLView(QWidget* parent)
    : QWidget(parent)
{
}

void VLView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

void VLView::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void VLView::setBorderWidth(qreal width)
{
    m_borderWidth = width;
    update();
}

void VLView::setShouldDrawBorderTop(bool draw)
{
    m_top = draw;
    update();
}

void VLView::setShouldDrawBorderLeft(bool draw)
{
    m_left = draw;
    update();
}

void VLView::setShouldDrawBorderRight(bool draw)
{
    m_right = draw;
    update();
}

void VLView::setShouldDrawBorderBottom(bool draw)
{
    m_bottom = draw;
    update();
}

void VLView::setShouldDrawAllBorders(bool draw)
{
    m_all = draw;
    update();
}

void VLView::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void VLView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    if (m_backgroundColor.isValid()) {
        if (m_cornerRadius > 0) {
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
            painter.fillPath(path, m_backgroundColor);
            painter.setRenderHint(QPainter::Antialiasing, false);
        } else {
            painter.fillRect(bounds, m_backgroundColor);
        }
    }
    if (!m_borderColor.isValid() || m_borderWidth <= 0)
        return;

    // Each edge line lies on the edge itself, so half of it falls outside.
    painter.setPen(QPen(m_borderColor, m_borderWidth, Qt::SolidLine, Qt::FlatCap));
    const qreal w = bounds.width();
    const qreal h = bounds.height();
    if (m_top)
        painter.drawLine(QPointF(0, 0), QPointF(w, 0));
    if (m_left)
        painter.drawLine(QPointF(0, 0), QPointF(0, h));
    if (m_right)
        painter.drawLine(QPointF(w, 0), QPointF(w, h));
    if (m_bottom)
        painter.drawLine(QPointF(0, h), QPointF(w, h));

    if (m_all) {
        // A border all round, inside the bounds, following the corners.
        const qreal inset = m_borderWidth / 2;
        painter.setRenderHint(QPainter::Antialiasing, m_cornerRadius > 0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), m_cornerRadius, m_cornerRadius);
    }
}

} // namespace vellora
