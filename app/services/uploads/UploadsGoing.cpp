#include "services/uploads/UploadsGoing.h"

#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/uploads/VLFileUploadService.h"

namespace vellora {

QString UploadsGoing::describe() const {
    return QStringLiteral("%1 stopped before they were sent, %2 in flight").arg(notSent).arg(inFlight);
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

QList<FileUpload*> goingUploads(ManagedObjectContext* context, bool bulkRunUnderWay) {
    if (!context) return {};
    return managedobject::vl_partFormContext<FileUpload>(
        context, [bulkRunUnderWay](const FileUpload& upload) { return isUploadGoing(upload, bulkRunUnderWay); }, {}, 0);
}

UploadsGoing countUploadsGoing(ManagedObjectContext* context, const VLFileUploadService* engine, bool bulkRunUnderWay) {
    UploadsGoing going;
    for (const FileUpload* upload : goingUploads(context, bulkRunUnderWay)) {
        if (engine && engine->isRequestInFlight(upload->objectID()))
            ++going.inFlight;
        else
            ++going.notSent;
    }
    return going;
}

}  // namespace vellora
