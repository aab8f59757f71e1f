#pragma once

#include <QImage>
#include <QString>

namespace vellora {

// The kit's own pictures (the chooser's triangles, the search glass, the
// check box, the scroll bar pieces, the folder, the password eye in grey
// while the text is hidden and in blue while it shows), drawn in code at their
// point size. An unknown name gives a null image.
QImage kitImageNamed(const QString& name);

}  // namespace vellora
