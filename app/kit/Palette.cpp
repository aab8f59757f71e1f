/*
 * Supplies the application's colours as functions without arguments, each returning a fixed value.
 * Opaque ones come straight from the hex converter, translucent ones pass through a local helper
 * that lowers the alpha, and two button fills are Qt's transparent. No state is shared, so the
 * calls can come in any order.
 */
#include "kit/Palette.h"

namespace vellora::color {

namespace {

// A colour from the bytes 0xRRGGBB, each component n/255, with its own alpha.
QColor components(uint32_t rgb, float alpha) {
    // The converter returns an opaque colour, so the alpha has to be set after it.
    QColor c = vl_colorWithRGBHex(rgb);
    c.setAlphaF(alpha);
    return c;
}

}  // namespace

QColor vl_colorWithRGBHex(uint32_t hex) {
    // Shifting and masking isolates one byte, and dividing by 255 maps it to 0 to 1: in 0x0C1137
    // red is 12/255, about 0.047.
    const float red = static_cast<float>((hex >> 16) & 0xFF) / 255.0f;
    const float green = static_cast<float>((hex >> 8) & 0xFF) / 255.0f;
    const float blue = static_cast<float>(hex & 0xFF) / 255.0f;
    return QColor::fromRgbF(red, green, blue, 1.0f);
}

QColor vl_windowBackgroundColor() {
    return vl_colorWithRGBHex(0xE0E7EF);
}
QColor vl_contentViewBackgroundColor() {
    return QColor(Qt::white);
}
// The same dark blue as the title text, at 35 percent, so what lies beneath shows through the
// border.
QColor vl_contentViewBorderColor() {
    return components(0x0C1137, 0.35f);
}
QColor vl_titleTextColor() {
    return vl_colorWithRGBHex(0x0C1137);
}
QColor vl_lightTitleTextColor() {
    return vl_colorWithRGBHex(0x7D829B);
}
QColor vl_disabledTitleTextColor() {
    return vl_colorWithRGBHex(0xBEC1CD);
}
QColor vl_textFieldTextColor() {
    return vl_colorWithRGBHex(0x212121);
}
QColor vl_popoverItemTextColor() {
    return vl_colorWithRGBHex(0x242424);
}
QColor vl_separatorColor() {
    return vl_colorWithRGBHex(0x979BAF);
}
QColor vl_blueFocusColor() {
    return vl_colorWithRGBHex(0x20A6FC);
}
QColor vl_lightBlueFocusColor() {
    return vl_colorWithRGBHex(0xFAFDFF);
}
QColor vl_borderColor() {
    return vl_colorWithRGBHex(0xE4E5EE);
}
QColor vl_lightBorderColor() {
    return vl_colorWithRGBHex(0xEDEEF7);
}
QColor vl_darkBorderColor() {
    return vl_colorWithRGBHex(0xD5D6E4);
}
QColor vl_redErrorColor() {
    return vl_colorWithRGBHex(0xEB5858);
}
QColor vl_lightRedErrorColor() {
    return components(0xEB5858, 0.08f);
}
QColor vl_shadowColor() {
    return components(0xDFE7EF, 0.6f);
}
QColor vl_headerShadowColor() {
    return components(0x515373, 0.6f);
}
QColor vl_rightPanelShadowColor() {
    return components(0x4F5467, 0.5f);
}
QColor vl_blueFilledButtonNormalColor() {
    return vl_colorWithRGBHex(0x1876D3);
}
QColor vl_blueFilledButtonFocusedColor() {
    return vl_colorWithRGBHex(0x0F69C1);
}
QColor vl_blueFilledButtonPressedColor() {
    return vl_colorWithRGBHex(0x08549F);
}
QColor vl_blueFilledButtonDisabledColor() {
    return vl_colorWithRGBHex(0xCACCDA);
}
// Transparent black: nothing is filled, and whatever is behind the button stays visible.
QColor vl_blueOutlinedButtonNormalColor() {
    return QColor(Qt::transparent);
}
QColor vl_blueOutlinedButtonFocusedColor() {
    return components(0x1876D3, 0.08f);
}
// Equal to the focused fill, so this colour alone does not tell pressed from focused.
QColor vl_blueOutlinedButtonPressedColor() {
    return components(0x1876D3, 0.08f);
}
QColor vl_blueOutlinedButtonDisabledColor() {
    return QColor(Qt::transparent);
}
QColor vl_greenDashedButtonNormalColor() {
    return vl_colorWithRGBHex(0x24C875);
}
QColor vl_greenDashedButtonFocusedColor() {
    return vl_colorWithRGBHex(0x24C875);
}
QColor vl_greenDashedButtonPressedColor() {
    return vl_colorWithRGBHex(0x0D9B53);
}
// The dashed button's own green at 8 percent, a faint wash for the background.
QColor vl_greenDashedButtonFocusedBGColor() {
    return components(0x24C875, 0.08f);
}
// At 0.6 alpha, 40 percent of what lies behind still comes through.
QColor vl_modalWindowBackgroundColor() {
    return components(0x05081B, 0.6f);
}
QColor vl_counterLabelColor() {
    return vl_colorWithRGBHex(0x191E41);
}

}  // namespace vellora::color
