// The detail panes: the form and the pickers taking turns in the host view,
// the footer's submit bar, and what each submit writes into the record,
// with the client's "Unsorted" folder made on the portal before it applies.

#include "DetailPanesFixture.h"

#include "kit/VLButton.h"
#include "kit/VLOutlineView.h"
#include "kit/VLTableView.h"
#include "services/records/SignatureRequest.h"
#include "workspace/VLDetailPanesController.h"
#include "workspace/VLFileUploadViewController.h"
#include "workspace/VLSelectBillViewController.h"
#include "workspace/VLSelectDirectoryViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

namespace vellora::test {
namespace {

// The files list's footer as the panes see it.
struct FakeFooter {
    // True from the moment a pane asks for the submit bar until the files' controls are asked for
    // again. The title is not cleared then, so it is worth checking only while the bar shows.
    bool submitBarShown = false;
    QString title;
    // Runs once the submit bar shows, in the middle of a pane's switch.
    std::function<void()> duringSwitch;
    // The handlers the panes installed last; a test calls them in place of clicking the bar's
    // buttons. Until a pane has installed one it is empty, and calling an empty std::function
    // throws.
    std::function<void()> submit;
    std::function<void()> cancel;

    // The hooks capture this object by address, so the footer must stay where it is and outlive
    // the panes that hold them.
    DetailPanesFooter hooks() {
        DetailPanesFooter footer;
        footer.showSubmitChangesControls = [this](const QString& text) {
            submitBarShown = true;
            title = text;
            // This runs inside the pane's own call to show the bar, with the bar already marked as
            // shown and the call that opens the pane not yet returned.
            if (duringSwitch) duringSwitch();
        };
        footer.showFileUploadsControls = [this] { submitBarShown = false; };
        footer.setSubmitChangesDidClickHandler = [this](std::function<void()> handler) { submit = std::move(handler); };
        footer.setCancelChangesDidClickHandler = [this](std::function<void()> handler) { cancel = std::move(handler); };
        return footer;
    }
};

class DetailPanesTest : public DetailPanesFixture {
protected:
    void SetUp() override {
        DetailPanesFixture::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(460, 720);
        // The controller gets the store and the host as plain pointers, so both exist before it
        // and stay until it is gone.
        panes =
            std::make_unique<VLDetailPanesController>(store.get(), host.get(), footer.hooks(), recorded.environment());
        host->show();
        panes->reloadFileUploadViewForFileUpload(upload);
        settle();
    }
    void TearDown() override {
        // The panes go first, while the host and the store they point to still exist. Left to the
        // members' destructors, this would happen after the base class has torn down its part.
        panes.reset();
        host.reset();
        DetailPanesFixture::TearDown();
    }

    // The pane must have changed by the time click() returns, since it is checked before any
    // queued work runs. A failed ASSERT in here ends this helper but not the test that called it.
    void openFolderPane() {
        panes->fileUploadViewController()->chooseDirectoryButton()->click();
        ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::folder);
        settle();
    }
    // Makes the folder's row current without a mouse or key event. The folder pane has to be open
    // and the folder must have a row in it, or the index is invalid and nothing is selected.
    void selectFolder(const Directory* directory) {
        VLSelectDirectoryViewController* picker = panes->selectDirectoryViewController();
        const QModelIndex index = picker->indexOfDirectory(directory);
        ASSERT_TRUE(index.isValid());
        picker->outlineView()->setCurrentIndex(index);
    }
    std::size_t folderCreations() const { return requestsTo("POST", "/api/v1/directories").size(); }

