// The bill picker and the "Create New Bill" form against the fake portal:
// exact cents on the wire, the creator taken from the client's team, and
// the failures that must show.

#include "DetailPanesFixture.h"

#include "kit/INPopoverController.h"
#include "kit/VLButton.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLSelectDatePopoverViewController.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "services/records/Employee.h"
#include "workspace/VLCreateNewBillViewController.h"
#include "workspace/VLSelectBillViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

namespace vellora::test {
namespace {

// Drives the picker and its form through their real widgets, then checks three kinds of result:
// the requests the fake portal received, the windows, dismissals and errors held in recorded, and
// the bill the picker ends up with. A test opens the form, usually waits until its team download
// has set a creator, fills the fields and clicks SUBMIT. The wait matters because the form posts
// nothing without a creator. Faults, the owner role and extra team members have to be in place
// before the form opens or submits, since those steps start the requests they affect.
class BillPickerTest : public DetailPanesFixture {
protected:
    void SetUp() override {
        // The base goes first because the picker is built on the store and environment that belong
        // to the fixture.
        DetailPanesFixture::SetUp();
        picker = std::make_unique<VLSelectBillViewController>(store.get(), recorded.environment());
        picker->resize(420, 600);
        picker->show();
    }
    void TearDown() override {
        // The picker holds a plain pointer into the store, so it has to be gone before the base
        // tears down.
        picker.reset();
        DetailPanesFixture::TearDown();
    }
    // Hands over the upload, clicks the button and returns the form from the recorded window, or
    // null when there is none. It expects exactly one recorded window, so a test that opens a
    // second form must clear modalWindows first or click the button itself. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value; callers assert on the
    // pointer instead.
    VLCreateNewBillViewController* openNewBillForm() {
        picker->setFileUpload(upload);
        picker->createNewBillButton()->click();
        EXPECT_EQ(recorded.modalWindows.size(), 1);
        if (recorded.modalWindows.isEmpty()) return nullptr;
        EXPECT_EQ(recorded.modalWindows.first().title, QStringLiteral("Create New Bill"));
        // The cast gives null if the window holds anything but the new bill form.
        return qobject_cast<VLCreateNewBillViewController*>(recorded.modalWindows.first().content.data());
    }
    // Types into an input as a person does, key by key.
    static void type(VLTextInputView* input, const QString& text) {
        // Typing adds to the text already there, so callers put the field back to "$" first when
        // they need a known start. Unlike setValueString, which sets the whole text at once, this
        // lets the input refuse single keys.
        input->becomeFirstResponder();
        QTest::keyClicks(input->textEntryWidget(), text);
    }

    std::unique_ptr<VLSelectBillViewController> picker;
};

TEST_F(BillPickerTest, TheTitleShowsTheFileNamesDirectionControlsInsteadOfObeyingThem) {
    // U+202E makes the text after it run right to left: shown raw, this name would read "Evil
    // exe.txt" and pass for a text file.
    upload->setPath(QStringLiteral("/tmp/Evil \u202Etxt.exe"));
    picker->setFileUpload(upload);
    // The label holds escaped markup, so the angle brackets around the code point are expected as
    // entities.
    const QString title = picker->titleLabel()->text();
    EXPECT_FALSE(title.contains(QChar(0x202E))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("Evil &lt;U+202E&gt;txt.exe"))) << title.toStdString();
}

TEST_F(BillPickerTest, ANewBillGoesToThePortalInExactCentsByTheUsersOwnTeamEntry) {
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    // The end of the download alone is not enough: the bill needs its creator before SUBMIT can
    // post.
    ASSERT_TRUE(waitUntil([&] { return !form->downloadInProgress() && form->bill()->creator(); }));
    EXPECT_EQ(form->teamMembersInputView()->valueString(), QStringLiteral("Dana Demo"));
    EXPECT_EQ(form->amountInputView()->errorMessage(), QStringLiteral("Required"));

    form->amountInputView()->setValueString(QStringLiteral("$1,234,567.89"));
    // 1,234,567.89 dollars times 100 is 123,456,789 cents, with or without the commas.
    EXPECT_EQ(form->amountCents(), 123456789);
    form->amountInputView()->setValueString(QStringLiteral("$"));
    type(form->amountInputView(), QStringLiteral("1234567.89"));
    EXPECT_EQ(form->amountCents(), 123456789);
    type(form->descriptionInputView(), QStringLiteral("2024 return"));
    form->submitButton()->click();
    // The button is off while the request is under way, so a second click cannot post the same
    // bill twice.
    EXPECT_FALSE(form->submitButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return recorded.dismissals == 1; }));

    const auto posted = requestsTo("POST", "/api/v1/clients/101/bills");
    // An ASSERT, because the lines below index the first request.
    ASSERT_EQ(posted.size(), 1u);
    // The amount travels as the number of dollars the user typed, exactly.
    EXPECT_NE(posted[0].body.find("\"base_amount\":1234567.89"), std::string::npos) << posted[0].body;
    // Parsing turns the amount into a floating-point number, so its exact digits are checked on
    // the raw text and only the other fields on the parsed body.
    const auto body = nlohmann::json::parse(posted[0].body)["bill"];
    // The creator is the id of the team entry shown as Dana Demo, not the id of a user record.
    EXPECT_EQ(body["creator_id"], 21);
    EXPECT_EQ(body["description"], "2024 return");
    // Gives the picker time to take up the saved bill once the form's window has gone.
    settle();
    Bill* created = picker->selectedBill();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->client(), alice);
    // The new bill joins the end of the list, so the marked row is the last index, size minus one.
    EXPECT_EQ(picker->bills().last(), created);
    EXPECT_TRUE(picker->isRowMarked(static_cast<int>(picker->bills().size() - 1)));
}

