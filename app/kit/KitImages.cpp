/*
 * Paints the kit's small pictures in code, so no image files are loaded here. kitImageNamed finds
 * the name in a table of drawing functions and runs the match, which paints on a transparent
 * canvas and returns the result. Nothing drawn is kept: each request paints anew, so a caller that
 * needs a picture often does better to hold on to it.
 */
#include "kit/KitImages.h"

#include "kit/Fonts.h"
#include "kit/ImageHelpers.h"
#include "kit/Palette.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace vellora {

namespace {

QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised; without this fill, whatever the drawing leaves
    // uncovered would show garbage.
    image.fill(Qt::transparent);
    return image;
}

// A small solid triangle pointing up (0), right (1) or down (2).
QImage triangle(int direction) {
    // All three shapes are centred on (12, 12), 10 along the base and 5 deep, so swapping one for
    // another doesn't shift the picture. The upward one spans x 7 to 17 and y 9.5 to 14.5.
    QImage image = canvas(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (direction == 0) {
        path.moveTo(7, 14.5);
        path.lineTo(12, 9.5);
        path.lineTo(17, 14.5);
    } else if (direction == 1) {
        path.moveTo(9.5, 7);
        path.lineTo(14.5, 12);
        path.lineTo(9.5, 17);
    } else {
        path.moveTo(7, 9.5);
        path.lineTo(12, 14.5);
        path.lineTo(17, 9.5);
    }
    path.closeSubpath();
    p.fillPath(path, color::vl_lightTitleTextColor());
    return image;
}

QImage searchIcon() {
    QImage image = canvas(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color::vl_lightTitleTextColor(), 1.6));
    p.drawEllipse(QPointF(10.5, 10.5), 5, 5);
    // The handle starts at the rim: at 45 degrees a radius of 5 reaches about 10.5 + 3.54 = 14.04
    // on both axes.
    p.drawLine(QPointF(14.2, 14.2), QPointF(18.5, 18.5));
    return image;
}

QImage checkBox(const QColor& border, const QColor& fill, bool checked) {
    QImage image = canvas(18, 18);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel offset puts the one-wide border on whole pixels: centred on 1.5 it covers 1
    // to 2, so the straight sides stay sharp.
    p.drawRoundedRect(QRectF(1.5, 1.5, 15, 15), 3, 3);
    if (checked) {
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(5, 9.5);
        tick.lineTo(8, 12.5);
        tick.lineTo(13, 6);
        // drawPath also fills an open path, so the box's brush has to be cleared to leave the tick
        // a bare stroke.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    return image;
}

// Scroll bar pieces: a rounded cap, a one-point middle slice and the
// opposite cap, 8 points wide.
QImage scrollCap(const QColor& colour, bool top) {
    QImage image = canvas(8, 4);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // An 8 by 8 square with radius 4 is a full circle, and the canvas, 4 high, cuts it in half. At
    // y 0 the upper half shows; at y -4 the lower half does.
    p.drawRoundedRect(QRectF(0, top ? 0 : -4, 8, 8), 4, 4);
    return image;
}

QImage scrollFill(const QColor& colour) {
    QImage image = canvas(8, 1);
    image.fill(colour);
    return image;
}

QImage folder() {
    QImage image = canvas(20, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color::vl_colorWithRGBHex(0x8EA3C2));
    QPainterPath tab;
    tab.addRoundedRect(QRectF(1, 1, 8, 4), 1.5, 1.5);
    p.drawPath(tab);
    p.setBrush(color::vl_colorWithRGBHex(0xA9BBD6));
    // Painted after the tab so that it covers the tab's lower part: the tab runs from y 1 to 5 and
    // the body starts at 3, leaving a strip 2 high.
    p.drawRoundedRect(QRectF(1, 3, 18, 12), 2, 2);
    return image;
}

// An eye, for the button that shows or hides a password.
QImage eye(const QColor& colour) {
    QImage image = canvas(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6));
    QPainterPath lids;
    lids.moveTo(3.5, 12);
    // A quadratic curve reaches only halfway to its control point: from y 12 toward 3 it peaks at
    // 7.5, and the lower lid at 16.5. The pupil, y 9 to 15, therefore fits between them.
    lids.quadTo(12, 3, 20.5, 12);
    lids.quadTo(12, 21, 3.5, 12);
    p.drawPath(lids);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(12, 12), 3, 3);
    return image;
}

}  // namespace

QImage kitImageNamed(const QString& name) {
    // Static, so the table's lambdas can use both colours without capturing them.
    static const QColor knob = color::vl_colorWithRGBHex(0xC3C6D4);
    static const QColor track = color::vl_colorWithRGBHex(0xF0F1F6);
    static const std::map<QString, std::function<QImage()>> makers = {
        {QStringLiteral("TriangleUp"), [] { return triangle(0); }},
        {QStringLiteral("TriangleRight"), [] { return triangle(1); }},
        {QStringLiteral("TriangleDown"), [] { return triangle(2); }},
        {QStringLiteral("SearchIcon"), searchIcon},
        {QStringLiteral("CheckBoxInactive"), [] { return checkBox(color::vl_separatorColor(), Qt::white, false); }},
        {QStringLiteral("CheckBoxActive"),
         [] {
             return checkBox(color::vl_blueFilledButtonNormalColor(), color::vl_blueFilledButtonNormalColor(), true);
         }},
        {QStringLiteral("CheckBoxDisabled"),
         [] { return checkBox(color::vl_blueFilledButtonDisabledColor(), color::vl_borderColor(), false); }},
        {QStringLiteral("ScrollKnobTopPart"), [] { return scrollCap(knob, true); }},
        {QStringLiteral("ScrollKnobFillPart"), [] { return scrollFill(knob); }},
        {QStringLiteral("ScrollKnobBottomPart"), [] { return scrollCap(knob, false); }},
        {QStringLiteral("ScrollTopPart"), [] { return scrollCap(track, true); }},
        {QStringLiteral("ScrollFillPart"), [] { return scrollFill(track); }},
        {QStringLiteral("ScrollBottomPart"), [] { return scrollCap(track, false); }},
        {QStringLiteral("Folder"), folder},
        {QStringLiteral("PasswordShowInactive"), [] { return eye(color::vl_lightTitleTextColor()); }},
        {QStringLiteral("PasswordShowActive"), [] { return eye(color::vl_blueFocusColor()); }},
    };
    const auto it = makers.find(name);
    // Names match exactly, case included; an unknown one gives a null image, which callers can
    // test with isNull().
    return it == makers.end() ? QImage() : it->second();
}

}  // namespace vellora
