#pragma once

#include <QImage>
#include <QString>

namespace vellora {

// The kit's own pictures (the chooser's triangles, the search glass, the
// check box, the scroll bar pieces, the folder), drawn in code at their
// point size. An unknown name gives a null image.
QImage kitImageNamed(const QString& name);

} // namespace vellora
