/*
 * Drives real VLTextInputView widgets inside an active window and checks what a user would see:
 * text, geometry, focus, and colours read from rendered pixels. The fixture builds two inputs in
 * one window, and the parameterised fixture swaps the first for a one-line or a wrapping field, so
 * the same editing rules run on both. Edits go through synthetic keys, clicks and the clipboard,
 * while setters prepare the state. The window must be active before keys are sent, and giving it
 * the focus is how tests end an editing session. Chooser tests add a stack-allocated delegate that
 * also feeds the pop-over's list.
 */
#include "kit/VLTextInputView.h"

#include "KitTestSupport.h"
#include "kit/Fonts.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLTableView.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QStyleHints>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QVBoxLayout>

#include <memory>

namespace vellora {
namespace {

// Plays two parts: the chooser's delegate, which notes the controllers about to appear, and the
// delegate of the pop-over's list. It must outlive its use by the chooser, so tests detach it
// before it leaves scope.
struct WillAppearRecorder : VLTextInputViewDelegate, VLPopoverViewControllerDelegate {
    QList<VLPopoverViewControllerProtocol*> appeared;
    void popoverWillAppear(VLPopoverViewControllerProtocol* controller) override {
        appeared << controller;
        // Hooks in at the moment of appearing, so the list asks this object for its rows. The cast
        // is unchecked: it holds only while the chooser's controller really is a
        // VLPopoverViewController.
        static_cast<VLPopoverViewController*>(controller)->setDelegate(this);
    }
    // Three rows are enough for a test to pick a middle one and to recognise a filled list by its
    // row count.
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController*) override { return 3; }
};

using TextInputNextResponder = VLTextInputView::NextResponderHandler;

// The window owns the inputs as Qt children, so the raw pointers stay valid until the window is
// destroyed with the fixture.
class VLTextInputViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        input = make(1, 20);
        other = make(1, 120);
        // The window itself can hold the keyboard, which gives the tests a neutral place to move
        // it to when an input should stop editing.
        window->setFocusPolicy(Qt::StrongFocus);
        window->show();
        // Keyboard focus only takes effect in the active window, so without this wait the focus
        // checks would depend on timing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->setFocus();
        ASSERT_FALSE(input->isEditing());
    }

    // Builds a shown input 300 wide and 77 high, numbers that later pixel and geometry checks rely
    // on. With tops at 20, 120 and 200 the inputs cover rows 20-96, 120-196 and 200-276, so they
    // do not overlap and fit the 300-high window.
    VLTextInputView* make(unsigned type, int y) {
        auto* view = new VLTextInputView(type, window.get());
        view->setGeometry(20, y, 300, 77);
        view->show();
        return view;
    }

    // A failed ASSERT here leaves only this helper, not the calling test, which then runs on with
    // the failure recorded.
    void focus(VLTextInputView* view) {
        ASSERT_TRUE(view->becomeFirstResponder());
        ASSERT_TRUE(view->isEditing());
    }

    // Samples the separator in the middle of the 300-wide input, away from its ends and from an
    // icon at the right.
    QColor separatorColour(VLTextInputView* view) {
        return test::render(view).pixelColor(150, view->horizontalSeparator()->y());
    }

    std::unique_ptr<QWidget> window;
    VLTextInputView* input = nullptr;
    VLTextInputView* other = nullptr;
};

// The editing rules hold alike for the one-line field and for the wrapping
// field of the multi-line type.
class VLTextInputViewEditingTest : public VLTextInputViewTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // The base set-up has already made a type 1 input, which is replaced by one of the type under
    // test. Deleting it also removes it from the window, and the focus then goes back to the
    // window so that the test starts without editing.
    void SetUp() override {
        VLTextInputViewTest::SetUp();
        delete input;
        input = make(GetParam(), 20);
        window->setFocus();
    }
    QWidget* field() const { return input->textEntryWidget(); }
    // Goes through the clipboard and Ctrl+V rather than a setter, so the input's own rules for
    // user edits apply. The text stays on the clipboard afterwards.
    void paste(const QString& text) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    }
};

// Runs the parameterised tests once with type 1 and once with type 2.
INSTANTIATE_TEST_SUITE_P(OneLineAndMultiLine, VLTextInputViewEditingTest, ::testing::Values(1u, 2u));

// The title has two places: at 26 in the 13-point-size face while the input is empty, and at 3 in
// size 12 above a value. The field itself is hidden until there is a value to show.
TEST_F(VLTextInputViewTest, AnEmptyInputShowsItsTitleWhereTheTextWouldBe) {
    input->setTitle("Password");
    EXPECT_FALSE(input->textField()->isVisible());
    EXPECT_EQ(input->titleLabel()->y(), 26);
    EXPECT_EQ(input->titleLabel()->font(), font::vl_regularFontWithSize(13));
    input->setValueString("x");
    EXPECT_TRUE(input->textField()->isVisible());
    EXPECT_EQ(input->titleLabel()->y(), 3);
    EXPECT_EQ(input->titleLabel()->font(), font::vl_regularFontWithSize(12));
    test::saveToGallery(input, "VLTextInputView-type1-value");
}