TEST_F(BillPickerTest, TheAmountReadsAsTheValidatorReadsIt) {
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    // What a refused key leaves on show while typing says why it was
    // refused: digits past what an amount holds are digits all the same.
    struct Case {
        // Typed after a "$" that is already in the field. The focus stays there, so the warning of
        // a refused key is still on show when it is checked. With twenty digits the first thirteen
        // stay, giving 1234567890123 dollars or 123456789012300 cents; a point and two decimals
        // still fit after thirteen digits.
        const char* typed;
        const char* shown;
        std::optional<qint64> cents;
        const char* warning;
    } cases[] = {
        {"12.50", "$12.50", 1250, ""},
        {"1234.5", "$1234.5", 123450, ""},
        {"12.345", "$12.34", 1234, "Cents take two digits, as in $12.34"},  // the third decimal is refused
        {"12a", "$12", 1200, "Only numbers supported"},
        // Thirteen digits before the point at most; the rest are refused.
        {"12345678901234567890", "$1234567890123", 123456789012300, "Amount is too large"},
        {"1234567890123.45", "$1234567890123.45", 123456789012345, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from a bare "$", or its keys would follow the amount of the case
        // before.
        form->amountInputView()->setValueString(QStringLiteral("$"));
        type(form->amountInputView(), QString::fromLatin1(c.typed));
        EXPECT_EQ(form->amountInputView()->valueString(), QString::fromLatin1(c.shown));
        EXPECT_EQ(form->amountCents(), c.cents);
        EXPECT_EQ(form->amountInputView()->errorMessage(), QString::fromLatin1(c.warning));
    }
    form->amountInputView()->setValueString(QStringLiteral("$"));
    // A lone "$" counts as an empty amount.
    EXPECT_EQ(form->amountInputView()->performValidate(), QStringLiteral("Required"));
    // With no amount and no description, SUBMIT must not reach the portal.
    form->submitButton()->click();
    EXPECT_TRUE(requestsTo("POST", "/api/v1/clients/101/bills").empty());
}

// Typed key by key after the "$" and left with Tab: a warning stays only on
// a text the form cannot save.
TEST_F(BillPickerTest, TheAmountWarnsOnlyOfATextItCannotSave) {
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    // Qt treats a null string and an empty one as equal, so this matches a field with no message
    // either way.
    const QString none;
    struct Case {
        const char* typed;
        const char* shown;
        QString warning;
        // Empty when the text is no amount. "1,23" has only two digits after its comma, so it
        // gives no cents instead of being read as 123 dollars.
        std::optional<qint64> cents;
    } cases[] = {
        {"1,234.50", "$1,234.50", none, 123450},
        {"1234.50", "$1234.50", none, 123450},
        {"$1,234.50", "$1,234.50", none, 123450},  // the "$" is there already
        {"$1,234", "$1,234", none, 123400},
        {".50", "$.50", none, 50},
        {"0.5", "$0.5", none, 50},
        {"1,234.505", "$1,234.50", none, 123450},  // the third decimal is refused
        {"12a", "$12", none, 1200},
        {"1,23", "$1,23", QStringLiteral("Group thousands by three digits, as in $1,234.50"), std::nullopt},
        {".", "$.", QStringLiteral("Type the cents, as in $0.50"), std::nullopt},
        {"abc", "$", QStringLiteral("Required"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        form->amountInputView()->setValueString(QStringLiteral("$"));
        type(form->amountInputView(), QString::fromLatin1(c.typed));
        // Leaving the field validates the text as a whole. "12a" warns of the refused letter while
        // the focus stays, but here "$12" is left, which can be saved, so the warning goes.
        QTest::keyClick(form->amountInputView()->textEntryWidget(), Qt::Key_Tab);
        // Lets the focus change and the validation it sets off finish before the field is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(form->amountInputView()->valueString(), QString::fromLatin1(c.shown));
        EXPECT_EQ(form->amountInputView()->errorMessage(), c.warning);
        EXPECT_EQ(form->amountCents(), c.cents);
    }
    // The value saved is the one shown.
    ASSERT_TRUE(waitUntil([&] { return form->bill()->creator() != nullptr; }));
    form->amountInputView()->setValueString(QStringLiteral("$"));
    type(form->amountInputView(), QStringLiteral(".50"));
    form->descriptionInputView()->setValueString(QStringLiteral("x"));
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return recorded.dismissals == 1; }));
    // 50 cents is 0.5 dollars, and JSON numbers are written without the trailing zero, so the text
    // to find is 0.5 and not 0.50.
    EXPECT_NE(bodyOf("POST", "/api/v1/clients/101/bills")["bill"].dump().find("\"base_amount\":0.5"), std::string::npos)
        << bodyOf("POST", "/api/v1/clients/101/bills").dump();
}

