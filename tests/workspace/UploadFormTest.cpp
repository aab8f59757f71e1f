// The upload form over a pending upload: what it shows for each root
// folder, how its inputs and switches write into the record, and the rule
// that a root other than "we_prepared" drops approval, bill and e-signature.

#include "DetailPanesFixture.h"

#include "kit/VLButton.h"
#include "kit/VLScrollView.h"
#include "kit/VLTextField.h"
#include "kit/VLTextInputView.h"
#include "services/records/SignatureRequest.h"
#include "workspace/VLFileUploadViewController.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace vellora::test {
namespace {

// Each test works one form bound to the fixture's upload, from either side: clicks and keys go
// into the widgets and are read back from the record, or the record is changed and the widgets are
// read, mostly after settle() has let the change arrive. Choosers are not opened on screen; the
// tests call the form's popover methods with a list that carries the destinations identifier. The
// form works on the fixture's store, recorder and upload, so it is made after them and destroyed
// before them.
class UploadFormTest : public DetailPanesFixture {
protected:
    void SetUp() override {
        DetailPanesFixture::SetUp();
        form = std::make_unique<VLFileUploadViewController>(store.get(), recorded.environment());
        form->resize(420, 720);
        form->show();
        form->setFileUpload(upload);
        settle();
    }
    void TearDown() override {
        // The form was given a bare pointer to the store, so it goes before the fixture takes its
        // own things down.
        form.reset();
        DetailPanesFixture::TearDown();
    }

    // Picks a root in the destination chooser, as a click on its row does.
    void chooseRoot(const QString& name) {
        // This list is never shown. It only carries the identifier, which reaches the form
        // together with the row number.
        VLPopoverViewController list;
        list.setIdentifier(QStringLiteral("destinationsPopoverIdentifier"));
        const QList<Directory*> roots = form->arrangedRootDirs();
        // Stays -1 when no root has the name, and the assertion below then fails. That assertion
        // leaves only this helper, not the test that called it, so later failures in the same test
        // may just follow from it. With two roots of one name the last would be picked.
        qsizetype row = -1;
        for (qsizetype at = 0; at < roots.size(); ++at) {
            if (roots.at(at)->name() == name) row = at;
        }
        ASSERT_GE(row, 0) << name.toStdString();
        form->popoverViewControllerDidSelectRow(&list, row);
        settle();
    }

