#pragma once

// What keeps the drive busy: the files programs hold open on it and the
// programs working in one of its folders, read from /proc (each process's
// fd and cwd links). The links are only read, never followed, so looking
// never touches the mount itself. Processes of other users, whose links
// cannot be read, are left out.

#include "services/network/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vellora {

class OpenFilesOnDrive {
public:
    struct Item {
        // The path below the mount point ("Client/Folder/file.pdf"); empty
        // for the mount point itself. Control characters are shown as '?'.
        QString path;
        // The programs (their command names) that hold it, sorted.
        QStringList programs;
        // A working folder rather than an open file.
        bool workingFolder = false;
        // A file removed from the drive while it was open.
        bool removed = false;
    };

    // The items under `mountPoint`, sorted by path; `procRoot` is /proc
    // unless a test gives its own tree.
    static QList<Item> openUnder(const QString& mountPoint, const QString& procRoot = QStringLiteral("/proc"));

    // The text for a disconnect refused as busy: which files are open (at
    // most `kListedItems`, then how many more), and to close them and try
    // again.
    static QString busyMessage(const QList<Item>& items);
    static constexpr int kListedItems = 10;

    // `busy` (the drive's "Resource busy" error) with that text for the
    // volume at `mountPoint`; domain and code are kept.
    static Error busyError(const Error& busy, const QString& mountPoint,
                           const QString& procRoot = QStringLiteral("/proc"));
};

}  // namespace vellora