// An amount is replaced by the keyboard: what is typed or pasted over a
// selection that holds the "$" goes after it, and the form's rules stay.
TEST_F(BillPickerTest, TypingOverTheSelectedAmountKeepsTheDollarSign) {
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    VLTextInputView* amount = form->amountInputView();
    // One step: keys typed, a key pressed, or a text pasted.
    struct Step {
        // The text to type or paste. When it is empty and paste is false, the step presses key
        // instead.
        QString typed;
        QKeySequence key;
        bool paste = false;
    };
    const auto keys = [](const char* text) { return Step{QString::fromLatin1(text), {}, false}; };
    const auto press = [](QKeySequence key) { return Step{{}, key, false}; };
    const auto paste = [](const char* text) { return Step{QString::fromLatin1(text), {}, true}; };
    // The selection takes in the "$", so the next key replaces the sign along with the digits.
    const Step selectAll = press(QKeySequence(Qt::CTRL | Qt::Key_A));
    const Step backspace = press(QKeySequence(Qt::Key_Backspace));
    const QString none;
    // In the first case "1" replaces all of "$12.50", the sign is put back before it, and "234.5"
    // follows to give "$1234.5". Text with nothing usable in it must leave the selection as it
    // was: "abc" keeps "$12.50", and the paste "12abc" is refused whole, not cut to 12. A key
    // typed before the sign lands after it, so Home and "3" give "$312.50", or 31250 cents.
    struct Case {
        const char* start;
        std::vector<Step> steps;
        const char* shown;
        QString warning;
        std::optional<qint64> cents;
    } cases[] = {
        {"$12.50", {selectAll, keys("1234.5")}, "$1234.5", none, 123450},
        {"$12.50", {selectAll, keys("1,234.50")}, "$1,234.50", none, 123450},
        {"$12.50", {selectAll, keys("$1,234")}, "$1,234", none, 123400},
        {"$12.50", {selectAll, keys(".50")}, "$.50", none, 50},
        {"$12.50", {selectAll, paste("$99")}, "$99", none, 9900},
        {"$12.50", {selectAll, paste("99")}, "$99", none, 9900},
        {"$12.50", {selectAll, backspace}, "$", QStringLiteral("Required"), std::nullopt},
        {"$12.50", {selectAll, backspace, keys("7")}, "$7", none, 700},
        {"$12.50", {selectAll, press(QKeySequence(Qt::Key_Delete))}, "$", QStringLiteral("Required"), std::nullopt},
        // What the amount cannot hold is refused as before; the old amount stays.
        {"$12.50", {selectAll, keys("abc")}, "$12.50", none, 1250},
        {"$12.50", {selectAll, paste("12abc")}, "$12.50", none, 1250},
        {"$12.50",
         {selectAll, keys("1,23")},
         "$1,23",
         QStringLiteral("Group thousands by three digits, as in $1,234.50"),
         std::nullopt},
        // The "$" alone selected, or deleted: it stays, the digits too.
        {"$12.50",
         {press(QKeySequence(Qt::Key_Home)), press(QKeySequence(Qt::SHIFT | Qt::Key_Right)), keys("7")},
         "$712.50",
         none,
         71250},
        {"$12.50", {press(QKeySequence(Qt::Key_Home)), keys("3")}, "$312.50", none, 31250},
        {"$12.50", {press(QKeySequence(Qt::Key_Home)), press(QKeySequence(Qt::Key_Delete))}, "$12.50", none, 1250},
        {"$12.50", {press(QKeySequence(Qt::Key_Backspace))}, "$12.5", none, 1250},
        // Into an emptied field.
        {"", {keys("42")}, "$42", none, 4200},
    };
    for (const Case& c : cases) {
        // The case number comes from the address of c within the array, which works only while the
        // loop takes its elements by reference.
        SCOPED_TRACE(std::string("case ") + std::to_string(&c - cases) + ": " + c.start + " to " + c.shown);
        amount->setValueString(QString::fromLatin1(c.start));
        amount->becomeFirstResponder();
        QWidget* field = amount->textEntryWidget();
        // Drops any selection and puts the cursor last, so a case without select-all starts from a
        // known place: a lone Backspace takes the final 0 and leaves "$12.5", still 1250 cents.
        QTest::keyClick(field, Qt::Key_End);
        for (const Step& step : c.steps) {
            // Tested first, because a paste step carries text too and would otherwise be typed.
            if (step.paste) {
                QApplication::clipboard()->setText(step.typed);
                // Pasting through the shortcut brings the text in as one piece, where typed keys
                // are accepted or refused one at a time.
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            } else if (!step.typed.isEmpty()) {
                QTest::keyClicks(field, step.typed);
            } else {
                QTest::keySequence(field, step.key);
            }
        }
        // The results are those after leaving the field, so a refused key such as "a" has left no
        // warning once a savable amount remains.
        QTest::keyClick(field, Qt::Key_Tab);
        QCoreApplication::processEvents();
        EXPECT_EQ(amount->valueString().toStdString(), c.shown);
        EXPECT_EQ(amount->errorMessage().toStdString(), c.warning.toStdString());
        EXPECT_EQ(form->amountCents(), c.cents);
    }
    // The clipboard is shared by the whole application and would carry the last pasted text into
    // later tests.
    QApplication::clipboard()->clear();

    // The amount typed over the old one is the one saved.
    ASSERT_TRUE(waitUntil([&] { return form->bill()->creator() != nullptr; }));
    amount->setValueString(QStringLiteral("$12.50"));
    amount->becomeFirstResponder();
    QTest::keySequence(amount->textEntryWidget(), QKeySequence(Qt::CTRL | Qt::Key_A));
    QTest::keyClicks(amount->textEntryWidget(), QStringLiteral("1234.5"));
    form->descriptionInputView()->setValueString(QStringLiteral("x"));
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return recorded.dismissals == 1; }));
    const auto posted = requestsTo("POST", "/api/v1/clients/101/bills");
    // The cases above never submit, so this is the only post.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].body.find("\"base_amount\":1234.5"), std::string::npos) << posted[0].body;
}

