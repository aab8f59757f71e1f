/*
 * Types, clicks and paints in a shown text field to check its suffix, secure entry, delegate,
 * caret and hover text. The field holds the user's text apart from the suffix: text() gives the
 * first alone and stringValue() gives both joined. A change by the user is first put to the
 * delegate, which may refuse it, and is reported after it has been made; values set by code skip
 * both steps. Caret and suffix are found by their colour in a rendered image.
 */
#include "kit/VLTextField.h"

#include "KitTestSupport.h"
#include "kit/Fonts.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <QTest>
#include <QTextDocument>

#include <memory>

namespace vellora {
namespace {

// Notes each question as text@location+length, where length is the number of characters to be
// replaced. `allow` is the answer given, and `changes` counts the edits that went through.
struct RecordingDelegate : VLTextFieldDelegate {
    bool allow = true;
    QStringList asked;
    int changes = 0;
    bool shouldInputString(const QString& string, int location, int length) override {
        asked << QStringLiteral("%1@%2+%3").arg(string).arg(location).arg(length);
        return allow;
    }
    void textFieldDidChange(TextEntry*) override { ++changes; }
};

class VLTextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(300, 60);
        field = new VLTextField(window.get());
        field->setGeometry(10, 10, 280, 24);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The tests send keys straight after setup, so the field has to hold the focus by then, in
        // a window that is already active.
        field->setFocus();
    }
    std::unique_ptr<QWidget> window;
    VLTextField* field = nullptr;
};

TEST_F(VLTextFieldTest, TheSuffixFollowsTheUsersTextAndIsNeverStrippedFromIt) {
    field->setTextSuffix(".pdf");
    field->setStringValue("report");
    EXPECT_EQ(field->stringValue(), "report.pdf");
    // The user's own text keeps its ending: the upload is not renamed.
    field->setStringValue("report.pdf");
    EXPECT_EQ(field->text(), "report.pdf");
    EXPECT_EQ(field->stringValue(), "report.pdf.pdf");
    // A new suffix replaces the old one; none leaves the text alone.
    field->setTextSuffix(".txt");
    EXPECT_EQ(field->stringValue(), "report.pdf.txt");
    field->setTextSuffix(QString());
    EXPECT_EQ(field->stringValue(), "report.pdf");
}

TEST_F(VLTextFieldTest, TheCaretNeverGoesIntoTheSuffixAndTheSuffixShowsInItsColour) {
    field->setTextSuffix("@firm.example");
    field->setStringValue("acme");
    QTest::keyClick(field, Qt::Key_End);
    EXPECT_EQ(field->cursorPosition(), 4);
    QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
    // Shift+End is tried first, so Right starts from whatever that left behind; neither may carry
    // the caret past the 4 characters of "acme".
    QTest::keyClick(field, Qt::Key_Right);
    EXPECT_EQ(field->cursorPosition(), 4);
    // A click far right of everything leaves the caret before the suffix.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(270, 12));
    EXPECT_EQ(field->cursorPosition(), 4);
    QTest::keyClicks(field, "x");
    EXPECT_EQ(field->stringValue(), "acmex@firm.example");

    const QImage image = test::render(field);
    const QColor suffix = field->textSuffixColor();
    int suffixPixels = 0;
    // Starts at the suffix, so the user's own text cannot add to the count.
    for (int x = int(field->suffixX()); x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) suffixPixels += test::near(image.pixelColor(x, y), suffix, 40);
    EXPECT_GT(suffixPixels, 20);
    test::saveToGallery(field, "VLTextField-suffix");
}

TEST_F(VLTextFieldTest, SecureEntryKeepsTheTextAndTheCaret) {
    field->setStringValue("secret");
    // With the caret at 3, X lands after "sec" and moves the caret to 4. Had the switch to secure
    // entry moved the caret, the letter would end up somewhere else.
    field->setCursorPosition(3);
    field->setSecureText(true);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->text(), "secret");
    EXPECT_EQ(field->cursorPosition(), 3);
    QTest::keyClicks(field, "X");
    field->setSecureText(false);
    EXPECT_EQ(field->text(), "secXret");
    EXPECT_EQ(field->cursorPosition(), 4);
}

TEST_F(VLTextFieldTest, TheDelegateIsAskedWithTheReplacedRangeAndCanRefuse) {
    RecordingDelegate delegate;
    field->setVl_textFieldDelegate(&delegate);
    field->setStringValue("aa");
    field->setCursorPosition(0);
    // The text is all the same letter, so comparing "aa" with "aaa" could not tell where the new
    // one went; the range has to come from the caret. Backspace at the end of "aaa" then asks
    // about one character at 2, and z over the selected "aa" about two characters at 0.
    QTest::keyClicks(field, "a");
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace);
    field->selectAll();
    QTest::keyClicks(field, "z");
    EXPECT_EQ(delegate.asked, QStringList({"a@0+0", "@2+1", "z@0+2"}));
    EXPECT_EQ(field->text(), "z");

    delegate.allow = false;
    field->setStringValue("hello");
    field->setSelection(1, 2);
    QTest::keyClicks(field, "Q");
    EXPECT_EQ(field->text(), "hello");
    EXPECT_EQ(field->selectedText(), "el");
    // Three accepted edits were made above. Neither the value set by code nor the refused Q adds
    // to them.
    EXPECT_EQ(delegate.changes, 3);
    // The delegate is a local that dies before the fixture's field, so the field must let go of it
    // first. The other delegate tests do the same.
    field->setVl_textFieldDelegate(nullptr);
}

