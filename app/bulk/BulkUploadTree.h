#pragma once

// The bulk upload's tree and what is computed from it: the tree and run
// flag that outlive every screen, walks that cope with deleted records,
// client matching by folder name, handing a client to a folder and what
// lies below it, the ready counter, the run's progress and end, the report
// with its CSV, and the private folders the tree's archives were unpacked
// into. No widgets: the screen and the tests use the same code.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace vellora {

class Client;
class Directory;
class FileUpload;
class ManagedObject;
class ManagedObjectContext;
class VLFileUploadService;
class VLPersistenceController;

namespace bulk {

// Depth first: the folder, each sub-folder's tree in order, then the
// folder's own files. Deleted records and everything below a deleted folder
// are skipped; a null folder visits nothing.
void walk(const Directory* folder, const std::function<void(Directory*)>& onFolder,
          const std::function<void(FileUpload*)>& onFile);
QList<FileUpload*> filesBelow(const Directory* folder);

// The one stored client whose code, full name or account name equals
// `name` (whole value, case-insensitive, not trimmed); none when no client
// or more than one client matches, so that a folder never goes to a
// client picked out of several.
Client* matchingClientForFolderName(ManagedObjectContext* context, const QString& name);

// Gives the file the client. A destination root that is not the client's
// own is dropped (its default fills in once the client's folders are known).
void assignClientToFile(FileUpload* upload, Client* client);
// Gives the folder, every folder and every file below it the client, with
// the same rule for roots.
void assignClientToFolder(Directory* folder, Client* client);
// Gives the folder alone the client, with the same rule for its root;
// what is below it keeps its own.
void assignClientToFolderItself(Directory* folder, Client* client);
// Items of `client` below `root` without a "source" root of that client get
// the client's "source" root with the smallest name (none when it has none).
void applyDefaultRoot(const Directory* root, Client* client);
// Takes the client off every item below `root` that has it.
void removeClient(const Directory* root, const Client* client);

struct ReadyCounts {
    qint64 ready = 0;
    qint64 skipped = 0;  // files with a validation message
};
ReadyCounts countReadyFiles(const Directory* root);

using ProgressOf = std::function<double(FileUpload*)>;

// The run's figures over every file below the root. The remaining files
// are those still going (UploadsGoing's rule, which Quit and Sign Out
// count): waiting to be sent, being sent, or sent and waiting for their
// document. Uploaded files are on the portal as documents; the others are
// skipped (left out by the run, failed or cancelled), so that
// total = uploaded + remaining + skipped.
struct OverallProgress {
    qint64 totalFiles = 0;
    double totalMegabytes = 0;
    qint64 uploadedFiles = 0;
    qint64 remainingFiles = 0;
    qint64 skippedFiles = 0;
    double remainingMegabytes = 0;
    // The mean progress of the files still going; 100 with none.
    double percentage = 100.0;
    // No file is waiting, uploading or waiting for its document: the run
    // may end. A file in status 1 whose engine reads 1.0 (no transfer yet)
    // brings the percentage to 100 without ending the run.
    bool finished = true;
};
OverallProgress overallProgress(const Directory* root, const ProgressOf& progress);

// A folder row's percentage: the mean of its files still going, 100 with
// none.
double folderPercentage(const Directory* folder, const ProgressOf& progress);
// A file the run leaves out (no client or folder for it, a validation
// message): it waits without being ready, or failed without ever being
// handed to the engine.
bool isSkippedInRun(const FileUpload* upload);
// A folder holding files, every one of them skipped by the run.
bool isFolderSkippedInRun(const Directory* folder);

// Why a file with a client has no destination ("<client> has no folder
// for source documents"); empty for a file with no client, a validation
// message or a destination.
QString missingDestinationReason(const FileUpload* upload);
// "<client> has no folder for source documents": said of a client whose
// folders are loaded and hold no "source" root folder; empty otherwise
// (also for a client that has one).
QString noSourceFolderReason(const Client* client);
// "Network failure: the folders of <client> could not be loaded (<reason>).
// Choose the client again to retry.": said of a client whose folders the
// portal did not give (no answer, or a failed one), never that it has none.
QString folderLookupFailureText(const Client* client, const QString& reason);
// "Network failure: no client could be matched (<reason>). Choose the
// client to go on.": said of a top folder whose client the portal's search
// could not find for want of an answer, never that the portal has none.
QString clientMatchFailureText(const QString& reason);
// Where the search for a top folder's client stands. A folder with a
// client reads `Matched` whoever gave it (the search or the user).
enum class MatchState {
    NotSearched,    // no search has answered for it yet
    Searching,      // its search went out and has not answered
    Matched,        // it has a client
    NoClientFound,  // the portal answered and no one client has its name
    SearchFailed,   // the portal did not answer its search (see the reason)
};
// "Not uploaded: the folders of <client> had not come from the portal when
// the upload started": said of a file whose client's folders were still
// being asked for, never that the client has none.
QString foldersNotLoadedYetText(const Client* client);
// What a file without a client says in the report when its top folder's
// search had not answered as the upload started.
QString notMatchedYetText();
// Whether `item` (a folder or a file) lies below `root` through folders
// that are all still there: false for the root itself, for a row
// discarded (taken out of the tree while its records still go) and for
// anything below one.
bool liesInTree(const ManagedObject* item, const Directory* root);
// The top-level folder (a child of `root`) that is or holds `item`; none
// for a top-level file or an item outside the tree.
Directory* topFolderOf(const ManagedObject* item, const Directory* root);
// Whether the client has a "source" root folder among those loaded.
bool hasSourceRoot(const Client* client);

// The file as the report names it: its own path, or for a file unpacked
// from a zip archive the archive's path and the entry's path inside it
// ("/home/ann/2024/Acme.zip: Receipts/one.pdf"; should an archive inside
// an archive be unpacked, its entry is added: "Outer.zip: inner.zip:
// one.pdf"). Never the private folder the archive was unpacked into.
QString reportPathOf(const FileUpload* upload);

struct ReportRow {
    QString client;
    QString path;
    QString error;
};

struct Report {
    qint64 filesCount = 0;
    qint64 clientsCount = 0;
    qint64 skippedFilesCount = 0;
    // Every skipped file, and every archive that went up as it is because
    // it could not be unpacked (with the reason).
    QList<ReportRow> rows;
    // Empty without rows.
    QString csvReportString;
};
// The run's report as it stands: a file still going (goingStageOf, the
// filing request as `engine` knows it) is not uploaded, and its row says
// whether its filing request was on the wire.
Report buildReport(const Directory* root, const VLFileUploadService* engine = nullptr);

// One CSV field: quoted (with quotes doubled) only when it holds a comma,
// a quote or a line break.
QString csvField(const QString& value);
// "Client,File Path,Error\n" and one "\n"-ended line per row; empty
// without rows.
QString csvReportString(const QList<ReportRow>& rows);

// The private folders (<unpack root>/<UUID>) that hold the tree's unpacked
// archives; nothing else.
QStringList unpackFoldersOfTree(const Directory* root);
// The same, with the tree's files that lie in each, in the tree's order.
struct UnpackFoldersOfTree {
    QStringList folders;
    QHash<QString, QList<FileUpload*>> files;
};
UnpackFoldersOfTree unpackFoldersWithFilesOfTree(const Directory* root);
// The private folder each of `paths` lies in (empty for a path outside
// them), in the same order.
QStringList unpackFoldersOfPaths(const QStringList& paths);
// Removes these private folders on the remover's worker (never on the
// window's thread: one may hold tens of thousands of files).
void removeUnpackFolders(const QStringList& folders);
// Removes the files among `paths` that were unpacked into one of our
// private folders, on the remover's worker; any other path is left alone.
void removeUnpackedFiles(const QStringList& paths);

// Deletes the folder, everything below it and their records.
void deleteTree(Directory* folder);
// The same a slice of about 20 ms a turn of the event loop, so that the
// window answers while a tree of thousands of files goes; `done` runs once
// every record is deleted (at once for a small tree).
void deleteTreeInSlices(Directory* folder, std::function<void()> done);
// How long one slice of deleteTreeInSlices runs (at least one record);
// tests shorten it to see the loop turn whatever the machine's speed.
extern std::chrono::milliseconds treeDeletionSlice;

}  // namespace bulk

