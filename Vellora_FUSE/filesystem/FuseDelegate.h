#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/DataStack.h"
#include "catalogue/DirectoriesController.h"
#include "filesystem/FilesController.h"
#include "filesystem/UserFileSystemDelegate.h"
#include "foundation/Export.h"
#include "foundation/FileRules.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// The per-open state handed to the file system at open or create and given
// back at read, write, flush and release.
struct VELLORA_FUSE_EXPORT UserDataContainer : OpenFileData {
    std::string uuid = newUuidString();  // names the open in FilesController
    std::optional<FilesController::FileOpenMode> openMode;
    bool hasWrites = false;
};

// Answers the volume: folder requests go to DirectoriesController, document
// and open-file requests to FilesController, and every failure becomes one
// POSIX error number per callback (logged as a warning, but for listings and
// attributes).
class VELLORA_FUSE_EXPORT FuseDelegate : public UserFileSystemDelegate {
public:
    // Controllers not given are made (the folder controller over the default
    // data stack, which then holds the root entry).
    static Result<std::shared_ptr<FuseDelegate>> make(
        std::shared_ptr<DirectoriesController> directoriesController = nullptr,
        std::shared_ptr<FilesController> filesController = nullptr);

    std::shared_ptr<DataStack> dataStack();
    const std::shared_ptr<DirectoriesController>& directoriesController() const { return directoriesController_; }
    const std::shared_ptr<FilesController>& filesController() const { return filesController_; }

    // Whether an open comes from a previewer (which may not start downloads).
    // The real test looks at the calling process; tests replace it.
    std::function<bool()> callerIsPreview;
    // The longest one listing may take, all its portal requests together
    // (the root's client list is read a page at a time); past it the
    // listing fails with EIO. Tests shorten it.
    std::chrono::milliseconds listingDeadline{30'000};
    // A look-up of a name the drive does not hold refreshes its folder
    // first, unless the folder was refreshed within this window (or a
    // refresh of it failed within it): a file just made on the portal (by
    // the app, or by anyone) then opens by its path, and a burst of misses
    // in one folder costs one refresh, at most one listing deadline when
    // the portal stalls. A miss answers "no such file" only when the
    // refresh it relies on worked; after one that failed it answers that
    // refresh's error (an I/O error while the portal is down). Tests
    // change it.
    std::chrono::milliseconds lookUpRefreshWindow{5'000};

    // The names in a folder: its folders, then its documents, after
    // refreshing it from the portal.
    FsResult<std::vector<std::string>> contentsOfDirectory(const std::string& path);
    // The same listing (one refresh), each name with its attributes.
    FsResult<std::vector<DirectoryEntry>> entriesOfDirectory(const std::string& path) override;
    FsResult<ItemAttributes> attributesOfItem(const std::string& path, OpenFileData* userData) override;
    int truncateFile(const std::string& path, std::uint64_t size, OpenFileData* userData) override;
    int openFile(const std::string& path, int accessMode, int flags, std::unique_ptr<OpenFileData>& userData) override;
    FsResult<std::size_t> readFile(const std::string& path, OpenFileData* userData, char* buffer, std::size_t size,
                                   off_t offset) override;
    FsResult<std::size_t> writeFile(const std::string& path, OpenFileData* userData, const char* buffer,
                                    std::size_t size, off_t offset) override;
    int flushFile(const std::string& path, OpenFileData* userData) override;
    bool flushHasWork(const std::string& path, OpenFileData* userData) override;
    void deferFlush(const std::string& path, OpenFileData* userData) override;
    void releaseFile(const std::string& path, OpenFileData* userData) override;
    int createDirectory(const std::string& path) override;
    int createFile(const std::string& path, int flags, std::unique_ptr<OpenFileData>& userData) override;
    int removeItem(const std::string& path) override;
    int removeDirectory(const std::string& path) override;
    int moveItem(const std::string& source, const std::string& destination) override;
    int replaceItem(const std::string& source, const std::string& destination,
                    const std::string& replacedPath) override;
    // Removals of documents wait a moment on the portal (FilesController::
    // removalWait), are handed to a background sender between requests once
    // due, their outcomes taken in as they come, and the rest all sent at
    // the end.
    std::optional<std::chrono::steady_clock::time_point> nextPutOffWork() override;
    void doPutOffWork(bool ending) override;
    int putOffWorkEvents() override;

private:
    FuseDelegate(std::shared_ptr<DirectoriesController> directoriesController,
                 std::shared_ptr<FilesController> filesController);
    // Refreshes a folder from the portal for a listing (its folders and its
    // documents) within `listingDeadline`; answers 0 or the listing's error
    // number.
    int refreshDirectory(const std::string& path);
    Result<Unit> refreshFromPortal(const std::string& path);
    // ENOTEMPTY when the folder holds anything after a fresh listing.
    int checkEmpty(const std::string& path);
    FsResult<ItemAttributes> lookUpAttributes(const std::string& path);
    // moveItem; a file replaced at `destination` stays under `replacedPath`
    // when one is given.
    int move(const std::string& source, const std::string& destination, const std::optional<std::string>& replacedPath);
    // The size the file's entry shows; none when there is no such file.
    std::optional<std::int64_t> listedSize(const std::string& path);

    // The error of the last refresh of the folder `path` lies in, when that
    // refresh failed for want of the portal: the drive cannot tell whether
    // the portal holds the name there, so a new file or a move onto it
    // could make a second document of one that exists. 0 when the refresh
    // worked, the folder was never refreshed, or the name stays on this
    // computer.
    int uncheckedFolderError(const std::string& path) const;

    // When each folder last refreshed from the portal, by a listing or a
    // look-up, and the error number that refresh answered (0 when it
    // worked): a miss within the window after a failed refresh answers that
    // error at once rather than waiting for the portal again.
    struct Refresh {
        std::chrono::steady_clock::time_point at;
        int error = 0;
    };
    std::map<std::string, Refresh> refreshedAt_;

    std::shared_ptr<DataStack> dataStack_;
    std::shared_ptr<DirectoriesController> directoriesController_;
    std::shared_ptr<FilesController> filesController_;
};

}  // namespace vellora::fuse
