// The wrapping field and the multi-line input built on it (layout type 2):
// typing, wrapping and growing, pasting and focus moves, driven offscreen.
// The limit, the validation and the keys that end editing are tested for
// both kinds of field in VLTextInputViewTest.

#include "kit/MultilineTextField.h"
#include "kit/VLTextInputView.h"

#include "KitTestSupport.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <memory>

namespace vellora {
namespace {

// Long enough to wrap at the widths used here; typed twice, it has to fill at least three lines.
constexpr const char* kLongText = "Quarterly statements for the second half of the year, with the receipts";

// Holds a wrapping input under test and a one-line input for the editing to move to. Both are
// children of the window, which deletes them when the fixture goes.
class MultilineTextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(400, 400);
        window->setFocusPolicy(Qt::StrongFocus);
        input = new VLTextInputView(2, window.get());
        input->setGeometry(20, 20, 260, 77);
        input->setTitle("Description (Optional)");
        other = new VLTextInputView(1, window.get());
        other->setGeometry(20, 300, 260, 77);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Activating the window may give the focus to an input, so it is taken back here and each
        // test starts with nothing being edited.
        window->setFocus();
        ASSERT_NE(input->multilineTextField(), nullptr);
    }

    // Looked up on each call, not stored, because setLayoutType and setSecureText can replace the
    // field and leave an older pointer stale.
    MultilineTextField* field() const { return input->multilineTextField(); }

    void focus(VLTextInputView* view) {
        ASSERT_TRUE(view->becomeFirstResponder());
        ASSERT_TRUE(view->isEditing());
    }

    std::unique_ptr<QWidget> window;
    VLTextInputView* input = nullptr;
    VLTextInputView* other = nullptr;
};

TEST_F(MultilineTextFieldTest, TheMultiLineTypeTakesTheWrappingFieldAtItsOffsets) {
    EXPECT_EQ(input->textField(), nullptr);
    input->setValueString("Notes");
    const QRect geometry = field()->geometry();
    EXPECT_EQ(geometry.top(), 26);
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge: the
    // field ends 9 pixels above the separator.
    EXPECT_EQ(geometry.bottom() + 1, input->horizontalSeparator()->y() - 9);
    EXPECT_EQ(geometry.left(), -2);

    // An input made as type 1 and set to 2 before its first layout, as a
    // form does, swaps its field and keeps what was set on it.
    auto* late = new VLTextInputView(1, window.get());
    ASSERT_NE(late->textField(), nullptr);
    late->setMaxChars(150);
    late->setShouldDisplayCounter(true);
    late->setLayoutType(2);
    ASSERT_NE(late->multilineTextField(), nullptr);
    EXPECT_EQ(late->textField(), nullptr);
    late->setValueString("abc");
    // The count of 3 comes from "abc"; the 150 and the counter itself were set on the one-line
    // field's input before the swap, so both must have survived it.
    EXPECT_EQ(late->counterTextField()->text(), "3 / 150");
    // Once laid out, the type stays.
    late->setLayoutType(1);
    EXPECT_NE(late->multilineTextField(), nullptr);
}