TEST_F(BillPickerTest, AFailedTeamDownloadIsReportedAndNoBillGoesWithoutACreator) {
    // An owner lists the client's team; the list fails.
    byId<User>(11)->actor()->setActorType(QStringLiteral("Owner"));
    // Set before the form opens, because opening it starts the team download.
    portal->addFault({"GET", "/api/v1/clients/101/employees", 1, portal::Fault::Kind::status, 500, ""});
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !form->downloadInProgress(); }));
    settle();
    EXPECT_TRUE(
        form->teamMembersInputView()->errorMessage().startsWith(QStringLiteral("The team could not be loaded")));
    EXPECT_EQ(form->bill()->creator(), nullptr);
    // Amount and description are both filled in, so the missing creator is the one thing left that
    // can hold the bill back.
    type(form->amountInputView(), QStringLiteral("10"));
    type(form->descriptionInputView(), QStringLiteral("x"));
    form->submitButton()->click();
    settle();
    EXPECT_TRUE(requestsTo("POST", "/api/v1/clients/101/bills").empty());
    // No request is under way, so the button must not stay off as it does during a post.
    EXPECT_TRUE(form->submitButton()->isEnabled());
}

TEST_F(BillPickerTest, CancellingLeavesNoBillAndNoMark) {
    Bill* existing = storeBill(alice, 601, 250, QStringLiteral("2023 return"));
    // Gives the picker a mark to go back to before the form opens.
    upload->setBill(existing);
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    // Counted while the form is open, so the total includes the form's own unsent bill. That is
    // why one fewer is expected after cancelling.
    const qsizetype bills = all<Bill>().size();
    form->cancelButton()->click();
    settle();
    EXPECT_EQ(recorded.dismissals, 1);
    EXPECT_EQ(all<Bill>().size(), bills - 1);  // the form's unsent bill is gone
    EXPECT_EQ(picker->selectedBill(), existing);
}

