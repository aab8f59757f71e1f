#pragma once

// NSColor+AppColors
// The application palette. Every colour of the kit and the screens comes from
// here; each call builds a new colour.

#include <QColor>
#include <cstdint>

namespace vellora::color {

// An opaque colour from 0xRRGGBB; the highest byte is ignored.
QColor vl_colorWithRGBHex(uint32_t hex);

QColor vl_windowBackgroundColor();
QColor vl_contentViewBackgroundColor();
QColor vl_contentViewBorderColor();
QColor vl_titleTextColor();
QColor vl_lightTitleTextColor();
QColor vl_disabledTitleTextColor();
QColor vl_textFieldTextColor();
QColor vl_popoverItemTextColor();
QColor vl_separatorColor();
QColor vl_blueFocusColor();
QColor vl_lightBlueFocusColor();
QColor vl_borderColor();
QColor vl_lightBorderColor();
QColor vl_darkBorderColor();
QColor vl_redErrorColor();
QColor vl_lightRedErrorColor();
QColor vl_shadowColor();
QColor vl_headerShadowColor();
QColor vl_rightPanelShadowColor();
QColor vl_blueFilledButtonNormalColor();
QColor vl_blueFilledButtonFocusedColor();
QColor vl_blueFilledButtonPressedColor();
QColor vl_blueFilledButtonDisabledColor();
QColor vl_blueOutlinedButtonNormalColor();
QColor vl_blueOutlinedButtonFocusedColor();
QColor vl_blueOutlinedButtonPressedColor();
QColor vl_blueOutlinedButtonDisabledColor();
QColor vl_greenDashedButtonNormalColor();
QColor vl_greenDashedButtonFocusedColor();
QColor vl_greenDashedButtonPressedColor();
QColor vl_greenDashedButtonFocusedBGColor();
QColor vl_modalWindowBackgroundColor();
QColor vl_counterLabelColor();

}  // namespace vellora::color
