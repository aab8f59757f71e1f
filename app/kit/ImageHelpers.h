#pragma once

// NSImage+Extension
// Two image transformations used in drawing. Both return new images and keep
// the source's device pixel ratio.

#include <QColor>
#include <QImage>

namespace vellora::image {

// The image mirrored top to bottom: the top row of the copy is the source's
// bottom row.
QImage flippedImage(const QImage& source);

// A copy in which every painted pixel takes the tint colour while each
// pixel's transparency stays as it was.
QImage imageWithTintColor(const QImage& source, const QColor& tint);

}  // namespace vellora::image
