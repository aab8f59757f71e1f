#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue/DataStack.h"
#include "catalogue/DocumentsController.h"
#include "filesystem/RemovalSender.h"
#include "filesystem/UnsentFiles.h"
#include "foundation/Export.h"
#include "foundation/LazyShared.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// The drive's files: lists a folder's documents as file entries, opens a
// local copy of a file (downloading it when there is none), reads and writes
// it, and sends a written file back to the portal when a descriptor of it is
// closed. Creating, removing and moving files go to the portal too.
//
// Writing back never risks the portal's copy: the new content is uploaded as
// a new document first, and only then is the old document deleted. Content
// that could not be sent stays in the cache and is listed as unsent, so the
// drive keeps it when the cache is wiped.
//
// Called from the file system's one thread, one call at a time; the portal
// calls block that thread until they complete, except the removals that
// waited (removalWait), which a background sender sends.
class VELLORA_FUSE_EXPORT FilesController {
public:
    enum class FileOpenMode { reading, writing, updating };

    FilesController();
    virtual ~FilesController();
    FilesController(const FilesController&) = delete;
    FilesController& operator=(const FilesController&) = delete;

    std::shared_ptr<DataStack> dataStack();
    void setDataStack(std::shared_ptr<DataStack> dataStack);
    std::shared_ptr<DocumentsController> documentsController();
    void setDocumentsController(std::shared_ptr<DocumentsController> controller);

    // The file a path names: the entry of that name, else the one entry
    // shown under another spelling of the same portal name ("co:lon.txt"
    // names the file shown as "co%3Alon.txt", and the other way round).
    // Every call below that takes a path finds its file this way.
    Result<std::optional<File>> file(const std::string& atPath);
    // The local copy of the file at `path` when it exists on disk.
    std::optional<std::string> cachePathForFile(const std::string& atPath);
    // Refreshes a portal folder's documents, then answers the names of the
    // file entries in it.
    Result<std::vector<std::string>> prepareItems(const std::string& atPath);
    // The refresh alone, for a caller that reads the folder's entries itself.
    Result<Unit> refreshItems(const std::string& atPath);
    // The refresh of a portal folder's documents in its two halves, for a
    // caller that asks for the folder's subfolders at the same time: the
    // documents of folder `folder` of client `client` as the portal answers
    // them (completing on the drive's main queue), then that answer made
    // into the files of the folder at `atPath`.
    void downloadDocuments(std::int64_t client, std::int64_t folder,
                           std::function<void(Result<std::vector<BackendDocument>>)> completion);
    Result<Unit> processDocuments(const std::vector<BackendDocument>& documents, const std::string& atPath);

    // Opens the local copy for one open of the file. False only when
    // `withoutDownload` is set and there is no local copy. `truncate` (an
    // open with O_TRUNC) empties the copy, and needs no download. Through
    // an `append` open (O_APPEND) every write goes to the end of the copy,
    // wherever the kernel, which may know an older size, puts it.
    Result<bool> prepareFileHandle(const std::string& uuid, const std::string& atPath, FileOpenMode mode,
                                   bool withoutDownload = false, bool truncate = false, bool append = false);
    // The identity of what the open file `uuid` reads (its local copy's
    // device, inode, size and modification time); empty when unknown. A
    // new download or any change to the copy gives a new identity.
    std::string contentVersion(const std::string& uuid);
    Result<std::size_t> readFile(const std::string& handleUUID, const std::string& atPath, char* buffer,
                                 std::size_t size, std::uint64_t offset);
    // Writes at `offset`, or at the end of the copy through an O_APPEND
    // open, unless it is a `pageWrite` (a page of a shared mapping).
    Result<Unit> writeFile(const std::string& handleUUID, const std::string& atPath, const char* data, std::size_t size,
                           std::uint64_t offset, bool pageWrite = false);
    // Sets the file's size. Through an open handle the change is sent when
    // the handle is closed; without one, at once.
    Result<Unit> truncateFile(const std::optional<std::string>& handleUUID, const std::string& atPath,
                              std::uint64_t size);
    // Whether closing a descriptor of the open `uuid` has anything to send:
    // something written through this open since its copy last reached the
    // portal, a send an earlier close of the copy left waiting, or a failed
    // write to report. An open that was only emptied (O_TRUNC) or made has
    // nothing to send at a close; its last release sends it.
    bool closeHasWork(const std::string& uuid);
    // A close of the open `uuid` leaves its send to a later close of the
    // same copy (through any open of it), or to the last release of it.
    void deferSend(const std::string& uuid);
    // A descriptor of the open is being closed: what closeHasWork finds goes
    // to the portal now, so that close(2) can report a failure.
    Result<Unit> flushFile(const std::string& handleUUID, const std::string& atPath);
    // The open ends: sends what no later close can send (no other open of
    // the copy for writing is left), and closes the copy.
    Result<Unit> releaseFileHandle(const std::string& uuid, const std::string& atPath, FileOpenMode mode,
                                   bool hasWrites);