// The tree being prepared or uploaded and the run flag: one each for the
// process, outliving the screens. Both are cleared when the store is
// cleared (sign-out, an expired session), so that nothing points into a
// thrown-away store.
class VLBulkUploadState {
public:
    static Directory* bulkDirectoryRoot();
    static void setBulkDirectoryRoot(Directory* root);
    static bool uploadingInProgress();
    static void setUploadingInProgress(bool value);
    // Clears both when `persistenceController` clears its store.
    static void watch(VLPersistenceController* persistenceController);
    // Forgets both, and every folder's match state.
    static void reset();

    // Where the search for the top folder's client stands; kept with the
    // tree, so that a screen shown again reads (and goes on with) the
    // matching of the screen before it. A folder with a client reads
    // `Matched`; `failure` is the portal's reason of a failed search.
    static bulk::MatchState matchStateOf(const Directory* folder);
    static QString matchFailureOf(const Directory* folder);
    static void setMatchState(const Directory* folder, bulk::MatchState state, const QString& failure = {});

    // Whether the portal has answered with the client's folders since this
    // tree was chosen. Kept with the tree: a screen shown again asks again
    // for every other client of it (what is stored may come from an
    // earlier tree, or from a look-up that went with the screen before),
    // and only a client whose folders came says it has no folder for the
    // files.
    static bool foldersLoadedFor(qint64 clientId);
    static void setFoldersLoadedFor(qint64 clientId);
};

}  // namespace vellora