// Titles and messages can contain angle brackets, and these must appear literally instead of being
// taken for rich text.
TEST_F(VLTextInputViewTest, TitlesAndMessagesArePlainText) {
    input->setTitle("<b>Bold</b>");
    input->setErrorMessage("<i>oops</i>");
    EXPECT_EQ(input->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(input->errorMessageTextField()->textFormat(), Qt::PlainText);
    EXPECT_EQ(input->errorMessageTextField()->text(), "<i>oops</i>");
}

TEST_F(VLTextInputViewTest, ValuesAroundTheSuffix) {
    // An untouched input answers null, which is different from the empty string it gives below
    // once a suffix is set.
    EXPECT_TRUE(input->rawValueString().isNull());
    EXPECT_TRUE(input->valueString().isNull());

    input->setTitle("Firm");
    input->setValueSuffix(".vellora.example");
    // Emptiness is judged by the raw text alone: the suffix makes valueString() non-empty, yet the
    // title stays in its resting place at 26.
    EXPECT_TRUE(input->isEmpty());
    EXPECT_EQ(input->titleLabel()->y(), 26);
    EXPECT_EQ(input->valueString(), ".vellora.example");
    EXPECT_EQ(input->rawValueString(), "");
    EXPECT_FALSE(input->rawValueString().isNull());

    // The suffix is joined on reading and never looked for in the text set. A value that already
    // ends in it therefore keeps it in the raw string and shows it twice in valueString().
    input->setValueString("acme.vellora.example");
    EXPECT_EQ(input->rawValueString(), "acme.vellora.example");
    EXPECT_EQ(input->valueString(), "acme.vellora.example.vellora.example");
}

TEST_F(VLTextInputViewTest, CounterAndErrorTakeTurnsInOnePlace) {
    input->setShouldDisplayCounter(true);
    input->setMaxChars(150);
    input->setValueSuffix("@x");
    input->setValueString("abc");
    // The counter counts the raw text: "abc" gives 3, although valueString() with its suffix "@x"
    // is five characters long.
    EXPECT_EQ(input->counterTextField()->text(), "3 / 150");
    EXPECT_TRUE(input->counterTextField()->isVisible());
    // Both labels occupy the same rectangle, so showing them together would draw one over the
    // other. The error wins while it is set.
    EXPECT_EQ(input->counterTextField()->geometry(), input->errorMessageTextField()->geometry());

    input->setErrorMessage("Too long");
    EXPECT_FALSE(input->counterTextField()->isVisible());
    EXPECT_TRUE(input->errorMessageTextField()->isVisible());
    EXPECT_COLOR_AT(test::render(input), 150, input->horizontalSeparator()->y(), color::vl_redErrorColor());
    test::saveToGallery(input, "VLTextInputView-type1-error");
    // A null string is how an error is taken away, which brings the counter back.
    input->setErrorMessage(QString());
    EXPECT_TRUE(input->counterTextField()->isVisible());
    EXPECT_FALSE(input->errorMessageTextField()->isVisible());
}

TEST_F(VLTextInputViewTest, ALongErrorShowsWholeAndTheInputGrowsForIt) {
    const QString message = QStringLiteral(
        "The portal refused this name: a client with the same name and e-mail address exists in another office");
    QLabel* error = input->errorMessageTextField();
    // Growth has to work both when a layout decides the height and when the geometry was set by
    // hand, since the input must ask in one case and resize itself in the other.
    for (bool inLayout : {false, true}) {
        SCOPED_TRACE(inLayout ? "in a layout" : "placed by hand");
        // The page covers the fixture's inputs and lives for one pass only. Its destruction takes
        // the input and the layout with it, so the second pass starts fresh.
        QWidget page(window.get());
        page.setGeometry(0, 0, 400, 300);
        auto* shown = new VLTextInputView(1, &page);
        shown->setTitle("Client name");
        shown->setValueString("Jane Roe");
        QVBoxLayout* layout = nullptr;
        if (inLayout) {
            layout = new QVBoxLayout(&page);
            layout->addWidget(shown);
            // The stretch takes the spare height. Without it the layout could give the input the
            // whole page, and growth for the message could not be seen.
            layout->addStretch();
        } else {
            shown->setGeometry(20, 20, 300, 77);
        }
        page.show();
        test::spin();
        // Both baselines are taken before the message arrives. The separator must keep its
        // distance from the top, which means the extra height is added below it.
        const int separatorFromTop = shown->horizontalSeparator()->y();
        const int ownHeight = shown->height();
        shown->setErrorMessage(message);
        test::spin();
        error = shown->errorMessageTextField();
        // Every line of the message fits inside the input, under the line.
        EXPECT_GE(error->height(), error->heightForWidth(error->width()));
        EXPECT_TRUE(shown->rect().contains(error->geometry()));
        EXPECT_GT(shown->height(), ownHeight);
        EXPECT_EQ(shown->horizontalSeparator()->y(), separatorFromTop);
        EXPECT_EQ(error->text(), message);
        if (!inLayout) test::saveToGallery(shown, "VLTextInputView-long-error");
        // Without the message it returns to its own height.
        shown->setErrorMessage(QString());
        test::spin();
        EXPECT_EQ(shown->height(), ownHeight);
        // A short message takes the one line there is.
        shown->setErrorMessage("Required");
        test::spin();
        EXPECT_EQ(shown->height(), ownHeight);
    }
}

// Type 4 has no room for a title above the value, so the title only stands in while there is none.
TEST_F(VLTextInputViewTest, CompactChooserHidesItsTitleOnceItHasAValueAndDrawsNoLine) {
    auto* chooser = make(4, 200);
    chooser->setTitle("Client");
    chooser->setShouldDisplayPopupIcon(true);
    EXPECT_TRUE(chooser->titleLabel()->isVisible());
    EXPECT_FALSE(chooser->horizontalSeparator()->isVisible());
    chooser->setValueString("Jane Roe");
    EXPECT_FALSE(chooser->titleLabel()->isVisible());
    EXPECT_TRUE(chooser->textField()->isVisible());
    test::saveToGallery(chooser, "VLTextInputView-type4-chooser-value");
}

TEST_F(VLTextInputViewTest, BoxedLayoutColoursItsBoxByState) {
    auto* boxed = make(3, 200);
    boxed->setTitle("Amount");
    // Two sample points tell the box apart: row 0 lies on its border and row 10 inside its fill.
    QImage image = test::renderOnWhite(boxed);
    EXPECT_COLOR_AT(image, 150, 0, color::vl_borderColor());
    EXPECT_COLOR_AT(image, 150, 10, QColor(Qt::white));
    focus(boxed);
    image = test::renderOnWhite(boxed);
    EXPECT_COLOR_AT(image, 150, 10, color::vl_lightBlueFocusColor());
    EXPECT_COLOR_AT(image, 150, boxed->horizontalSeparator()->y(), color::vl_blueFocusColor());
    test::saveToGallery(boxed, "VLTextInputView-type3-editing");
    // The input is still being edited here, so the red fill also shows that an error outranks the
    // focus colour.
    boxed->setErrorMessage("Required");
    image = test::renderOnWhite(boxed);
    // The expected colour is blended with white first, because the image was rendered on white.
    EXPECT_COLOR_AT(image, 150, 10, test::onWhite(color::vl_lightRedErrorColor()));
    test::saveToGallery(boxed, "VLTextInputView-type3-error");
    // Other types keep a clear box.
    focus(input);
    EXPECT_COLOR_AT(test::renderOnWhite(input), 150, 10, QColor(Qt::white));
}

TEST_F(VLTextInputViewTest, RemovingTheIconGivesTheFieldItsPlaceBack) {
    input->setIconInactiveState(kitImageNamed("SearchIcon"));
    EXPECT_TRUE(input->iconButton()->isVisible());
    // QRect::right() is left plus width minus one, hence the -1. The icon takes 24 pixels, so the
    // field ends at 275; without it the field ends at 301, two pixels beyond the input's own edge.
    EXPECT_EQ(input->textField()->geometry().right(), 300 - 24 - 1);
    input->setIconInactiveState(QImage());
    EXPECT_FALSE(input->iconButton()->isVisible());
    EXPECT_EQ(input->textField()->geometry().right(), 300 + 2 - 1);
}

TEST_P(VLTextInputViewEditingTest, TheLimitRefusesLengtheningButNeverShortening) {
    input->setMaxChars(5);
    input->setShouldDisplayCounter(true);
    QStringList changes;
    input->setValueDidChangeHandler([&](const QString& text) { changes << text; });
    input->setValueString("abcde");
    focus(input);
    QTest::keyClicks(field(), "f");
    EXPECT_EQ(input->valueString(), "abcde");
    // A refusal by the limit is silent, unlike one by a validator, which shows its reason.
    EXPECT_TRUE(input->errorMessage().isEmpty());
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_EQ(input->valueString(), "abcd");
    EXPECT_EQ(input->counterTextField()->text(), "4 / 5");
    // The first entry comes from the setter, the second from the refused "f", which reports the
    // unchanged text, and the third from the Backspace.
    EXPECT_EQ(changes, QStringList({"abcde", "abcde", "abcd"}));

    // At the limit, typing over a selection keeps the length and is taken.
    input->setValueString("abcde");
    // Home and Right put the caret after "a", and Shift+Right selects "b". The X then replaces it,
    // so five characters stay five.
    QTest::keyClick(field(), Qt::Key_Home);
    QTest::keyClick(field(), Qt::Key_Right);
    QTest::keyClick(field(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClicks(field(), "X");
    EXPECT_EQ(input->valueString(), "aXcde");

    // A text already past the limit can still be shortened, not lengthened.
    input->setValueString("abcdefgh");
    QTest::keyClick(field(), Qt::Key_End);
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_EQ(input->valueString(), "abcdefg");
    QTest::keyClicks(field(), "x");
    EXPECT_EQ(input->valueString(), "abcdefg");

    // A paste that would pass the limit is refused whole.
    input->setValueString("ab");
    QTest::keyClick(field(), Qt::Key_End);
    paste("12345");
    EXPECT_EQ(input->valueString(), "ab");
    paste("123");
    EXPECT_EQ(input->valueString(), "ab123");
}

TEST_P(VLTextInputViewEditingTest, RequiredShowsOnFocusAndClearsOnLeavingUnlessKept) {
    input->setInputStringValidator(VLStringValidator::stringValidatorNotEmpty());
    // Focusing is enough to run the validator: the field is empty, so the message shows before a
    // key is pressed.
    focus(input);
    EXPECT_EQ(input->errorMessage(), "Required");
    EXPECT_TRUE(input->errorMessageTextField()->isVisible());
    QTest::keyClick(field(), Qt::Key_Tab);
    EXPECT_TRUE(input->errorMessage().isNull());

    // The flag changes only what happens on leaving. The message and the red line then stay
    // although the input no longer has the keyboard.
    input->setKeepErrorOnResignKey(true);
    focus(input);
    QTest::keyClick(field(), Qt::Key_Tab);
    EXPECT_EQ(input->errorMessage(), "Required");
    EXPECT_COLOR_AT(test::render(input), 150, input->horizontalSeparator()->y(), color::vl_redErrorColor());
}

TEST_P(VLTextInputViewEditingTest, ARefusedCharacterShowsWhyAndReportsTheUnchangedText) {
    input->setInputStringValidator(VLStringValidator::stringValidatorForNumberCharacters());
    QStringList changes;
    input->setValueDidChangeHandler([&](const QString& text) { changes << text; });
    focus(input);
    QTest::keyClicks(field(), "4a");
    EXPECT_EQ(input->valueString(), "4");
    EXPECT_EQ(input->errorMessage(), "Only numbers supported");
    // The "4" is reported when taken. The refused "a" causes a second report, again with "4", so a
    // listener hears of the attempt but never sees the refused letter.
    EXPECT_EQ(changes, QStringList({"4", "4"}));
    EXPECT_EQ(input->performValidate(), QString());
}

// Text typed or pasted over or before the prefix goes after it; the prefix
// itself is never deleted, and the change reported is the one shown.
TEST_F(VLTextInputViewTest, APrefixStaysAtTheStartOfWhatIsTyped) {
    input->setValuePrefix(QStringLiteral("#"));
    // Only the last report is kept, since the rule concerns the text a listener ends up with, not
    // how many reports led there.
    QString reported;
    input->setValueDidChangeHandler([&](const QString& text) { reported = text; });
    QWidget* field = input->textEntryWidget();
    // One user action: a paste, typed text, or a key sequence. A step counts as a key press when
    // it is not a paste and its text is empty.
    struct Step {
        QString text;  // typed, or pasted when `paste`
        QKeySequence key;
        bool paste = false;
    };
    const auto keys = [](const char* text) { return Step{QString::fromLatin1(text), {}, false}; };
    const auto press = [](QKeySequence key) { return Step{{}, key, false}; };
    const auto paste = [](const char* text) { return Step{QString::fromLatin1(text), {}, true}; };
    const Step selectAll = press(QKeySequence(Qt::CTRL | Qt::Key_A));
    const Step home = press(QKeySequence(Qt::Key_Home));
    // Start value, actions, and the text that must be both shown and reported. In "#12" with Home,
    // Shift+Right and "x", the selection is just the prefix; the "#" survives and the letter lands
    // behind it, giving "#x12". A pasted "#99" gives "#99", so a prefix already in the pasted text
    // is not doubled.
    struct Case {
        const char* start;
        std::vector<Step> steps;
        const char* shown;
    } cases[] = {
        {"#12", {selectAll, keys("x")}, "#x"},
        {"#12", {selectAll, paste("#99")}, "#99"},
        {"#12", {selectAll, paste("99")}, "#99"},
        {"#12", {selectAll, press(QKeySequence(Qt::Key_Backspace))}, "#"},
        {"#12", {selectAll, press(QKeySequence(Qt::CTRL | Qt::Key_X))}, "#"},
        {"#12", {home, keys("x")}, "#x12"},
        {"#12", {home, press(QKeySequence(Qt::SHIFT | Qt::Key_Right)), keys("x")}, "#x12"},
        {"#12", {home, press(QKeySequence(Qt::Key_Delete)), keys("x")}, "#x12"},
        {"#12", {keys("3")}, "#123"},
        {"", {keys("x")}, "#x"},
        {"", {paste("#x")}, "#x"},
    };
    focus(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("case ") + std::to_string(&c - cases) + ": " + c.start + " to " + c.shown);
        input->setValueString(QString::fromLatin1(c.start));
        // Puts the caret behind the start text, so that a case which only types appends: "#12" and
        // "3" give "#123".
        QTest::keyClick(field, Qt::Key_End);
        // Setting the start value is itself reported, so the record is emptied after it. Otherwise
        // a case whose steps report nothing could pass on the old text.
        reported.clear();
        for (const Step& step : c.steps) {
            if (step.paste) {
                QApplication::clipboard()->setText(step.text);
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            } else if (!step.text.isEmpty()) {
                QTest::keyClicks(field, step.text);
            } else {
                QTest::keySequence(field, step.key);
            }
        }
        EXPECT_EQ(input->valueString().toStdString(), c.shown);
        EXPECT_EQ(reported.toStdString(), c.shown);
    }
    // The clipboard belongs to the whole application, so the last pasted or cut text is not left
    // for later tests.
    QApplication::clipboard()->clear();
}

TEST_P(VLTextInputViewEditingTest, OneCaretShowsInTheFocusBlue) {
    focus(input);
    const QColor blue = color::vl_blueFocusColor();
    // Texts of several widths put the caret at several sub-pixel places; two
    // blanks after each keep the letters away from it.
    for (const char* text : {"Jane  ", "Wim  ", "1.5 ll  ", "Mary Ann  "}) {
        SCOPED_TRACE(text);
        // Selecting the previous text lets the next one replace it through ordinary typing,
        // without losing the focus.
        QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field(), text);
        const QImage image = test::renderOnWhite(field());
        const auto isBlue = [&](int x, int y) { return test::near(image.pixelColor(x, y), blue, 30); };
        QList<int> blueColumns;
        // The bounds start inverted, so the first blue pixel sets both of them.
        int top = image.height(), bottom = -1;
        for (int x = 0; x < image.width(); ++x) {
            bool any = false;
            for (int y = 0; y < image.height(); ++y) {
                if (isBlue(x, y)) {
                    any = true;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
            if (any) blueColumns << x;
        }
        // This has to be an ASSERT: the code below takes the first column, which does not exist
        // when no blue was found. Two columns would mean a caret smeared over neighbouring pixels.
        ASSERT_EQ(blueColumns.size(), 1) << "one caret, one pixel wide, in the focus blue";
        EXPECT_GE(bottom - top, 10) << "a caret as high as the text";
        const int caretX = blueColumns.front();
        // Looks three columns to either side of the caret, clamped to the image, for pixels that
        // are dark but not blue. A native caret drawn at a slightly different place would show up
        // there.
        int dark = 0;
        for (int x = std::max(0, caretX - 3); x <= std::min(image.width() - 1, caretX + 3); ++x)
            for (int y = top; y <= bottom; ++y) dark += !isBlue(x, y) && image.pixelColor(x, y).lightness() < 200;
        EXPECT_EQ(dark, 0) << "no second caret beside the blue one";
    }
}

TEST_P(VLTextInputViewEditingTest, ARefusedChangeKeepsTheUndoHistory) {
    focus(input);
    QTest::keyClicks(field(), "abc");
    QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
    // Typing over the selection is one change in the history, so a single undo brings back "abc".
    QTest::keyClicks(field(), "Z");
    ASSERT_EQ(input->valueString(), "Z");
    input->setMaxChars(1);
    // "Zd" would be two characters with a limit of 1. If the refusal restored the old text by
    // setting it anew, the undo history would be lost and the Ctrl+Z below would find nothing.
    QTest::keyClicks(field(), "d");  // past the limit: refused
    EXPECT_EQ(input->valueString(), "Z");
    // Zero means no limit. With the limit of 1 still set, the three characters coming back could
    // not be told apart from an edit that is too long.
    input->setMaxChars(0);
    QTest::keyClick(field(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(input->valueString(), "abc");
}

TEST_P(VLTextInputViewEditingTest, TheCaretBlinksAtThePlatformsRate) {
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers a full cycle, so the caret is shown for about 60 ms and hidden for
    // about 60. The setting is application-wide, so the old value is kept for restoring.
    QGuiApplication::styleHints()->setCursorFlashTime(120);  // a quick blink for the test
    focus(input);
    QTest::keyClicks(field(), "Jane  ");
    const auto caretShows = [&] {
        const QImage image = test::renderOnWhite(field());
        int blue = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                blue += test::near(image.pixelColor(x, y), color::vl_blueFocusColor(), 30);
        // A one-pixel caret at text height gives more than eight blue pixels, while a few stray
        // blends of colour stay below that.
        return blue >= 8;
    };
    // These checks use EXPECT, not ASSERT, so that a failure still reaches the last line and
    // restores the platform's flash time.
    EXPECT_TRUE(caretShows());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !caretShows(); }, 2000)) << "the caret never blinks off";
    EXPECT_TRUE(QTest::qWaitFor([&] { return caretShows(); }, 2000)) << "the caret never comes back";
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime);
}

// Validation can be asked for without focus or typing. The returned message is the one shown, and
// a null string means the value passed.
TEST_F(VLTextInputViewTest, PerformValidateShowsAndReturnsTheMessage) {
    input->setInputStringValidator(VLStringValidator::stringValidatorForMinNumber(1, VLStringValidator::NSNotFound));
    input->setValueString("0");
    EXPECT_EQ(input->performValidate(), "Minimum value is 1");
    EXPECT_EQ(input->errorMessageTextField()->text(), "Minimum value is 1");
    input->setValueString("3");
    EXPECT_TRUE(input->performValidate().isNull());
}

// Escape, in a field with no pop-over or dialog around it to close, leaves
// the keyboard in the field: ending the editing there would leave it
// nowhere, and the next keys would be lost.
TEST_P(VLTextInputViewEditingTest, TabAndReturnMoveOnButBacktabAndEscapeDoNot) {
    int moves = 0;
    // The handler only counts and moves no focus, so when a case expects the editing to end, that
    // must happen without the handler's help.
    input->setNextResponderHandler([&] { ++moves; });
    // Backtab leaves the field yet must not call the handler, because it goes backwards and the
    // handler stands for the next step. Enter on the keypad carries its own modifier and has to
    // behave like Return.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expected;
        bool staysInField;
    } cases[] = {{Qt::Key_Tab, {}, 1, false},
                 {Qt::Key_Return, {}, 1, false},
                 {Qt::Key_Enter, Qt::KeypadModifier, 1, false},
                 {Qt::Key_Backtab, Qt::ShiftModifier, 0, false},
                 {Qt::Key_Escape, {}, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key));
        moves = 0;
        input->setValueString("Line");
        focus(input);
        QTest::keyClick(field(), c.key, c.modifiers);
        EXPECT_EQ(input->isEditing(), c.staysInField);
        // Checked beside isEditing() because the two could drift apart: an input might believe it
        // is being edited while the keys go elsewhere, or the reverse.
        EXPECT_EQ(QApplication::focusWidget() == field(), c.staysInField);
        EXPECT_EQ(moves, c.expected);
        // The key never lands in the text, not even as a line break.
        EXPECT_EQ(input->valueString(), "Line");
        if (c.staysInField) {
            // Typing goes on where it was.
            QTest::keyClicks(QApplication::focusWidget(), "s");
            EXPECT_EQ(input->valueString(), "Lines");
            // Ends the editing that this case left running, as the other cases have already done
            // for themselves.
            window->setFocus();
        }
    }
}