TEST_F(BillPickerTest, AFailedCreationShowsTheErrorAndKeepsTheMark) {
    portal->addFault({"POST", "/api/v1/clients/101/bills", 1, portal::Fault::Kind::status, 422,
                      R"({"errors":{"general":[{"code":422,"message":"Amount is too large","reason":"x"}]}})"});
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    // Without a creator the form would not post, and the refusal set up above would never be met.
    ASSERT_TRUE(waitUntil([&] { return form->bill()->creator() != nullptr; }));
    type(form->amountInputView(), QStringLiteral("5"));
    type(form->descriptionInputView(), QStringLiteral("x"));
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    // The form's window closes to make way for the error, so a dismissal here does not mean
    // success.
    EXPECT_EQ(recorded.dismissals, 1);
    EXPECT_TRUE(recorded.errors.first().contains(QStringLiteral("Amount is too large")));
    // The upload had no bill to begin with, so the mark that is kept is none at all.
    EXPECT_EQ(picker->selectedBill(), nullptr);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// The portal refuses the bill: after its error the same form is back with
// everything typed and chosen, the keyboard in the field that had it; one
// request a SUBMIT, and a form opened after a success starts empty.
TEST_F(BillPickerTest, ARefusedBillComesBackAsTypedWithTheKeyboardInItsField) {
    byId<User>(11)->actor()->setActorType(QStringLiteral("Owner"));
    // Only the first post meets this refusal; the second SUBMIT below goes through.
    portal->addFault({"POST", "/api/v1/clients/101/bills", 1, portal::Fault::Kind::status, 422,
                      R"({"errors":{"general":[{"code":422,"message":"Amount is too large","reason":"x"}]}})"});
    // Turns null if the form is destroyed, so the later check can tell whether it outlived its
    // closed window. A plain pointer would dangle.
    QPointer<VLCreateNewBillViewController> form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !form->downloadInProgress() && form->bill()->creator(); }));
    // The form tells its popovers apart by identifier, so a bare one with the right name is enough
    // to make a choice without opening the list. Row 2 is Frank Filer, whose id 402 is expected in
    // the second post.
    VLPopoverViewController team;
    team.setIdentifier(QStringLiteral("teamMembersPopoverIdentifier"));
    form->popoverViewControllerDidSelectRow(&team, 2);
    VLSelectDatePopoverViewController date;
    date.setIdentifier(QStringLiteral("postDatePopoverIdentifier"));
    date.setDate(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
    form->didCloseSelectDatePopoverViewController(&date);
    // Kept as the form shows it, so the comparison after the refusal does not depend on the date
    // format.
    const QString dateShown = form->postDateInputView()->valueString();
    type(form->amountInputView(), QStringLiteral("1,234.50"));
    type(form->descriptionInputView(), QStringLiteral("2023 tax return"));
    // Sent as mouse events, which can move the focus where click() cannot. The description was
    // typed last and must still be the field that gets the keyboard back.
    QTest::mouseClick(form->submitButton(), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    EXPECT_TRUE(recorded.errors.first().contains(QStringLiteral("Amount is too large")));
    EXPECT_EQ(requestsTo("POST", "/api/v1/clients/101/bills").size(), 1u);
    EXPECT_EQ(recorded.dismissals, 1);  // its window went for the dialog
    settle();
    ASSERT_TRUE(form);
    EXPECT_EQ(recorded.modalWindows.size(), 1);  // not back before the dialog is read

    // Closing the error is what brings the form back, as a second recorded window.
    recorded.closeError();
    ASSERT_EQ(recorded.modalWindows.size(), 2);
    // The very same object returns, not a new form filled with copied values.
    EXPECT_EQ(recorded.modalWindows.last().content, form.data());
    EXPECT_EQ(recorded.modalWindows.last().title, QStringLiteral("Create New Bill"));
    // Focus may arrive only after some events, hence the wait. It sits on the text widget inside
    // the input, so the test looks for an ancestor.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && form->descriptionInputView()->isAncestorOf(focused);
    }));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->amountInputView()->valueString(), QStringLiteral("$1,234.50"));
    EXPECT_EQ(form->amountInputView()->errorMessage(), QString());
    EXPECT_EQ(form->descriptionInputView()->valueString(), QStringLiteral("2023 tax return"));
    EXPECT_EQ(form->postDateInputView()->valueString(), dateShown);
    EXPECT_EQ(form->teamMembersInputView()->valueString(), QStringLiteral("Frank Filer"));
    EXPECT_TRUE(form->submitButton()->isEnabled());

    // The keyboard goes on typing where it was; SUBMIT again saves it all.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" prep"));
    QTest::mouseClick(form->submitButton(), Qt::LeftButton);
    // The first dismissal was for the error, the second is for the saved bill.
    ASSERT_TRUE(waitUntil([&] { return recorded.dismissals == 2; }));
    const auto posted = requestsTo("POST", "/api/v1/clients/101/bills");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_NE(posted[1].body.find("\"base_amount\":1234.5"), std::string::npos) << posted[1].body;
    const auto body = nlohmann::json::parse(posted[1].body)["bill"];
    EXPECT_EQ(body["description"], "2023 tax return prep");
    EXPECT_EQ(body["creator_id"], 402);
    // Still the one error from the first attempt.
    EXPECT_EQ(recorded.errors.size(), 1);
    settle();
    ASSERT_NE(picker->selectedBill(), nullptr);
    EXPECT_EQ(picker->selectedBill()->descriptionText(), QStringLiteral("2023 tax return prep"));

    // Clicked directly, because openNewBillForm expects a single recorded window and this is the
    // third: first opening, return after the error, new form.
    picker->createNewBillButton()->click();
    ASSERT_EQ(recorded.modalWindows.size(), 3);
    auto* next = qobject_cast<VLCreateNewBillViewController*>(recorded.modalWindows.last().content.data());
    ASSERT_NE(next, nullptr);
    // A refused form is reused, but after a success the button must build another, or the saved
    // values would show up in the next bill.
    EXPECT_NE(next, form.data());
    EXPECT_EQ(next->amountInputView()->valueString(), QStringLiteral("$"));
    EXPECT_EQ(next->descriptionInputView()->valueString(), QString());
}

