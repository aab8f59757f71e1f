/*
 * Checks the push button's colours, size, clicks and states, and the toggle button's box images.
 * The button is rendered into an image and read at fixed points, while its state and colour
 * getters are compared directly. Its state can change in two ways: through events sent to it, and
 * through painting, which reads the real pointer position. Tests that move the pointer must
 * therefore render before they check the state. The fixture keeps the pointer off the button until
 * a test moves it.
 */
#include "kit/VLButton.h"

#include "kit/Fonts.h"

#include "KitTestSupport.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"

#include <QCursor>
#include <QTest>

#include <memory>

namespace vellora {
namespace {

// Written out here instead of being read from the kit, so a change to the button's colours makes
// these tests fail.
const QColor blueNormal(0x18, 0x76, 0xD3);
const QColor blueFocused(0x0F, 0x69, 0xC1);
const QColor bluePressed(0x08, 0x54, 0x9F);
const QColor disabledGrey(0xCA, 0xCC, 0xDA);
const QColor greenNormal(0x24, 0xC8, 0x75);

class VLButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setGeometry(0, 0, 300, 100);
        button = new VLButton(window.get());
        button->setText("Upload");
        button->setGeometry(20, 20, 120, 36);
        // Away from the button before the first paint, which reads the
        // pointer (an earlier test may have left it over this spot).
        pointerAway();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The button covers x 20 to 139 and y 20 to 55 of the window, so (280, 90) is well outside it,
    // and (60, 18) in its own coordinates is its centre.
    void pointerAway() { QCursor::setPos(window->mapToGlobal(QPoint(280, 90))); }
    void pointerOver() { QCursor::setPos(button->mapToGlobal(QPoint(60, 18))); }

    std::unique_ptr<QWidget> window;
    VLButton* button = nullptr;
};

TEST_F(VLButtonTest, FilledBlueFollowsThePointerAndDisabling) {
    QImage image = test::renderOnWhite(button);
    EXPECT_COLOR_AT(image, 10, 18, blueNormal);
    EXPECT_EQ(button->vl_textColor(), QColor(Qt::white));

    pointerOver();
    // Moving the cursor alone isn't relied on to change the state; this render reads the new
    // position, so it has to come before the state check.
    image = test::renderOnWhite(button);
    EXPECT_EQ(button->vl_state(), VLButtonStateFocused);
    EXPECT_COLOR_AT(image, 10, 18, blueFocused);

    button->setVl_state(VLButtonStatePressed);
    EXPECT_EQ(button->vl_borderColor(), bluePressed);

    button->setEnabled(false);
    EXPECT_EQ(button->vl_state(), VLButtonStateDisabled);
    image = test::renderOnWhite(button);
    EXPECT_COLOR_AT(image, 10, 18, disabledGrey);
    EXPECT_EQ(button->vl_textColor(), QColor(Qt::white));

    // Enabling with the pointer outside draws the state-1 colours again.
    pointerAway();
    button->setEnabled(true);
    image = test::renderOnWhite(button);
    EXPECT_EQ(button->vl_state(), VLButtonStateNormal);
    EXPECT_COLOR_AT(image, 10, 18, blueNormal);
    test::saveToGallery(button, "VLButton-filled-blue-normal");
}

struct ColourCase {
    unsigned type, schema, state;
    QColor border, background, text;
};

TEST_F(VLButtonTest, ColoursByTypeSchemaAndState) {
    const QColor clear(Qt::transparent);
    QColor tint(0x18, 0x76, 0xD3);
    tint.setAlphaF(0.08f);
    QColor greenTint(0x24, 0xC8, 0x75);
    greenTint.setAlphaF(0.08f);
    // Each row gives type, schema and state, then the expected border, background and text. The
    // last three rows each use a number found in no other row (schema 9, type 7, state 9) and
    // expect a clear border and background with a plain text colour: black for the first two,
    // white for the third.
    const ColourCase cases[] = {
        {1, 1, 1, blueNormal, blueNormal, Qt::white},
        {1, 3, 3, QColor(0x0D, 0x9B, 0x53), QColor(0x0D, 0x9B, 0x53), Qt::white},
        {2, 1, 2, blueFocused, tint, blueFocused},
        {2, 2, 1, clear, clear, clear},
        {3, 2, 1, clear, clear, blueNormal},
        {3, 2, 2, clear, clear, QColor(255, 0, 0)},
        {3, 2, 3, clear, clear, QColor(255, 0, 0)},
        {4, 3, 1, greenNormal, clear, greenNormal},
        {4, 3, 2, greenNormal, greenTint, greenNormal},
        {4, 3, 4, disabledGrey, clear, disabledGrey},
        {3, 9, 1, clear, clear, Qt::black},
        {7, 1, 1, clear, clear, Qt::black},
        {1, 1, 9, clear, clear, Qt::white},
    };
    button->setEnabled(false);  // keeps the state as set
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " schema " << c.schema << " state " << c.state);
        button->setVl_type(c.type);
        button->setVl_colorSchema(c.schema);
        button->setVl_state(c.state);
        EXPECT_EQ(button->vl_borderColor().rgba(), c.border.rgba());
        // The tint's alpha of 0.08 isn't a whole step out of 255 (it comes to 20.4), so a
        // difference of one is allowed here, while the border and text must match exactly.
        EXPECT_TRUE(test::near(button->vl_backgroundColor(), c.background, 1));
        EXPECT_EQ(button->vl_textColor().rgba(), c.text.rgba());
    }
}