TEST_P(VLTextInputViewEditingTest, ReturnIsPassedOnWhenTheInputHasNoNextStep) {
    // Records the Return keys that reach the window, where a dialog's
    // default button would take them.
    struct ReturnCounter : QObject {
        int returns = 0;
        // A key press the field does not accept travels up its parents to the window, where this
        // filter counts it. Returning false lets the window handle the event as usual.
        bool eventFilter(QObject*, QEvent* e) override {
            // The cast is valid only for key events, so the type is tested first. The comparison
            // adds 1 for Return and 0 for other keys.
            if (e->type() == QEvent::KeyPress) returns += static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return;
            return false;
        }
    } counter;
    window->installEventFilter(&counter);
    int moves = 0;
    const struct {
        const char* what;
        bool withNextStep;
        int movesExpected, returnsAtTheWindow;
        bool editingAfter;
    } cases[] = {
        {"with a next-responder handler: used up, moves on", true, 1, 0, false},
        {"without one: passed on, the input keeps the keyboard", false, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        moves = 0;
        counter.returns = 0;
        // A lambda and nullptr have no common type for the conditional operator, so the lambda is
        // wrapped in the handler type. The null handler is what makes the input pass Return on.
        input->setNextResponderHandler(c.withNextStep ? TextInputNextResponder([&] { ++moves; }) : nullptr);
        input->setValueString("Line");
        focus(input);
        QTest::keyClick(field(), Qt::Key_Return);
        EXPECT_EQ(moves, c.movesExpected);
        EXPECT_EQ(counter.returns, c.returnsAtTheWindow);
        EXPECT_EQ(input->isEditing(), c.editingAfter);
        EXPECT_EQ(input->valueString(), "Line");
        // In the case without a handler the input is still being edited, so the focus is taken
        // away before the next step.
        window->setFocus();
    }
    // The window outlives this test's local counter, so the filter is taken off while both exist.
    window->removeEventFilter(&counter);
}

TEST_F(VLTextInputViewTest, AChooserTakesTabFocusShowsItAndOpensWithSpaceOrDown) {
    WillAppearRecorder owner;
    auto* chooser = make(1, 200);
    chooser->setTitle("Client");
    chooser->setDelegate(&owner);
    // This switch turns an ordinary type 1 input into a chooser, and from then on the input itself
    // takes the focus instead of its inner text field.
    chooser->setShouldDisplayPopupIcon(true);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Down}) {
        SCOPED_TRACE(int(key));
        focus(other);
        // The chooser was created after `other` and so follows it in the tab order, which is why
        // one Tab reaches it.
        QTest::keyClick(other->textEntryWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), chooser);
        EXPECT_COLOR_AT(test::render(chooser), 150, chooser->horizontalSeparator()->y(), color::vl_blueFocusColor());
        QTest::keyClick(chooser, key);
        ASSERT_NE(chooser->popover(), nullptr);
        EXPECT_TRUE(chooser->popover()->popoverIsVisible());
        chooser->popover()->forceClosePopover();
        test::spin();
        // The keyboard comes back to the chooser once its list has closed.
        EXPECT_EQ(QApplication::focusWidget(), chooser);
    }
    // Without the keyboard the line is back to its resting colour.
    focus(other);
    EXPECT_COLOR_AT(test::render(chooser), 150, chooser->horizontalSeparator()->y(), color::vl_separatorColor());
    // A disabled chooser is passed over.
    chooser->setEnabled(false);
    QTest::keyClick(other->textEntryWidget(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), chooser);
    // The owner is a local of this test, while the chooser lives until the window goes. Detaching
    // it keeps the chooser from calling a destroyed delegate. The tests below do the same.
    chooser->setDelegate(nullptr);
}