    std::unique_ptr<VLFileUploadViewController> form;
};

// The upload starts under "Tax Returns", where the option rows show and the bill row is 50 high.
// Under another root a row must be both hidden and held to a maximum height of 0, and going back
// to "Tax Returns" has to undo this.
TEST_F(UploadFormTest, ShowsTheOptionRowsOnlyForAWePreparedRoot) {
    EXPECT_TRUE(form->billView()->isVisible());
    EXPECT_EQ(form->billView()->height(), 50);
    chooseRoot(QStringLiteral("Source Documents"));
    for (QWidget* row : {form->billView(), form->requestApprovalView(), form->requestSignatureView()}) {
        EXPECT_FALSE(row->isVisible());
        EXPECT_EQ(row->maximumHeight(), 0);
    }
    EXPECT_EQ(form->destinationOptionsTextInputView()->valueString(), QStringLiteral("Source Documents"));
    chooseRoot(QStringLiteral("Tax Returns"));
    EXPECT_TRUE(form->requestApprovalView()->isVisible());
}

TEST_F(UploadFormTest, AnotherRootClearsApprovalBillAndSignatureRequest) {
    upload->setBill(storeBill(alice, 601, 250, QStringLiteral("2023 return")));
    upload->setApprovalRequestType(1);
    upload->setSignatureRequest(managedobject::vl_newInContext<SignatureRequest>(context()));
    settle();
    // Shows that the form has taken up the bill and the signature request, so the nulls checked
    // after the next choice come from changing the root.
    EXPECT_TRUE(form->lockToBillButton()->isChecked());
    EXPECT_TRUE(form->requestSignatureButton()->isChecked());

    chooseRoot(QStringLiteral("Shared Notes"));
    EXPECT_EQ(upload->bill(), nullptr);
    EXPECT_EQ(upload->approvalRequestType(), 0);
    // A private document is never sent for signing.
    EXPECT_EQ(upload->signatureRequest(), nullptr);
    EXPECT_EQ(upload->remoteRootDir(), folder(1004));
}

TEST_F(UploadFormTest, DestinationListOffersTheClientsRootsByNameAndPreselectsTheCurrentOne) {
    QStringList names;
    for (const Directory* root : form->arrangedRootDirs()) names << root->name();
    EXPECT_EQ(names, QStringList({"Shared Notes", "Source Documents", "Tax Returns"}));
    VLPopoverViewController list;
    list.setIdentifier(QStringLiteral("destinationsPopoverIdentifier"));
    // Rows follow the name order checked above, counted from 0, so 2 is "Tax Returns", the
    // upload's present root. A root that is not in the list gives -1, which selects no row.
    EXPECT_EQ(form->initiallySelectedRowForPopoverViewController(&list), 2);
    upload->setRemoteRootDir(folder(1011));  // another client's root
    EXPECT_EQ(form->initiallySelectedRowForPopoverViewController(&list), -1);
}

// The input edits only the part before the dot and holds the extension apart as a suffix. Typing "
// 2024" after "Report" therefore gives "Report 2024" in the record, and "Report 2024.pdf" as the
// full name.
TEST_F(UploadFormTest, TypingEditsTheNameButNeverTheExtension) {
    VLTextInputView* name = form->fileNameInputView();
    EXPECT_EQ(name->rawValueString(), QStringLiteral("Report"));
    EXPECT_EQ(name->valueSuffix(), QStringLiteral(".pdf"));
    name->becomeFirstResponder();
    QTest::keyClicks(name->textEntryWidget(), QStringLiteral(" 2024"));
    EXPECT_EQ(upload->remoteFileNameWithoutExt(), QStringLiteral("Report 2024"));
    EXPECT_EQ(upload->remoteFileName(), QStringLiteral("Report 2024.pdf"));

    VLTextInputView* description = form->descriptionInputView();
    // The description is filled to its limit of 150 characters, so the next key would make 151.
    // The record must still hold the 150 letters, without the "b".
    description->setValueString(QString(150, QLatin1Char('a')));
    description->becomeFirstResponder();
    QTest::keyClicks(description->textEntryWidget(), QStringLiteral("b"));
    EXPECT_EQ(upload->descriptionText(), QString(150, QLatin1Char('a')));
}

// Approval is a plain switch that writes 1 or 0 into the record at once. The bill and signature
// switches need a further choice, so a click on them only calls the handler.
TEST_F(UploadFormTest, SwitchesWriteTheRecordOrAskForTheirPane) {
    int billRequests = 0;
    int signatureRequests = 0;
    form->setSelectBillHandler([&](VLFileUploadViewController*) { ++billRequests; });
    form->setRequestSignatureHandler([&](VLFileUploadViewController*) { ++signatureRequests; });

    form->requestApprovalButton()->click();
    EXPECT_EQ(upload->approvalRequestType(), 1);
    form->requestApprovalButton()->click();
    EXPECT_EQ(upload->approvalRequestType(), 0);

    form->lockToBillButton()->click();
    EXPECT_EQ(billRequests, 1);
    // The tick follows the record and not the click: no bill has been set yet, so the box must not
    // stay ticked.
    EXPECT_FALSE(form->lockToBillButton()->isChecked());  // until a bill is chosen
    form->requestSignatureButton()->click();
    EXPECT_EQ(signatureRequests, 1);
    EXPECT_FALSE(form->requestSignatureButton()->isChecked());

    upload->setBill(storeBill(alice, 601, 250, QStringLiteral("x")));
    settle();
    // With a bill on the record, the same button works the other way and takes the bill off.
    form->lockToBillButton()->click();  // off
    EXPECT_EQ(upload->bill(), nullptr);
}

TEST_F(UploadFormTest, ESignatureNeedsAPdf) {
    FileUpload* word = makeUpload(QStringLiteral("Letter.docx"), alice, folder(1001));
    form->setFileUpload(word);
    settle();
    EXPECT_FALSE(form->requestSignatureButton()->isEnabled());
    EXPECT_EQ(form->requestSignatureHintMessage(), QStringLiteral("E-signature only available for PDFs"));
    form->setFileUpload(upload);
    // Read without settle(): setFileUpload() brings the button up to date before it returns.
    EXPECT_TRUE(form->requestSignatureButton()->isEnabled());
}

TEST_F(UploadFormTest, ClearAllFieldsKeepsClientRootAndSignatureRequest) {
    auto* signature = managedobject::vl_newInContext<SignatureRequest>(context());
    upload->setSignatureRequest(signature);
    upload->setApprovalRequestType(1);
    upload->setDescriptionText(QStringLiteral("notes"));
    // Moves the upload to folder 1002, so that clearing has a folder to undo: remoteDir must
    // return to 1001, while the client and the signature request stay.
    upload->setRemoteDir(folder(1002));
    form->clearAllFieldsButton()->click();
    EXPECT_EQ(upload->approvalRequestType(), 0);
    EXPECT_TRUE(upload->descriptionText().isEmpty());
    EXPECT_EQ(upload->remoteDir(), folder(1001));
    EXPECT_EQ(upload->client(), alice);
    EXPECT_EQ(upload->signatureRequest(), signature);
}

TEST_F(UploadFormTest, AFirmWithoutPaymentsDropsTheBillLockAndExplainsWhy) {
    upload->setBill(storeBill(alice, 601, 250, QStringLiteral("x")));
    // Changes the portal's side only. The form learns of it through refreshServerData(), and the
    // answer comes later, hence the wait for the bill to go.
    portal->withState([](portal::PortalState& state) {
        state.firm("demo")->firm["payments_provider"] = "not_connected";
        return 0;
    });
    form->refreshServerData();
    ASSERT_TRUE(waitUntil([&] { return upload->bill() == nullptr; }));
    settle();
    EXPECT_FALSE(form->lockToBillButton()->isEnabled());
    // Only the start and the end of the hint are compared; the end must name the person to ask.
    EXPECT_TRUE(form->billHintMessage().startsWith(QStringLiteral("Please note")));
    EXPECT_TRUE(form->billHintMessage().endsWith(QStringLiteral("Please ask Dana Demo to set this up")));
    form->lockToBillHintButtonDidClick();  // not the owner: nothing opens
    EXPECT_TRUE(recorded.openedURLs.isEmpty());
}

TEST_F(UploadFormTest, PortalTextIsShownAsPlainText) {
    upload->setBill(storeBill(alice, 601, 250, QStringLiteral("<b>bold</b> & <a href='x'>link</a>")));
    settle();
    // Both checks are needed. text() returns the string as it was set even when a label renders it
    // as rich text, so only the format shows that the tags appear as typed characters.
    EXPECT_EQ(form->billTextLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(form->billTextLabel()->text().contains(QStringLiteral("<b>bold</b>")));
}

TEST_F(UploadFormTest, ADescriptionChangeFromElsewhereDoesNotReloadButABillChangeDoes) {
    upload->setDescriptionText(QStringLiteral("changed elsewhere"));
    settle();
    // The form leaves its input alone when only the description changes in the record. The bill
    // change below does reload it, seen by the ticked box.
    EXPECT_NE(form->descriptionInputView()->valueString(), QStringLiteral("changed elsewhere"));
    upload->setBill(storeBill(alice, 601, 250, QStringLiteral("x")));
    settle();
    EXPECT_TRUE(form->lockToBillButton()->isChecked());
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(UploadFormTest, ALongNameShowsFromItsFirstLetter) {
    upload->setRemoteFileNameWithoutExt(
        QStringLiteral("Annual statement of accounts for the year ended 31 December "
                       "2024 with notes, schedules and the auditors' report"));
    form->setFileUpload(upload);
    settle();
    auto* field = qobject_cast<QLineEdit*>(form->fileNameInputView()->textEntryWidget());
    ASSERT_NE(field, nullptr);
    // The test means something only if the name is wider than the field; a short one would show
    // from its first letter anyway.
    ASSERT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->width());
    // The caret stands before the first letter, so the line shows from there.
    EXPECT_EQ(field->cursorPosition(), 0);
    // A line edit scrolls to keep its caret in view, so a caret within the first 10 pixels shows
    // that the line is not scrolled towards the end of the name.
    const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_GE(caret.center().x(), 0);
    EXPECT_LT(caret.center().x(), 10);
}

TEST_F(UploadFormTest, AFormWithoutARecordOffersNothingToPress) {
    VLFileUploadViewController empty(store.get(), recorded.environment());
    empty.resize(420, 720);
    empty.show();
    settle();
    int requests = 0;
    // The three handlers share one count, so a single 0 below covers them all.
    empty.setSelectDirectoryHandler([&](VLFileUploadViewController*) { ++requests; });
    empty.setSelectBillHandler([&](VLFileUploadViewController*) { ++requests; });
    empty.setRequestSignatureHandler([&](VLFileUploadViewController*) { ++requests; });
    // Used for two cases: a form that never had a record, and one whose record was taken away.
    const auto expectNothingToPress = [&](VLFileUploadViewController& shown) {
        // The element type is spelled out so that controls of different classes can stand in one
        // list.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 shown.chooseDirectoryButton(), shown.clearAllFieldsButton(), shown.lockToBillButton(),
                 shown.requestApprovalButton(), shown.requestSignatureButton(), shown.changeBillButton(),
                 shown.changeRequestSignatureButton()})
            EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
        for (VLTextInputView* input :
             {shown.fileNameInputView(), shown.descriptionInputView(), shown.destinationOptionsTextInputView()})
            EXPECT_FALSE(input->isEnabled()) << input->title().toStdString();
    };
    expectNothingToPress(empty);
    empty.chooseDirectoryButton()->click();
    EXPECT_EQ(requests, 0);