TEST_F(BillPickerTest, AnOwnerAssignsTheBillToAnotherTeamMember) {
    byId<User>(11)->actor()->setActorType(QStringLiteral("Owner"));
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !form->downloadInProgress(); }));
    QStringList names;
    // Popover rows are positions in this list, so its order decides whom a row number picks: 0 is
    // Dana Demo and 2 is Frank Filer.
    for (const Employee* member : form->arrangedEmployees()) names << member->fullName();
    EXPECT_EQ(names, QStringList({"Dana Demo", "Erin Employee", "Frank Filer"}));
    VLPopoverViewController list;
    list.setIdentifier(QStringLiteral("teamMembersPopoverIdentifier"));
    EXPECT_EQ(form->initiallySelectedRowForPopoverViewController(&list), 0);  // the user's own entry
    form->popoverViewControllerDidSelectRow(&list, 2);
    EXPECT_EQ(form->teamMembersInputView()->valueString(), QStringLiteral("Frank Filer"));
    form->amountInputView()->setValueString(QStringLiteral("$40"));
    form->descriptionInputView()->setValueString(QStringLiteral("x"));
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return recorded.dismissals == 1; }));
    // The post carries the chosen member's id, not that of the user's own entry.
    EXPECT_EQ(bodyOf("POST", "/api/v1/clients/101/bills")["bill"]["creator_id"], 402);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// Keys go wherever the keyboard is, as a person's keys do.