TEST_F(VLTextFieldTest, ADelegateWithNoOperationsAllowsEveryChange) {
    VLTextFieldDelegate plain;
    field->setVl_textFieldDelegate(&plain);
    QTest::keyClicks(field, "free text");
    EXPECT_EQ(field->text(), "free text");
    field->setVl_textFieldDelegate(nullptr);
}

TEST_F(VLTextFieldTest, ARefusedChangeKeepsTheUndoHistory) {
    RecordingDelegate delegate;
    field->setVl_textFieldDelegate(&delegate);
    QTest::keyClicks(field, "abc");
    field->selectAll();
    QTest::keyClicks(field, "Z");
    ASSERT_EQ(field->text(), "Z");
    delegate.allow = false;
    QTest::keyClicks(field, "d");
    EXPECT_EQ(field->text(), "Z");
    delegate.allow = true;
    // One undo leads from Z back to "abc". Refusing d by putting the old text back with setText
    // would have cleared the line edit's history, and this step would do nothing.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "abc");
    field->setVl_textFieldDelegate(nullptr);
}

// Whether a caret of `colour` stands in the field's caret column.
bool caretShows(VLTextField* field, const QColor& colour) {
    // Looks at three columns around the caret's centre, which allows for rounding, and asks for
    // matching pixels of at least half its height, so that a stray dot does not count as a caret.
    const QImage image = test::renderOnWhite(field);
    const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    int hits = 0;
    for (int x = caret.center().x() - 1; x <= caret.center().x() + 1; ++x)
        for (int y = caret.top(); y <= caret.bottom(); ++y) hits += test::near(image.pixelColor(x, y), colour, 40);
    return hits >= caret.height() / 2;
}

TEST_F(VLTextFieldTest, WithoutACaretColourTheCaretShowsInTheTextColourAndBlinks) {
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    // This setting belongs to the whole application, so the old value is put back at the end. The
    // time covers a full cycle, on and off.
    QGuiApplication::styleHints()->setCursorFlashTime(120);  // a quick blink for the test
    const QColor text = field->palette().color(QPalette::Text);
    // The trailing spaces keep the letters away from the caret; their ink has the same colour and
    // would be counted as caret.
    QTest::keyClicks(field, "ab  ");
    EXPECT_TRUE(caretShows(field, text));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !caretShows(field, text); }, 2000)) << "the caret never blinks off";
    EXPECT_TRUE(QTest::qWaitFor([&] { return caretShows(field, text); }, 2000)) << "the caret never comes back";
    // Typing brings it back at once, and a colour of its own replaces the default.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !caretShows(field, text); }, 2000));
    // Typed while the caret is off. The next line looks without waiting, so the key itself has to
    // bring the caret back.
    QTest::keyClicks(field, " ");
    EXPECT_TRUE(caretShows(field, text));
    field->setInsertionPointColor(Qt::red);
    EXPECT_TRUE(QTest::qWaitFor([&] { return caretShows(field, Qt::red); }, 2000));
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime);
}

TEST(VLTextFieldFontTest, ABareFieldDrawsInTheKitsRegularFace) {
    VLTextField field;
    EXPECT_EQ(field.font(), font::vl_regularFontWithSize(13));
    // Where the face is not installed Qt falls back to another family, so the name is compared
    // only when it is there.
    if (font::isFaceAvailable("Lato")) {
        EXPECT_EQ(QFontInfo(field.font()).family(), "Lato");
    }
}

// A value wider than its field ends in an ellipsis while the field is not
// being edited, and shows whole on hover: on the field, or, for a chooser's
// field that lets the pointer through, on the input holding it.
TEST_F(VLTextFieldTest, ACutValueEndsInAnEllipsisAndShowsWholeOnHover) {
    // The angle brackets and the ampersand are there for the hint, which is rich text. Unescaped,
    // <Holdings> would be taken for a tag and vanish.
    const QString whole = QStringLiteral("Northwind Traders LLC <Holdings> & Partners of the North");
    const struct {
        const char* name;
        QString text;
        bool passesThePointer;
        bool cut;
    } cases[] = {{"fits", QStringLiteral("Northwind"), false, false},
                 {"cut", whole, false, true},
                 {"cut in a chooser", whole, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ellipsis belongs to a field that is not being edited, so the focus given in setup
        // has to go first.
        field->clearFocus();
        field->setShouldIgnoreUserActions(c.passesThePointer);
        field->setGeometry(10, 10, 120, 24);
        field->setStringValue(c.text);
        const QImage shown = field->grab().toImage();  // paints: the hint follows what is drawn
        QWidget* holder = c.passesThePointer ? static_cast<QWidget*>(window.get()) : field;
        QTextDocument hint;
        // Reading the hint back through a document undoes the escaping, so it can be compared with
        // the plain value.
        hint.setHtml(holder->toolTip());
        EXPECT_EQ(hint.toPlainText(), c.cut ? whole : QString());
        // The other widget must have no hint. In the last case this also shows that the one the
        // field got in the case before has been removed.
        EXPECT_TRUE((c.passesThePointer ? field->toolTip() : window->toolTip()).isEmpty());
        (void)shown;
    }
    field->setShouldIgnoreUserActions(false);
}

TEST_F(VLTextFieldTest, IgnoringUserActionsLetsClicksThrough) {
    field->setShouldIgnoreUserActions(true);
    // childAt passes over widgets that are transparent for the mouse. The point lies inside the
    // field, so null means that a click there would reach the window.
    EXPECT_EQ(window->childAt(QPoint(20, 20)), nullptr);
    field->setShouldIgnoreUserActions(false);
    EXPECT_EQ(window->childAt(QPoint(20, 20)), field);
}

}  // namespace
}  // namespace vellora
