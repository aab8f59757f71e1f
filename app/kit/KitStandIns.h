/*
 * Builds colours from packed hex literals, makes fonts from one family and a named style,
 * recolours images and reads dollar prices. The colour functions go through one hex converter,
 * with a second step for those that need transparency. Nothing here keeps state between calls
 * except the compiled price pattern. The colour values equal those of the same names in
 * Palette.cpp, so a change to one needs the same change in the other for both to look alike.
 */
#pragma once
// Temporary: the palette, fonts and price reading that the kit's controls
// use, until the shared palette and formatters land. Delete with them.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <optional>

namespace vellora {
namespace color {
// Each byte is masked before the division, so the components stay within the 0 to 1 that fromRgbF
// expects: 0x1876D3 gives 24, 118 and 211 over 255.
inline QColor vl_colorWithRGBHex(std::uint32_t hex)
{
    return QColor::fromRgbF(float((hex >> 16) & 0xFF) / 255.0f, float((hex >> 8) & 0xFF) / 255.0f,
                            float(hex & 0xFF) / 255.0f, 1.0f);
}
// Alpha runs from 0 (clear) to 1 (opaque) and replaces the converter's 1.0; 0.08 is about 20 of
// 255.
inline QColor rgba(std::uint32_t hex, float alpha)
{
    QColor c = vl_colorWithRGBHex(hex);
    c.setAlphaF(alpha);
    return c;
}
inline QColor vl_windowBackgroundColor() { return vl_colorWithRGBHex(0xE0E7EF); }
inline QColor vl_contentViewBackgroundColor() { return QColor(Qt::white); }
inline QColor vl_contentViewBorderColor() { return rgba(0x0C1137, 0.35f); }
inline QColor vl_lightTitleTextColor() { return vl_colorWithRGBHex(0x7D829B); }
inline QColor vl_textFieldTextColor() { return vl_colorWithRGBHex(0x212121); }
inline QColor vl_popoverItemTextColor() { return vl_colorWithRGBHex(0x242424); }
inline QColor vl_separatorColor() { return vl_colorWithRGBHex(0x979BAF); }
inline QColor vl_blueFocusColor() { return vl_colorWithRGBHex(0x20A6FC); }
inline QColor vl_lightBlueFocusColor() { return vl_colorWithRGBHex(0xFAFDFF); }
inline QColor vl_borderColor() { return vl_colorWithRGBHex(0xE4E5EE); }
inline QColor vl_lightBorderColor() { return vl_colorWithRGBHex(0xEDEEF7); }
inline QColor vl_redErrorColor() { return vl_colorWithRGBHex(0xEB5858); }
inline QColor vl_lightRedErrorColor() { return rgba(0xEB5858, 0.08f); }
inline QColor vl_blueFilledButtonNormalColor() { return vl_colorWithRGBHex(0x1876D3); }
inline QColor vl_blueFilledButtonFocusedColor() { return vl_colorWithRGBHex(0x0F69C1); }
inline QColor vl_blueFilledButtonPressedColor() { return vl_colorWithRGBHex(0x08549F); }
inline QColor vl_blueFilledButtonDisabledColor() { return vl_colorWithRGBHex(0xCACCDA); }
// Qt's transparent is black with zero alpha, so raising its alpha gives a black wash, not a blue
// one.
inline QColor vl_blueOutlinedButtonNormalColor() { return QColor(Qt::transparent); }
inline QColor vl_blueOutlinedButtonFocusedColor() { return rgba(0x1876D3, 0.08f); }
inline QColor vl_blueOutlinedButtonPressedColor() { return rgba(0x1876D3, 0.08f); }
inline QColor vl_blueOutlinedButtonDisabledColor() { return QColor(Qt::transparent); }
inline QColor vl_greenDashedButtonNormalColor() { return vl_colorWithRGBHex(0x24C875); }
inline QColor vl_greenDashedButtonFocusedColor() { return vl_colorWithRGBHex(0x24C875); }
inline QColor vl_greenDashedButtonPressedColor() { return vl_colorWithRGBHex(0x0D9B53); }
inline QColor vl_greenDashedButtonFocusedBGColor() { return rgba(0x24C875, 0.08f); }
} // namespace color

namespace font {
// The face is picked by style name, not by weight, so weight() on the result does not tell Bold
// from Regular. The size is in points and must be above zero.
inline QFont faceWithSize(const QString& style, double size)
{
    QFont f(QStringLiteral("Lato"));
    f.setStyleName(style);
    f.setPointSizeF(size);
    return f;
}
inline QFont vl_regularFontWithSize(double size) { return faceWithSize(QStringLiteral("Regular"), size); }
inline QFont vl_mediumFontWithSize(double size) { return faceWithSize(QStringLiteral("Medium"), size); }
inline QFont vl_boldFontWithSize(double size) { return faceWithSize(QStringLiteral("Bold"), size); }
} // namespace font

namespace image {
inline QImage imageWithTintColor(const QImage& source, const QColor& tint)
{
    // The conversion gives an alpha channel to blend against, and the painting leaves the source
    // image as it was.
    QImage copy = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&copy);
    // SourceAtop keeps the alpha of the picture, so the fill colours only the drawn shape and its
    // soft edges; an opaque tint replaces the old colours entirely.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(copy.rect(), tint);
    return copy;
}
} // namespace image

namespace number {
inline std::optional<double> vl_priceNumberFromString(const QString& text)
{
    // The dollar sign is required, commas must part groups of three, and a point needs one or two
    // digits after it: "$1,234.50" and "$1234" match, "$1,23" and "1234" do not.
    static const QRegularExpression price(QStringLiteral("^\\$(\\d{1,3}(,\\d{3})*|\\d+)(\\.\\d{1,2})?$"));
    if (!price.match(text).hasMatch())
        return std::nullopt;
    QString digits = text.mid(1);
    digits.remove(QLatin1Char(','));
    return digits.toDouble();
}
} // namespace number
} // namespace vellora