    // The record goes (its row was removed): what the form still shows is
    // no longer editable.
    EXPECT_TRUE(form->chooseDirectoryButton()->isEnabled());
    EXPECT_TRUE(form->fileNameInputView()->isEnabled());
    form->setFileUpload(nullptr);
    settle();
    expectNothingToPress(*form);
    // Giving the record back must enable the controls again; losing it may not leave the form
    // disabled for good.
    form->setFileUpload(upload);
    settle();
    EXPECT_TRUE(form->chooseDirectoryButton()->isEnabled());
    EXPECT_TRUE(form->lockToBillButton()->isEnabled());
    EXPECT_TRUE(form->fileNameInputView()->isEnabled());
    EXPECT_TRUE(form->descriptionInputView()->isEnabled());
}

TEST_F(UploadFormTest, TheDestinationShowsARootsDirectionControlsInsteadOfObeyingThem) {
    // U+202E makes the text after it run right to left, so this name would be drawn as "Tax
    // Returns" although it is stored with "snruteR". The form has to show the control as the
    // visible text <U+202E>, in the input and in the chooser's row alike.
    upload->remoteRootDir()->setName(QStringLiteral("Tax \u202EsnruteR"));
    form->reloadData();
    const QString shown = QStringLiteral("Tax <U+202E>snruteR");
    EXPECT_EQ(form->destinationOptionsTextInputView()->valueString(), shown);
    VLPopoverViewController list;
    list.setIdentifier(QStringLiteral("destinationsPopoverIdentifier"));
    // The row is looked up and not written as a number, since the new name may sort to another
    // place.
    const qsizetype row = form->arrangedRootDirs().indexOf(upload->remoteRootDir());
    VLPopoverCellView cell;
    form->popoverViewControllerWouldInitializeCellView(&list, cell, row);
    EXPECT_EQ(cell.titleLabel.text, shown);
    EXPECT_EQ(upload->remoteRootDir()->name(), QStringLiteral("Tax \u202EsnruteR"));  // stored as it came
}

