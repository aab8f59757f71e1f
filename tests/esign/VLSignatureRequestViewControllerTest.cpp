// The e-signature request screen and its pane, offscreen against the fake
// portal: the client's users as signers, the options, validation, a PDF
// that does not open, a change of client, and the request the portal
// finally receives for a placed set of fields.

#include "PdfFixtures.h"
#include "PortalFixture.h"

#include "esign/PdfFieldKinds.h"
#include "esign/VLSignatureRequestPane.h"
#include "esign/VLSignatureRequestViewController.h"
#include "kit/ReadingOrderFocus.h"
#include "kit/VLButton.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/Firm.h"
#include "services/records/SignatureRequest.h"
#include "services/uploads/VLFileUploadService.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPdfDocument>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace vellora::test {
namespace {

using portal::Fault;

class SignatureRequestScreenTest : public PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        store = &services.controller;
        User* user = VLUserService::currentlyLoggedInUserWithPersistenceController(store);
        user->setFirm(managedobject::vl_newInContext<Firm>(context()));
        alice = client(101);
        weRoot = root(alice, 1001, "Tax Returns", "we_prepared");
        pane = std::make_unique<VLSignatureRequestPane>(store);
        pane->setPresentModalError([this](const Error& error) { errors.append(error.localizedDescription()); });
        pane->setDidFinishHandler([this](FileUpload*, bool saved) { finished.append(saved); });
        pane->resize(1200, 900);
        pane->show();
    }
    void TearDown() override {
        pane.reset();
        PortalFixture::TearDown();
    }

    ManagedObjectContext* context() const { return store->managedObjectContext(); }
    VLSignatureRequestViewController* screen() const { return pane->signatureRequestViewController(); }

    Client* client(qint64 id) {
        auto* made = managedobject::vl_newInContext<Client>(context());
        made->setId_(id);
        return made;
    }
    Directory* root(Client* owner, qint64 id, const char* name, const char* kind) {
        auto* made = managedobject::vl_newInContext<Directory>(context());
        made->setId_(id);
        made->setName(QString::fromUtf8(name));
        made->setKind(QString::fromUtf8(kind));
        owner->addRootDirsObject(made);
        return made;
    }
    ClientUser* clientUser(Client* owner, qint64 id, const QString& email) {
        auto* made = managedobject::vl_newInContext<ClientUser>(context());
        made->setId_(id);
        made->setEmail(email);
        owner->addClientUserObject(made);
        return made;
    }

    // A saved request with one signature field for user 302 and reminders.
    SignatureRequest* savedRequest(FileUpload* record) {
        auto* request = managedobject::vl_newInContext<SignatureRequest>(context());
        request->resetPDFElements();
        request->addPDFElement(QStringLiteral("name_placeholders_attributes"), 1, QPointF(0.25, 0.5), 302);
        request->updateFieldsData();
        request->setReminderEnabled(true);
        request->setReminderRepeatCount(4);
        request->setReminderRepeatDelayDays(6);
        record->setSignatureRequest(request);
        return request;
    }

    FileUpload* upload(const QString& path) {
        auto* made = managedobject::vl_newInContext<FileUpload>(context());
        made->updateWithPath(path, static_cast<quint64>(QFileInfo(path).size()));
        made->setClient(alice);
        made->setRemoteRootDir(weRoot);
        return made;
    }
    QString threePages() {
        const QString path = files.filePath(QStringLiteral("return.pdf"));
        writePdf(path, {QSizeF(612, 792), QSizeF(595, 842), QSizeF(612, 792)});
        return path;
    }

    bool templatesEnabled() const {
        return screen()->signatureTemplateView()->isEnabled() && screen()->initialsTemplateView()->isEnabled() &&
               screen()->dateTemplateView()->isEnabled();
    }
    // Opens the upload and waits until its client's users are known.
    void open(FileUpload* record) {
        pane->setFileUpload(record);
        ASSERT_TRUE(waitUntil([&] { return templatesEnabled(); }));
    }

    // Drops a field with its anchor (the released chip's top-left) at
    // `anchor` on the page.
    VLPDFElementViewController* place(VLPDFTemplateElementView* chip, int page, QPointF anchor) {
        VLPDFView* view = screen()->pdfView();
        const QPoint press(12, 9);
        EXPECT_TRUE(dropFromChip(view, chip, press, view->pageRect(page).topLeft() + anchor + QPointF(press)));
        return view->pdfElementViewControllers().last();
    }

    // Picks a signer in the overlay's list as a click on its row would.
    void chooseSigner(VLPDFElementViewController* overlay, const QString& email) {
        overlay->clientUsersPopover()->openPopover();
        auto* list = dynamic_cast<VLPopoverViewController*>(overlay->clientUsersPopover()->popoverViewController());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->delegate(), overlay);
        const QList<ClientUser*> users = overlay->arrangedClientUsers();
        for (int row = 0; row < users.size(); ++row) {
            if (users.at(row)->email() == email) list->delegate()->popoverViewControllerDidSelectRow(list, row);
        }
        if (list->popoverController()) list->popoverController()->forceClosePopover(nullptr);
        ASSERT_EQ(overlay->clientUsersPopover()->valueString(), email);
    }

    QTemporaryDir files;
    VLPersistenceController* store = nullptr;
    Client* alice = nullptr;
    Directory* weRoot = nullptr;
    std::unique_ptr<VLSignatureRequestPane> pane;
    QStringList errors;
    QList<bool> finished;
};

