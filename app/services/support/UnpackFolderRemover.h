#pragma once

// Removes the private folders archives were unpacked into, and files of
// them, on a thread of its own: an archive of tens of thousands of files
// takes seconds to remove, and the window must answer meanwhile. Removals
// run one after the other in the order asked. Each path is checked on the
// worker, just before it goes, to be ours to remove (inside the unpack
// root, not a link: VLZip::mayRemoveAsOurs); links inside are removed,
// never followed.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace vellora {

class UnpackFolderRemover {
public:
    // Removes each folder, with everything in it, that is ours to remove.
    static void removeFolders(const QStringList& folders);
    // Removes each file that is ours to remove.
    static void removeFiles(const QStringList& files);
    // Removes this process's folders under the unpack root (at quit).
    static void removeOwnUnpackFolders();
    // Removes the folders left by processes that have ended (at start).
    static void removeUnpackFoldersOfEndedProcesses();

    // Whether some removal is asked for and not finished.
    static bool busy();
    // Waits until every removal asked for so far has finished, at most
    // `timeout`; true when none is left. Blocks the caller: for quit only.
    static bool waitForRemovals(std::chrono::milliseconds timeout);
    // How many callers wait in waitForRemovals now.
    static int waitingCount();

    // Runs on the worker before each path is removed; a test holds a
    // removal with it. Empty for none.
    static void setBeforeRemovalForTesting(std::function<void(const QString& path)> hook);
};

}  // namespace vellora