    FakeFooter footer;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<VLDetailPanesController> panes;
};

TEST_F(DetailPanesTest, FolderPaneAppliesTheChosenFolderAndReturnsToTheForm) {
    openFolderPane();
    EXPECT_TRUE(footer.submitBarShown);
    EXPECT_EQ(footer.title, QStringLiteral("CHOOSE DIRECTORY"));
    EXPECT_TRUE(panes->selectDirectoryViewController()->isVisible());
    EXPECT_FALSE(panes->fileUploadViewController()->isVisible());

    selectFolder(folder(1002));
    // For a folder the portal already has, the record is written and the form is back when submit
    // returns, so nothing is waited for here.
    footer.submit();
    EXPECT_EQ(upload->remoteDir(), folder(1002));
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
    EXPECT_FALSE(footer.submitBarShown);
    EXPECT_EQ(panes->fileUploadViewController()->directoryTextInputView()->valueString(), QStringLiteral("2022"));

    // Cancel and back return without a change.
    openFolderPane();
    // The record holds 1002 by now and 1001 is highlighted, so a cancel that applied the
    // highlighted folder would show in the next check.
    selectFolder(folder(1001));
    footer.cancel();
    EXPECT_EQ(upload->remoteDir(), folder(1002));
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
}

TEST_F(DetailPanesTest, ChoosingTheUnsortedPlaceholderMakesItOnThePortalFirst) {
    // The placeholder has id -1 and parent 1001. It is stored before the pane opens, so that the
    // picker finds it when it builds its rows.
    Directory* placeholder = unsortedPlaceholder(folder(1001));
    openFolderPane();
    selectFolder(placeholder);
    footer.submit();
    // Here submit only starts a request. The form comes back after the portal's answer, so the
    // test has to wait for the pane instead of checking it at once.
    ASSERT_TRUE(waitUntil([&] { return panes->currentPane() == VLDetailPanesController::Pane::form; }));
    EXPECT_EQ(folderCreations(), 1u);
    const auto body = bodyOf("POST", "/api/v1/directories");
    EXPECT_EQ(body["directory"]["name"], "Unsorted");
    EXPECT_EQ(body["directory"]["parent_id"], 1001);
    // The record points to the same object that was chosen. The portal's id is written into the
    // placeholder, replacing -1, and no second folder takes its place.
    EXPECT_EQ(upload->remoteDir(), placeholder);
    ASSERT_TRUE(placeholder->id_().has_value());
    EXPECT_GT(*placeholder->id_(), 0);
}

TEST_F(DetailPanesTest, AFailedUnsortedCreationAppliesNothingAndKeepsTheFolderPane) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"refused", 500, R"({"errors":{"general":[{"code":500,"message":"Server exploded","reason":"x"}]}})"},
        // A "success" that names no folder leaves the placeholder at -1:
        // asking again would make a folder on every try.
        {"answer without a folder", 201, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Directory* placeholder = unsortedPlaceholder(folder(1001));
        // Requests and errors of the case before are dropped. Otherwise the wait below would end
        // at once on an old error, and the single creation expected would be counted together with
        // the earlier one.
        portal->clearRequests();
        recorded.errors.clear();
        portal->addFault({"POST", "/api/v1/directories", 1, portal::Fault::Kind::status, c.status, c.body});
        openFolderPane();
        selectFolder(placeholder);
        footer.submit();
        ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
        // The error alone does not prove that things have stopped. This gives a second request or
        // a late write to the record the chance to happen before the checks.
        settle();
        EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::folder);
        EXPECT_EQ(upload->remoteDir(), folder(1001));
        EXPECT_EQ(folderCreations(), 1u);
        EXPECT_FALSE(panes->unsortedRequestInProgress());
        // Going back to the form lets the next case open the pane from there. Its placeholder is
        // removed too, so that the next case has one of its own under the same parent.
        footer.cancel();
        portal->clearFaults();
        context()->deleteObject(placeholder);
    }
}

// A folder the portal does not have yet is never chosen, and its row does
// not stay highlighted: what shows as chosen is what "CHOOSE DIRECTORY"
// files into.
TEST_F(DetailPanesTest, ALocalFolderIsNeverChosen) {
    openFolderPane();
    VLSelectDirectoryViewController* picker = panes->selectDirectoryViewController();
    selectFolder(folder(1002));
    Directory* local = picker->documentsController()->addLocalDirectoryForParentDir(folder(1001));
    local->setName(QStringLiteral("Draft"));
    // The local folder gets its row when the picker reads its data again. Folder 1002 is then
    // selected anew, as a reload need not keep the earlier selection.
    picker->reloadData();
    selectFolder(folder(1002));
    VLOutlineView* outline = picker->outlineView();
    for (const bool byMouse : {true, false}) {
        SCOPED_TRACE(byMouse ? "mouse" : "keyboard");
        if (byMouse) {
            // An invalid rectangle would mean that the row is not laid out, for example under a
            // closed parent, and the click would then test nothing.
            const QRect row = outline->visualRect(picker->indexOfDirectory(local));
            ASSERT_TRUE(row.isValid());
            // The click goes to the viewport, because that is the widget in which an item view
            // receives its mouse events.
            QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, row.center());
        } else {
            selectFolder(local);
        }
        settle();
        // What shows as chosen is what "CHOOSE DIRECTORY" files into.
        const QModelIndexList selected = outline->selectionModel()->selectedRows();
        // Qt keeps the selected rows and the current index separately, and the picker has its own
        // idea of the chosen folder. All three must be back on 1002, or the highlight and what is
        // submitted could differ.
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first(), picker->indexOfDirectory(folder(1002)));
        EXPECT_EQ(outline->currentIndex(), picker->indexOfDirectory(folder(1002)));
        EXPECT_EQ(picker->selectedDirectory(), folder(1002));
    }
    footer.submit();
    EXPECT_EQ(upload->remoteDir(), folder(1002));
}