TEST_F(MultilineTextFieldTest, TypingWrapsAndTheInputGrowsAndShrinksInALayout) {
    auto* form = new QWidget(window.get());
    form->setGeometry(0, 0, 300, 300);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* description = new VLTextInputView(2, form);
    layout->addWidget(description);
    // The stretch takes the spare height of the 300-pixel form, so the input keeps the height it
    // asks for and the checks against 77 mean something.
    layout->addStretch();
    form->show();
    test::spin();
    EXPECT_EQ(description->height(), 77);

    ASSERT_TRUE(description->becomeFirstResponder());
    QTest::keyClicks(description->textEntryWidget(), kLongText);
    test::spin();
    auto* wrapping = description->multilineTextField();
    EXPECT_EQ(description->valueString(), kLongText);
    const int lines = wrapping->lineCount();
    // The exact number of lines depends on the font, so only a lower bound is checked.
    EXPECT_GE(lines, 2);
    // Every line shows: no scrolling, sideways or down.
    EXPECT_EQ(wrapping->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(wrapping->verticalScrollBar()->value(), 0);
    EXPECT_GE(wrapping->height(), wrapping->heightForWidth(wrapping->width()));
    EXPECT_GT(description->height(), 77);
    const int grown = description->height();

    // The second line is painted under the first, in the text colour.
    const QImage image = test::renderOnWhite(description);
    const int lineHeight = QFontMetrics(wrapping->font()).height();
    int inkOnSecondLine = 0;
    // Scans the band of the second line, starting from the field's top at 26. With a line height
    // of 16 that is rows 43 to 58. The wide tolerance of 60 also counts the blended pixels at the
    // edges of the letters.
    for (int y = 26 + 1 + lineHeight; y < 26 + 1 + 2 * lineHeight; ++y)
        for (int x = 0; x < image.width(); ++x)
            inkOnSecondLine += test::near(image.pixelColor(x, y), color::vl_textFieldTextColor(), 60);
    EXPECT_GT(inkOnSecondLine, 20);
    test::saveToGallery(description, "MultilineTextField-wrapped");

    // Deleting gives the lines back.
    wrapping->selectAll();
    QTest::keyClick(wrapping, Qt::Key_Backspace);
    test::spin();
    EXPECT_EQ(wrapping->lineCount(), 1);
    EXPECT_EQ(description->height(), 77);
    EXPECT_LT(description->height(), grown);
}

TEST_F(MultilineTextFieldTest, AnInputPlacedByHandGrowsAndReturnsToItsOwnHeight) {
    // 90 differs from the 77 an input takes in a layout, so the last check can tell a return to
    // the height set by hand from a return to that one.
    input->setGeometry(20, 20, 260, 90);
    focus(input);
    QTest::keyClicks(field(), kLongText);
    QTest::keyClicks(field(), kLongText);
    EXPECT_GE(field()->lineCount(), 3);
    EXPECT_EQ(input->height(), input->heightForWidth(260));
    EXPECT_GT(input->height(), 90);
    EXPECT_EQ(field()->verticalScrollBar()->value(), 0);
    // The caret at the end of the last line, in the focus colour.
    const QRect caret = field()->cursorRect();
    EXPECT_GT(caret.top(), QFontMetrics(field()->font()).height());
    // The cursor rectangle is in the viewport's coordinates, while the image is of the whole
    // input, so the point has to be mapped before its colour is read.
    const QPoint atCaret = field()->viewport()->mapTo(input, caret.center());
    EXPECT_COLOR_AT(test::render(input), atCaret.x(), atCaret.y(), color::vl_blueFocusColor());
    input->setValueString("Short");
    EXPECT_EQ(input->height(), 90);
}

TEST_F(MultilineTextFieldTest, PastedTextArrivesPlain) {
    focus(input);
    // A null html or text means that the clipboard doesn't offer that format at all. Both a "\r\n"
    // pair and a lone "\r" must arrive as one line break.
    const struct {
        const char* what;
        QString html;
        QString text;
        QString expected;
    } cases[] = {
        {"rich text only", "<b>Bold</b> &amp; <i>it</i><script>x()</script>", QString(), "Bold & it"},
        {"rich and plain", "<b>ignored</b>", "plain wins", "plain wins"},
        {"Windows line breaks", QString(), "one\r\ntwo\rthree", "one\ntwo\nthree"},
        {"markup as text", QString(), "<b>kept</b>", "<b>kept</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        input->setValueString(QString());
        // The clipboard takes ownership of the data, so each case makes a new object and nothing
        // here deletes it.
        auto* data = new QMimeData;
        if (!c.html.isNull()) data->setHtml(c.html);
        if (!c.text.isNull()) data->setText(c.text);
        QApplication::clipboard()->setMimeData(data);
        field()->paste();
        EXPECT_EQ(input->valueString(), c.expected);
        // Nothing but the field's own look: no bold, no italics.
        for (QTextBlock block = field()->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                EXPECT_EQ(it.fragment().charFormat().fontWeight(), QFont::Normal);
                EXPECT_FALSE(it.fragment().charFormat().fontItalic());
            }
    }
    // Copying out offers plain text only.
    field()->selectAll();
    field()->copy();
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());
    // The field still holds the text of the last case, whose tags are ordinary characters and so
    // come out unchanged.
    EXPECT_EQ(QApplication::clipboard()->text(), "<b>kept</b>");
}

TEST_F(MultilineTextFieldTest, TheFieldIsAskedWithTheReplacedRangeAndCanRefuse) {
    // Writes each question down as string@location+length and gives the answer set in allow. It is
    // declared before the field that points to it, so it outlives that field.
    struct Recorder : VLTextFieldDelegate {
        bool allow = true;
        QStringList asked;
        bool shouldInputString(const QString& string, int location, int length) override {
            asked << QStringLiteral("%1@%2+%3").arg(string).arg(location).arg(length);
            return allow;
        }
    } recorder;
    // This field has a parent but lives on the stack. It is destroyed when the test body ends,
    // before the fixture's window, and takes itself off the window's list of children, so it isn't
    // deleted twice.
    MultilineTextField bare(window.get());
    bare.setGeometry(20, 200, 200, 40);
    bare.show();
    bare.setVl_textFieldDelegate(&recorder);
    bare.setFocus();
    bare.setStringValue("aa");
    bare.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&bare, "a");
    QTest::keyClick(&bare, Qt::Key_End);
    QTest::keyClick(&bare, Qt::Key_Backspace);
    bare.selectAll();
    QTest::keyClicks(&bare, "z");
    // Typing "a" at the start replaces nothing at 0 and makes "aaa". Backspace at the end then
    // asks to replace the one character at 2 with an empty string. The remaining "aa" is selected,
    // so "z" replaces two characters from 0. Setting the value from code asks nothing.
    EXPECT_EQ(recorder.asked, QStringList({"a@0+0", "@2+1", "z@0+2"}));

    recorder.allow = false;
    bare.setStringValue("hello");
    QTextCursor cursor = bare.textCursor();
    cursor.setPosition(1);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    bare.setTextCursor(cursor);
    QTest::keyClicks(&bare, "Q");
    EXPECT_EQ(bare.enteredText(), "hello");
    // Positions 1 to 3 of "hello" select "el". A refusal must leave the selection as it was as
    // well as the text.
    EXPECT_EQ(bare.textCursor().selectedText(), "el");
    bare.moveCursor(QTextCursor::End);
    QTest::keyClicks(&bare, "!");
    // Still 5, the length of "hello": the refused character didn't move the caret.
    EXPECT_EQ(bare.textCursor().position(), 5);
    bare.setVl_textFieldDelegate(nullptr);
}

