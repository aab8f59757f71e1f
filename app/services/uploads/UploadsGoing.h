#pragma once

// What counts as going up: every file of an upload or a bulk run that the
// portal has not filed yet and that the app is still sending, whatever its
// phase (a bulk run's file waiting while the run makes its folders, a file
// being sent, a blob waiting for its document). A file only listed, waiting
// for UPLOAD, is not going. Quitting, signing out, the end of a session and
// the bulk screen's figures and rows all count with this one rule, and so
// does whatever stops the uploads: it stops exactly these.

#include "services/store/ManagedObject.h"

#include <QList>
#include <QString>

namespace vellora {

class FileUpload;
class ManagedObjectContext;
class VLFileUploadService;

// Where a file stands for whoever stops the uploads now.
enum class GoingStage {
    // Not going: done, failed, cancelled, only listed, or left out of its
    // bulk run.
    NotGoing,
    // Going, and the request that files it as a document has not gone out:
    // stopped now, the portal never files it (a blob already up stays a
    // blob, never a document).
    NotSent,
    // Going, and the request that files it is on the wire: stopped now, the
    // portal may still file it.
    InFlight,
};

struct UploadsGoing {
    // Files stopped before the request that files them went out.
    int notSent = 0;
    // Files whose filing request is on the wire.
    int inFlight = 0;
    // A bulk run's folder makes on the wire: stopped now, the portal may
    // still make those folders (empty).
    int foldersInFlight = 0;
    // The files going.
    int total() const { return notSent + inFlight; }
    // "3 stopped before they were sent, 1 in flight" (and ", 2 folder makes
    // in flight" when any), for the log.
    QString describe() const;
};

// `bulkRunUnderWay`: a bulk run has started and not ended (its waiting files
// are going, those it will not send are not).
bool isUploadGoing(const FileUpload& upload, bool bulkRunUnderWay);
// The file's stage, the filing request as the engine knows it (without an
// engine none is on the wire).
GoingStage goingStageOf(const FileUpload& upload, const VLFileUploadService* engine, bool bulkRunUnderWay);
QList<FileUpload*> goingUploads(ManagedObjectContext* context, bool bulkRunUnderWay);
// The going uploads, split by stage; a bulk run's folder makes on the wire
// beside them.
UploadsGoing countUploadsGoing(ManagedObjectContext* context, const VLFileUploadService* engine, bool bulkRunUnderWay);

}  // namespace vellora
