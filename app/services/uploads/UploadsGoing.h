#pragma once

// What counts as going up: every file of an upload or a bulk run that the
// portal has not filed yet and that the app is still sending, whatever its
// phase (a bulk run's file waiting while the run makes its folders, a file
// being sent, a blob waiting for its document). A file only listed, waiting
// for UPLOAD, is not going. Quitting, signing out, the end of a session and
// the bulk screen's figures all count with this one rule.

#include "services/store/ManagedObject.h"

#include <QList>
#include <QString>

namespace vellora {

class FileUpload;
class ManagedObjectContext;
class VLFileUploadService;

struct UploadsGoing {
    // Stopped now, the portal receives nothing of them.
    int notSent = 0;
    // A request of theirs is on its way: stopped now, the portal may still
    // file them.
    int inFlight = 0;
    int total() const { return notSent + inFlight; }
    // "3 stopped before they were sent, 1 in flight", for the log.
    QString describe() const;
};

// `bulkRunUnderWay`: a bulk run has started and not ended (its waiting files
// are going, those it will not send are not).
bool isUploadGoing(const FileUpload& upload, bool bulkRunUnderWay);
QList<FileUpload*> goingUploads(ManagedObjectContext* context, bool bulkRunUnderWay);
// The going uploads, split by whether a request of theirs is on its way
// (as the engine knows it; without an engine none is).
UploadsGoing countUploadsGoing(ManagedObjectContext* context, const VLFileUploadService* engine, bool bulkRunUnderWay);

}  // namespace vellora
