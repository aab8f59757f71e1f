/*
 * Finds out which programs hold files or folders open below a mount point and words that as an
 * error for the user. openUnder walks the process folders under procRoot, reads each working
 * folder and descriptor link and compares the targets as text with the mount point's path.
 * busyMessage turns the items found into a list, and busyError puts that text into an existing
 * error. Link targets are read but never opened, so the search doesn't ask the drive itself.
 */
#include "services/session/OpenFilesOnDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

namespace vellora {
namespace {

// The target of a symbolic link, unresolved; empty when it cannot be read.
QByteArray linkTarget(const QByteArray& link) {
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
    // readlink cuts a long target without saying so, so a result that fills the buffer counts as
    // unreadable.
    if (length <= 0 || length >= buffer.size()) return {};
    buffer.truncate(length);
    return buffer;
}

// The entries of a folder; none when it cannot be read (another user's).
QList<QByteArray> entriesOf(const QByteArray& folder) {
    QList<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.append(name);
    }
    ::closedir(dir);
    return names;
}

// The mount point as the kernel writes it in links: its parent folder
// resolved (the mount point itself is never looked at: that would ask the
// drive).
QByteArray kernelPathOf(const QString& mountPoint) {
    // cleanPath drops a trailing slash; with "/mnt/drive/" fileName() would otherwise be empty.
    const QFileInfo info(QDir::cleanPath(QFileInfo(mountPoint).absoluteFilePath()));
    QString parent = QFileInfo(info.path()).canonicalFilePath();
    // canonicalFilePath() is empty when the parent doesn't exist, so the unresolved path is used.
    if (parent.isEmpty()) parent = info.path();
    // Avoids a double slash: a mount at "/drive" must give "/drive" and not "//drive", which would
    // match no link.
    if (parent == QLatin1String("/")) parent.clear();
    return QFile::encodeName(parent + QLatin1Char('/') + info.fileName());
}

QString shownPath(const QByteArray& relative) {
    QString text = QString::fromUtf8(relative);
    for (QChar& c : text) {
        // A file name may contain line breaks, which would split one entry of the message over
        // several lines.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('?');
    }
    return text;
}

}  // namespace

QList<OpenFilesOnDrive::Item> OpenFilesOnDrive::openUnder(const QString& mountPoint, const QString& procRoot) {
    const QByteArray root = kernelPathOf(mountPoint);
    const QByteArray proc = QFile::encodeName(procRoot);
    // Linux appends this to the link target of a file that has been unlinked.
    const QByteArray deletedMark = " (deleted)";
    // Keyed by (path, working folder).
    QMap<std::pair<QString, bool>, Item> found;

    // Files one link target under its path on the drive, or drops it. With the root "/mnt/drive",
    // the target "/mnt/drive/A/x.pdf (deleted)" becomes "A/x.pdf" with removed set.
    auto note = [&](QByteArray target, const QByteArray& program, bool workingFolder) {
        bool removed = false;
        if (target.endsWith(deletedMark)) {
            target.chop(deletedMark.size());
            removed = true;
        }
        QByteArray relative;
        if (target == root) {
            // An empty path stands for the drive's top folder; busyMessage shows it by the drive's
            // name.
            relative.clear();
        } else if (target.startsWith(root + '/')) {
            // The slash in the test above keeps "/mnt/drive2" from matching "/mnt/drive".
            relative = target.mid(root.size() + 1);
        } else {
            return;
        }
        // An open file removed on the drive waits under a hidden name.
        const QByteArray leaf = relative.mid(relative.lastIndexOf('/') + 1);
        if (leaf.startsWith(".fuse_hidden")) removed = true;
        const QString path = shownPath(relative);
        // The first sight of a key creates the item and later ones add to it, so a file open in
        // three programs is one item with three names.
        Item& item = found[{path, workingFolder}];
        item.path = path;
        item.workingFolder = workingFolder;
        // Once set, the mark stays, even if another link to the same path lacks it.
        item.removed = item.removed || removed;
        const QString name = program.isEmpty() ? QStringLiteral("a program") : shownPath(program);
        if (!item.programs.contains(name)) item.programs.append(name);
    };

    for (const QByteArray& pid : entriesOf(proc)) {
        // Processes are the entries with purely numeric names; the rest of the folder is skipped.
        if (pid.isEmpty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const QByteArray base = proc + '/' + pid;
        QFile comm(QFile::decodeName(base + "/comm"));
        QByteArray program;
        // A process may end during the walk. The name then stays empty and note() uses "a
        // program".
        if (comm.open(QIODevice::ReadOnly)) program = comm.readAll().trimmed();
        const QByteArray cwd = linkTarget(base + "/cwd");
        if (!cwd.isEmpty()) note(cwd, program, true);
        for (const QByteArray& fd : entriesOf(base + "/fd")) {
            const QByteArray target = linkTarget(base + "/fd/" + fd);
            // Sockets and pipes have targets such as "socket:[123]", which don't start with the
            // root, so note() drops them.
            if (!target.isEmpty()) note(target, program, false);
        }
    }

    QList<Item> items;
    // The map yields items sorted by path, with the open file before the working folder when both
    // share one, so the order doesn't depend on process numbers.
    for (Item& item : found) {
        item.programs.sort();
        items.append(item);
    }
    return items;
}

QString OpenFilesOnDrive::busyMessage(const QList<Item>& items) {
    // The drive can be busy without any item found, for example when the links of another user's
    // process can't be read, so this text names no file.
    if (items.isEmpty()) {
        return QStringLiteral(
            "Vellora Drive cannot be disconnected while a file or folder on it is in use. Close the files you "
            "opened from the drive, and any window or terminal showing one of its folders, then try again.");
    }
    QStringList lines;
    for (int i = 0; i < items.size() && i < kListedItems; ++i) {
        const Item& item = items.at(i);
        const QString programs = item.programs.join(QStringLiteral(", "));
        const QString where = item.path.isEmpty() ? QStringLiteral("Vellora Drive") : item.path;
        // Both values go into one arg() call, so a "%2" inside a file name isn't taken for a
        // placeholder.
        if (item.workingFolder)
            lines.append(QStringLiteral("\u2022 %1 (folder in use by %2)").arg(where, programs));
        else if (item.removed)
            lines.append(QStringLiteral("\u2022 %1 (removed, still open in %2)").arg(where, programs));
        else
            lines.append(QStringLiteral("\u2022 %1 (open in %2)").arg(where, programs));
    }
    // With two items over the limit, the list ends in "and 2 more".
    if (items.size() > kListedItems) lines.append(QStringLiteral("and %1 more").arg(items.size() - kListedItems));
    return QStringLiteral(
               "Vellora Drive cannot be disconnected while these are open on it:\n%1\n\n"
               "Close them and try again.")
        .arg(lines.join(QLatin1Char('\n')));
}

Error OpenFilesOnDrive::busyError(const Error& busy, const QString& mountPoint, const QString& procRoot) {
    QVariantMap info = busy.userInfo();
    // Replaces the description only; the other user info, the domain and the code are those of the
    // given error.
    info.insert(QString::fromLatin1(NSLocalizedDescriptionKey), busyMessage(openUnder(mountPoint, procRoot)));
    return Error(busy.domain(), busy.code(), info);
}

}  // namespace vellora
