#pragma once

// NSFont+AppFonts
// The application's typeface: Lato in three faces (from the fonts-lato
// package). Sizes are in device-independent pixels, the unit the screens are
// laid out in, so text keeps its size whatever the screen's DPI setting.

#include <QFont>
#include <QMargins>

namespace vellora::font {

QFont vl_regularFontWithSize(qreal size);
QFont vl_mediumFontWithSize(qreal size);
QFont vl_boldFontWithSize(qreal size);

// Whether the face with this full name ("Lato", "Lato Medium", "Lato Bold")
// is installed. When it is not, the font functions log a warning once and
// fall back to the default family at the same size and weight.
bool isFaceAvailable(const QString& fullName);

// The room a line of this font needs above its ascent and below its descent
// for the marks on capitals ("Ü", "Å", "É") and under letters ("Ç", "Ą"):
// Lato draws them outside its line box, so a label exactly one line high
// cuts them off. Added as the label's margins, the name shows whole.
QMargins roomForMarks(const QFont& font);

}  // namespace vellora::font