// A chooser opened and answered with the mouse takes the keyboard when its
// list closes, as one opened from the keyboard does: the next Tab goes on
// from the chooser, not from wherever the keyboard was before the click.
TEST_F(VLTextInputViewTest, AChoiceMadeWithTheMouseGivesTheKeyboardToTheChooser) {
    // The base class registers itself as the list's delegate, so the choice arrives here through
    // the virtual call. A row of -1 means that nothing was picked.
    struct Chosen : WillAppearRecorder {
        std::int64_t row = -1;
        void popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t picked) override { row = picked; }
    } owner;
    auto* chooser = make(1, 200);
    chooser->setTitle("Client");
    chooser->setDelegate(&owner);
    chooser->setShouldDisplayPopupIcon(true);
    // The keyboard starts on another input, so finding it on the chooser at the end shows that the
    // closing list moved it there.
    focus(other);
    QTest::mouseClick(chooser->iconButton(), Qt::LeftButton);
    ASSERT_NE(chooser->popover(), nullptr);
    // The pop-over has a window of its own, which must be active before it is clicked as a user
    // would.
    ASSERT_TRUE(QTest::qWaitForWindowActive(chooser->popover()->popoverWindow()));
    auto* list = static_cast<VLPopoverViewController*>(chooser->popoverViewController());
    // The row's rectangle can only be asked for once the model holds the three rows the recorder
    // promises.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->tableView()->model()->rowCount() == 3; }));
    const QRect second = list->tableView()->visualRect(list->tableView()->model()->index(1, 0));
    // visualRect() answers in the viewport's coordinates, so the click goes to the viewport and
    // not to the table around it. Index 1 is the second row.
    QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(owner.row, 1);
    test::spin();
    // Both outcomes are right: the pop-over may still be held for reuse, only hidden, or already
    // be gone.
    EXPECT_FALSE(chooser->popover() && chooser->popover()->popoverIsVisible());
    // The window system hands activation back in its own time, so the focus is waited for rather
    // than read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == chooser; }))
        << "the keyboard is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_EQ(QApplication::activeWindow(), window.get());
    chooser->setDelegate(nullptr);
}