// A new user's three-page return: a signature on page 1 for one of the
// client's users, initials and a date on page 3 for the other; the portal
// receives exactly those fractions and signers.
TEST_F(SignatureRequestScreenTest, PlacedFieldsReachThePortalWithTheirFractionsAndSigners) {
    FileUpload* record = upload(threePages());
    open(record);
    EXPECT_TRUE(errors.isEmpty());

    auto* signature = place(screen()->signatureTemplateView(), 0, QPointF(100, 600));
    auto* initials = place(screen()->initialsTemplateView(), 2, QPointF(200, 300));
    auto* date = place(screen()->dateTemplateView(), 2, QPointF(400, 700));
    EXPECT_EQ(signature->selectedClientUser()->email(), QStringLiteral("alice@example.com"));
    chooseSigner(initials, QStringLiteral("alice.spouse@example.com"));
    chooseSigner(date, QStringLiteral("alice.spouse@example.com"));
    screen()->sendCheckBox()->setChecked(true);

    ASSERT_TRUE(pane->submit());
    EXPECT_EQ(finished, QList<bool>{true});
    SignatureRequest* request = record->signatureRequest();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->fileUpload(), record);

    VLFileUploadService engine;
    engine.uploadFiles({record}, true, 0);
    ASSERT_TRUE(waitUntil([&] { return engine.isUploadingJobFinishedIncludingUploadFile(record); }));
    ASSERT_EQ(record->status(), FileUpload::Done) << record->uploadErrorString().toStdString();
    std::vector<portal::RecordedRequest> puts;
    for (const auto& sent : requests()) {
        if (sent.method == "PUT" && sent.path.find("/signature_request") != std::string::npos) puts.push_back(sent);
    }
    ASSERT_EQ(puts.size(), 1u);
    const auto body = nlohmann::json::parse(puts[0].body)["signature_request"];
    EXPECT_EQ(body["state_event"], "request");
    struct Expected {
        const char* key;
        int page;
        double x;
        double y;
        int userId;
    } expected[] = {
        {"name_placeholders_attributes", 0, 100.0 / 612, 600.0 / 792, 301},
        {"initials_placeholders_attributes", 2, 200.0 / 612, 300.0 / 792, 302},
        {"date_placeholders_attributes", 2, 400.0 / 612, 700.0 / 792, 302},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.key);
        ASSERT_EQ(body[e.key].size(), 1u);
        const auto& field = body[e.key][0];
        EXPECT_EQ(field["page"], e.page);
        EXPECT_DOUBLE_EQ(field["x"].get<double>(), e.x);
        EXPECT_DOUBLE_EQ(field["y"].get<double>(), e.y);
        EXPECT_EQ(field["user_id"], e.userId);
        EXPECT_EQ(field["state"], "created");
    }
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    EXPECT_TRUE(pane->grab().save(QDir(QStringLiteral(VL_SCREENSHOT_DIR)).filePath(QStringLiteral("request.png"))));
}

