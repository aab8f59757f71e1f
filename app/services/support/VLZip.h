#pragma once

// Unpacks a zip archive into a folder, replacing files of the same names.
// Archives come from users and the network, so nothing in one may reach
// outside its folder: entries with ".." or an absolute path, links and
// device files are refused before anything is written, as are archives over
// the size or entry caps. Runs on the caller's thread.

#include <QString>

#include <optional>

#include "services/network/Error.h"

namespace vellora {

class VLZip {
public:
    struct Limits {
        qint64 maxTotalBytes = qint64(4) * 1024 * 1024 * 1024;  // unpacked, all entries together
        qint64 maxEntries = 20000;
    };

    VLZip() = default;
    explicit VLZip(Limits limits) : limits_(limits) {}

    // True when every entry was unpacked; otherwise lastError() says why.
    // The destination is made (mode 0700) when missing.
    bool unzipFileByURL(const QString& archivePath, const QString& destinationPath);
    const std::optional<Error>& lastError() const { return lastError_; }

    // The folder archives are unpacked under: "ArchivesTempDir" in the
    // temporary folder, private to this user (mode 0700, not a link). Made
    // when missing; empty when no private folder can be had.
    static QString archivesRootFolder();
    // A new private folder for one archive: <root>/<new UUID>/<archive name>.
    static QString newUnpackFolderForArchive(const QString& archiveName);
    // Whether `path` lies inside a folder archives are unpacked into, compared
    // component by component ("/tmp/ArchivesTempDirX" is not inside).
    static bool isInsideUnpackFolder(const QString& path);

private:
    bool fail(const QString& text);

    Limits limits_;
    std::optional<Error> lastError_;
};

}  // namespace vellora
