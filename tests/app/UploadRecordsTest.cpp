/*
 * Checks the rules that upload records keep: folder paths and look-ups, validation messages,
 * remote file names, what a change of client or root folder clears, and the JSON built for a
 * document or a signature request. Small builders make the records in the fixture's context and
 * set the fields a test needs. Setters have side effects: giving a file a root also picks its
 * folder and may clear its bill and approval options, so the order of the calls is part of what is
 * tested.
 */
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "PrivateTemporaryFolder.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/SignatureRequest.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/VLZip.h"

namespace vellora::test {
namespace {

using managedobject::vl_newInContext;
// Sizes are counted in binary megabytes: 200 * MiB still passes the limit that the messages call
// "200 Mb", and 250 * MiB does not.
constexpr quint64 MiB = 1024 * 1024;

class UploadRecordsTest : public ::testing::Test {
protected:
    ManagedObjectContext* context() { return controller.managedObjectContext(); }

    // Makes a folder and, when a parent is given, joins it as the last child made so far, which
    // look-ups by name depend on.
    Directory* folder(const QString& name, Directory* parent = nullptr, std::optional<qint64> id = std::nullopt,
                      const QString& kind = QString()) {
        auto* made = vl_newInContext<Directory>(context());
        made->setName(name);
        made->setId_(id);
        made->setKind(kind);
        if (parent) {
            // The parent's id is a field apart from the parent link, so both are set. It is read
            // now, so the parent needs its id before its children are made.
            made->setParentId(parent->id_());
            parent->addChildrenObject(made);
        }
        return made;
    }
    // The code, not the id, is what appears in the link to a client's documents.
    Client* client(qint64 id, const QString& code = QStringLiteral("AC")) {
        auto* made = vl_newInContext<Client>(context());
        made->setId_(id);
        made->setCode(code);
        return made;
    }
    // The size is merely stated and the paths are made up, so a test can claim 250 MiB without
    // writing a file.
    FileUpload* upload(const QString& path, quint64 size = 1024) {
        auto* made = vl_newInContext<FileUpload>(context());
        made->updateWithPath(path, size);
        return made;
    }
    // QJsonObject keeps its keys sorted, so the compact text does not depend on the order of
    // insertion and can be compared with a literal.
    static std::string json(const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }

    // Declared before controller, so it is set up first and destroyed last.
    PrivateTemporaryFolder temporaryFolder;
    VLPersistenceController controller{{}};
};

TEST_F(UploadRecordsTest, FolderPathsRootsAndLookUps) {
    auto* root = folder(QStringLiteral("Source"), nullptr, 1, QStringLiteral("source"));
    auto* a = folder(QStringLiteral("A"), root, 2);
    auto* b = folder(QStringLiteral("B"), a, 3);
    auto* firstTwin = folder(QStringLiteral("Twin"), root, 4);
    // A second folder of the same name, made later: the look-up below must give the earlier one.
    folder(QStringLiteral("Twin"), root, 5);
    // The root's own name is left out of paths: Source, A, B gives "A/B" for B and an empty path
    // for the root.
    EXPECT_EQ(root->fullPath(), QString());
    EXPECT_EQ(a->fullPath(), QStringLiteral("A"));
    EXPECT_EQ(b->fullPath(), QStringLiteral("A/B"));
    EXPECT_EQ(b->rootDir(), root);
    // rootSubDir() stops one level below the root. From B that is A, A answers with itself, and
    // the root has no such level and gives null.
    EXPECT_EQ(b->rootSubDir(), a);
    EXPECT_EQ(a->rootSubDir(), a);
    EXPECT_EQ(root->rootSubDir(), nullptr);
    EXPECT_EQ(root->findDirectoryByTitle(QStringLiteral("Twin")), firstTwin);
    // Titles are matched with their letter case, and an empty title finds nothing.
    EXPECT_EQ(root->findDirectoryByTitle(QStringLiteral("twin")), nullptr);
    EXPECT_EQ(root->findDirectoryByTitle(QString()), nullptr);

    // "Unsorted" counts only directly under a portal root, in that spelling.
    auto* unsorted = folder(QStringLiteral("Unsorted"), root, 6);
    // These two differ from the folder above in one respect each: deeper in its level, lower in
    // its spelling.
    auto* deeper = folder(QStringLiteral("Unsorted"), a, 7);
    auto* lower = folder(QStringLiteral("unsorted"), root, 8);
    EXPECT_TRUE(unsorted->isUnsorted());
    EXPECT_FALSE(deeper->isUnsorted());
    EXPECT_FALSE(lower->isUnsorted());
    // Asked from B, the answer is the folder directly under the root, not the nearer one of the
    // same name inside A.
    EXPECT_EQ(b->unsortedDir(), unsorted);
}

TEST_F(UploadRecordsTest, FolderReadsThePortalEntryAndWalksABulkTree) {
    auto* dir = folder(QStringLiteral("old"));
    dir->vl_updateFromServerResponse(QJsonObject{{QStringLiteral("id"), 12},
                                                 {QStringLiteral("name"), QStringLiteral("Tax Returns")},
                                                 {QStringLiteral("parent_id"), QJsonValue::Null},
                                                 {QStringLiteral("kind"), QStringLiteral("we_prepared")},
                                                 {QStringLiteral("path"), QStringLiteral("/Tax Returns")}});
    EXPECT_EQ(dir->id_(), 12);
    EXPECT_EQ(dir->name(), QStringLiteral("Tax Returns"));
    // A JSON null must be read as no id. An id of 0 would be a value and would fail this check.
    EXPECT_FALSE(dir->parentId());
    EXPECT_EQ(dir->kind(), QStringLiteral("we_prepared"));
    // An answer that is not an object is ignored, and the fields keep their values.
    dir->vl_updateFromServerResponse(QJsonValue(QStringLiteral("not an object")));
    EXPECT_EQ(dir->name(), QStringLiteral("Tax Returns"));

    auto* top = folder(QStringLiteral("A"));
    auto* sub = folder(QStringLiteral("B"), top);
    auto* fileA = upload(QStringLiteral("/home/u/A/a.pdf"));
    auto* fileB = upload(QStringLiteral("/home/u/A/B/b.pdf"));
    top->addBulkFileUploadObject(fileA);
    sub->addBulkFileUploadObject(fileB);
    std::vector<ManagedObject*> order;
    // The block is given the folder itself, then its subfolders with all they hold, then its own
    // files. Here that is A, B, b.pdf, a.pdf.
    top->updateBulkUploadDirChildrenWithBlock([&](ManagedObject* object) { order.push_back(object); });
    EXPECT_EQ(order, (std::vector<ManagedObject*>{top, sub, fileB, fileA}));

    // Bulk readiness: the chosen root must belong to the chosen client.
    auto* owner = client(101);
    auto* ownRoot = folder(QStringLiteral("Source"), nullptr, 20, QStringLiteral("source"));
    // This link is what makes the root count as the client's; the folder "Other" below never gets
    // one.
    owner->addRootDirsObject(ownRoot);
    top->setBulkClient(owner);
    top->setBulkRoot(ownRoot);
    EXPECT_TRUE(top->isBulkReady());
    top->setBulkRoot(folder(QStringLiteral("Other"), nullptr, 21));
    EXPECT_FALSE(top->isBulkReady());
    // The fitting root is put back after the id is removed, so the missing client id alone
    // explains why the folder is no longer ready.
    owner->setId_(std::nullopt);
    top->setBulkRoot(ownRoot);
    EXPECT_FALSE(top->isBulkReady());
}

TEST_F(UploadRecordsTest, ValidationMessageTable) {
    // Nested archives are recognized by where they lie, so the table needs a real unpack folder.
    // Zips in the temporary folder itself, or in one with a similar name, are accepted.
    const QString unpacked = VLZip::newUnpackFolderForArchive(QStringLiteral("outer.zip"));
    // Must stop the test on an empty path: the clean-up at the end removes the parent folder,
    // which for an empty path would be the current directory.
    ASSERT_FALSE(unpacked.isEmpty());
    // Reasons are joined by commas after a single "Failure: ", size first. An oversized zip is
    // named as such; other files are called private without a root or under "source", and plain
    // "File" under "we_prepared". Refused extensions are matched in any letter case, as SETUP.EXE
    // and movie.Mp4 show.
    struct Case {
        QString path;
        quint64 size;
        QString rootKind;  // empty: no root
        QString message;   // empty: may be uploaded
    } cases[] = {
        {QStringLiteral("/home/u/a.pdf"),
         250 * MiB,
         {},
         QStringLiteral("Failure: Private file size over limit (200 Mb)")},
        {QStringLiteral("/home/u/a.zip"), 250 * MiB, {}, QStringLiteral("Failure: Zip file size over limit (200 Mb)")},
        {QStringLiteral("/home/u/a.pdf"), 200 * MiB, {}, {}},
        {QStringLiteral("/home/u/a.pdf"), 250 * MiB, QStringLiteral("we_prepared"),
         QStringLiteral("Failure: File size over limit (200 Mb)")},
        {QStringLiteral("/home/u/a.pdf"), 250 * MiB, QStringLiteral("source"),
         QStringLiteral("Failure: Private file size over limit (200 Mb)")},
        {QStringLiteral("/home/u/SETUP.EXE"), 1, {}, QStringLiteral("Failure: Unsupported file extension")},
        {QStringLiteral("/home/u/b.exe"),
         300 * MiB,
         {},
         QStringLiteral("Failure: Private file size over limit (200 Mb), Unsupported file extension")},
        {QStringLiteral("/home/u/.htaccess"), 1, {}, QStringLiteral("Failure: Unsupported file extension")},
        {QStringLiteral("/home/u/movie.Mp4"), 1, {}, QStringLiteral("Failure: Unsupported file extension")},
        // An archive inside an unpacked archive is not unpacked again; one the
        // user picked from any other folder, the temporary one too, is fine.
        {unpacked + QStringLiteral("/inner.zip"),
         1,
         {},
         QStringLiteral("Failure: Archive inside an archive: not unpacked or uploaded")},
        {unpacked + QStringLiteral("/sub/big.zip"),
         250 * MiB,
         {},
         QStringLiteral(
             "Failure: Zip file size over limit (200 Mb), Archive inside an archive: not unpacked or uploaded")},
        {QDir::tempPath() + QStringLiteral("/picked.zip"), 1, {}, {}},
        {QDir::tempPath() + QStringLiteral("/ArchivesTempDirX/picked.zip"), 1, {}, {}},
        {QStringLiteral("/home/u/report.docx"), 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A new record for each row, so that no root or message carries over from the row before.
        auto* file = upload(c.path, c.size);
        if (!c.rootKind.isEmpty()) file->setRemoteRootDir(folder(QStringLiteral("Root"), nullptr, 1, c.rootKind));
        // The root is set after the path and size, and the message must follow it: a 250 MiB pdf
        // is a "Private file" without a root and a "File" once the root is "we_prepared".
        EXPECT_EQ(file->exceptionMessage().toStdString(), c.message.toStdString());
        EXPECT_EQ(file->buildExceptionMessage().toStdString(), c.message.toStdString());
    }
    // path() gives the folder that holds the unpack folder, so that one is removed too. It has to
    // come after the loop, whose paths lie inside it.
    QDir(QFileInfo(unpacked).path()).removeRecursively();
}

TEST_F(UploadRecordsTest, NamesKeepTheirInnerDots) {
    struct Case {
        QString path;
        QString withoutExt;
        QString remote;
    } cases[] = {
        {QStringLiteral("/x/Report.PDF"), QStringLiteral("Report"), QStringLiteral("Report.pdf")},
        {QStringLiteral("/x/v1.docx_final.doc"), QStringLiteral("v1.docx_final"), QStringLiteral("v1.docx_final.doc")},
        {QStringLiteral("/x/a.pdf.pdf"), QStringLiteral("a.pdf"), QStringLiteral("a.pdf.pdf")},
        {QStringLiteral("/x/archive.tar.gz"), QStringLiteral("archive.tar"), QStringLiteral("archive.tar.gz")},
        {QStringLiteral("/x/README"), QStringLiteral("README"), QStringLiteral("README")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto* file = upload(c.path);
        EXPECT_EQ(file->fileNameWithoutExt(), c.withoutExt);
        // Until it is changed, the remote name without suffix equals the local one.
        EXPECT_EQ(file->remoteFileNameWithoutExt(), c.withoutExt);
        EXPECT_EQ(file->remoteFileName(), c.remote);
    }
    auto* file = upload(QStringLiteral("/x/scan.pdf"));
    // An emptied name is not replaced by the local one; the suffix is all that remains.
    file->setRemoteFileNameWithoutExt(QString());
    EXPECT_EQ(file->remoteFileName(), QStringLiteral(".pdf"));
}

// A record's creation date is kept in UTC whatever it was given in, the
// same instant: the files list sorts thousands of records by it, and a
// local time asks the time zone on disk every time it is read as an instant.
TEST_F(UploadRecordsTest, ACreationDateIsKeptInUTCAtTheSameInstant) {
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    // On a machine set to UTC the local time row converts nothing. The fixed offset of -5 * 3600
    // seconds, five hours behind, gives a real conversion everywhere.
    const struct {
        const char* what;
        QDateTime given;
    } cases[] = {
        {"local time", utc.toLocalTime()},
        {"an offset from UTC", utc.toOffsetFromUtc(-5 * 3600)},
        {"UTC", utc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* file = upload(QStringLiteral("/x/dated.pdf"));
        file->setCreationDate(c.given);
        // Both checks are needed: the first shows that the date is in UTC, the second that it was
        // converted and not just relabelled, which would move the instant.
        EXPECT_EQ(file->creationDate().timeSpec(), Qt::UTC);
        EXPECT_EQ(file->creationDate().toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
    }
    auto* undated = upload(QStringLiteral("/x/undated.pdf"));
    // An empty date must stay invalid and not turn into some moment in time.
    undated->setCreationDate({});
    EXPECT_FALSE(undated->creationDate().isValid());
}

TEST_F(UploadRecordsTest, ClientAndRootChangesKeepOrClearTheOptions) {
    auto* first = client(101);
    auto* second = client(102);
    auto* prepared = folder(QStringLiteral("Tax Returns"), nullptr, 1, QStringLiteral("we_prepared"));
    auto* source = folder(QStringLiteral("Source"), nullptr, 2, QStringLiteral("source"));
    auto* file = upload(QStringLiteral("/x/return.pdf"));
    auto* bill = vl_newInContext<Bill>(context());
    auto* signature = vl_newInContext<SignatureRequest>(context());

    // Client and root come before the options, because changing either of them can clear what is
    // set below.
    file->setClient(first);
    file->setRemoteRootDir(prepared);
    file->setBill(bill);
    file->setApprovalRequestType(1);
    file->setSignatureRequest(signature);

    file->setClient(first);  // the same client keeps everything
    EXPECT_EQ(file->bill(), bill);
    EXPECT_EQ(file->signatureRequest(), signature);
    file->setRemoteRootDir(prepared);  // a "we_prepared" root keeps bill and approval
    EXPECT_EQ(file->bill(), bill);
    EXPECT_EQ(file->approvalRequestType(), 1);
    EXPECT_TRUE(file->isReady());

    // With type 2 the bare signature request made above does not pass, and that alone makes the
    // file not ready. The type then goes back to 1, so that the root change has a value to clear.
    file->setApprovalRequestType(2);
    EXPECT_FALSE(file->isSignatureValid());
    EXPECT_FALSE(file->isReady());
    file->setApprovalRequestType(1);

    file->setRemoteRootDir(source);  // any other root clears them, the e-signature too
    EXPECT_EQ(file->bill(), nullptr);
    EXPECT_EQ(file->approvalRequestType(), 0);
    EXPECT_EQ(file->signatureRequest(), nullptr);
    // The root change has just cleared both, so they are set again; otherwise the checks after the
    // client change would prove nothing.
    file->setSignatureRequest(signature);
    file->setBill(bill);
    file->setClient(second);  // another client clears bill and signature request
    EXPECT_EQ(file->bill(), nullptr);
    EXPECT_EQ(file->signatureRequest(), nullptr);
    // Taking away the root also takes away the target folder, and without them the file is not
    // ready.
    file->setRemoteRootDir(nullptr);
    EXPECT_EQ(file->remoteDir(), nullptr);
    EXPECT_FALSE(file->isReady());
}

TEST_F(UploadRecordsTest, AnotherRootKeepsTheFirstLevelFolderByName) {
    auto* rootA = folder(QStringLiteral("Source"), nullptr, 1, QStringLiteral("source"));
    auto* yearA = folder(QStringLiteral("2023"), rootA, 2);
    auto* deepA = folder(QStringLiteral("Receipts"), yearA, 3);
    auto* rootB = folder(QStringLiteral("Source"), nullptr, 11, QStringLiteral("source"));
    // Made before "2023", so that choosing the first child instead of the matching name would be
    // noticed.
    folder(QStringLiteral("2022"), rootB, 12);
    auto* yearB = folder(QStringLiteral("2023"), rootB, 13);
    // Has no folders at all, so the name "2023" cannot be found here and the root itself becomes
    // the target.
    auto* rootC = folder(QStringLiteral("Source"), nullptr, 21, QStringLiteral("source"));

    auto* file = upload(QStringLiteral("/x/receipt.pdf"));
    file->setRemoteRootDir(rootA);
    // Choosing a root for the first time targets the root itself.
    EXPECT_EQ(file->remoteDir(), rootA);
    // Receipts lies in 2023, so on the move to rootB the name "2023" is looked up there: the
    // target goes from folder 3 to folder 13, and Receipts is dropped.
    file->setRemoteDir(deepA);
    file->setRemoteRootDir(rootB);
    EXPECT_EQ(file->remoteDir(), yearB);  // the deeper folder reduces to its first level
    file->setRemoteRootDir(rootC);
    EXPECT_EQ(file->remoteDir(), rootC);
}

TEST_F(UploadRecordsTest, BatchEntryAndLink) {
    auto* owner = client(101, QStringLiteral("AS"));
    auto* root = folder(QStringLiteral("Tax Returns"), nullptr, 1001, QStringLiteral("we_prepared"));
    // The upper-case suffix shows that the entry carries the remote name, "Return 2023.pdf", and
    // not the name on disk.
    auto* file = upload(QStringLiteral("/x/Return 2023.PDF"));
    file->setClient(owner);
    // Also makes the root the target folder, which is where the doc_dir_id of 1001 comes from.
    file->setRemoteRootDir(root);
    file->setDocumentFileId(QStringLiteral("blob-7"));
    // Flags and notes are written even when nothing was set, whereas bill_ids is left out without
    // a bill.
    EXPECT_EQ(json(file->vl_serializedToJson()),
              R"({"blob_signed_id":"blob-7","doc_dir_id":1001,"lock_bill":false,"name":"Return 2023.pdf",)"
              R"("need_approval":false,"notes":""})");
    auto* bill = vl_newInContext<Bill>(context());
    bill->setId_(601);
    // With the bill and the approval type both set, bill_ids appears, and lock_bill and
    // need_approval turn true.
    file->setBill(bill);
    file->setApprovalRequestType(1);
    file->setDescriptionText(QStringLiteral("Please sign"));
    EXPECT_EQ(json(file->vl_serializedToJson()),
              R"({"bill_ids":[601],"blob_signed_id":"blob-7","doc_dir_id":1001,"lock_bill":true,)"
              R"("name":"Return 2023.pdf","need_approval":true,"notes":"Please sign"})");
    EXPECT_TRUE(file->documentsLink().isEmpty());  // no document id yet: no link
    file->setDocId(5001);
    // The path is made of the client's code and the document id; the server part in front is left
    // open here.
    EXPECT_TRUE(file->documentsLink().path().endsWith(QStringLiteral("/app/clients/AS/documents/5001")));
}

TEST_F(UploadRecordsTest, SignatureRequestBody) {
    auto* request = vl_newInContext<SignatureRequest>(context());
    int calls = 0;
    // A new request holds no fields, so the handler must not be called.
    request->enumerateFieldsWithHandler([&](const QString&, qint64, QPointF, qint64) { ++calls; });
    EXPECT_EQ(calls, 0);
    request->addPDFElement(QStringLiteral("name_placeholders_attributes"), 0, {1, 2}, 301);  // not reset: dropped
    request->updateFieldsData();
    EXPECT_EQ(json(request->vl_serializedToJson()), R"({"kba_required":false,"state":"created"})");

    // The order is fixed: reset first, or the elements are dropped as above, then add them, then
    // updateFieldsData() before the fields are read.
    request->resetPDFElements();
    request->addPDFElement(QStringLiteral("name_placeholders_attributes"), 0, {10.5, 20}, 301);
    request->addPDFElement(QStringLiteral("date_placeholders_attributes"), 1, {30, 40}, 302);
    request->addPDFElement(QStringLiteral("name_placeholders_attributes"), 2, {50, 60.25}, 302);
    request->updateFieldsData();
    request->setRequireKBA(true);
    // Sending replaces "state":"created" with "state_event":"request" at the top level; the
    // placeholders keep their own state. The reminder block, absent above, appears with its count
    // of 3 and delay of 7 days.
    request->setSend(true);
    request->setReminderEnabled(true);
    request->setReminderRepeatCount(3);
    request->setReminderRepeatDelayDays(7);
    // Elements are grouped by type and keep the order of adding within a group, so the name list
    // holds page 0 and then page 2. The date list comes first because keys are sorted.
    EXPECT_EQ(json(request->vl_serializedToJson()),
              R"({"date_placeholders_attributes":[{"page":1,"state":"created","user_id":302,"x":30,"y":40}],)"
              R"("kba_required":true,)"
              R"("name_placeholders_attributes":[{"page":0,"state":"created","user_id":301,"x":10.5,"y":20},)"
              R"({"page":2,"state":"created","user_id":302,"x":50,"y":60.25}],)"
              R"("reminder":{"repeat_count":3,"repeat_delay_days":7},"state_event":"request"})");

    std::vector<VLPDFField> decoded;
    request->enumerateFieldsWithHandler(
        [&](const QString& type, qint64 page, QPointF at, qint64 user) { decoded.emplace_back(type, page, at, user); });
    // Stops the test on a wrong size, since the next line reads the second element.
    ASSERT_EQ(decoded.size(), 3u);
    // Fields are handed back in the order they were added, not grouped as in the JSON: the date
    // field was the second of three, so it has index 1.
    EXPECT_EQ(decoded[1], VLPDFField(QStringLiteral("date_placeholders_attributes"), 1, {30, 40}, 302));

    // Bytes that cannot be decoded count as no fields: the handler is not called.
    request->setFields(QByteArray("not an archive of fields"));
    calls = 0;
    request->enumerateFieldsWithHandler([&](const QString&, qint64, QPointF, qint64) { ++calls; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vellora::test