TEST_F(SignatureRequestScreenTest, ReopeningASavedRequestShowsItsFieldsSignersAndOptions) {
    FileUpload* record = upload(threePages());
    open(record);
    auto* field = place(screen()->initialsTemplateView(), 1, QPointF(50, 60));
    chooseSigner(field, QStringLiteral("alice.spouse@example.com"));
    screen()->requireKBACheckBox()->setChecked(true);
    screen()->remindersToggleButton()->setChecked(true);
    screen()->reminderRepeatDelayDaysTextInputView()->setValueString(QStringLiteral("5"));
    screen()->reminderRepeatCountTextInputView()->setValueString(QStringLiteral("07"));
    EXPECT_EQ(screen()->reminderRepeatCountTextInputView()->valueString(), QStringLiteral("7"));
    ASSERT_TRUE(pane->submit());
    // The saved request is the upload's, and reading it again from the
    // screen gives that same record with the same fields, not another one.
    SignatureRequest* saved = record->signatureRequest();
    ASSERT_NE(saved, nullptr);
    const QByteArray savedFields = saved->fields();
    EXPECT_FALSE(savedFields.isEmpty());
    EXPECT_EQ(screen()->signatureRequest(), saved);
    EXPECT_EQ(screen()->signatureRequest(), saved);
    EXPECT_EQ(saved->fields(), savedFields);
    EXPECT_EQ(managedobject::vl_allFromContext<SignatureRequest>(context()).size(), 1);

    auto reopened = std::make_unique<VLSignatureRequestPane>(store);
    reopened->setFileUpload(record);
    auto* again = reopened->signatureRequestViewController();
    ASSERT_TRUE(waitUntil([&] { return again->pdfView()->pdfElements().size() == 1; }));
    const VLPDFElement element = again->pdfView()->pdfElements().first();
    EXPECT_EQ(element.page, 1);
    EXPECT_DOUBLE_EQ(element.locationOnPage.x(), 50.0 / 595);
    EXPECT_DOUBLE_EQ(element.locationOnPage.y(), 60.0 / 842);
    EXPECT_EQ(element.viewController->type(), pdffield::Initials);
    EXPECT_EQ(element.viewController->selectedClientUser()->id_(), 302);
    EXPECT_TRUE(again->requireKBA());
    EXPECT_TRUE(again->reminderEnabled());
    EXPECT_EQ(again->reminderRepeatDelayDays(), 5);
    EXPECT_EQ(again->reminderRepeatCount(), 7);
    EXPECT_EQ(record->signatureRequest()->reminderRepeatDelayDays(), 5);
}

TEST_F(SignatureRequestScreenTest, EachReminderTitleSitsOverTheValueItStores) {
    open(upload(threePages()));
    EXPECT_EQ(screen()->reminderRepeatDelayDaysTextInputView()->title(), QStringLiteral("Inactivity Threshold, Days"));
    EXPECT_EQ(screen()->reminderRepeatCountTextInputView()->title(), QStringLiteral("Limit to"));
    EXPECT_EQ(screen()->reminderRepeatDelayDaysTextInputView()->valueString(), QStringLiteral("3"));
    EXPECT_EQ(screen()->reminderRepeatCountTextInputView()->valueString(), QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return !screen()->firmBalance().isEmpty(); }));
    EXPECT_EQ(screen()->balanceLabel()->text(), QStringLiteral("Firm Balance $123.45"));
}

// The page shows at 100 %, centred, in a pane with room to spare (as at
// 1440 x 900), and shrinks to the pane's width only where the pane is the
// narrower (as at 1024 x 720 with the list still beside it).
TEST_F(SignatureRequestScreenTest, APageShowsAtFullSizeCentredAndShrinksOnlyToFitANarrowPane) {
    open(upload(threePages()));
    VLPDFView* view = screen()->pdfView();
    for (const QSize paneSize : {QSize(1050, 820), QSize(640, 640), QSize(1400, 860)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(paneSize.width()).arg(paneSize.height()).toStdString());
        pane->resize(paneSize);
        QCoreApplication::processEvents();
        const int room = view->viewport()->width();
        const QRectF page = view->pageRect(0);
        const double fits = std::min(612.0, double(room - 2 * VLPDFView::kPageMargin));
        EXPECT_NEAR(page.width(), fits, 1.0) << "a page " << page.width() << " px wide in a view " << room << " wide";
        EXPECT_NEAR(page.height() / page.width(), 792.0 / 612.0, 0.01);
        EXPECT_NEAR(page.center().x(), room / 2.0, 1.0)
            << "page from " << page.left() << " to " << page.right() << " in a view " << room << " wide";
    }
}