TEST_F(VLButtonTest, DashedGreenDrawsADashedOutlineAndATintUnderThePointer) {
    button->setVl_type(VLButtonTypeDashed);
    button->setVl_colorSchema(VLButtonColorSchemaGreen);
    EXPECT_EQ(button->font(), font::vl_regularFontWithSize(14));
    QImage image = test::renderOnWhite(button);
    // Along the straight top edge the dashes alternate: some green, some white.
    int green = 0, white = 0;
    // Stays 30 pixels away from both ends of the 120-pixel edge to keep clear of the corners. A
    // solid line would fail the white count and a missing one the green count.
    for (int x = 30; x < 90; ++x) {
        const QColor c = image.pixelColor(x, 0);
        green += test::near(c, greenNormal, 60);
        white += test::near(c, Qt::white, 30);
    }
    EXPECT_GT(green, 10);
    EXPECT_GT(white, 10);
    EXPECT_COLOR_AT(image, 60, 30, QColor(Qt::white));
    test::saveToGallery(button, "VLButton-dashed-green-normal");

    pointerOver();
    QColor tint(0x24, 0xC8, 0x75);
    tint.setAlphaF(0.08f);
    image = test::renderOnWhite(button);
    // The tint is blended with white before comparing, as the image was: red 0x24 is 36, and 36 *
    // 0.08 + 255 * 0.92 is about 237.
    EXPECT_COLOR_AT(image, 10, 18, test::onWhite(tint));
    test::saveToGallery(button, "VLButton-dashed-green-focused");
}

TEST_F(VLButtonTest, IntrinsicSizeFollowsTheTitle) {
    button->setText("");
    // With no title the width is 80. The 40 wide letters below go well past that, so the width
    // becomes the text's plus 32: a text 400 wide would give 432.
    EXPECT_EQ(button->sizeHint(), QSize(80, 36));
    button->setText(QString(40, 'W'));
    const int width = QFontMetrics(button->font()).horizontalAdvance(button->text());
    EXPECT_EQ(button->sizeHint(), QSize(width + 32, 36));
}

TEST_F(VLButtonTest, AClickRunsTheHandlerOnce) {
    QTest::mouseClick(button, Qt::LeftButton);  // no handler: nothing happens
    int clicks = 0;
    button->setButtonDidClickHandler([&] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(VLButtonTest, PressReleaseAndLeaveMoveTheState) {
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 18));
    EXPECT_EQ(button->vl_state(), VLButtonStatePressed);
    // The events carry their own positions, and the release point decides the new state: inside
    // the button gives focused, outside gives normal.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(30, 18));
    EXPECT_EQ(button->vl_state(), VLButtonStateFocused);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 18));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 90));  // released outside
    EXPECT_EQ(button->vl_state(), VLButtonStateNormal);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->vl_state(), VLButtonStateFocused);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->vl_state(), VLButtonStateNormal);
    button->setEnabled(false);
    // A disabled button must not leave its state when the pointer enters.
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->vl_state(), VLButtonStateDisabled);
}

TEST_F(VLButtonTest, HighlightOffKeepsTheStateOnEnterButPaintsFromThePointer) {
    button->setShouldHighlightOnMouseOver(false);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(button, &enter);
    // The setting stops only the enter event from changing the state. The render below reads the
    // cursor itself and still draws the focused blue.
    EXPECT_EQ(button->vl_state(), VLButtonStateNormal);
    pointerOver();
    EXPECT_COLOR_AT(test::renderOnWhite(button), 10, 18, blueFocused);
}

TEST_F(VLButtonTest, TabFocusShowsARingInTheFocusBlueAndSpacePressesIt) {
    const QColor focusBlue = color::vl_blueFocusColor();
    int clicks = 0;
    button->setButtonDidClickHandler([&] { ++clicks; });
    // SetUp waits only until the window is exposed, but keyboard focus also needs it to be active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_COLOR_AT(test::renderOnWhite(button), 60, 1, blueNormal);
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = test::renderOnWhite(button);
    // One pixel in from each side of the 120 x 36 button: rows 1 and 34, columns 1 and 118. The
    // first point was the normal blue before the focus came.
    for (QPoint p : {QPoint(60, 1), QPoint(60, 34), QPoint(1, 18), QPoint(118, 18)})
        EXPECT_COLOR_AT(focused, p.x(), p.y(), focusBlue);
    test::saveToGallery(button, "VLButton-focused");
    // Held down, Space shows the button pressed; let go, it clicks.
    QTest::keyPress(button, Qt::Key_Space);
    EXPECT_COLOR_AT(test::renderOnWhite(button), 10, 18, bluePressed);
    // The click belongs to the release, so the handler must not have run while the key is down.
    EXPECT_EQ(clicks, 0);
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
    button->clearFocus();
    EXPECT_COLOR_AT(test::renderOnWhite(button), 60, 1, blueNormal);
}

TEST(VLToggleButtonTest, DisabledShowsTheDisabledBoxWhenOffAndKeepsTheActiveOneWhenOn) {
    VLToggleButton toggle;
    toggle.resize(18, 18);
    const QImage active = kitImageNamed("CheckBoxActive");
    toggle.setEnabled(false);
    EXPECT_EQ(toggle.image(), kitImageNamed("CheckBoxDisabled"));
    // Disabling changes only the image for the off state; the one for the on state stays the
    // active box, and that is what gets drawn once the toggle is checked.
    EXPECT_EQ(toggle.alternateImage(), active);
    toggle.setChecked(true);
    // Compares whole images, size included, which is why the toggle was resized to 18 x 18.
    EXPECT_EQ(test::render(&toggle), active);
    test::saveToGallery(&toggle, "VLToggleButton-disabled-on");
}

}  // namespace
}  // namespace vellora
