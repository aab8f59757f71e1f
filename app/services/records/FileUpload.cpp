/*
 * Holds the state of one local file to upload and derives from it the target folder, the
 * validation message and the JSON document entry. Values sit in the base record under string keys.
 * The validation message is stored too, so the setters of its inputs (path, size, root and archive
 * hold reason) rebuild it once their own value is in place. A change of client or root can drop
 * links to a bill or signature request, then re-derives the folder. The ready checks read the
 * stored message without rebuilding it.
 */
#include "services/records/FileUpload.h"

#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/RecordValues.h"
#include "services/records/SignatureRequest.h"
#include "services/support/JsonHelpers.h"
#include "services/support/VLLinksService.h"
#include "services/support/VLZip.h"

#include "foundation/Constants.h"
#include "foundation/FileRules.h"

#include <QFileInfo>
#include <QJsonArray>

namespace vellora {

namespace {

// Compared with Directory::kind() both when a root is assigned and when the size limit is picked,
// so the two tests agree on which roots count.
const QString kWePrepared = QStringLiteral("we_prepared");

// An absent value reads as 0, so a record with no stored status counts as Waiting and one with no
// approval type as needing no approval.
qint64 integer(const QVariant& value) {
    return recordvalues::optionalInteger(value).value_or(0);
}

}  // namespace

FetchRequest FileUpload::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

QString FileUpload::path() const {
    return value(QStringLiteral("path")).toString();
}

// The path goes in before the rebuild because buildExceptionMessage() reads it back through
// path(). In the other order the message would describe the previous file.
void FileUpload::setPath(const QString& v) {
    setValue(QStringLiteral("path"), recordvalues::fromText(v));
    setExceptionMessage(buildExceptionMessage());
}

quint64 FileUpload::size() const {
    return value(QStringLiteral("size")).toULongLong();
}

void FileUpload::setSize(quint64 v) {
    setValue(QStringLiteral("size"), QVariant::fromValue<quint64>(v));
    setExceptionMessage(buildExceptionMessage());
}

QDateTime FileUpload::creationDate() const {
    return value(QStringLiteral("creationDate")).toDateTime();
}

void FileUpload::setCreationDate(const QDateTime& v) {
    // Kept in UTC: lists sort thousands of records by it, and a local time
    // asks the time zone on disk each time it is compared.
    setValue(QStringLiteral("creationDate"), recordvalues::fromDate(v.isValid() ? v.toUTC() : v));
}

qint64 FileUpload::status() const {
    return integer(value(QStringLiteral("status")));
}

void FileUpload::setStatus(qint64 v) {
    setValue(QStringLiteral("status"), v);
}

QString FileUpload::remoteFileNameWithoutExt() const {
    return value(QStringLiteral("remoteFileNameWithoutExt")).toString();
}

void FileUpload::setRemoteFileNameWithoutExt(const QString& v) {
    setValue(QStringLiteral("remoteFileNameWithoutExt"), recordvalues::fromText(v));
}

QString FileUpload::descriptionText() const {
    return value(QStringLiteral("descriptionText")).toString();
}

void FileUpload::setDescriptionText(const QString& v) {
    setValue(QStringLiteral("descriptionText"), recordvalues::fromText(v));
}

qint64 FileUpload::approvalRequestType() const {
    return integer(value(QStringLiteral("approvalRequestType")));
}

void FileUpload::setApprovalRequestType(qint64 v) {
    setValue(QStringLiteral("approvalRequestType"), v);
}

QString FileUpload::exceptionMessage() const {
    return value(QStringLiteral("exceptionMessage")).toString();
}

// A text set directly lasts only until the next change of path, size, root or hold reason, which
// overwrites it with a newly built message.
void FileUpload::setExceptionMessage(const QString& v) {
    setValue(QStringLiteral("exceptionMessage"), recordvalues::fromText(v));
}

bool FileUpload::bulkUpload() const {
    return value(QStringLiteral("bulkUpload")).toBool();
}

void FileUpload::setBulkUpload(bool v) {
    setValue(QStringLiteral("bulkUpload"), v);
}

QString FileUpload::uploadJobId() const {
    return value(QStringLiteral("uploadJobId")).toString();
}

void FileUpload::setUploadJobId(const QString& v) {
    setValue(QStringLiteral("uploadJobId"), recordvalues::fromText(v));
}

QDateTime FileUpload::uploadDate() const {
    return value(QStringLiteral("uploadDate")).toDateTime();
}

void FileUpload::setUploadDate(const QDateTime& v) {
    setValue(QStringLiteral("uploadDate"), recordvalues::fromDate(v));
}

qint64 FileUpload::retryCountRemain() const {
    return integer(value(QStringLiteral("retryCountRemain")));
}

void FileUpload::setRetryCountRemain(qint64 v) {
    setValue(QStringLiteral("retryCountRemain"), v);
}

QString FileUpload::documentFileId() const {
    return value(QStringLiteral("documentFileId")).toString();
}

void FileUpload::setDocumentFileId(const QString& v) {
    setValue(QStringLiteral("documentFileId"), recordvalues::fromText(v));
}

std::optional<qint64> FileUpload::docId() const {
    return recordvalues::optionalInteger(value(QStringLiteral("docId")));
}

void FileUpload::setDocId(std::optional<qint64> v) {
    setValue(QStringLiteral("docId"), recordvalues::fromOptional(v));
}

bool FileUpload::processed() const {
    return value(QStringLiteral("processed")).toBool();
}

void FileUpload::setProcessed(bool v) {
    setValue(QStringLiteral("processed"), v);
}

QString FileUpload::uploadErrorString() const {
    return value(QStringLiteral("uploadErrorString")).toString();
}

void FileUpload::setUploadErrorString(const QString& v) {
    setValue(QStringLiteral("uploadErrorString"), recordvalues::fromText(v));
}

QString FileUpload::unpackErrorString() const {
    return value(QStringLiteral("unpackErrorString")).toString();
}

void FileUpload::setUnpackErrorString(const QString& v) {
    setValue(QStringLiteral("unpackErrorString"), recordvalues::fromText(v));
}

QString FileUpload::archiveHoldReason() const {
    return value(QStringLiteral("archiveHoldReason")).toString();
}

// The rebuild carries the reason into exceptionMessage, where isReady() and isBulkReady() see it
// and refuse the file. Clearing the reason lifts that block unless a type or size problem still
// fills the message.
void FileUpload::setArchiveHoldReason(const QString& v) {
    setValue(QStringLiteral("archiveHoldReason"), recordvalues::fromText(v));
    setExceptionMessage(buildExceptionMessage());
}

Client* FileUpload::client() const {
    return toOneAs<Client>(QStringLiteral("client"));
}

void FileUpload::setClient(Client* v) {
    // This comparison has to come before the new client is stored. Afterwards the two would be
    // equal and the previous client's bill would stay attached. Setting the same client again
    // keeps both links.
    if (v != client()) {
        setBill(nullptr);
        setSignatureRequest(nullptr);
    }
    setToOne(QStringLiteral("client"), v);
    updateRemoteDir();
}

Directory* FileUpload::remoteRootDir() const {
    return toOneAs<Directory>(QStringLiteral("remoteRootDir"));
}

void FileUpload::setRemoteRootDir(Directory* v) {
    if (!v || v->kind() != kWePrepared) {
        // Approval, a bill lock and an e-signature belong to documents the
        // firm prepares for the client; none of them may go with a private
        // document.
        setApprovalRequestType(0);
        setBill(nullptr);
        setSignatureRequest(nullptr);
    }
    // The root is stored before the folder is re-derived, because updateRemoteDir() searches the
    // current root. A stored remoteDir still points into the old tree at that moment and supplies
    // the name to search for.
    setToOne(QStringLiteral("remoteRootDir"), v);
    updateRemoteDir();
    // The size limit depends on the root's kind.
    setExceptionMessage(buildExceptionMessage());
}

Directory* FileUpload::remoteDir() const {
    // The result is null only when the root is missing too, so a file with a root has a folder
    // even if none was chosen.
    if (Directory* stored = toOneAs<Directory>(QStringLiteral("remoteDir"))) return stored;
    return remoteRootDir();
}

void FileUpload::setRemoteDir(Directory* v) {
    setToOne(QStringLiteral("remoteDir"), v);
}

Bill* FileUpload::bill() const {
    return toOneAs<Bill>(QStringLiteral("bill"));
}

void FileUpload::setBill(Bill* v) {
    setToOne(QStringLiteral("bill"), v);
}

SignatureRequest* FileUpload::signatureRequest() const {
    return toOneAs<SignatureRequest>(QStringLiteral("signatureRequest"));
}

void FileUpload::setSignatureRequest(SignatureRequest* v) {
    setToOne(QStringLiteral("signatureRequest"), v);
}

Directory* FileUpload::bulkParentDir() const {
    return toOneAs<Directory>(QStringLiteral("bulkParentDir"));
}

void FileUpload::setBulkParentDir(Directory* v) {
    setToOne(QStringLiteral("bulkParentDir"), v);
}

// The path must be set before the reset, which takes the default remote name from it. setPath()
// still validates against the previous size, and the setSize() call after it settles the message
// for the new pair.
void FileUpload::updateWithPath(const QString& newPath, quint64 newSize) {
    setPath(newPath);
    setSize(newSize);
    resetToDefaults();
}

void FileUpload::resetToDefaults() {
    setStatus(Waiting);
    setRemoteFileNameWithoutExt(fileNameWithoutExt());
    setDescriptionText(QString());
    setBill(nullptr);
    setRemoteDir(nullptr);
    setApprovalRequestType(0);
}

// Only the first level is carried over: a file in "A/B" goes to "A" of the current root if a child
// of that exact name exists, and "B" is dropped even when the root has not changed. A file placed
// in a root itself has no first-level folder, so it goes to the current root. Without a root, null
// is stored.
void FileUpload::updateRemoteDir() {
    const Directory* current = remoteDir();
    const Directory* firstLevel = current ? current->rootSubDir() : nullptr;
    Directory* root = remoteRootDir();
    Directory* match = (root && firstLevel) ? root->findDirectoryByTitle(firstLevel->name()) : nullptr;
    setRemoteDir(match ? match : root);
}

// Type and size are judged separately so that one message can report both. A refused extension is
// tested first and rules out the nested-archive text, so at most one type message appears.
QString FileUpload::buildExceptionMessage() const {
    QString typeMessage;
    if (vellora::fuse::isRefusedFileExtension(fileExtension().toStdString()))
        typeMessage = QStringLiteral("Unsupported file extension");
    // An archive found inside an unpacked archive is not unpacked again (an
    // archive could hold itself without end), nor sent as it is: the row
    // says so, and the user may unpack it and add its files.
    else if (isArchive() && VLZip::isInsideUnpackFolder(path()))
        typeMessage = QStringLiteral("Archive inside an archive: not unpacked or uploaded");

    qint64 limit = VLSourceFileSizeLimitMb;
    QString label = QStringLiteral("Private file");
    // The archive test comes before the root's kind, so a zip gets the zip limit even under a
    // "we_prepared" root. A file with no root yet is held to the private limit.
    if (isArchive()) {
        limit = VLZIPFileSizeLimitMb;
        label = QStringLiteral("Zip file");
    } else if (const Directory* root = remoteRootDir(); root && root->kind() == kWePrepared) {
        limit = VLWePreparedFileSizeLimitMb;
        label = QStringLiteral("File");
    }
    QString sizeMessage;
    // Dividing as doubles keeps the fraction, so a file of exactly the limit passes and one byte
    // more fails. Whole-number division would let almost another megabyte through.
    if (static_cast<double>(size()) / 1024.0 / 1024.0 > static_cast<double>(limit))
        sizeMessage = QStringLiteral("%1 size over limit (%2 Mb)").arg(label).arg(limit);

    // The hold reason is returned as it stands, without the "Failure: " prefix, and only when type
    // and size are both fine; either failure hides it.
    if (typeMessage.isEmpty() && sizeMessage.isEmpty()) return archiveHoldReason();
    QString message = QStringLiteral("Failure: ") + sizeMessage;
    if (!typeMessage.isEmpty() && !sizeMessage.isEmpty()) message += QStringLiteral(", ");
    return message + typeMessage;
}

QString FileUpload::fileName() const {
    return QFileInfo(path()).fileName();
}

// Just the part after the last dot counts, so "a.tar.gz" gives "gz". Lower-casing lets "Scan.PDF"
// match the lower-case literals that the type checks and the icon choice compare with.
QString FileUpload::fileExtension() const {
    return QFileInfo(path()).suffix().toLower();
}

// For "scan.pdf", 8 characters with an extension of 3, the first 8 - 3 - 1 = 4 remain: "scan". A
// name that is only a dot and an extension, such as ".pdf" (4 <= 3 + 1), is returned whole, since
// cutting it would leave nothing.
QString FileUpload::fileNameWithoutExt() const {
    const QString name = fileName();
    const QString extension = fileExtension();
    if (extension.isEmpty() || name.size() <= extension.size() + 1) return name;
    // Only the trailing extension goes: "v1.docx_final.doc" keeps its inner dots.
    return name.left(name.size() - extension.size() - 1);
}

// The extension is taken from the local path, so an edited name does not replace it: "Report" for
// "scan.PDF" becomes "Report.pdf". An edited name for a file without an extension gets no trailing
// dot.
QString FileUpload::remoteFileName() const {
    const QString extension = fileExtension();
    const QString edited = remoteFileNameWithoutExt();
    if (edited.isEmpty()) return QStringLiteral(".") + extension;
    return extension.isEmpty() ? edited : edited + QLatin1Char('.') + extension;
}

QString FileUpload::fileExtensionIcon() const {
    const QString extension = fileExtension();
    if (extension == QLatin1String("xls") || extension == QLatin1String("xlsx") || extension == QLatin1String("csv"))
        return QStringLiteral("FileExtensionExcel");
    if (extension == QLatin1String("png") || extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("FileExtensionImage");
    if (extension == QLatin1String("pdf")) return QStringLiteral("FileExtensionPDF");
    if (extension == QLatin1String("doc") || extension == QLatin1String("docx"))
        return QStringLiteral("FileExtensionWord");
    return QStringLiteral("FileExtensionUnknown");
}

bool FileUpload::isArchive() const {
    return fileExtension() == QLatin1String("zip");
}

bool FileUpload::isValidFileTypeForSignatureRequest() const {
    return fileExtension() == QLatin1String("pdf");
}

bool FileUpload::lockedToBill() const {
    return bill() != nullptr;
}

bool FileUpload::requiresApprovalRequest() const {
    return approvalRequestType() != 0;
}

// An approval type other than 0 or 1 keeps isReady() false until it is changed.
bool FileUpload::isSignatureValid() const {
    const qint64 type = approvalRequestType();
    return type == 0 || type == 1;
}

// The file's status plays no part here, so a true result says that the fields are complete, not
// that the file is still waiting.
bool FileUpload::isReady() const {
    return client() && remoteDir() && exceptionMessage().isEmpty() && isSignatureValid();
}

bool FileUpload::isBulkReady() const {
    // The root must be one of the client's own: a root kept from another
    // client would send the file into that client's folders.
    const Client* owner = client();
    Directory* root = remoteRootDir();
    return owner && exceptionMessage().isEmpty() && root && owner->rootDirs().contains(root);
}

// The link needs both the client and a portal document id, so it stays empty until docId has been
// set.
QUrl FileUpload::documentsLink() const {
    const Client* owner = client();
    const auto id = docId();
    if (!owner || !id) return {};
    return VLLinksService::documentsURLForClientByCode(owner->code(), QVariant::fromValue<qint64>(*id));
}

QUrl FileUpload::previewItemURL() const {
    return QUrl::fromLocalFile(path());
}

QString FileUpload::previewItemTitle() const {
    return fileName();
}

QStringList FileUpload::keyPathsForValuesAffectingValueForKey(const QString& key) {
    if (key == QLatin1String("exceptionMessage"))
        return {QStringLiteral("remoteRootDir"), QStringLiteral("path"), QStringLiteral("size"),
                QStringLiteral("archiveHoldReason")};
    // The root is listed beside the folder because remoteDir() falls back to it: with no folder
    // stored, a new root alone can change the answer.
    if (key == QLatin1String("isReady"))
        return {QStringLiteral("client"), QStringLiteral("remoteDir"), QStringLiteral("remoteRootDir"),
                QStringLiteral("exceptionMessage"), QStringLiteral("isSignatureValid")};
    if (key == QLatin1String("isSignatureValid")) return {QStringLiteral("approvalRequestType")};
    if (key == QLatin1String("lockedToBill")) return {QStringLiteral("bill")};
    return {};
}

// The folder id is left out when the folder has no id_, while the approval and bill flags are
// written even when false.
QJsonObject FileUpload::vl_serializedToJson() const {
    QJsonObject json;
    json::vl_setIfNotNullObject(json, recordvalues::fromText(documentFileId()), QStringLiteral("blob_signed_id"));
    json::vl_setIfNotNullObject(json, QJsonValue(remoteFileName()), QStringLiteral("name"));
    const QString notes = descriptionText();
    json::vl_setIfNotNullObject(json, QJsonValue(notes.isNull() ? QStringLiteral("") : notes), QStringLiteral("notes"));
    const Directory* folder = remoteDir();
    if (folder && folder->id_()) json.insert(QStringLiteral("doc_dir_id"), *folder->id_());
    json.insert(QStringLiteral("need_approval"), requiresApprovalRequest());
    json.insert(QStringLiteral("lock_bill"), lockedToBill());
    // The single bill goes out as a one-element array, so an id_ of 42 gives [42]. A bill without
    // an id_ adds no "bill_ids" key.
    if (const Bill* locked = bill(); locked && locked->id_())
        json.insert(QStringLiteral("bill_ids"), QJsonArray{*locked->id_()});
    return json;
}

}  // namespace vellora