TEST_P(VLTextInputViewEditingTest, ADisabledOrHiddenInputHandsFocusOnWithoutLoopingForever) {
    int moves = 0;
    input->setNextResponderHandler([&] { ++moves; });
    input->setEnabled(false);
    EXPECT_FALSE(field()->isEnabled());
    // An input that cannot take the keyboard returns false but still calls its handler, so a chain
    // of inputs skips over it. Hiding has the same effect as disabling.
    EXPECT_FALSE(input->becomeFirstResponder());
    EXPECT_EQ(moves, 1);
    input->setEnabled(true);
    input->hide();
    EXPECT_FALSE(input->becomeFirstResponder());
    EXPECT_EQ(moves, 2);

    // Two disabled inputs whose handlers point at each other.
    input->show();
    input->setEnabled(false);
    other->setEnabled(false);
    // The first call hops from `input` to `other`, and that one hops back. Without a guard against
    // re-entry this would recurse until the stack ran out.
    int hops = 0;
    input->setNextResponderHandler([&] {
        ++hops;
        other->becomeFirstResponder();
    });
    other->setNextResponderHandler([&] {
        ++hops;
        input->becomeFirstResponder();
    });
    EXPECT_FALSE(input->becomeFirstResponder());
    // One round trip is two hops. The bound allows one more, so it checks that the chain stops,
    // not exactly where the guard sits.
    EXPECT_LE(hops, 3);
    EXPECT_FALSE(input->isEditing());
}