// The firm (its balance, its payments) is asked once for each record the
// form shows, not again each time the same record comes back to the form.
TEST_F(DetailPanesTest, TheSameRecordBackOnTheFormAsksTheFirmNoMore) {
    // The record shown at the start asked once.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/firm").size() >= 1; }));
    // Requests still on their way are let in before counting, so the number taken next is a
    // settled starting point and the test need not assume that it is one.
    settle();
    const std::size_t shown = requestsTo("GET", "/api/v1/firm").size();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        openFolderPane();
        // Calling an empty handler would throw, so its presence is asserted before it is used.
        ASSERT_TRUE(footer.cancel);
        footer.cancel();
        settle();
        panes->reloadFileUploadViewForFileUpload(upload);  // the row drawn again
        settle();
    }
    EXPECT_EQ(requestsTo("GET", "/api/v1/firm").size(), shown);

    FileUpload* another = makeUpload(QStringLiteral("Another.pdf"), alice, folder(1001));
    panes->reloadFileUploadViewForFileUpload(another);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/firm").size() == shown + 1; }));
    // The wait ends with the first additional request. Settling afterwards gives a second one time
    // to arrive, so the last check means exactly one more.
    settle();
    EXPECT_EQ(requestsTo("GET", "/api/v1/firm").size(), shown + 1);
}

TEST_F(DetailPanesTest, BillPaneLocksToTheMarkedBillAndSubmitsOnDoubleClick) {
    // Without a bill the lock starts unchecked, so the click asks for one and opens the picker.
    upload->setBill(nullptr);
    panes->fileUploadViewController()->lockToBillButton()->click();
    ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::bill);
    EXPECT_EQ(footer.title, QStringLiteral("CHOOSE BILL"));
    VLSelectBillViewController* picker = panes->selectBillViewController();
    ASSERT_TRUE(waitUntil([&] { return picker->bills().size() == 1; }));  // 601; the paid 602 is dropped
    picker->tableView()->selectRow(0);
    // Selecting a row does not mark it. Return on the unmarked row marks it and leaves the pane
    // open, which is why the double click after it still has a picker to submit.
    QTest::keyClick(picker->tableView(), Qt::Key_Return);
    EXPECT_TRUE(picker->isRowMarked(0));
    // The view's signal is emitted directly, which reaches the same handlers as a real double
    // click without depending on where the row is drawn.
    emit picker->tableView()->doubleClicked(picker->tableView()->model()->index(0, 0));
    EXPECT_EQ(upload->bill(), byId<Bill>(601));
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
    // The lock is not set by the test: it shows as checked because the record now has a bill.
    EXPECT_TRUE(panes->fileUploadViewController()->lockToBillButton()->isChecked());

    // A fresh picker each time; submitting without a mark clears the lock.
    panes->fileUploadViewController()->changeBillButton()->click();
    ASSERT_NE(panes->selectBillViewController(), nullptr);
    // Taking the mark away stands for a user who leaves no bill chosen; submit then writes that
    // absence into the record and does not keep bill 601.
    panes->selectBillViewController()->setSelectedBill(nullptr);
    footer.submit();
    EXPECT_EQ(upload->bill(), nullptr);
}

