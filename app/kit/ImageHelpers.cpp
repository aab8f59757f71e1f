#include "kit/ImageHelpers.h"

#include <QPainter>

namespace vellora::image {

QImage flippedImage(const QImage& source) {
    if (source.isNull()) return {};
    QImage flipped = source.mirrored(false, true);
    flipped.setDevicePixelRatio(source.devicePixelRatio());
    return flipped;
}

QImage imageWithTintColor(const QImage& source, const QColor& tint) {
    if (source.isNull()) return {};
    QImage copy = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    copy.setDevicePixelRatio(source.devicePixelRatio());
    QPainter painter(&copy);
    // Source-atop paints only where the copy already has coverage and keeps
    // each pixel's alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRect(QPoint(0, 0), copy.size()), tint);
    painter.end();
    return copy;
}

}  // namespace vellora::image
