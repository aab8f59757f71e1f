#pragma once

// Unpacks a zip archive into a folder, replacing files of the same names.
// Archives come from users and the network, so nothing in one may reach
// outside its folder: entries with ".." or an absolute path, links and
// device files are refused before anything is written, as are archives over
// the size, entry or depth caps. Each folder is made once, so the time an
// archive takes grows with its size, not with its files times their depth.
// Runs on the caller's thread.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "services/network/Error.h"

namespace vellora {

class VLZip {
public:
    struct Limits {
        qint64 maxTotalBytes = qint64(4) * 1024 * 1024 * 1024;  // unpacked, all entries together
        qint64 maxEntries = 20000;                              // files, and folders apart
        qsizetype maxDepth = 64;                                // folders an entry may be nested in
    };

    VLZip() = default;
    explicit VLZip(Limits limits) : limits_(limits) {}

    // True when every entry was unpacked; otherwise lastError() says why.
    // The destination is made (mode 0700) when missing.
    bool unzipFileByURL(const QString& archivePath, const QString& destinationPath);
    const std::optional<Error>& lastError() const { return lastError_; }

    // Asked between entries and between the pieces of an entry being
    // written: once it answers true the unpacking ends, what it wrote so far
    // stays for the caller to remove, and lastError() says it was stopped.
    void setStopCheck(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }
    bool wasStopped() const { return stopped_; }

    // What an archive would carry were it sent whole, as one file (when it
    // is not unpacked): the names read from it without unpacking it, so also
    // for an archive the unpacker refuses or cannot read. The one rule for
    // every way an archive may go up whole: only when every name in it was
    // read and none is hidden.
    struct Contents {
        // The file entries with a name part that starts with a dot, their
        // names split into folders as the unpacker splits them (a backslash
        // only where it separates, never inside a double-byte character),
        // which a walk of the unpacked folder would leave out. What macOS
        // adds to its archives is not counted, as filesLeftOut does not
        // count it. Sorted.
        QStringList hidden;
        // False when some name in it could not be read: its directory is
        // damaged and a header found in its bytes is cut short.
        bool allNamesRead = true;
        bool mayGoUpWhole() const { return allNamesRead && hidden.isEmpty(); }
    };
    // Read from its directory; where that cannot be read (a transfer cut
    // short, a self-extractor whose offsets were not adjusted, bytes after
    // its end), from every entry header found in its bytes. A file in which
    // nothing of a zip archive is found holds no names: it is no archive.
    static Contents contentsOf(const QString& archivePath);
    // Whether `path` may be removed as ours: it lies inside a folder
    // archives are unpacked into and is not a link (a link there is never
    // followed out of it).
    static bool mayRemoveAsOurs(const QString& path);

    // The folder archives are unpacked under: "ArchivesTempDir" in the
    // temporary folder, private to this user (mode 0700, not a link). Made
    // when missing; empty when no private folder can be had.
    static QString archivesRootFolder();
    // A new private folder for one archive: <root>/<new UUID>/<archive name>.
    // The folder is named after this process ("<pid>-<start>-<UUID>"), so
    // that what a process left behind can be told from what a live one uses.
    static QString newUnpackFolderForArchive(const QString& archiveName);
    // Removes this process's folders under the unpack root (at quit, once no
    // unpacking runs).
    static void removeOwnUnpackFolders();
    // Removes the folders under the unpack root made by processes that have
    // ended (a crash, a kill) and so cannot remove them; a folder of a live
    // process, or one not named by its process, is left alone. Gives how
    // many were removed.
    static int removeUnpackFoldersOfEndedProcesses();
    // Whether `path` lies inside a folder archives are unpacked into, compared
    // component by component ("/tmp/ArchivesTempDirX" is not inside).
    static bool isInsideUnpackFolder(const QString& path);

    // Whether a folder, by its name, is the "__MACOSX" folder macOS adds to
    // the archives it makes, which holds only the resource forks Finder
    // keeps apart. It holds no document, whatever its files are called: a
    // walk for files to upload never goes into it, in bulk or in the files
    // list, and what is in it is never named among the files left out.
    static bool isMacOSBookkeepingFolder(const QString& name);

    // The files unpacked below `unpackFolder` that are not among `offered`
    // (the paths that became uploads), relative to it and sorted: hidden
    // files are not uploaded, and the user must learn which entries of an
    // archive were left out. What macOS adds to the archives it makes
    // (".DS_Store", "._" files, anything in "__MACOSX") holds no document
    // and is not counted.
    static QStringList filesLeftOut(const QString& unpackFolder, const QStringList& offered);
    // What the user is told of them; the caller makes the names fit to show.
    static QString filesLeftOutText(const QString& archiveName, const QStringList& shownNames);
    // An archive that was unpacked is never uploaded itself, since it would
    // carry the files left out: it gives way to those of its files that
    // became uploads, however few, none included. What the user is told as
    // it does: the files left out named, or nothing when there are none.
    // Nothing failed: it comes as a note titled "Files left out".
    static std::optional<Error> givingWayError(const QString& archiveName, const QStringList& shownLeftOut);

private:
    bool fail(const QString& text);
    // True, with lastError() set, once the stop check asks to stop.
    bool stopNow(const QString& archiveName);

    Limits limits_;
    std::optional<Error> lastError_;
    std::function<bool()> stopRequested_;
    bool stopped_ = false;
};

}  // namespace vellora
