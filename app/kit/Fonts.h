#pragma once

// NSFont+AppFonts
// The application's typeface: Lato in three faces (from the fonts-lato
// package). Sizes are in device-independent pixels, the unit the screens are
// laid out in, so text keeps its size whatever the screen's DPI setting.

#include <QFont>

namespace vellora::font {

QFont vl_regularFontWithSize(qreal size);
QFont vl_mediumFontWithSize(qreal size);
QFont vl_boldFontWithSize(qreal size);

// Whether the face with this full name ("Lato", "Lato Medium", "Lato Bold")
// is installed. When it is not, the font functions log a warning once and
// fall back to the default family at the same size and weight.
bool isFaceAvailable(const QString& fullName);

}  // namespace vellora::font
