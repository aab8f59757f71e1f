/*
 * Checks the colours, fonts and image helpers that the kit offers for drawing. A table pairs
 * colour functions with their expected bytes and alpha, and one loop calls them all; the entries
 * that are plain white or clear have a test of their own. The font test looks at the face the
 * system really picks, so it needs Lato installed. The image tests build small pictures in memory
 * and compare the results pixel by pixel.
 */
#include "kit/Fonts.h"
#include "kit/ImageHelpers.h"
#include "kit/Palette.h"

#include <QFontInfo>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vellora;

namespace {

// One expected colour. The function is stored as a pointer and called in the test, so building the
// table makes no colours. Red, green and blue are bytes from 0 to 255, while alpha is a fraction
// from 0 to 1.
struct PaletteCase {
    const char* name;
    QColor (*make)();
    int red, green, blue;
    float alpha;
};

// Every palette entry: bytes and alpha as the screens are designed with.
const PaletteCase kPalette[] = {
    {"windowBackground", color::vl_windowBackgroundColor, 0xE0, 0xE7, 0xEF, 1},
    {"contentViewBorder", color::vl_contentViewBorderColor, 0x0C, 0x11, 0x37, 0.35f},
    {"titleText", color::vl_titleTextColor, 0x0C, 0x11, 0x37, 1},
    {"lightTitleText", color::vl_lightTitleTextColor, 0x7D, 0x82, 0x9B, 1},
    {"disabledTitleText", color::vl_disabledTitleTextColor, 0xBE, 0xC1, 0xCD, 1},
    {"textFieldText", color::vl_textFieldTextColor, 0x21, 0x21, 0x21, 1},
    {"popoverItemText", color::vl_popoverItemTextColor, 0x24, 0x24, 0x24, 1},
    {"separator", color::vl_separatorColor, 0x97, 0x9B, 0xAF, 1},
    {"blueFocus", color::vl_blueFocusColor, 0x20, 0xA6, 0xFC, 1},
    {"lightBlueFocus", color::vl_lightBlueFocusColor, 0xFA, 0xFD, 0xFF, 1},
    {"border", color::vl_borderColor, 0xE4, 0xE5, 0xEE, 1},
    {"lightBorder", color::vl_lightBorderColor, 0xED, 0xEE, 0xF7, 1},
    {"darkBorder", color::vl_darkBorderColor, 0xD5, 0xD6, 0xE4, 1},
    {"redError", color::vl_redErrorColor, 0xEB, 0x58, 0x58, 1},
    {"lightRedError", color::vl_lightRedErrorColor, 0xEB, 0x58, 0x58, 0.08f},
    {"shadow", color::vl_shadowColor, 0xDF, 0xE7, 0xEF, 0.6f},
    {"headerShadow", color::vl_headerShadowColor, 0x51, 0x53, 0x73, 0.6f},
    {"rightPanelShadow", color::vl_rightPanelShadowColor, 0x4F, 0x54, 0x67, 0.5f},
    {"blueFilledNormal", color::vl_blueFilledButtonNormalColor, 0x18, 0x76, 0xD3, 1},
    {"blueFilledFocused", color::vl_blueFilledButtonFocusedColor, 0x0F, 0x69, 0xC1, 1},
    {"blueFilledPressed", color::vl_blueFilledButtonPressedColor, 0x08, 0x54, 0x9F, 1},
    {"blueFilledDisabled", color::vl_blueFilledButtonDisabledColor, 0xCA, 0xCC, 0xDA, 1},
    {"blueOutlinedFocused", color::vl_blueOutlinedButtonFocusedColor, 0x18, 0x76, 0xD3, 0.08f},
    {"blueOutlinedPressed", color::vl_blueOutlinedButtonPressedColor, 0x18, 0x76, 0xD3, 0.08f},
    {"greenDashedNormal", color::vl_greenDashedButtonNormalColor, 0x24, 0xC8, 0x75, 1},
    {"greenDashedFocused", color::vl_greenDashedButtonFocusedColor, 0x24, 0xC8, 0x75, 1},
    {"greenDashedPressed", color::vl_greenDashedButtonPressedColor, 0x0D, 0x9B, 0x53, 1},
    {"greenDashedFocusedBG", color::vl_greenDashedButtonFocusedBGColor, 0x24, 0xC8, 0x75, 0.08f},
    {"modalWindowBackground", color::vl_modalWindowBackgroundColor, 0x05, 0x08, 0x1B, 0.6f},
    {"counterLabel", color::vl_counterLabelColor, 0x19, 0x1E, 0x41, 1},
};

// Draws a test picture with three kinds of pixel: clear corners, a solid centre and partly covered
// ones along the curve. With a side of 32 the corner radius is 8, and the inner corner of pixel
// (0,0) lies about 9.9 from the arc's centre at (8,8), so that pixel stays clear.
QImage roundedSquare(int side, QColor fill) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without this fill the corners would hold random data.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter's default pen would add a black outline in addition to the fill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, side, side), side / 4.0, side / 4.0);
    return image;
}

}  // namespace