TEST_F(MultilineTextFieldTest, TakingFocusPutsTheCaretAtTheEndOfTheLastLine) {
    input->setValueString("two\nlines");
    focus(input);
    // The line break counts as one position: 3 for "two", 1 for the break and 5 for "lines" give
    // 9.
    EXPECT_EQ(field()->textCursor().position(), 9);
}

TEST_F(MultilineTextFieldTest, ClickingOneInputThenAnotherMovesTheEditing) {
    input->setValueString("Notes");
    // A text edit gets its mouse events through its viewport, so the click is sent there; the
    // one-line field below takes its own.
    QTest::mouseClick(field()->viewport(), Qt::LeftButton, {}, QPoint(10, 8));
    EXPECT_TRUE(input->isEditing());
    other->setValueString("x");
    QTest::mouseClick(other->textField(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(input->isEditing());
    EXPECT_TRUE(other->isEditing());
}

TEST_F(MultilineTextFieldTest, SecureTextAlwaysShowsInTheOneLineField) {
    input->setValueString("s3cret");
    input->setSecureText(true);
    ASSERT_NE(input->textField(), nullptr);
    EXPECT_EQ(input->multilineTextField(), nullptr);
    EXPECT_EQ(input->textField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(input->valueString(), "s3cret");
    input->setSecureText(false);
    ASSERT_NE(input->multilineTextField(), nullptr);
    EXPECT_EQ(input->valueString(), "s3cret");

    // Switched while being typed into, the input keeps the editing and the text.
    focus(input);
    QTest::keyClicks(field(), "!");
    input->setSecureText(true);
    EXPECT_TRUE(input->isEditing());
    // The swap replaces the widget that had the keyboard focus, so the new field must take it
    // over. "!" goes into the old field and "?" into the new one, and their order in the value
    // shows that the caret stayed at the end.
    EXPECT_TRUE(input->textField()->hasFocus());
    QTest::keyClicks(input->textField(), "?");
    EXPECT_EQ(input->valueString(), "s3cret!?");
    test::spin();
}

TEST_F(MultilineTextFieldTest, TheSuffixFollowsTheTextAndIsNeverPartOfIt) {
    input->setValueSuffix(".pdf");
    // The text ends in the suffix on purpose: it must be neither stripped from the raw value nor
    // taken for the suffix already added, so the full value has ".pdf" twice.
    input->setValueString("report.pdf");
    EXPECT_EQ(input->valueString(), "report.pdf.pdf");
    EXPECT_EQ(input->rawValueString(), "report.pdf");
    EXPECT_EQ(field()->enteredText(), "report.pdf");
    focus(input);
    QTest::keyClick(field(), Qt::Key_End);
    QTest::keyClicks(field(), "x");
    // End stops after the entered text, so the "x" lands in front of the suffix.
    EXPECT_EQ(input->valueString(), "report.pdfx.pdf");
}

}  // namespace
}  // namespace vellora
