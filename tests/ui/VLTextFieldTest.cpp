#include "kit/VLTextField.h"

#include "KitTestSupport.h"

#include <QTest>

#include <memory>

namespace vellora {
namespace {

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
    for (int x = int(field->suffixX()); x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) suffixPixels += test::near(image.pixelColor(x, y), suffix, 40);
    EXPECT_GT(suffixPixels, 20);
    test::saveToGallery(field, "VLTextField-suffix");
}

TEST_F(VLTextFieldTest, SecureEntryKeepsTheTextAndTheCaret) {
    field->setStringValue("secret");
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
    EXPECT_EQ(delegate.changes, 3);
    field->setVl_textFieldDelegate(nullptr);
}

TEST_F(VLTextFieldTest, ADelegateWithNoOperationsAllowsEveryChange) {
    VLTextFieldDelegate plain;
    field->setVl_textFieldDelegate(&plain);
    QTest::keyClicks(field, "free text");
    EXPECT_EQ(field->text(), "free text");
    field->setVl_textFieldDelegate(nullptr);
}

TEST_F(VLTextFieldTest, IgnoringUserActionsLetsClicksThrough) {
    field->setShouldIgnoreUserActions(true);
    EXPECT_EQ(window->childAt(QPoint(20, 20)), nullptr);
    field->setShouldIgnoreUserActions(false);
    EXPECT_EQ(window->childAt(QPoint(20, 20)), field);
}

}  // namespace
}  // namespace vellora