// The setter does not compare with the old value, so listeners may be called without a real change
// and must cope with it.
TEST_F(VLTextInputViewTest, SettingTheSameValueStillReportsIt) {
    int changes = 0;
    input->setValueDidChangeHandler([&](const QString&) { ++changes; });
    input->setValueString("same");
    input->setValueString("same");
    EXPECT_EQ(changes, 2);
}

TEST_F(VLTextInputViewTest, NoAttributedValueClearsTheField) {
    input->setValueString("Old client");
    // No attributed value clears the words too, and the value is null again as in an untouched
    // input, not merely empty.
    input->setValueAttributedString(std::nullopt);
    EXPECT_TRUE(input->valueString().isNull());
    input->setValueAttributedString(QTextDocumentFragment::fromPlainText("New client"));
    EXPECT_EQ(input->valueString(), "New client");
    ASSERT_TRUE(input->valueAttributedString().has_value());
    EXPECT_EQ(input->valueAttributedString()->toPlainText(), "New client");
}

// The tests find the badge by counting pixels of this colour, so it must stay distinct from the
// text, line, focus and background colours.
const QColor kBadge(0xC0, 0x30, 0x90);

QImage badgePicture() {
    QImage badge(32, 16, QImage::Format_ARGB32_Premultiplied);
    badge.fill(kBadge);
    return badge;
}

// A client's badge picture, then the name, as the screens build it.
std::unique_ptr<QTextDocument> badgeAndName(const QString& name) {
    return vellora::test::pictureAndName(badgePicture(), name);
}

// Counts the pixels close to the badge colour in the widget as drawn. A fully visible badge has 32
// x 16 = 512 of them.
int badgePixels(QWidget* widget) {
    const QImage image = test::renderOnWhite(widget);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += test::near(image.pixelColor(x, y), kBadge, 12);
    return count;
}