void pressKeys(const QString& text) {
    for (const QChar c : text) {
        // Looked up again for each key: if one key moves the focus, the next goes to the new
        // widget, which is how a stray shortcut would show.
        QWidget* focused = QApplication::focusWidget();
        // Ends only this helper; the calling test goes on.
        ASSERT_NE(focused, nullptr);
        // Holds for Latin-1 text only; other characters would turn into a null character.
        QTest::keyClick(focused, c.toLatin1());
    }
}
// For keys that carry no text, such as Tab and Return, which may move the focus.
void pressKey(Qt::Key key) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key);
    // Several short rounds, since handling one event can queue another, and the caller reads the
    // focus straight afterwards.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST_F(BillPickerTest, TabMovesBetweenAmountAndDescriptionAndTypingNeverLeavesTheForm) {
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    // If a key closed the form, the plain pointer would dangle, so this one is checked before the
    // form is read again.
    QPointer<VLCreateNewBillViewController> alive(form);
    form->activateWindow();
    // Qt reports a focus widget only while one of the application's windows is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    settle();
    ASSERT_TRUE(form->isAncestorOf(QApplication::focusWidget()));

    // Nothing is clicked first: the amount has the keyboard as soon as the form opens.
    pressKeys(QStringLiteral("12.50"));
    pressKey(Qt::Key_Tab);
    EXPECT_TRUE(form->descriptionInputView()->isAncestorOf(QApplication::focusWidget()));
    // Tab from the description goes back to the amount, passing over the other inputs and the
    // buttons.
    pressKey(Qt::Key_Tab);
    EXPECT_TRUE(form->amountInputView()->isAncestorOf(QApplication::focusWidget()));
    pressKeys(QStringLiteral("Tax prep"));  // letters and a space, in the amount
    settle();
    ASSERT_TRUE(alive);
    EXPECT_EQ(recorded.dismissals, 0);
    // All eight characters were refused, so the amount is unchanged, and none of them set off a
    // button.
    EXPECT_EQ(form->amountInputView()->valueString(), QStringLiteral("$12.50"));
    EXPECT_EQ(form->amountInputView()->errorMessage(), QStringLiteral("Only numbers supported"));

    // Return in the amount moves on to the description and does not submit.
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(form->descriptionInputView()->isAncestorOf(QApplication::focusWidget()));
    pressKeys(QStringLiteral("Tax prep"));
    EXPECT_EQ(form->descriptionInputView()->valueString(), QStringLiteral("Tax prep"));
    ASSERT_TRUE(alive);
    EXPECT_EQ(recorded.dismissals, 0);
}