// Ticking "Request e-signature" makes the screen and hands it the upload at
// once, as the main window does: the balance is asked of the portal once.
TEST_F(SignatureRequestScreenTest, OpeningTheScreenForAnUploadAsksForTheFirmOnce) {
    FileUpload* record = upload(threePages());
    // The fixture's own screen has had its answer.
    ASSERT_TRUE(waitUntil([&] { return !screen()->firmBalance().isEmpty(); }));
    portal->clearRequests();
    const auto firmCalls = [this] {
        std::vector<std::string> seen;
        for (const auto& request : requests())
            if (request.method == "GET" && request.path == "/api/v1/firm") seen.push_back(request.rawQuery);
        return seen;
    };

    VLSignatureRequestViewController made(store);
    made.setPresentModalError([this](const Error& error) { errors.append(error.localizedDescription()); });
    made.setFileUpload(record);
    ASSERT_TRUE(waitUntil([&] { return !made.firmBalance().isEmpty(); })) << errors.join(u'\n').toStdString();
    // Both calls would have left together: a second one has reached the
    // portal by now or very soon after.
    waitUntil([&] { return firmCalls().size() > 1; }, 500);
    EXPECT_EQ(firmCalls().size(), 1u) << "the portal was asked for the firm " << firmCalls().size() << " times";
    EXPECT_EQ(made.balanceLabel()->text(), QStringLiteral("Firm Balance $123.45"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(SignatureRequestScreenTest, BackAndCancelReturnWithoutLinkingAndSaveLinksBothWays) {
    FileUpload* record = upload(threePages());
    open(record);
    place(screen()->signatureTemplateView(), 0, QPointF(100, 100));
    struct Case {
        const char* name;
        VLButton* button;
        bool saved;
    } cases[] = {{"back", screen()->backButton(), false},
                 {"cancel", pane->cancelButton(), false},
                 {"save", pane->submitButton(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished.clear();
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(finished, QList<bool>{c.saved});
        EXPECT_EQ(record->signatureRequest() != nullptr, c.saved);
    }
    EXPECT_EQ(pane->submitButton()->text(), QStringLiteral("SAVE"));
    EXPECT_EQ(record->signatureRequest()->fileUpload(), record);
}

// The shown PDF's reader runs while the screen shows it: another file's
// replaces it, and none is left once the screen goes.
TEST_F(SignatureRequestScreenTest, ThePdfsReaderEndsWithItsScreen) {
    drainPdfThread();
    const int before = pdfReadersOfThisProcess();
    open(upload(threePages()));
    EXPECT_EQ(pdfReadersOfThisProcess(), before + 1);
    open(upload(threePages()));
    EXPECT_TRUE(waitUntil([&] { return pdfReadersOfThisProcess() == before + 1; }));
    pane.reset();
    EXPECT_TRUE(waitUntil([&] { return pdfReadersOfThisProcess() == before; }));
}

// A page that takes long to draw holds the PDF thread: Back, the pane's
// going and another PDF's screen never wait for it.
TEST_F(SignatureRequestScreenTest, LeavingWhileAPageIsDrawnNeverWaitsForIt) {
    FileUpload* record = upload(threePages());
    open(record);
    place(screen()->signatureTemplateView(), 0, QPointF(100, 100));
    HeldPdfThread held;
    screen()->pdfView()->verticalScrollBar()->setValue(screen()->pdfView()->verticalScrollBar()->maximum());
    screen()->pdfView()->viewport()->grab();
    finished.clear();
    QTest::mouseClick(screen()->backButton(), Qt::LeftButton);
    EXPECT_EQ(finished, QList<bool>{false});
    pane.reset();
    auto again = std::make_unique<VLSignatureRequestPane>(store);
    again->setFileUpload(upload(threePages()));
    again.reset();
    EXPECT_FALSE(held.timedOut());
    held.release();
    drainPdfThread();
    EXPECT_FALSE(held.timedOut());
}

// A picked file whose reads stall (one on the drive while the portal is
// slow): the screen opens at once, its templates wait for the pages, and
// the pages come when the file does.
TEST_F(SignatureRequestScreenTest, APdfWhoseReadsStallOpensTheScreenAtOnceAndItsPagesLater) {
    const QString pdf = threePages();
    QFile source(pdf);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString stalled = files.filePath(QStringLiteral("stalled.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(stalled).constData(), 0600), 0);
    FileUpload* record = upload(stalled);
    pane->setFileUpload(record);
    // (No assertion may end the test before the pipe is written: the PDF
    // thread waits on it.)
    EXPECT_TRUE(waitUntil([&] { return !alice->clientUser().isEmpty(); }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(templatesEnabled());
    EXPECT_EQ(screen()->pdfView()->document(), nullptr);
    EXPECT_TRUE(errors.isEmpty());
    // The file comes: written into the pipe the PDF thread waits on.
    std::thread writer([&] {
        QFile pipe(stalled);
        if (pipe.open(QIODevice::WriteOnly)) pipe.write(bytes);
    });
    const bool shown = waitUntil([&] { return templatesEnabled(); });
    writer.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(screen()->pdfView()->document()->pageCount(), 3);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(SignatureRequestScreenTest, ValidateRefusesAFieldWithoutASignerButAllowsNoField) {
    FileUpload* record = upload(threePages());
    open(record);
    EXPECT_TRUE(screen()->validate());  // nothing placed
    auto* field = place(screen()->dateTemplateView(), 0, QPointF(100, 100));
    field->setSelectedClientUser(nullptr);
    EXPECT_FALSE(pane->submit());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Choose a signer for every field")});
    EXPECT_EQ(record->signatureRequest(), nullptr);
    EXPECT_TRUE(finished.isEmpty());

    chooseSigner(field, QStringLiteral("alice@example.com"));
    // Reminder inputs are checked first, reminders on or off.
    screen()->reminderRepeatCountTextInputView()->setValueString(QString());
    EXPECT_EQ(screen()->reminderRepeatCountTextInputView()->valueString(), QStringLiteral("0"));
    EXPECT_FALSE(screen()->validate());
    EXPECT_EQ(screen()->reminderRepeatCountTextInputView()->errorMessage(), QStringLiteral("Minimum value is 1"));
    screen()->reminderRepeatCountTextInputView()->setValueString(QStringLiteral("2"));
    EXPECT_TRUE(pane->submit());
}

// A client with no users (the portal answers an empty list) has nobody to
// sign: the screen says so where signers are chosen as soon as that is
// known, every placed field's chooser says it, and SAVE refuses with the
// same words rather than blaming a missed choice. A client with users shows
// none of it.
TEST_F(SignatureRequestScreenTest, AClientWithNoUsersIsSaidAtOnceWhereTheSignerIsChosenAndOnSave) {
    const QString noSigner = QStringLiteral("Please add users with profile access to send signature");
    Client* bob = client(102);
    FileUpload* record = upload(threePages());
    record->setClient(bob);
    open(record);
    EXPECT_TRUE(bob->clientUser().isEmpty());
    EXPECT_FALSE(screen()->noSignerLabel()->isHidden());
    EXPECT_EQ(screen()->noSignerLabel()->text(), noSigner);
    auto* field = place(screen()->signatureTemplateView(), 0, QPointF(100, 100));
    EXPECT_EQ(field->selectedClientUser(), nullptr);
    EXPECT_EQ(field->clientUsersPopover()->placeholderValueString(), noSigner);
    EXPECT_FALSE(pane->submit());
    EXPECT_EQ(errors, QStringList{noSigner});
    EXPECT_TRUE(finished.isEmpty());
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    EXPECT_TRUE(pane->grab().save(QDir(QStringLiteral(VL_SCREENSHOT_DIR)).filePath(QStringLiteral("no-signer.png"))));

    // Moved to a client with users: the notice goes, and a field without a
    // signer is a missed choice again.
    errors.clear();
    record->setClient(alice);
    ASSERT_TRUE(waitUntil([&] { return field->client() == alice && templatesEnabled(); }));
    ASSERT_TRUE(waitUntil([&] { return screen()->noSignerLabel()->isHidden(); }));
    EXPECT_TRUE(field->clientUsersPopover()->placeholderValueString().isEmpty());
    EXPECT_FALSE(pane->submit());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Choose a signer for every field")});
}

TEST_F(SignatureRequestScreenTest, APdfThatDoesNotOpenIsReportedAndKeepsTheTemplatesDisabled) {
    const QString damaged = files.filePath(QStringLiteral("damaged.pdf"));
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\nthis is not a PDF at all\n");
    }
    const QString locked = files.filePath(QStringLiteral("locked.pdf"));
    writeLockedPdf(locked);
    {
        // Locked, not damaged: it opens with its password.
        QPdfDocument withPassword;
        withPassword.setPassword(QStringLiteral("secret"));
        ASSERT_EQ(withPassword.load(locked), QPdfDocument::Error::None);
    }
    struct Case {
        QString path;
        const char* reason;
    } cases[] = {{damaged, "the file is damaged or is not a PDF"},
                 {locked, "the file is locked with a password"},
                 {files.filePath(QStringLiteral("gone.pdf")), "the file is missing"},
                 // Reads of the process's own memory file fail at its start,
                 // as the drive's do when the portal fails a download.
                 {QStringLiteral("/proc/self/mem"), "the file could not be read (Input/output error)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        errors.clear();
        FileUpload* record = upload(c.path);
        SignatureRequest* saved = savedRequest(record);
        const QByteArray savedFields = saved->fields();
        pane->setFileUpload(record);
        ASSERT_TRUE(waitUntil([&] { return !alice->clientUser().isEmpty() && !errors.isEmpty(); }));
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().contains(QString::fromLatin1(c.reason))) << errors.first().toStdString();
        EXPECT_TRUE(errors.first().contains(QFileInfo(c.path).fileName()));
        EXPECT_FALSE(templatesEnabled());
        screen()->reloadData();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(templatesEnabled());
        EXPECT_FALSE(screen()->pdfView()->placeFieldInView(pdffield::signaturePasteboardType()));
        // SAVE is refused with the same reason, and the saved fields stay.
        EXPECT_FALSE(pane->submit());
        EXPECT_EQ(errors.size(), 2);
        EXPECT_EQ(errors.last(), errors.first());
        EXPECT_EQ(screen()->signatureRequest()->fields(), savedFields);
    }
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    EXPECT_TRUE(pane->grab().save(QDir(QStringLiteral(VL_SCREENSHOT_DIR)).filePath(QStringLiteral("unreadable.png"))));
}

// A page that takes longer than its deadline to draw (its reader held
// still, as by a page that never ends) does not stay blank: it says why on
// the page, the field tools are disabled, and SAVE says why, as for a PDF
// that did not open.
TEST_F(SignatureRequestScreenTest, APagePastItsDeadlineSaysWhyOnThePageAndDisablesTheFieldTools) {
    PdfFile::Limits limits;
    limits.renderSeconds = 1;
    screen()->setPdfLimits(limits);
    drainPdfThread();
    const QList<pid_t> before = pdfReaderIdsOfThisProcess();
    open(upload(threePages()));
    VLPDFView* view = screen()->pdfView();
    ASSERT_TRUE(waitUntil([&] {
        view->viewport()->grab();
        return !view->isRendering() && view->renderedPageCount() > 0;
    }));
    ASSERT_TRUE(view->placeFieldInView(pdffield::signaturePasteboardType()));
    ASSERT_TRUE(view->pageFailureText().isEmpty());
    // The file's reader stops answering: the next page it is asked for
    // passes its deadline.
    QList<pid_t> readers = pdfReaderIdsOfThisProcess();
    for (const pid_t id : before) readers.removeAll(id);
    ASSERT_EQ(readers.size(), 1);
    ASSERT_EQ(::kill(readers.first(), SIGSTOP), 0);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] {
        view->viewport()->grab();
        return view->pageFailure().isFailure();
    }));
    const QString reason = QStringLiteral("it takes longer than 1 s to draw a page");
    EXPECT_EQ(view->pageFailure().reason, reason);
    EXPECT_EQ(view->pageFailureText(), QStringLiteral("This page is not shown: %1.").arg(reason));
    // The last page is not blank: it carries the words.
    const int last = view->document()->pageCount() - 1;
    const QImage shown =
        view->documentView()->grab(view->pageRect(last).adjusted(4, 4, -4, -4).toAlignedRect()).toImage();
    int marked = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) marked += shown.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_GT(marked, 0);
    // Its field tools are off, and SAVE says why.
    EXPECT_FALSE(templatesEnabled());
    EXPECT_FALSE(view->placeFieldInView(pdffield::signaturePasteboardType()));
    errors.clear();
    EXPECT_FALSE(pane->submit());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first(), QStringLiteral("\"return.pdf\" cannot be shown whole: %1.").arg(reason));
    // The reader held still was ended, not left behind.
    EXPECT_TRUE(waitUntil([&] { return !pdfReaderIdsOfThisProcess().contains(readers.first()); }));
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    EXPECT_TRUE(pane->grab().save(QDir(QStringLiteral(VL_SCREENSHOT_DIR)).filePath(QStringLiteral("page-late.png"))));
}

TEST_F(SignatureRequestScreenTest, TemplatesStayDisabledAndTheSavedRequestWholeWhenTheUsersDoNotArrive) {
    portal->addFault(Fault{"GET", "/api/v1/clients/101/users", 1, Fault::Kind::status, 500, "", {}});
    FileUpload* record = upload(threePages());
    SignatureRequest* saved = savedRequest(record);
    const QByteArray savedFields = saved->fields();
    pane->setFileUpload(record);
    EXPECT_FALSE(templatesEnabled());
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.first(), QStringLiteral("Server internal error: code 500"));
    EXPECT_FALSE(templatesEnabled());
    // The saved request never reached the screen: saving keeps it whole.
    ASSERT_TRUE(pane->submit());
    EXPECT_EQ(record->signatureRequest(), saved);
    EXPECT_EQ(saved->fields(), savedFields);
    EXPECT_TRUE(saved->reminderEnabled());
    EXPECT_EQ(saved->reminderRepeatCount(), 4);
    EXPECT_EQ(saved->reminderRepeatDelayDays(), 6);
}

TEST_F(SignatureRequestScreenTest, AClientChangeClearsTheSignersAndLeavesTheSavedRequestAlone) {
    Client* bob = client(102);
    clientUser(bob, 501, QStringLiteral("bob@example.com"));
    FileUpload* record = upload(threePages());
    open(record);
    place(screen()->signatureTemplateView(), 0, QPointF(80, 90));
    ASSERT_TRUE(pane->submit());
    SignatureRequest* saved = record->signatureRequest();
    const QByteArray savedFields = saved->fields();

    record->setClient(bob);
    auto* overlay = screen()->pdfView()->pdfElementViewControllers().first();
    ASSERT_TRUE(waitUntil([&] { return overlay->client() == bob; }));
    EXPECT_EQ(overlay->selectedClientUser(), nullptr);
    EXPECT_EQ(screen()->pdfView()->pdfElements().size(), 1);
    EXPECT_EQ(saved->fields(), savedFields);
    EXPECT_TRUE(templatesEnabled());
    EXPECT_FALSE(pane->submit());
    EXPECT_EQ(errors.last(), QStringLiteral("Choose a signer for every field"));
    chooseSigner(overlay, QStringLiteral("bob@example.com"));
    EXPECT_TRUE(pane->submit());
    int userId = 0;
    record->signatureRequest()->enumerateFieldsWithHandler(
        [&](const QString&, qint64, QPointF, qint64 id) { userId = static_cast<int>(id); });
    EXPECT_EQ(userId, 501);
}

TEST_F(SignatureRequestScreenTest, AClientWhoseUsersHaveNoEmailCannotGetReminders) {
    Client* carol = client(103);
    clientUser(carol, 601, QString());
    FileUpload* record = upload(threePages());
    record->setClient(carol);
    auto* request = managedobject::vl_newInContext<SignatureRequest>(context());
    request->setReminderEnabled(true);
    record->setSignatureRequest(request);
    open(record);
    EXPECT_FALSE(screen()->reminderEnabled());
    EXPECT_FALSE(screen()->remindersToggleButton()->isEnabled());
    EXPECT_FALSE(screen()->remindersHelpView()->isHidden());
}

TEST_F(SignatureRequestScreenTest, SignerAddressesShowAsPlainText) {
    ClientUser* odd = clientUser(alice, 309, QStringLiteral("<b>bold</b>@example.com"));
    open(upload(threePages()));
    auto* field = place(screen()->signatureTemplateView(), 0, QPointF(100, 100));
    field->setSelectedClientUser(odd);
    EXPECT_EQ(field->clientUsersPopover()->valueString(), QStringLiteral("<b>bold</b>@example.com"));
    EXPECT_TRUE(field->toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;@example.com")));
    VLPopoverViewController list;
    list.setIdentifier(QString::fromLatin1(VLPDFElementViewController::kClientUsersPopoverIdentifier));
    EXPECT_EQ(field->initiallySelectedRowForPopoverViewController(&list), field->arrangedClientUsers().indexOf(odd));
}

TEST_F(SignatureRequestScreenTest, KeyboardAlonePlacesMovesSignsAndRemovesAField) {
    open(upload(threePages()));
    screen()->dateTemplateView()->setFocus();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(screen()->dateTemplateView(), &space);
    const QList<VLPDFElement> elements = screen()->pdfView()->pdfElements();
    ASSERT_EQ(elements.size(), 1);
    EXPECT_EQ(elements.first().page, 0);
    EXPECT_EQ(elements.first().viewController->type(), pdffield::Date);
    // Arrow keys move the focused field a point at a time.
    const QPointF before = screen()->pdfView()->anchorOfElement(elements.first().viewController);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(elements.first().viewController, &right);
    EXPECT_EQ(screen()->pdfView()->anchorOfElement(elements.first().viewController), before + QPointF(1, 0));

    // Return opens the signer list on the current signer; Down and Return
    // pick the next one.
    VLPDFElementViewController* overlay = elements.first().viewController;
    QTest::keyClick(overlay, Qt::Key_Return);
    auto* list = dynamic_cast<VLPopoverViewController*>(overlay->clientUsersPopover()->popoverViewController());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->tableView()->selectedRow() == 0; }));
    QTest::keyClick(list->tableView(), Qt::Key_Down);
    QTest::keyClick(list->tableView(), Qt::Key_Return);
    EXPECT_EQ(overlay->clientUsersPopover()->valueString(), QStringLiteral("alice.spouse@example.com"));
    // Delete removes the focused field.
    QTest::keyClick(overlay, Qt::Key_Delete);
    EXPECT_TRUE(screen()->pdfView()->pdfElements().isEmpty());
}

// The pages are a stop of the keyboard, and the screen starts on them with
// a ring that shows it: the keys scroll them, so a later page (and the
// words a page past its deadline carries) is reached, and a field placed
// on it, without a pointer. Tab goes on to BACK.
TEST_F(SignatureRequestScreenTest, TheKeyboardStartsOnThePagesAndScrollsThem) {
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    open(upload(threePages()));
    VLPDFView* view = screen()->pdfView();
    // Shown as the files list shows a pane: the screen is given the keyboard.
    screen()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_TRUE(view->showsFocusRing());
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    QTest::keyClick(view, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    const int paged = bar->value();
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_GT(bar->value(), paged);
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    // Tab leaves the pages for BACK, and the ring goes with the keyboard.
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), screen()->backButton());
    EXPECT_FALSE(view->showsFocusRing());
    // The files list, which holds the screen, takes Tab in reading order:
    // there too the pages are a stop, the first of the screen.
    const QList<QWidget*> stops = focuschain::readingOrder(pane.get(), {});
    ASSERT_FALSE(stops.isEmpty());
    QWidget* first = stops.first()->focusProxy() ? stops.first()->focusProxy() : stops.first();
    EXPECT_EQ(first, view) << first->metaObject()->className();
    // Shift+Tab comes back to them; End shows the last page, and a field
    // placed by the keyboard lands on it.
    QTest::keyClick(screen()->backButton(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_TRUE(view->showsFocusRing());
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    screen()->signatureTemplateView()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(screen()->signatureTemplateView(), Qt::Key_Space);
    ASSERT_EQ(view->pdfElements().size(), 1);
    EXPECT_EQ(view->pdfElements().first().page, view->document()->pageCount() - 1);
}

}  // namespace
}  // namespace vellora::test
