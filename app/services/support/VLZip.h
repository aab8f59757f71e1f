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
        // count it. Those of an archive inside it are named by that
        // archive's path, then theirs ("Inner.zip/.env"). Sorted.
        QStringList hidden;
        // False when some name in it could not be read: its directory is
        // damaged and a header found in its bytes is cut short.
        bool allNamesRead = true;
        // Why a reader may find in it other names than those read here
        // (those of its directory, or those of its entries' own headers,
        // which readers from a stream go by), or names of an archive inside
        // it that were not read; the entry it concerns is named. Empty when
        // its directory and its entries' headers agree name by name and
        // every archive inside it was read.
        enum class Doubt {
            None,
            NamedOtherwise,   // `otherName` in its own header
            NotInDirectory,   // an entry's own header that its directory leaves out
            NoOwnHeader,      // an entry of its directory with no header of its own among its entries
            EntriesBreakOff,  // what follows the entry is no entry's header, nor its directory
            InnerUnreadable,  // an archive inside it that cannot be read (`otherName` says why)
            InnerTooLarge,    // an archive inside it larger than is read for its names
            InnerTooDeep,     // archives nested deeper than are read for their names
        };
        Doubt doubt = Doubt::None;
        QString doubtName;
        QString otherName;
        bool mayGoUpWhole() const { return allNamesRead && hidden.isEmpty() && doubt == Doubt::None; }
    };
    // Read from its directory and from its entries' own headers (those
    // walked one after another from its first entry, and those its
    // directory points at), which must agree; where the directory cannot be
    // read (a transfer cut short, a self-extractor whose offsets were not
    // adjusted, bytes after its end), from every entry header found in its
    // bytes. The names of an archive inside it (stored or deflated) are read
    // too, up to kMaxArchivesInside deep and kMaxInnerArchiveBytes each. A
    // file in which nothing of a zip archive is found holds no names: it is
    // no archive.
    static Contents contentsOf(const QString& archivePath);
    static constexpr int kMaxArchivesInside = 3;
    static constexpr qint64 kMaxInnerArchiveBytes = qint64(64) * 1024 * 1024;
    // What the user is told of `contents`' doubt, as the end of "it cannot
    // be unpacked, and ...", its names made fit to show by `shown`.
    static QString doubtText(const Contents& contents, const std::function<QString(const QString&)>& shown);
    // Whether `path` may be removed as ours: it lies inside a folder
    // archives are unpacked into and is not a link (a link there is never
    // followed out of it).
    static bool mayRemoveAsOurs(const QString& path);

    // The folder archives are unpacked under: "ArchivesTempDir" in the
    // temporary folder, private to this user (mode 0700, not a link). Made
    // when missing; empty when no private folder can be had.
    static QString archivesRootFolder();
    // The folders archives may be unpacked under (the shared root, and this
    // user's own beside it when another holds the shared name), as clean
    // absolute paths; neither is made. What lies below one of them is in an
    // unpack folder: reading a path never makes a root.
    static QStringList unpackRootFolders();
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
    // The same from `everyFile`, every file below `unpackFolder` as
    // everyFileBelow read it before (on a worker): nothing is read here.
    static QStringList filesLeftOut(const QString& unpackFolder, const QStringList& everyFile,
                                    const QStringList& offered);
    // Every file below `folder`, hidden ones included, as clean paths; links
    // to folders are not followed. Reads the disk: never on the window's
    // thread for an unpacked archive.
    static QStringList everyFileBelow(const QString& folder);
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