TEST_F(UploadFormTest, ReturnInTheNameMovesOnToTheDescription) {
    // Keyboard focus moves between widgets only in an active window, so the form is activated
    // before the name is edited.
    form->activateWindow();
    form->fileNameInputView()->becomeFirstResponder();
    QTest::keyClick(form->fileNameInputView()->textEntryWidget(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(form->descriptionInputView()->isEditing());
}

// Removing the last file leaves the form without a record: it shows nothing
// of the file that was there, and offers no destination or folder to choose.
TEST_F(UploadFormTest, WithoutARecordTheFormIsEmptyAndOffersNothingToChoose) {
    // Gives the inputs something to lose, so that finding them empty later proves they were
    // cleared.
    upload->setDescriptionText(QStringLiteral("Signed copy"));
    chooseRoot(QStringLiteral("Source Documents"));
    ASSERT_EQ(form->destinationOptionsTextInputView()->valueString(), QStringLiteral("Source Documents"));
    ASSERT_TRUE(form->chooseDirectoryButton()->isEnabled());
    ASSERT_TRUE(form->destinationOptionsTextInputView()->isEnabled());

    // A file without a client has no destinations to list.
    Client* client = upload->client();
    upload->setClient(nullptr);
    settle();
    EXPECT_FALSE(form->destinationOptionsTextInputView()->isEnabled());
    upload->setClient(client);
    settle();
    EXPECT_TRUE(form->destinationOptionsTextInputView()->isEnabled());

    // The order matters. The first round deletes the record behind the form's back, and the form
    // has to notice by itself. The second hands a null record to a form that is already empty,
    // which must stay empty and disabled.
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "record deleted" : "no record");
        if (deleted) {
            context()->deleteObject(upload);
            // The record is gone, so the fixture's pointer is cleared to keep later code from
            // using it.
            upload = nullptr;
        } else {
            form->setFileUpload(nullptr);
        }
        settle();
        for (VLTextInputView* input : {form->fileNameInputView(), form->descriptionInputView(),
                                       form->destinationOptionsTextInputView(), form->directoryTextInputView()}) {
            EXPECT_EQ(input->valueString(), QString()) << input->title().toStdString();
            EXPECT_FALSE(input->isEnabled()) << input->title().toStdString();
        }
        EXPECT_FALSE(form->chooseDirectoryButton()->isEnabled());
        EXPECT_FALSE(form->billView()->isVisible());
    }

    // Nor does a form that never had a file.
    VLFileUploadViewController fresh(store.get(), recorded.environment());
    // This form was never shown or given a record, so its controls must already be disabled when
    // it is constructed.
    EXPECT_FALSE(fresh.chooseDirectoryButton()->isEnabled());
    EXPECT_FALSE(fresh.destinationOptionsTextInputView()->isEnabled());
}

}  // namespace
}  // namespace vellora::test
