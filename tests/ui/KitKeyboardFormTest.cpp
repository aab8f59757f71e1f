// A form made of the kit's controls, filled in and sent with the keyboard
// alone: every key goes where the keyboard focus is, as a person's would.

#include "KitTestSupport.h"
#include "kit/VLButton.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLTextInputView.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace vellora {
namespace {

const QStringList kClients = {"Acme Tax LLC", "Baker & Sons", "Carter, Jane"};

// Owns the chooser's list: three clients; a pick becomes the chooser's value.
struct ClientList : VLTextInputViewDelegate, VLPopoverViewControllerDelegate {
    VLTextInputView* chooser = nullptr;
    void popoverWillAppear(VLPopoverViewControllerProtocol* controller) override {
        auto* list = static_cast<VLPopoverViewController*>(controller);
        list->setInitialSelectionDelay(std::chrono::milliseconds(0));
        list->setDelegate(this);
    }
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController*) override { return kClients.size(); }
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController*, VLPopoverCellView& cell,
                                                      std::int64_t row) override {
        cell.titleLabel.setText(kClients[int(row)]);
    }
    void popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t row) override {
        chooser->setValueString(kClients[int(row)]);
    }
};

class KitKeyboardFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(400, 420);
        name = input("Name", 10);
        email = input("E-mail", 100);
        chooser = input("Client", 190);
        chooser->setShouldDisplayPopupIcon(true);
        list.chooser = chooser;
        chooser->setDelegate(&list);
        send = new VLButton(window.get());
        send->setText("Send");
        send->setGeometry(20, 300, 120, 36);
        send->setDefault(true);
        send->setButtonDidClickHandler([this] {
            sent << QStringList{name->valueString(), email->valueString(), chooser->valueString()};
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        if (chooser->popover()) chooser->popover()->forceClosePopover();
        chooser->setDelegate(nullptr);
    }

    VLTextInputView* input(const QString& title, int y) {
        auto* view = new VLTextInputView(1, window.get());
        view->setGeometry(20, y, 300, 77);
        view->setTitle(title);
        return view;
    }

    // The key goes to the widget that has the keyboard focus, in whichever
    // window is active.
    void press(Qt::Key key) {
        test::spin();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no widget has the keyboard focus";
        QTest::keyClick(focus, key);
        test::spin();
    }
    void type(const QString& text) {
        test::spin();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no widget has the keyboard focus";
        QTest::keyClicks(focus, text);
    }

    std::unique_ptr<QWidget> window;
    VLTextInputView* name = nullptr;
    VLTextInputView* email = nullptr;
    VLTextInputView* chooser = nullptr;
    VLButton* send = nullptr;
    ClientList list;
    QList<QStringList> sent;
};

TEST_F(KitKeyboardFormTest, AFormIsFilledAndSentWithTheKeyboardAlone) {
    window->setFocus();
    press(Qt::Key_Tab);
    type("Jane Roe");
    press(Qt::Key_Tab);
    type("jane@example.com");
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), chooser);

    // Down opens the list, Down again goes to its first client, Return picks.
    press(Qt::Key_Down);
    ASSERT_NE(chooser->popover(), nullptr);
    ASSERT_TRUE(chooser->popover()->popoverIsVisible());
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_FALSE(chooser->popover() && chooser->popover()->popoverIsVisible());
    EXPECT_EQ(chooser->valueString(), kClients[0]);

    // The keyboard is back on the chooser; Return sends the form.
    EXPECT_EQ(QApplication::focusWidget(), chooser);
    press(Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), QStringList({"Jane Roe", "jane@example.com", kClients[0]}));
}

TEST_F(KitKeyboardFormTest, ReturnInAnInputSendsTheFormAndTabReachesTheButton) {
    window->setFocus();
    press(Qt::Key_Tab);
    type("Jane Roe");
    press(Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().first(), "Jane Roe");
    EXPECT_EQ(name->valueString(), "Jane Roe");

    // Tab goes on through the other inputs and the chooser to the button,
    // which Space presses.
    for (int i = 0; i < 3; ++i) press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), send);
    press(Qt::Key_Space);
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(KitKeyboardFormTest, AFormThatMovesOnByItsHandlersStopsAtTheChooser) {
    // Owners chain their inputs: Return in one asks the next for the keyboard.
    name->setNextResponderHandler([this] { email->becomeFirstResponder(); });
    email->setNextResponderHandler([this] { chooser->becomeFirstResponder(); });
    chooser->setNextResponderHandler([this] { send->setFocus(Qt::OtherFocusReason); });
    window->setFocus();
    press(Qt::Key_Tab);
    type("Jane Roe");
    press(Qt::Key_Return);
    type("jane@example.com");
    press(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), chooser);
    EXPECT_TRUE(sent.isEmpty());
    press(Qt::Key_Space);
    ASSERT_NE(chooser->popover(), nullptr);
    EXPECT_TRUE(chooser->popover()->popoverIsVisible());
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), chooser);
    // A disabled chooser hands on to what comes after it.
    chooser->setEnabled(false);
    EXPECT_FALSE(chooser->becomeFirstResponder());
    EXPECT_EQ(QApplication::focusWidget(), send);
}

TEST_F(KitKeyboardFormTest, OnlyTheDefaultButtonTakesReturn) {
    send->setDefault(false);
    window->setFocus();
    press(Qt::Key_Tab);
    type("Jane Roe");
    press(Qt::Key_Return);
    EXPECT_TRUE(sent.isEmpty());
    // A disabled default button is not pressed either.
    send->setDefault(true);
    send->setEnabled(false);
    press(Qt::Key_Return);
    EXPECT_TRUE(sent.isEmpty());
    send->setEnabled(true);
    press(Qt::Key_Return);
    EXPECT_EQ(sent.size(), 1);
}

}  // namespace
}  // namespace vellora