TEST(KitPalette, EveryEntryHasItsBytesAndAlpha) {
    for (const auto& entry : kPalette) {
        SCOPED_TRACE(entry.name);
        const QColor c = entry.make();
        EXPECT_EQ(c.red(), entry.red);
        EXPECT_EQ(c.green(), entry.green);
        EXPECT_EQ(c.blue(), entry.blue);
        // QColor keeps alpha in 16 bits, so a fraction such as 0.35 does not come back exactly.
        // The tolerance is still tight enough to notice an alpha of 0.08 rounded to a byte: 20/255
        // is 0.0784, which is off by 0.0016.
        EXPECT_NEAR(c.alphaF(), entry.alpha, 1e-3);
    }
}

TEST(KitPalette, HexUsesOnlyTheLowThreeBytes) {
    const QColor c = color::vl_colorWithRGBHex(0xE0E7EF);
    EXPECT_FLOAT_EQ(c.redF(), 224.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.greenF(), 231.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.blueF(), 239.0f / 255.0f);
    EXPECT_EQ(c.alphaF(), 1.0f);
    // The top byte is ignored, not read as alpha: 0xFF1876D3 and 0x1876D3 must give the same
    // opaque colour.
    EXPECT_EQ(color::vl_colorWithRGBHex(0xFF1876D3), color::vl_colorWithRGBHex(0x1876D3));
}

TEST(KitPalette, PlatformEntriesAreExactlyWhiteAndClear) {
    EXPECT_EQ(color::vl_contentViewBackgroundColor(), QColor(Qt::white));
    // Qt::transparent is black with alpha 0, so a clear colour with other red, green or blue
    // values would not compare equal.
    EXPECT_EQ(color::vl_blueOutlinedButtonNormalColor(), QColor(Qt::transparent));
    EXPECT_EQ(color::vl_blueOutlinedButtonDisabledColor(), QColor(Qt::transparent));
}

TEST(KitFonts, ThreeLatoFacesAtTheGivenPixelSize) {
    struct Case {
        const char* face;
        QFont font;
        QFont::Weight weight;
    } cases[] = {
        {"Lato", font::vl_regularFontWithSize(13), QFont::Normal},
        {"Lato Medium", font::vl_mediumFontWithSize(12), QFont::Medium},
        {"Lato Bold", font::vl_boldFontWithSize(8), QFont::Bold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        // Qt silently substitutes another font for a missing one. Stopping here gives the real
        // cause instead of puzzling family and weight mismatches below.
        ASSERT_TRUE(font::isFaceAvailable(QString::fromLatin1(c.face))) << "fonts-lato is installed by scripts/setup";
        // QFontInfo describes the font that was matched, whereas QFont would just repeat what was
        // asked for.
        const QFontInfo info(c.font);
        EXPECT_EQ(info.family(), QStringLiteral("Lato"));
        EXPECT_EQ(info.weight(), c.weight);
    }
    // pixelSize() returns -1 for a font sized in points, so this also proves that the size is set
    // in pixels.
    EXPECT_EQ(font::vl_regularFontWithSize(13).pixelSize(), 13);
    EXPECT_EQ(font::vl_boldFontWithSize(8).pixelSize(), 8);
}

TEST(KitImages, FlippedCopyPutsTheBottomRowOnTop) {
    QImage source(4, 3, QImage::Format_ARGB32);
    source.fill(Qt::white);
    for (int x = 0; x < 4; ++x) source.setPixelColor(x, 2, Qt::red);
    // A ratio other than the default 1 shows whether the copy carries it over along with the
    // pixels.
    source.setDevicePixelRatio(2);
    const QImage flipped = image::flippedImage(source);
    EXPECT_EQ(flipped.size(), source.size());
    EXPECT_EQ(flipped.devicePixelRatio(), 2);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(flipped.pixelColor(x, 0), QColor(Qt::red));
        // Row 2 must now hold the old top row; a result that merely copied the red row upwards
        // would fail here.
        EXPECT_EQ(flipped.pixelColor(x, 2), QColor(Qt::white));
    }
}

TEST(KitImages, TintedCopyRecoloursPaintAndKeepsTransparentCorners) {
    const QImage source = roundedSquare(32, Qt::black);
    const QImage tinted = image::imageWithTintColor(source, color::vl_blueFilledButtonNormalColor());
    ASSERT_EQ(tinted.size(), source.size());
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(tinted.pixelColor(31, 31).alpha(), 0);
    const QColor centre = tinted.pixelColor(16, 16);
    // The centre is fully covered and the tint is opaque, so the tint must arrive unchanged, with
    // nothing of the black source mixed in.
    EXPECT_EQ(centre, color::vl_blueFilledButtonNormalColor());
    // A half-covered edge pixel keeps its coverage.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(tinted.pixelColor(x, y).alpha(), source.pixelColor(x, y).alpha());
    // The source stays untouched.
    EXPECT_EQ(source.pixelColor(16, 16), QColor(Qt::black));
}