TEST_P(VLTextInputViewEditingTest, AFormattedValueShowsItsPictureAndKeepsTheWordsAsTheValue) {
    QStringList reported;
    input->setValueDidChangeHandler([&](const QString& value) { reported << value; });
    {
        const std::unique_ptr<QTextDocument> value = badgeAndName("Acme Tax LLC");
        // The document is destroyed at the end of this block, so the checks that follow would fail
        // or crash if the input kept the caller's pointer.
        input->setValueAttributedString(value.get());
    }  // the input keeps its own copy
    // The picture itself contributes nothing to the value; only the blanks after it and the name
    // remain.
    EXPECT_EQ(input->valueString(), "   Acme Tax LLC");
    EXPECT_EQ(input->rawValueString(), "   Acme Tax LLC");
    EXPECT_EQ(reported, QStringList({"   Acme Tax LLC"}));
    // Three quarters of 512 is 384. The margin allows for blended edges while still demanding a
    // picture that is neither cropped nor scaled down much.
    EXPECT_GT(badgePixels(input), 32 * 16 * 3 / 4);
    ASSERT_NE(input->valueAttributedDocument(), nullptr);
    ASSERT_TRUE(input->valueAttributedString().has_value());
    EXPECT_TRUE(input->valueAttributedString()->toHtml().contains("<img"));
    test::saveToGallery(input, QStringLiteral("VLTextInputView-%1-badge-and-name").arg(GetParam()));

    // While the user types, the words show plain; an edit makes them the value.
    focus(input);
    EXPECT_EQ(badgePixels(input), 0);
    QTest::keyClicks(field(), "x");
    window->setFocus();
    test::spin();
    EXPECT_FALSE(input->isEditing());
    EXPECT_EQ(input->valueString(), "   Acme Tax LLCx");
    // Once the user has changed the words, the formatted document no longer matches them and is
    // dropped, so the picture does not return after editing.
    EXPECT_EQ(input->valueAttributedDocument(), nullptr);
    EXPECT_EQ(badgePixels(input), 0);
    // Qt's text documents hold this character in the place of a picture. It must not leak into the
    // plain value that callers read or store.
    EXPECT_FALSE(input->valueString().contains(QChar::ObjectReplacementCharacter));
}