TEST_F(DetailPanesTest, AClientChangeClearsTheMarkedBill) {
    Bill* alicesBill = storeBill(alice, 601, 250, QStringLiteral("2023 return"));
    upload->setBill(alicesBill);
    panes->fileUploadViewController()->changeBillButton()->click();
    VLSelectBillViewController* picker = panes->selectBillViewController();
    ASSERT_EQ(picker->selectedBill(), alicesBill);

    // The record changes under the open picker, client first and then the root folder that goes
    // with it. The picker has to notice this by itself, as the test does not reload it.
    upload->setClient(bob);
    upload->setRemoteRootDir(folder(1011));
    settle();
    EXPECT_EQ(picker->selectedBill(), nullptr);
    // Submit writes what the picker has marked at that moment. The mark was dropped with the
    // client, so null is written where Alice's bill stood before.
    footer.submit();
    EXPECT_EQ(upload->bill(), nullptr);  // never another client's bill
}

TEST_F(DetailPanesTest, SignaturePaneSavesOnlyAValidSetUp) {
    bool valid = false;
    QPointer<SignatureRequest> made;
    // The maker's functions capture locals of this test by reference, so validity can be switched
    // while the pane is open. The request record is made when the pane asks for it, not when the
    // pane opens.
    panes->setSignatureRequestPaneMaker([&](FileUpload*) {
        SignatureRequestPane pane;
        pane.view = new QWidget;
        pane.validate = [&] { return valid; };
        pane.signatureRequest = [&] {
            made = managedobject::vl_newInContext<SignatureRequest>(context());
            return made.data();
        };
        return pane;
    });
    panes->fileUploadViewController()->requestSignatureButton()->click();
    ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::signature);
    EXPECT_EQ(footer.title, QStringLiteral("SAVE"));
    // With the set-up invalid, submit must change nothing: the pane stays and so does its bar, so
    // the user can correct the entry and submit again.
    footer.submit();
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::signature);
    EXPECT_TRUE(footer.submitBarShown);
    valid = true;
    footer.submit();
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
    ASSERT_NE(made, nullptr);
    // The link is checked from both ends, since the upload and the request each refer to the
    // other.
    EXPECT_EQ(upload->signatureRequest(), made.data());
    EXPECT_EQ(made->fileUpload(), upload);
}

TEST_F(DetailPanesTest, ADeletedRecordClosesThePaneWithoutWriting) {
    openFolderPane();
    context()->deleteObject(upload);
    // The pointer is cleared so that nothing here touches the deleted record. Whether the pane
    // closes on the deletion or on the submit is left open; the form must be back after both.
    upload = nullptr;
    settle();
    footer.submit();
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(DetailPanesTest, PickersWorkFromTheKeyboard) {
    openFolderPane();
    // This view is used again after the pane was closed and reopened, which relies on the folder
    // picker being kept between openings. The bill picker is fetched again each time instead.
    VLOutlineView* outline = panes->selectDirectoryViewController()->outlineView();
    selectFolder(folder(1002));
    QTest::keyClick(outline, Qt::Key_Escape);  // back, nothing changed
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
    EXPECT_EQ(upload->remoteDir(), folder(1001));
    openFolderPane();
    selectFolder(folder(1002));
    QTest::keyClick(outline, Qt::Key_Return);  // chooses, like a double click
    EXPECT_EQ(upload->remoteDir(), folder(1002));

    panes->fileUploadViewController()->lockToBillButton()->click();
    VLSelectBillViewController* picker = panes->selectBillViewController();
    ASSERT_TRUE(waitUntil([&] { return !picker->bills().isEmpty(); }));
    // The picker may have selected a row by itself once the bills arrived, so the selection is
    // cleared to try Return with none.
    picker->tableView()->clearSelection();
    QTest::keyClick(picker->tableView(), Qt::Key_Return);  // no row selected: nothing
    EXPECT_EQ(picker->selectedBill(), nullptr);
    picker->tableView()->selectRow(0);
    QTest::keyClick(picker->tableView(), Qt::Key_Space);
    EXPECT_EQ(picker->selectedBill(), byId<Bill>(601));
    // Space has marked bill 601 but not submitted it, so leaving with Escape must keep the mark
    // out of the record.
    QTest::keyClick(picker->tableView(), Qt::Key_Escape);
    EXPECT_EQ(upload->bill(), nullptr);
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// The files list beside the panes, as far as focus goes: a row that takes
// the keyboard selects its own record, and the panes follow the selection.
class PanesBesideAListTest : public DetailPanesTest {
protected:
    void SetUp() override {
        DetailPanesTest::SetUp();
        other = makeUpload(QStringLiteral("Other.pdf"), alice, folder(1001));
        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        row = new QLineEdit(window.get());
        layout->addWidget(row);
        // The host gets the window as its Qt parent while the unique_ptr still owns it. TearDown
        // has to undo this before the window is destroyed.
        host->setParent(window.get());
        layout->addWidget(host.get());
        row->installEventFilter(&selectsOnFocus);
        selectsOnFocus.onFocus = [this] {
            ++rowFocused;
            panes->reloadFileUploadViewForFileUpload(other);
        };
        window->resize(900, 700);
        window->show();
        window->activateWindow();
        // Keyboard focus works only in the active window, so without this wait the focus checks of
        // the tests below could fail by timing alone.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Activating the window can put the focus in the row, which selects the other record. The
        // tests start from this upload and a count of zero, so both are set after that.
        panes->reloadFileUploadViewForFileUpload(upload);
        settle();
        rowFocused = 0;
    }
    void TearDown() override {
        // Destroying widgets can move the focus, and the handler uses the panes, so it is removed
        // before they are.
        selectsOnFocus.onFocus = nullptr;
        panes.reset();
        // The window would delete the host as its child and the unique_ptr would then delete it
        // again, so the host is taken out first. The base called at the end is the one above
        // DetailPanesTest, whose own teardown is done by these steps.
        host->setParent(nullptr);
        window.reset();
        host.reset();
        DetailPanesFixture::TearDown();
    }
    // The panes of the host that a person sees.
    QList<QWidget*> shownPanes() const {
        QList<QWidget*> shown;
        for (QWidget* child : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible()) shown.append(child);
        return shown;
    }

    struct FocusProbe : QObject {
        std::function<void()> onFocus;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::FocusIn && onFocus) onFocus();
            // The event is passed on, so the line edit still takes the focus as usual while the
            // handler reacts to it.
            return false;
        }
    } selectsOnFocus;
    std::unique_ptr<QWidget> window;
    QLineEdit* row = nullptr;
    FileUpload* other = nullptr;
    int rowFocused = 0;
};

