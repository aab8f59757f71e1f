/*
 * Paints the same badge afresh at several pixel sizes, so that QIcon can pick a near match instead
 * of scaling one picture. QPixmap needs the QGuiApplication to exist before either icon is asked
 * for.
 */
#include "shell/ShellImages.h"

#include "kit/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vellora::shellimages {
namespace {

// A rounded square in the focus blue with a white "V".
QPixmap badge(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color::vl_blueFocusColor());
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    QPainterPath v;
    // Points are fractions of the size: at 64 pixels the V runs from (16, 17.92) down to (32, 48).
    v.moveTo(size * 0.25, size * 0.28);
    v.lineTo(size * 0.5, size * 0.75);
    v.lineTo(size * 0.75, size * 0.28);
    QPen pen(Qt::white, size * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Without this the path would be filled in blue as a triangle.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(v);
    return pixmap;
}

}  // namespace

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64, 128, 256}) icon.addPixmap(badge(size));
    return icon;
}

QIcon statusBarIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(badge(size));
    return icon;
}

}  // namespace vellora::shellimages
