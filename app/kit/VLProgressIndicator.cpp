/*
 * Paints a rounded bar over a track, its length taken from where a value lies between a minimum
 * and a maximum. The setters only store and ask for a repaint, and the fraction is worked out
 * afresh at each paint, so limits and value can be set in any order.
 */
#include "kit/VLProgressIndicator.h"

#include "kit/Fonts.h"
#include "kit/ImageHelpers.h"
#include "kit/Palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vellora {

VLProgressIndicator::VLProgressIndicator(QWidget* parent) : QWidget(parent) {}

void VLProgressIndicator::setMinValue(double value) {
    min_ = value;
    update();
}

void VLProgressIndicator::setMaxValue(double value) {
    max_ = value;
    update();
}

void VLProgressIndicator::setDoubleValue(double value) {
    value_ = value;
    update();
}

void VLProgressIndicator::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    update();
}

double VLProgressIndicator::fraction() const {
    // An indeterminate indicator at rest shows a full bar.
    if (value_ == 0 && indeterminate_) return 1;
    const double range = max_ - min_;
    // Written as a negation so that a NaN range gives 0 too, like an empty or reversed one. From 0
    // to 100, a value of 25 gives 0.25 and 130 gives 1.
    if (!(range > 0)) return 0;
    return std::clamp((value_ - min_) / range, 0.0, 1.0);
}

void VLProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBackground(painter, rect());
    const float value = float(fraction());
    if (value == 0) return;
    drawProgress(painter, rect(), value);
}

void VLProgressIndicator::drawBackground(QPainter& painter, QRectF rect) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect.x(), rect.y() + (rect.height() - 4) / 2, rect.width(), 4), 2, 2);
    painter.fillPath(path, color::vl_colorWithRGBHex(0xE4E5EE));
}

void VLProgressIndicator::drawProgress(QPainter& painter, QRectF rect, float value) {
    QPainterPath path;
    // Two points taller than the track and centred the same way: in a height of 8 the bar starts
    // at y 1, the track at y 2.
    path.addRoundedRect(QRectF(rect.x(), rect.y() + (rect.height() - 6) / 2, rect.width() * value, 6), 3, 3);
    painter.fillPath(path, color::vl_colorWithRGBHex(0x24C875));
}

}  // namespace vellora