TEST_F(PanesBesideAListTest, OpeningAPickerKeepsTheKeyboardInThePanes) {
    struct Case {
        const char* name;
        std::function<QWidget*()> control;
        VLDetailPanesController::Pane pane;
    } cases[] = {
        {"bill", [this]() -> QWidget* { return panes->fileUploadViewController()->lockToBillButton(); },
         VLDetailPanesController::Pane::bill},
        {"folder", [this]() -> QWidget* { return panes->fileUploadViewController()->chooseDirectoryButton(); },
         VLDetailPanesController::Pane::folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upload->setBill(nullptr);
        settle();
        QWidget* control = c.control();
        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        rowFocused = 0;
        // Opening the picker hides the form and with it the focused button. Qt then moves the
        // focus on to another widget, and if that were the row, the panes would switch to the
        // other record.
        QTest::keyClick(control, Qt::Key_Space);
        settle();
        EXPECT_EQ(rowFocused, 0);
        EXPECT_EQ(panes->currentPane(), c.pane);
        // Comparing the whole list catches a form left visible under the picker as well as a
        // picker that is current but not shown.
        EXPECT_EQ(shownPanes(), QList<QWidget*>{panes->currentView()});
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(focused && panes->currentView()->isAncestorOf(focused))
            << (focused ? focused->metaObject()->className() : "none");
        if (c.pane == VLDetailPanesController::Pane::bill) {
            ASSERT_NE(panes->selectBillViewController(), nullptr);
            EXPECT_EQ(panes->selectBillViewController()->fileUpload(), upload);
        } else {
            EXPECT_EQ(panes->selectDirectoryViewController()->fileUpload(), upload);
        }
        footer.cancel();
        settle();
        EXPECT_EQ(panes->fileUploadViewController()->fileUpload(), upload);
        EXPECT_EQ(QApplication::focusWidget(), control);  // back where it was
        EXPECT_EQ(rowFocused, 0);
    }
}

// A selection that changes while a pane opens (the list re-selects in the
// middle of the switch) wins: one pane shows, the form, for the newly
// selected record, and nothing is left half made.
TEST_F(PanesBesideAListTest, ASelectionChangeWhileAPaneOpensLeavesTheFormOfTheNewRecord) {
    const std::function<void()> opens[] = {
        [this] { panes->presentSelectBillViewController(); },
        [this] { panes->presentSelectDirectoryViewControllerForForm(panes->fileUploadViewController()); },
    };
    for (const auto& open : opens) {
        // The round before ended on the other record, so the upload is put back; otherwise the
        // change in the middle of the switch would change nothing.
        panes->reloadFileUploadViewForFileUpload(upload);
        settle();
        footer.duringSwitch = [this] {
            footer.duringSwitch = nullptr;
            panes->reloadFileUploadViewForFileUpload(other);
        };
        // Everything happens inside this call: the pane asks for the submit bar, the hook loads
        // the other record, and then the interrupted opening carries on and must not finish its
        // pane.
        open();
        settle();
        EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
        EXPECT_EQ(shownPanes(), QList<QWidget*>{panes->fileUploadViewController()});
        EXPECT_EQ(panes->fileUploadViewController()->fileUpload(), other);
        // The bar was already marked as shown when the hook ran, so the form's return has to take
        // it away and the rest of the opening must not bring it back.
        EXPECT_FALSE(footer.submitBarShown);
    }
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(PanesBesideAListTest, PickersChooseFromTheKeyboardAlone) {
    // Each key goes to whatever has the focus at that moment, with no widget named. A step that
    // loses the keyboard therefore makes the following ones fail. Settling lets focus changes
    // finish before the next key.
    auto press = [](Qt::Key key) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, key);
        settle();
    };
    upload->setBill(nullptr);
    QCheckBox* lock = panes->fileUploadViewController()->lockToBillButton();
    lock->setFocus();
    press(Qt::Key_Space);
    ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::bill);
    VLSelectBillViewController* picker = panes->selectBillViewController();
    ASSERT_TRUE(waitUntil([&] { return picker->bills().size() == 1; }));
    // The bills have arrived but the picker may still have queued work to do before its first row
    // is ready for the key.
    settle();
    press(Qt::Key_Space);  // the first row, without a Down first
    EXPECT_EQ(picker->selectedBill(), byId<Bill>(601));
    press(Qt::Key_Return);  // "CHOOSE BILL"
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
    EXPECT_EQ(upload->bill(), byId<Bill>(601));
    EXPECT_EQ(QApplication::focusWidget(), lock);

    VLButton* choose = panes->fileUploadViewController()->chooseDirectoryButton();
    choose->setFocus();
    press(Qt::Key_Space);
    ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::folder);
    // One Down from where the picker starts reaches folder 1002, which Return then writes. The
    // start is not set by the test, so a picker that opened with no sensible current row would
    // fail here.
    press(Qt::Key_Down);
    press(Qt::Key_Return);  // "CHOOSE DIRECTORY"
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
    EXPECT_EQ(upload->remoteDir(), folder(1002));
    EXPECT_EQ(QApplication::focusWidget(), choose) << QApplication::focusWidget()->metaObject()->className();
    EXPECT_EQ(rowFocused, 0);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// A pane opened by a click that left the keyboard outside the form gives it