    // Makes a new, empty local file. Fails with EEXIST where a file is
    // there, under this name or another spelling of its portal name
    // ("Tax: 2024.txt" for "Tax%3A 2024.txt"), which `file` finds: that
    // file is to be opened, never made anew.
    Result<Unit> createFile(const std::string& atPath);
    Result<Unit> removeFile(const std::string& atPath);
    // Renames or moves a file. A file already at `toPath` (or shown under
    // another spelling of the same portal name) is replaced once the moved
    // content is safely on the portal.
    // With `replacedPath`, a file replaced this way is open: it leaves the
    // portal all the same but stays on this computer under that path (a
    // hidden name in its folder), local copy and all, for its opens.
    Result<Unit> moveFile(const std::string& atPath, const std::string& toPath,
                          const std::optional<std::string>& replacedPath = std::nullopt);

    // How long a document removed from the drive stays on the portal before
    // its removal is sent. Programs that replace a file from another file
    // system (`mv -f`, `install`, `cp --remove-destination`) remove it and
    // then make it anew: a new file of the removed one's name made within
    // the wait replaces the document, which then goes only once the new
    // content is on the portal, as at a save, and stays when that upload
    // fails. Zero sends each removal at once. Tests shorten it.
    std::chrono::milliseconds removalWait{2'000};
    // How long the drive's end waits for the removals it sends then (each
    // request has the REST client's own bounds besides); those still
    // unanswered stay on the portal.
    std::chrono::milliseconds removalEndWait{30'000};
    // When the next waiting removal is due; none when none waits.
    std::optional<std::chrono::steady_clock::time_point> nextRemovalDue() const;
    // Takes in the outcomes of removals sent so far (one refused for a
    // passing fault waits again, three sends in all), then hands the
    // removals whose wait is over to the background sender, which sends a
    // few at a time without holding this thread. With `all` (the drive
    // ends), every waiting one goes now and this waits, at most
    // removalEndWait, for all the outcomes.
    void sendDueRemovals(bool all);
    // Readable when outcomes of removals sent wait to be taken in by
    // sendDueRemovals; -1 when there is no such descriptor.
    int removalEvents() const { return removalSender_.events(); }
    // The folder at `folderPath` (an entry path) left the portal with
    // everything in it: the removals of documents under it, waiting or not
    // yet started, need no request of their own and are dropped.
    void forgetRemovalsUnder(const std::string& folderPath);
    // The folder at `fromPath` (an entry path) now is at `toPath`, on the
    // portal and here: the removals of documents under it, waiting or on
    // their way, follow it, so that the folder's removal under its new
    // path takes them along (forgetRemovalsUnder) instead of each being
    // sent for a document the portal no longer holds.
    void followFolderMove(const std::string& fromPath, const std::string& toPath);
    // How many removals wait or are on their way (for tests; any thread).
    std::size_t waitingRemovalCount() const { return unsettledRemovals_.load(); }

    // Where an edit the portal never received is kept when its file leaves
    // the drive (removed, or replaced by other content): the recovery
    // folder, with the edits an unmount keeps.
    std::filesystem::path recoveryRoot;

    // The portal id of the client whose folder holds `folderPath`; none at
    // the root or for an unknown folder.
    std::optional<std::int64_t> clientIdOfFolder(const std::string& folderPath);

    // The modification date the file `entry` shows. A file changed through
    // the drive shows the time of its last local change (a write, a size
    // set, an emptying open, its making) from that change on: through its
    // send and every listing after it, so that a program comparing the date
    // it saw at its close with the one it sees later (as editors do before
    // saving again) finds the file as it left it. Only another document
    // under the entry, or the portal listing the document it became with
    // another date than it first did (a change made elsewhere), shows the
    // portal's date again. Every other file shows its document's date.
    // Every attribute answer of a file passes through here.
    std::optional<BackendDate> modificationDate(const File& entry) const;

    // How many opens are live (for tests).
    std::size_t openHandleCount() const;

private:
    struct OpenFileHandle;

    OpenFileHandle* handle(const std::string& uuid);
    // Notes that `localPath` now holds a new copy (a download or an emptied
    // copy), so opens after it read a new content version.
    void noteNewCopy(const std::string& localPath);
    // What the portal listed for a document (its date and size) when its
    // local copy was made from it.
    struct CopyOrigin {
        std::optional<BackendDate> uploadedAt;
        std::optional<std::int64_t> listedSize;
        bool operator==(const CopyOrigin&) const = default;
    };
    // The origin of a download: what the catalogue lists for the entry.
    static CopyOrigin listedOrigin(const File& file, Transaction& t);
    Result<Unit> process(const std::vector<BackendDocument>& documents, const std::string& parentDirPath,
                         bool partialUpdate = false);
    // Sends the content of the entry `fileObject` (found at `atPath` when it
    // has gone) to the portal as a new document, replacing the old one.
    Result<Unit> writeBack(ObjectId fileObject, const std::string& atPath, const std::string& handleLocalPath);
    // An edit of the entry `fileObject` that an earlier session could not
    // send nor move to Recovered: a file the unsent list names under a path
    // that leads to this entry, and that no entry holds. The newest content
    // on this machine, read in place of a download of the portal's older
    // document.
    std::optional<std::string> unsentEditOf(ObjectId fileObject);
    // Downloads the document of the entry unless a local copy exists (or an
    // unsent edit of it, unsentEditOf); answers the local copy.
    Result<std::string> ensureLocalCopy(const std::string& atPath);
    // The portal document whose content the local copy `localPath` holds or
    // is an edit of; none for a new file's copy, or when unknown.
    std::optional<std::int64_t> documentOfCopy(const std::optional<std::string>& localPath) const;
    // The one rule for what a save may delete: the portal document of
    // `entry` when what this computer shows for it is that document, read
    // or to be read: it has no local copy (a read downloads the document),
    // or its copy `localCopy` holds the document's content or an edit of
    // it. None when the copy is an edit of another document (one another
    // desk has since replaced on the portal) or of one unknown, or the
    // entry is a local file: that document was never read here, and a save
    // goes up beside it. Close, truncate, a kept edit sent again, an edit an
    // earlier session kept, and a rename over a file all ask here.
    std::optional<std::int64_t> replaceableDocument(const File& entry,
                                                    const std::optional<std::string>& localCopy) const;
    // Deletes the portal document of a replaced entry when it has one and
    // replaceableDocument allows; the head of discardReplaced and
    // setReplacedAside.
    void deleteReplacedDocument(const File& replaced, std::optional<std::int64_t> clientId);
    // Deletes a replaced entry: its portal document (deleteReplacedDocument),
    // the row and its local copy (a kept edit goes to Recovered).
    void discardReplaced(const File& replaced, const std::string& atPath, std::optional<std::int64_t> clientId);
    // Deletes a replaced entry's portal document (as discardReplaced) and
    // keeps the entry, with its local copy and open handles, as a local
    // file at `replacedPath`.
    void setReplacedAside(const File& replaced, std::optional<std::int64_t> clientId, const std::string& replacedPath);
    void forgetHandlesOf(ObjectId fileObject);
    // Lists the copy `localPath` as unsent content for `volumePath`, with
    // the document it started from (documentOfCopy).
    void markCopyUnsent(const std::string& localPath, const std::string& volumePath);
    // Whether the entry holds a kept edit: its copy is listed as unsent
    // (content the portal never received) and the entry is a portal
    // document's, or a local file made of such an edit (keptEdits_: an
    // overtaken edit, or one moved off the portal under a hidden name). A
    // new file never sent is not one.
    bool holdsKeptEdit(const File& entry) const;
    // A file leaves the drive from `atPath`: when it holds a kept edit,
    // the edit goes to Recovered and the person is told where; answers
    // whether it did (else the copy is the caller's to remove).
    bool keepEditLeaving(const File& entry, const std::string& atPath);
    // The listing of the folder at `folderPath` (rows: its documents)
    // learns which kept edits were overtaken: an edit of a document the
    // portal no longer lists, where it lists another of the same name. Its
    // entry becomes a local file of this computer under the name it
    // showed, holding the edit, so that the newer document is listed
    // beside it under a label; an edit an earlier mount kept gets such an
    // entry of its own.
    void noteOvertakenEdits(const std::vector<const BackendDocument*>& rows, const Dir& folder, Transaction& t);
    // The name a file has, or is to have, on the portal: a document's own;
    // for a local file made where a document left (namesOfReplacedDocuments_)
    // that document's; else its shown name with the escapes undone.
    std::string portalNameFor(const File& file, Transaction& t) const;
    // A document left the drive from under `atPath`: when its shown name is
    // one the drive made (a label, a shortened name), or `atPath` is another
    // spelling of it, that name is noted with its portal name and shown
    // name, for a file made there next.
    void noteDocumentLeft(const File& entry, const std::string& atPath, const std::string& portalName);

    // A document removed from the drive and still on the portal: gone from
    // the catalogue (no look-up or listing shows it), deleted once its wait
    // is over, unless a new file of its name takes it over first.
    struct WaitingRemoval {
        std::int64_t document;
        std::int64_t client;
        std::string folderPath;  // the entry path of the folder it was in
        std::string shownName;
        std::chrono::steady_clock::time_point due;
        int attempts = 0;
    };
    // Takes the waiting removal of the document that a new file named
    // `name` in the folder at `folderPath` means, by the same rule as a name
    // means an entry (fileMeant).
    std::optional<WaitingRemoval> takeRemovalMeant(const std::string& folderPath, const std::string& name);
    // The documents whose removal waits or is on its way.
    std::unordered_set<std::int64_t> documentsBeingRemoved() const;
    // The document leaves the portal once `removalWait` is over, unless a
    // new file of its name takes it over first.
    void queueRemoval(WaitingRemoval removal);
    // Gives the removal to the background sender.
    void handOffRemoval(WaitingRemoval removal);
    // Takes in what the sender answered: done, waiting again, or given up.
    // At the drive's end (`ending`) one to be asked again goes at once.
    void takeRemovalOutcomes(bool ending);
    void countUnsettledRemovals();
    // Starts the removal of the portal document of `entry` (in client
    // `client`), the one place a removal starts: waiting (removalWait) for
    // a new file of the name the entry shows when `mayWait`, else sent
    // now, the portal's refusal answered.
    Result<Unit> startRemoval(const File& entry, std::int64_t client, bool mayWait);
    // Notes a change of the entry's content made here, now; answers the
    // date noted.
    BackendDate noteLocalChange(ObjectId fileObject);
    // The entry's content went up as the document `document`: its local
    // date now stands for that document (see modificationDate).
    void noteSentAs(ObjectId fileObject, std::int64_t document, const std::optional<BackendDate>& shown);
    // Applies a listing of `row` to the local date of its entry `entry`:
    // the first full listing of the document notes its date; another date
    // or another document ends the local date.
    void checkLocalDate(const File& entry, const BackendDocument& row, bool partialUpdate);

    LazyShared<DataStack> dataStack_;
    LazyShared<DocumentsController> documentsController_;
    std::vector<std::unique_ptr<OpenFileHandle>> fileHandles_;
    // The local copies whose send a close left to a later close (deferSend),
    // until one sends them or the last open of them for writing is released.
    std::set<std::string> deferredSends_;
    // The serial of the newest copy made at each local path.
    std::map<std::string, std::uint64_t> copySerials_;
    std::uint64_t lastCopySerial_ = 0;
    // The portal document each local copy was made from. A listing that
    // shows the document as it was keeps the copy (and the kernel its
    // pages); one that shows another date or size drops the copy, so that
    // the next open downloads the new content. A copy sent by the drive
    // itself has no origin until a listing names the document it became.
    std::map<std::string, CopyOrigin> copyOrigins_;
    // The portal document each local copy was made from (a download, or
    // the emptied copy of an open with O_TRUNC) or last sent as, kept until
    // the copy is sent again; for an edit an earlier session kept, the one
    // the unsent list names. A copy that is not there is no document's.
    std::map<std::string, std::int64_t> copyDocuments_;
    // The last few documents removed from under a name the drive made for
    // them, by path (shown and as removed), with their portal names; and
    // the local files made at such a path since, by entry, with the portal
    // name they are to be sent under. So `mv -f` from another file system
    // (an unlink, then a new file) onto a labelled or shortened name saves
    // the document under its own name, as a rename over it does.
    struct LeftName {
        std::string portalName;
        std::string shownName;  // the name the document showed
    };
    std::map<std::string, LeftName> namesOfRemovedDocuments_;
    // The removed document a file made at `atPath` (`name` in the folder at
    // `folderPath`) stands in for; end() when none.
    std::map<std::string, LeftName>::iterator leftNameMeant(const std::string& folderPath, const std::string& name,
                                                            const std::string& atPath);
    std::map<ObjectId, std::string> namesOfReplacedDocuments_;
    // Removals not yet sent, in the order they were asked for.
    std::vector<WaitingRemoval> waitingRemovals_;
    // Removals handed to the sender, by ticket, until their outcome is
    // taken in: their documents stay out of listings meanwhile.
    std::map<std::uint64_t, WaitingRemoval> sendingRemovals_;
    std::uint64_t lastRemovalTicket_ = 0;
    RemovalSender removalSender_{4};
    std::atomic<std::size_t> unsettledRemovals_{0};
    // The date each entry changed through the drive shows, by entry: the
    // time of its last local change, the document its send became (none
    // while unsent) and that document's date as first listed (none until a
    // full listing names it).
    struct LocalDate {
        BackendDate at;
        std::optional<std::int64_t> document;
        std::optional<BackendDate> listedDate;
    };
    std::map<ObjectId, LocalDate> localDates_;
    // Whether a local date still stands for an entry of the document
    // `document`: not sent yet, or sent as that very document. Another
    // document under the entry is a change made elsewhere.
    static bool localDateHolds(const LocalDate& local, const std::optional<std::int64_t>& document);
    // Local entries that hold a kept edit (holdsKeptEdit): overtaken
    // edits, and kept edits moved off the portal under a hidden name.
    std::set<ObjectId> keptEdits_;
};

}  // namespace vellora::fuse
