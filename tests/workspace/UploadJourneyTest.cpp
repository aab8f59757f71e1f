// A new user's road through the detail panes to the portal: a file into the
// "we_prepared" root locked to a bill made on the spot, with an approval
// request and the client notified; another into a folder made on the way.

#include "DetailPanesFixture.h"

#include "kit/VLButton.h"
#include "kit/VLOutlineView.h"
#include "kit/VLTextInputView.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/VLAddDirectoryViewController.h"
#include "workspace/VLCreateNewBillViewController.h"
#include "workspace/VLDetailPanesController.h"
#include "workspace/VLFileUploadViewController.h"
#include "workspace/VLSelectBillViewController.h"
#include "workspace/VLSelectDirectoryViewController.h"

#include <QCheckBox>

namespace vellora::test {
namespace {

// Leads two files through the detail panes, then sends them with an upload service and checks the
// JSON the portal receives. The form for the current upload opens the bill and folder pickers, and
// the test confirms each choice by calling the submit handler that the panes registered.
// uploadAndReadEntry() then sends the file and returns the body of its request. The panes and the
// service share the store, so a choice made in one reaches the other through the FileUpload
// record.
class UploadJourneyTest : public DetailPanesFixture {
protected:
    void SetUp() override {
        DetailPanesFixture::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(460, 720);
        DetailPanesFooter hooks;
        // Stands in for the footer's button: each registration replaces the one before, so
        // submit() runs the handler set last.
        hooks.setSubmitChangesDidClickHandler = [this](std::function<void()> handler) { submit = std::move(handler); };
        hooks.setCancelChangesDidClickHandler = [](std::function<void()>) {};
        panes = std::make_unique<VLDetailPanesController>(store.get(), host.get(), hooks, recorded.environment());
        host->show();
        engine = std::make_unique<VLFileUploadService>(store.get());
    }
    void TearDown() override {
        // The service and the panes hold raw pointers to the store, and the panes also to the
        // host, so both go before the host and the base fixture.
        engine.reset();
        panes.reset();
        host.reset();
        DetailPanesFixture::TearDown();
    }
    nlohmann::json uploadAndReadEntry(FileUpload* file) {
        // Counted before sending, so that the second file's call reads its own request and not the
        // first file's.
        const std::size_t before = requestsTo("POST", "/api/v1/clients/101/documents/batch_create").size();
        engine->uploadFiles({file}, false, 0);
        // Failed ends the wait too, so a failure shows at once, with its error text, instead of as
        // a timeout.
        EXPECT_TRUE(
            waitUntil([&] { return file->status() == FileUpload::Done || file->status() == FileUpload::Failed; }));
        EXPECT_EQ(file->status(), FileUpload::Done) << file->uploadErrorString().toStdString();
        return bodyOf("POST", "/api/v1/clients/101/documents/batch_create", before);
    }

    std::function<void()> submit;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<VLDetailPanesController> panes;
    std::unique_ptr<VLFileUploadService> engine;
};

TEST_F(UploadJourneyTest, AFileGoesWithANewBillAndAnApprovalRequestAnotherIntoANewFolder) {
    panes->reloadFileUploadViewForFileUpload(upload);
    settle();
    VLFileUploadViewController* form = panes->fileUploadViewController();
    form->requestApprovalButton()->click();

    form->lockToBillButton()->click();
    VLSelectBillViewController* billPicker = panes->selectBillViewController();
    ASSERT_NE(billPicker, nullptr);
    billPicker->createNewBillButton()->click();
    ASSERT_EQ(recorded.modalWindows.size(), 1);
    auto* newBill = qobject_cast<VLCreateNewBillViewController*>(recorded.modalWindows.first().content.data());
    ASSERT_NE(newBill, nullptr);
    // The bill and its creator may arrive after the dialog opens, so the fields are filled in only
    // once both are there.
    ASSERT_TRUE(waitUntil([&] { return newBill->bill() && newBill->bill()->creator(); }));
    newBill->amountInputView()->setValueString(QStringLiteral("$1,250.05"));
    newBill->descriptionInputView()->setValueString(QStringLiteral("2024 return"));
    newBill->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return billPicker->selectedBill() != nullptr; }));
    const qint64 billId = *billPicker->selectedBill()->id_();
    submit();  // "CHOOSE BILL"
    ASSERT_NE(upload->bill(), nullptr);

    auto entry = uploadAndReadEntry(upload);
    EXPECT_EQ(entry["notify_client"], true);
    ASSERT_EQ(entry["documents"].size(), 1u);
    EXPECT_EQ(entry["documents"][0]["need_approval"], true);
    EXPECT_EQ(entry["documents"][0]["lock_bill"], true);
    EXPECT_EQ(entry["documents"][0]["bill_ids"], nlohmann::json::array({billId}));
    EXPECT_EQ(entry["documents"][0]["doc_dir_id"], 1001);

    // The second file, into a folder made on the way.
    FileUpload* other = makeUpload(QStringLiteral("Letter.pdf"), alice, folder(1001));
    // The same form now serves the second file, whose choices must start afresh.
    panes->reloadFileUploadViewForFileUpload(other);
    settle();
    form->chooseDirectoryButton()->click();
    VLSelectDirectoryViewController* folderPicker = panes->selectDirectoryViewController();
    folderPicker->startNewDirectoryUnder(folder(1001));
    VLAddDirectoryViewController* dialog = folderPicker->addDirectoryViewController();
    ASSERT_NE(dialog, nullptr);
    dialog->directoryNameTextView()->setValueString(QStringLiteral("Letters"));
    dialog->submitButton()->click();
    Directory* letters = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (Directory* at : folder(1001)->children()) {
            // A folder still local has no place on the portal yet; waiting for the stored one
            // makes its id usable in the last checks.
            if (at->name() == QLatin1String("Letters") && !at->isLocal()) letters = at;
        }
        return letters != nullptr;
    }));
    settle();
    folderPicker->outlineView()->setCurrentIndex(folderPicker->indexOfDirectory(letters));
    submit();  // "CHOOSE DIRECTORY"
    ASSERT_EQ(other->remoteDir(), letters);
    entry = uploadAndReadEntry(other);
    EXPECT_EQ(entry["documents"][0]["doc_dir_id"], *letters->id_());
    // The bill lock chosen for the first file must not carry over to this one.
    EXPECT_EQ(entry["documents"][0]["lock_bill"], false);
}

}  // namespace
}  // namespace vellora::test