// back to the form's control that opened the pane.
TEST_F(PanesBesideAListTest, LeavingAPaneOpenedByAClickGivesTheKeyboardToItsControl) {
    // The handler is set aside while the test itself puts the focus in the row, or that alone
    // would select the other record. It is cleared explicitly because a std::function that was
    // moved from is not guaranteed to be empty.
    const auto probe = std::move(selectsOnFocus.onFocus);
    selectsOnFocus.onFocus = nullptr;
    row->setFocus();
    ASSERT_TRUE(row->hasFocus());
    selectsOnFocus.onFocus = probe;
    VLButton* choose = panes->fileUploadViewController()->chooseDirectoryButton();
    // Unlike a real key press on the button, click() does not need or move the focus. It stays in
    // the row, so the form has no focused control to remember and must go by the one that opened
    // the pane.
    choose->click();
    settle();
    ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::folder);
    footer.cancel();
    settle();
    EXPECT_EQ(QApplication::focusWidget(), choose);
    EXPECT_EQ(rowFocused, 0);
    EXPECT_EQ(panes->fileUploadViewController()->fileUpload(), upload);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// Escape goes back from wherever the keyboard is on a picker, not only from
// its list: nothing chosen there is applied, and the form shows again.
TEST_F(PanesBesideAListTest, EscapeGoesBackFromEveryControlOfAPicker) {
    // The control is a function because it is looked up after its picker has been opened, and the
    // bill picker is a new one each time.
    struct Case {
        const char* name;
        VLDetailPanesController::Pane pane;
        std::function<QWidget*()> control;
    } cases[] = {
        {"folder list", VLDetailPanesController::Pane::folder,
         [this]() -> QWidget* { return panes->selectDirectoryViewController()->outlineView(); }},
        {"folder < Back", VLDetailPanesController::Pane::folder,
         [this]() -> QWidget* { return panes->selectDirectoryViewController()->backButton(); }},
        {"NEW FOLDER", VLDetailPanesController::Pane::folder,
         [this]() -> QWidget* { return panes->selectDirectoryViewController()->createSubDirButton(); }},
        {"bill list", VLDetailPanesController::Pane::bill,
         [this]() -> QWidget* { return panes->selectBillViewController()->tableView(); }},
        {"bill < Back", VLDetailPanesController::Pane::bill,
         [this]() -> QWidget* { return panes->selectBillViewController()->backButton(); }},
        {"NEW BILL", VLDetailPanesController::Pane::bill,
         [this]() -> QWidget* { return panes->selectBillViewController()->createNewBillButton(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upload->setBill(nullptr);
        settle();
        if (c.pane == VLDetailPanesController::Pane::folder) {
            panes->fileUploadViewController()->chooseDirectoryButton()->click();
            settle();
            ASSERT_EQ(panes->currentPane(), c.pane);
            VLSelectDirectoryViewController* picker = panes->selectDirectoryViewController();
            // Something is left chosen in the picker before Escape: folder 1002 here, bill 601 in
            // the other branch. The record has 1001 and no bill, so applying either choice by
            // mistake would show.
            picker->outlineView()->setCurrentIndex(picker->indexOfDirectory(folder(1002)));
        } else {
            panes->fileUploadViewController()->lockToBillButton()->click();
            settle();
            ASSERT_EQ(panes->currentPane(), c.pane);
            VLSelectBillViewController* picker = panes->selectBillViewController();
            ASSERT_TRUE(waitUntil([&] { return !picker->bills().isEmpty(); }));
            picker->tableView()->selectRow(0);
            QTest::keyClick(picker->tableView(), Qt::Key_Space);
            ASSERT_EQ(picker->selectedBill(), byId<Bill>(601));
        }
        QWidget* control = c.control();
        // Escape must work from this very control, so the focus is confirmed first. A control that
        // refused it would not be a place the keyboard can be.
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        QTest::keyClick(control, Qt::Key_Escape);
        settle();
        EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
        EXPECT_EQ(upload->remoteDir(), folder(1001));
        EXPECT_EQ(upload->bill(), nullptr);
        // Which control gets the keyboard is not fixed here, only that it is still inside the host
        // and has not gone to the row beside it.
        EXPECT_TRUE(QApplication::focusWidget() && host->isAncestorOf(QApplication::focusWidget()))
            << "the keyboard left the panes";
    }
}

// While a new folder's name is open, Escape closes it and the picker stays,
// even with the keyboard back on the picker's list meanwhile; the next
// Escape goes back.
TEST_F(PanesBesideAListTest, EscapeClosesANewFolderNameBeforeItGoesBack) {
    panes->fileUploadViewController()->chooseDirectoryButton()->click();
    settle();
    ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::folder);
    VLSelectDirectoryViewController* picker = panes->selectDirectoryViewController();
    picker->createSubDirButton()->click();
    settle();
    // The view may be deleted when it closes, so it is held by a pointer that becomes null then.
    // Both a hidden view and a deleted one count as closed below.
    QPointer<VLAddDirectoryViewController> naming(picker->addDirectoryViewController());
    ASSERT_TRUE(naming && naming->isVisible());
    // The open name can have taken the activation from the main window. Making that window active
    // again is what lets the picker's list hold the focus while the name is still open.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    picker->outlineView()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(naming && naming->isVisible()) << "the name closed by itself: nothing to check";
    QTest::keyClick(picker->outlineView(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::folder);
    EXPECT_TRUE(!naming || !naming->isVisible());
    // Escape has to abandon the name without creating anything, so the portal must not have been
    // asked for a folder.
    EXPECT_EQ(requestsTo("POST", "/api/v1/directories").size(), 0u);
    // The same key on the same list now has no name to close, so this time it leaves the picker.
    QTest::keyClick(picker->outlineView(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
}

}  // namespace
}  // namespace vellora::test