TEST_F(BillPickerTest, AnAmountTypedWithItsGroupingSeparatorIsReadKeyByKey) {
    struct Case {
        const char* keys;
        QString shown;
        // Empty for "1,23". In "1234,5" the comma is refused because four digits stand before it,
        // and the 5 then joins them: 12345 dollars, or 1234500 cents.
        std::optional<qint64> cents;
        bool error;  // a message is left under the field
    };
    const Case cases[] = {
        {"1,234.50", QStringLiteral("$1,234.50"), 123450, false},
        {"12,345,678", QStringLiteral("$12,345,678"), 1234567800, false},
        {"1234.5", QStringLiteral("$1234.5"), 123450, false},
        // A group left short is no amount yet, and says so.
        {"1,23", QStringLiteral("$1,23"), std::nullopt, true},
        // A comma where no group can follow is refused key by key.
        {"1234,5", QStringLiteral("$12345"), 1234500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // A fresh form for each case, so neither text nor warning carries over.
        VLCreateNewBillViewController* form = openNewBillForm();
        ASSERT_NE(form, nullptr);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        settle();
        ASSERT_TRUE(form->amountInputView()->isAncestorOf(QApplication::focusWidget()));
        pressKeys(QString::fromLatin1(c.keys));
        EXPECT_EQ(form->amountInputView()->valueString(), c.shown);
        EXPECT_EQ(form->amountCents(), c.cents);
        // Validated by a direct call, because the focus never leaves the amount in this test.
        if (c.error)
            EXPECT_FALSE(form->amountInputView()->performValidate().isEmpty());
        else
            EXPECT_TRUE(form->amountInputView()->performValidate().isEmpty())
                << form->amountInputView()->errorMessage().toStdString();
        form->cancelButton()->click();
        settle();
        // Otherwise the next openNewBillForm would count two windows and return the first,
        // cancelled form.
        recorded.modalWindows.clear();
    }
}

TEST_F(BillPickerTest, ClosingTheNewBillFormGivesTheKeyboardBackToThePicker) {
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    form->cancelButton()->click();
    settle();
    EXPECT_EQ(recorded.dismissals, 1);
    // The picker's own focusWidget names the child that has or would get the keyboard, so this
    // holds even when the picker's window is not active.
    EXPECT_EQ(picker->focusWidget(), picker->tableView());
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// The team list drops from its input and ends inside the form: a long team
// takes the room below the input and scrolls, every member still reachable.
TEST_F(BillPickerTest, TheTeamListEndsInsideTheForm) {
    byId<User>(11)->actor()->setActorType(QStringLiteral("Owner"));
    // The members are added before the form opens, as it loads the team then. Twelve more on top
    // of the three already there make the fifteen checked below, enough to outgrow the room under
    // the input.
    portal->withState([&](portal::PortalState& state) {
        auto& team = state.firm("demo")->clientEmployees[101];
        for (int i = 0; i < 12; ++i)
            team.push_back({{"id", 900 + i}, {"full_name", "Member " + std::to_string(100 + i)}});
        return 0;
    });
    VLCreateNewBillViewController* form = openNewBillForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !form->downloadInProgress(); }));
    ASSERT_EQ(form->arrangedEmployees().size(), 15);
    // Shown as its dialog shows it, at the size it takes there.
    form->resize(form->sizeHint().expandedTo(QSize(420, 0)));
    form->show();
    settle();
    VLTextInputView* input = form->teamMembersInputView();
    input->openPopover();
    auto* list = dynamic_cast<VLPopoverViewController*>(input->popoverViewController());
    // Both are needed below: the list for its rows and its controller for the window on screen.
    ASSERT_TRUE(list && list->popoverController());
    settle();
    const QWidget* window = list->popoverController()->popoverWindow();
    ASSERT_NE(window, nullptr);
    // A top-level window's geometry is in screen coordinates, so the form's corner is mapped to
    // the screen as well before the two are compared.
    const QRect shown = window->geometry();
    const QRect formArea(form->mapToGlobal(QPoint(0, 0)), form->size());
    // Measured from the input's top edge: the list may overlap the input but must not open
    // upwards.
    EXPECT_GT(shown.top(), input->mapToGlobal(QPoint(0, 0)).y()) << "the list drops from the input";
    EXPECT_LE(shown.bottom(), formArea.bottom()) << "the list drops below the form";
    const int rowHeight = list->tableView()->verticalHeader()->defaultSectionSize();
    EXPECT_GE(list->tableView()->viewport()->height(), 2 * rowHeight) << "at least two members show";
    // A scroll bar has a maximum above zero only when the rows need more height than the viewport
    // gives.
    EXPECT_GT(list->tableView()->verticalScrollBar()->maximum(), 0) << "the rest scroll";
    // The list has a window of its own, so it is closed before the form and picker are torn down.
    list->popoverController()->forceClosePopover();
}

}  // namespace
}  // namespace vellora::test
