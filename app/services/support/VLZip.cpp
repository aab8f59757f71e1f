#include "services/support/VLZip.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

#include "foundation/Constants.h"
#include "services/network/ApiErrors.h"

namespace vellora {
namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Makes `path` as a private folder, or accepts it when it already is one of
// ours: a real folder (not a link) owned by this user, narrowed to 0700.
bool ensurePrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) return false;
    return true;
}

// Makes every folder from `root` (which exists) down to `path`, refusing to
// pass through anything that is not a plain folder.
bool makeFoldersBelow(const QString& root, const QStringList& components) {
    QString path = root;
    for (const auto& component : components) {
        path += QLatin1Char('/') + component;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

}  // namespace

bool VLZip::fail(const QString& text) {
    lastError_ = error::vl_errorWithDomain(VLAppErrorDomain(), text);
    return false;
}

bool VLZip::unzipFileByURL(const QString& archivePath, const QString& destinationPath) {
    lastError_.reset();
    const QString archiveName = QFileInfo(archivePath).fileName();
    int openError = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &openError));
    if (!archive) return fail(QStringLiteral("\"%1\" is damaged or is not a zip archive.").arg(archiveName));

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return fail(QStringLiteral("\"%1\" is damaged or is not a zip archive.").arg(archiveName));
    if (count > limits_.maxEntries) {
        return fail(QStringLiteral("\"%1\" holds more than %2 files and is not unpacked.")
                        .arg(archiveName)
                        .arg(limits_.maxEntries));
    }

    // First look at every entry; write nothing unless all of them are safe.
    struct Entry {
        zip_uint64_t index;
        QStringList components;
        bool folder;
        zip_uint64_t size;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!rawName || zip_stat_index(archive.get(), index, 0, &stat) != 0) {
            return fail(QStringLiteral("\"%1\" is damaged or is not a zip archive.").arg(archiveName));
        }
        const QString name = QString::fromUtf8(rawName);
        const bool folder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        const bool absolute = name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
                              (name.size() >= 2 && name[1] == QLatin1Char(':'));
        QStringList components;
        bool escapes = absolute || name.contains(QChar(0));
        for (const auto& part : name.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts)) {
            if (part == QLatin1String("..")) escapes = true;
            if (part != QLatin1String(".")) components.append(part);
        }
        if (escapes) {
            return fail(QStringLiteral("\"%1\" holds an entry that points outside its folder (%2) and is not unpacked.")
                            .arg(archiveName, name));
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // The high half holds the Unix mode. Some tools store only its
            // permission bits, with no file type: those entries are ordinary
            // files and folders, as their names say.
            const mode_t type = (attributes >> 16) & S_IFMT;
            if (type == S_IFLNK) {
                return fail(QStringLiteral("\"%1\" holds a link (%2) and is not unpacked.").arg(archiveName, name));
            }
            if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                return fail(
                    QStringLiteral("\"%1\" holds a special file (%2) and is not unpacked.").arg(archiveName, name));
            }
        }
        if (components.isEmpty()) continue;
        const zip_uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        total += static_cast<qint64>(size);
        if (total > limits_.maxTotalBytes) {
            return fail(QStringLiteral("\"%1\" unpacks to more than %2 MB and is not unpacked.")
                            .arg(archiveName)
                            .arg(limits_.maxTotalBytes / (1024 * 1024)));
        }
        entries.push_back({index, components, folder, size});
    }

    const QString root = QDir::cleanPath(destinationPath);
    if (!QDir().mkpath(root) || !QFileInfo(root).isDir()) {
        return fail(QStringLiteral("The folder for \"%1\" cannot be made.").arg(archiveName));
    }
    ::chmod(QFile::encodeName(root).constData(), 0700);

    qint64 written = 0;
    for (const auto& entry : entries) {
        const QString shown = entry.components.join(QLatin1Char('/'));
        const QStringList folders =
            entry.folder ? entry.components : entry.components.mid(0, entry.components.size() - 1);
        if (!makeFoldersBelow(root, folders)) {
            return fail(QStringLiteral("The folder \"%1\" of \"%2\" cannot be made.").arg(shown, archiveName));
        }
        if (entry.folder) continue;
        const QByteArray target = QFile::encodeName(root + QLatin1Char('/') + shown);
        // Replace a file of the same name, but never write through a link.
        struct stat existing {};
        if (::lstat(target.constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
            return fail(
                QStringLiteral("\"%1\" of \"%2\" would replace something that is not a file.").arg(shown, archiveName));
        }
        std::unique_ptr<zip_file_t, EntryCloser> in(zip_fopen_index(archive.get(), entry.index, 0));
        if (!in) return fail(QStringLiteral("\"%1\" of \"%2\" cannot be read.").arg(shown, archiveName));
        const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) return fail(QStringLiteral("\"%1\" of \"%2\" cannot be written.").arg(shown, archiveName));
        char buffer[64 * 1024];
        bool ok = true;
        for (;;) {
            const zip_int64_t got = zip_fread(in.get(), buffer, sizeof buffer);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;
            written += got;
            // The sizes in the directory can lie; count what really comes out.
            if (written > limits_.maxTotalBytes) {
                ::close(out);
                return fail(QStringLiteral("\"%1\" unpacks to more than %2 MB and is not unpacked.")
                                .arg(archiveName)
                                .arg(limits_.maxTotalBytes / (1024 * 1024)));
            }
            for (zip_int64_t done = 0; done < got;) {
                const ssize_t n = ::write(out, buffer + done, static_cast<size_t>(got - done));
                if (n <= 0) {
                    ok = false;
                    break;
                }
                done += n;
            }
            if (!ok) break;
        }
        if (::close(out) != 0) ok = false;
        if (!ok)
            return fail(QStringLiteral("\"%1\" of \"%2\" is damaged or cannot be written.").arg(shown, archiveName));
    }
    return true;
}

namespace {

QString sharedArchivesRoot() {
    return QDir::tempPath() + QLatin1Char('/') + QString::fromUtf8(VLArchivesTempDir);
}

QString ownArchivesRoot() {
    return sharedArchivesRoot() + QLatin1Char('-') + QString::number(::getuid());
}

}  // namespace

bool VLZip::isInsideUnpackFolder(const QString& path) {
    if (path.isEmpty()) return false;
    const QStringList components =
        QDir::cleanPath(QDir(path).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& root : {sharedArchivesRoot(), ownArchivesRoot()}) {
        const QStringList rootComponents = QDir::cleanPath(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (components.size() > rootComponents.size() && components.mid(0, rootComponents.size()) == rootComponents) {
            return true;
        }
    }
    return false;
}

QString VLZip::archivesRootFolder() {
    const QString shared = sharedArchivesRoot();
    if (ensurePrivateFolder(shared)) return shared;
    // Someone else holds the shared name: keep our own beside it.
    const QString own = ownArchivesRoot();
    if (ensurePrivateFolder(own)) return own;
    return {};
}

QString VLZip::newUnpackFolderForArchive(const QString& archiveName) {
    const QString root = archivesRootFolder();
    if (root.isEmpty()) return {};
    const QString job = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!ensurePrivateFolder(job)) return {};
    QString name = QFileInfo(archiveName).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("Archive");
    const QString folder = job + QLatin1Char('/') + name;
    return ensurePrivateFolder(folder) ? folder : QString();
}

}  // namespace vellora
