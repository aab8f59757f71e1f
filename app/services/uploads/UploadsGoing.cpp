#include "services/uploads/UploadsGoing.h"

#include "services/network/VLAPIClient.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/uploads/VLFileUploadService.h"

namespace vellora {

QString UploadsGoing::describe() const {
    QString text = QStringLiteral("%1 stopped before they were sent, %2 in flight").arg(notSent).arg(inFlight);
    if (foldersInFlight > 0) text += QStringLiteral(", %1 folder make(s) in flight").arg(foldersInFlight);
    return text;
}

bool isUploadGoing(const FileUpload& upload, bool bulkRunUnderWay) {
    switch (upload.status()) {
        case FileUpload::Uploading:
        case FileUpload::BlobUploaded:
            return true;
        case FileUpload::Waiting:
            // A bulk run's file waits while the run makes its folders on
            // the portal, and goes next; one the run cannot send (no client
            // or folder, a validation message) is skipped, not going. A file
            // of the files list waits for UPLOAD as long as the person likes.
            return bulkRunUnderWay && upload.bulkParentDir() && upload.isBulkReady();
        default:
            return false;
    }
}

GoingStage goingStageOf(const FileUpload& upload, const VLFileUploadService* engine, bool bulkRunUnderWay) {
    if (!isUploadGoing(upload, bulkRunUnderWay)) return GoingStage::NotGoing;
    return engine && engine->isFilingRequestOnTheWire(upload.objectID()) ? GoingStage::InFlight : GoingStage::NotSent;
}

QList<FileUpload*> goingUploads(ManagedObjectContext* context, bool bulkRunUnderWay) {
    if (!context) return {};
    return managedobject::vl_partFormContext<FileUpload>(
        context, [bulkRunUnderWay](const FileUpload& upload) { return isUploadGoing(upload, bulkRunUnderWay); }, {}, 0);
}

UploadsGoing countUploadsGoing(ManagedObjectContext* context, const VLFileUploadService* engine, bool bulkRunUnderWay) {
    UploadsGoing going;
    for (const FileUpload* upload : goingUploads(context, bulkRunUnderWay)) {
        if (goingStageOf(*upload, engine, bulkRunUnderWay) == GoingStage::InFlight)
            ++going.inFlight;
        else
            ++going.notSent;
    }
    // Bulk runs make their folders with POST directories; nothing else
    // makes folders while one runs but the files list's NEW FOLDER, which
    // is then not on screen.
    if (bulkRunUnderWay) going.foldersInFlight = VLAPIClient::callsOnTheWireTo("POST", QStringLiteral("/directories"));
    return going;
}

}  // namespace vellora