TEST_P(VLTextInputViewEditingTest, AFormattedValueWithoutFormatsLooksLikeThePlainValue) {
    input->setValueString("Jane Roe");
    // The plain value is drawn first and serves as the reference for both formatted forms.
    const QImage plain = test::renderOnWhite(input);
    QTextDocument unformatted("Jane Roe");
    const struct {
        const char* what;
        std::function<void()> set;
    } cases[] = {
        {"fragment", [&] { input->setValueAttributedString(QTextDocumentFragment::fromPlainText("Jane Roe")); }},
        {"document", [&] { input->setValueAttributedString(&unformatted); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        // Makes sure the formatted path is really in use. If the input had fallen back to plain
        // text, the images would match without proving anything.
        ASSERT_NE(input->valueAttributedDocument(), nullptr);
        const QImage formatted = test::renderOnWhite(input);
        int differing = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                differing += !test::near(plain.pixelColor(x, y), formatted.pixelColor(x, y), 2);
        EXPECT_EQ(differing, 0) << "the same words in the same place, face and colour";
    }
}

TEST_P(VLTextInputViewEditingTest, ADisabledInputShowsItsTextInTheDisabledColour) {
    input->setValueString("Bank statements");
    // Counts the solid parts of the letters in one ink. Blended edges fall outside the tolerance
    // of 10, so the thresholds are far below the number of pixels the text covers.
    const auto inkPixels = [&](const QColor& ink) {
        const QImage image = test::renderOnWhite(field());
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += test::near(image.pixelColor(x, y), ink, 10);
        return count;
    };
    const QColor enabledInk = color::vl_textFieldTextColor(), disabledInk = color::vl_disabledTitleTextColor();
    EXPECT_GT(inkPixels(enabledInk), 20);
    input->setEnabled(false);
    EXPECT_EQ(inkPixels(enabledInk), 0);
    EXPECT_GT(inkPixels(disabledInk), 20);
    input->setEnabled(true);
    EXPECT_GT(inkPixels(enabledInk), 20);
}

TEST_F(VLTextInputViewTest, AChooserShowsAFormattedFragmentUntilAPlainValueReplacesIt) {
    input->setShouldDisplayPopupIcon(true);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    badgePicture().save(&buffer, "PNG");
    QTextDocument source;
    QTextCursor cursor(&source);
    QTextImageFormat image;
    // The data URL carries the whole PNG inside the image's name, so the fragment needs neither a
    // file nor a resource added to a document.
    image.setName("data:image/png;base64," + QString::fromLatin1(png.toBase64()));
    image.setWidth(32);
    image.setHeight(16);
    cursor.insertImage(image);
    cursor.insertText("   Baker & Sons");
    input->setValueAttributedString(QTextDocumentFragment(&source));
    EXPECT_EQ(input->valueString(), "   Baker & Sons");
    EXPECT_GT(badgePixels(input), 32 * 16 * 3 / 4);

    // Opening the chooser's pop-over is no editing: the picture stays.
    input->setPopoverClass(nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(100, 40));
    EXPECT_GT(badgePixels(input), 32 * 16 * 3 / 4);

    input->setValueString("Carter, Jane");
    EXPECT_EQ(badgePixels(input), 0);
    EXPECT_EQ(input->valueAttributedDocument(), nullptr);
    input->setValueAttributedString(badgeAndName("Delta").get());
    // The cast selects the overload for documents. A null document clears the value just as an
    // absent fragment does.
    input->setValueAttributedString(static_cast<const QTextDocument*>(nullptr));
    EXPECT_TRUE(input->valueString().isNull());
    EXPECT_EQ(badgePixels(input), 0);
}

TEST_F(VLTextInputViewTest, PasswordEyeReportsItsNewState) {
    input->setIconInactiveState(kitImageNamed("SearchIcon"));
    input->setIconActiveState(kitImageNamed("TriangleUp"));
    input->setSecureText(true);
    QList<int> states;
    // The handler receives the state after the click. The first click gives 1 and shows the text,
    // the second gives 0 and hides it again, so the owner and the button stay in step.
    input->setActionButtonDidClickHandler([&](int state) {
        states << state;
        input->setSecureText(state == 0);
    });
    QTest::mouseClick(input->iconButton(), Qt::LeftButton);
    EXPECT_FALSE(input->secureText());
    QTest::mouseClick(input->iconButton(), Qt::LeftButton);
    EXPECT_TRUE(input->secureText());
    EXPECT_EQ(states, QList<int>({1, 0}));
}

TEST_F(VLTextInputViewTest, ThePasswordEyeIsGreyWhileTheTextIsHiddenAndBlueWhileItShows) {
    input->setIconInactiveState(kitImageNamed("PasswordShowInactive"));
    input->setIconActiveState(kitImageNamed("PasswordShowActive"));
    input->setSecureText(true);
    input->setValueString("secret");
    input->setActionButtonDidClickHandler([&](int state) { input->setSecureText(state == 0); });
    // Renders the button anew on each call and reads the middle of its 24-pixel width, where the
    // icon's colour is solid enough to compare.
    const auto pupil = [&] { return test::renderOnWhite(input->iconButton()).pixelColor(12, 12); };
    // The hidden text keeps its length of six, with its letters replaced in what is displayed but
    // not in the value.
    EXPECT_EQ(input->textField()->displayText().size(), 6);
    EXPECT_NE(input->textField()->displayText(), "secret");
    EXPECT_TRUE(test::near(pupil(), color::vl_lightTitleTextColor())) << pupil().name().toStdString();
    QTest::mouseClick(input->iconButton(), Qt::LeftButton);
    EXPECT_EQ(input->textField()->displayText(), "secret");
    EXPECT_TRUE(test::near(pupil(), color::vl_blueFocusColor())) << pupil().name().toStdString();
}

TEST_F(VLTextInputViewTest, TheChooserOpensReusesAndDropsItsPopover) {
    WillAppearRecorder owner;
    auto* chooser = make(1, 200);
    chooser->setIdentifier("clientChooser");
    chooser->setDelegate(&owner);
    chooser->setShouldDisplayPopupIcon(true);
    // A closed pop-over is kept for this long in case it is opened again. A short delay lets the
    // test wait for the drop.
    chooser->setPopoverDropDelay(std::chrono::milliseconds(20));
    EXPECT_TRUE(chooser->iconButton()->isVisible());
    EXPECT_FALSE(chooser->iconButton()->isChecked());

    QTest::mouseClick(chooser->iconButton(), Qt::LeftButton);
    ASSERT_NE(chooser->popover(), nullptr);
    EXPECT_TRUE(chooser->popover()->popoverIsVisible());
    EXPECT_TRUE(chooser->iconButton()->isChecked());
    EXPECT_TRUE(chooser->isEditing());
    ASSERT_EQ(owner.appeared.size(), 1);
    VLPopoverViewControllerProtocol* first = owner.appeared.first();
    EXPECT_EQ(first->identifier(), "clientChooser");
    EXPECT_EQ(first->parentView(), chooser);
    // The pop-over is 32 wider than the chooser's own width of 300.
    EXPECT_EQ(chooser->popover()->contentSize().width(), 300 + 32);

    chooser->popover()->forceClosePopover();
    EXPECT_FALSE(chooser->iconButton()->isChecked());
    EXPECT_FALSE(chooser->isEditing());

    // Re-opened soon, it is the same pop-over; later a fresh one.
    QTest::mouseClick(chooser, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_EQ(owner.appeared.size(), 2);
    // The same pointer shows that the pop-over was reused, and the recorder's count shows that a
    // reused one still announces itself.
    EXPECT_EQ(owner.appeared[1], first);
    chooser->popover()->forceClosePopover();
    EXPECT_TRUE(QTest::qWaitFor([&] { return chooser->popover() == nullptr; }));
    QTest::mouseClick(chooser->iconButton(), Qt::LeftButton);
    // The address is not compared here, because a new controller may be given the memory of the
    // one just destroyed.
    ASSERT_EQ(owner.appeared.size(), 3);
    ASSERT_NE(chooser->popover(), nullptr);

    // Turning the chooser off drops the pop-over at once.
    chooser->setShouldDisplayPopupIcon(false);
    EXPECT_EQ(chooser->popover(), nullptr);
    chooser->setDelegate(nullptr);
}

TEST_F(VLTextInputViewTest, ADisabledChooserIsVeiledAndOpensNothing) {
    auto* chooser = make(1, 200);
    chooser->setShouldDisplayPopupIcon(true);
    chooser->setValueString("Jane Roe");
    chooser->setEnabled(false);
    EXPECT_TRUE(chooser->tintView()->isVisible());
    EXPECT_FALSE(chooser->iconButton()->isVisible());
    QImage image = test::renderOnWhite(chooser);
    test::saveToGallery(chooser, "VLTextInputView-chooser-disabled");
    // Opening from code goes round the hidden icon, so the disabled state must be checked inside
    // openPopover() as well.
    chooser->openPopover();
    EXPECT_EQ(chooser->popover(), nullptr);
    EXPECT_FALSE(chooser->iconButton()->isChecked());

    chooser->setEnabled(true);
    EXPECT_FALSE(chooser->tintView()->isVisible());
    EXPECT_TRUE(chooser->iconButton()->isVisible());
    // Disabling hid the icon without forgetting it, so the chooser's triangle is back when it is
    // enabled again.
    EXPECT_EQ(chooser->iconInactiveState(), kitImageNamed("TriangleDown"));
    test::saveToGallery(chooser, "VLTextInputView-chooser-enabled");
}

TEST_F(VLTextInputViewTest, ThePointerOverTheChooserKeepsItsPopoverOpen) {
    auto* chooser = make(1, 200);
    chooser->setShouldDisplayPopupIcon(true);
    chooser->openPopover();
    ASSERT_NE(chooser->popoverViewController(), nullptr);
    // The events are sent by hand because the test does not move the real pointer, and the chooser
    // must learn of it through Enter and Leave.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(chooser, &enter);
    EXPECT_TRUE(chooser->popoverViewController()->keepKeyWindowOnResign());
    // A click elsewhere would normally close the list. While the pointer is noted as over the
    // chooser the list stays, and after the Leave event the same click closes it.
    QTest::mouseClick(other->textField(), Qt::LeftButton);
    EXPECT_TRUE(chooser->popover()->popoverIsVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(chooser, &leave);
    EXPECT_FALSE(chooser->popoverViewController()->keepKeyWindowOnResign());
    QTest::mouseClick(other->textField(), Qt::LeftButton);
    // The closed pop-over is still held for its drop delay, so popover() can be read here right
    // after the click.
    EXPECT_FALSE(chooser->popover()->popoverIsVisible());
}

}  // namespace
}  // namespace vellora
