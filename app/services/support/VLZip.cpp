#include "services/support/VLZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <QUuid>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// The paths of an archive's entries, each folder once: a node for each
// folder and file, named by its own component under its parent. A deep
// archive so holds each name once, not once for every file below it, and a
// folder is made once, however many files it holds.
class EntryTree {
public:
    static constexpr qsizetype kRoot = 0;
    enum class Kind { Folder, File };

    EntryTree() { nodes_.push_back({-1, QString(), Kind::Folder, true}); }

    struct Added {
        qsizetype node;
        Kind kind;  // the one it had when it was there already
        bool isNew;
    };
    // The node of `name` under `parent`, added as `kind` when new.
    Added add(qsizetype parent, const QString& name, Kind kind) {
        const auto found = children_.constFind(ChildKey{parent, name});
        if (found != children_.cend()) return {found.value(), nodes_[std::size_t(found.value())].kind, false};
        const auto node = qsizetype(nodes_.size());
        nodes_.push_back({parent, name, kind, false});
        children_.insert(ChildKey{parent, name}, node);
        return {node, kind, true};
    }
    qsizetype parentOf(qsizetype node) const { return nodes_[std::size_t(node)].parent; }
    // The path of `node` below the root, its components joined by slashes.
    QString pathOf(qsizetype node) const {
        QStringList components;
        for (; node != kRoot; node = parentOf(node)) components.prepend(nodes_[std::size_t(node)].name);
        return components.join(QLatin1Char('/'));
    }
    // Makes the folder `node` and those above it below `root` (which
    // exists), each once, refusing to pass through anything that is not a
    // plain folder; answers the folder that cannot be made, or -1.
    qsizetype makeFolder(const QString& root, qsizetype node) {
        std::vector<qsizetype> missing;
        for (; !nodes_[std::size_t(node)].made; node = parentOf(node)) missing.push_back(node);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            const QByteArray native = QFile::encodeName(root + QLatin1Char('/') + pathOf(*it));
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return *it;
            struct stat info {};
            if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return *it;
            nodes_[std::size_t(*it)].made = true;
        }
        return -1;
    }

private:
    struct Node {
        qsizetype parent;
        QString name;
        Kind kind;
        bool made;
    };
    struct ChildKey {
        qsizetype parent;
        QString name;
        bool operator==(const ChildKey&) const = default;
        friend size_t qHash(const ChildKey& key, size_t seed = 0) { return qHashMulti(seed, key.parent, key.name); }
    };
    std::vector<Node> nodes_;
    QHash<ChildKey, qsizetype> children_;
};

// The name of a compression method, as tools that offer it call it.
QString compressionMethodName(zip_uint16_t method) {
    switch (method) {
        case 1:
            return QStringLiteral("Shrink");
        case 2:
        case 3:
        case 4:
        case 5:
            return QStringLiteral("Reduce");
        case 6:
            return QStringLiteral("Implode");
        case 9:
            return QStringLiteral("Deflate64");
        case 10:
            return QStringLiteral("PKWARE Implode");
        case 12:
            return QStringLiteral("bzip2");
        case 14:
            return QStringLiteral("LZMA");
        case 18:
            return QStringLiteral("IBM TERSE");
        case 19:
            return QStringLiteral("IBM LZ77");
        case 93:
            return QStringLiteral("Zstandard");
        case 95:
            return QStringLiteral("xz");
        case 96:
            return QStringLiteral("JPEG");
        case 97:
            return QStringLiteral("WavPack");
        case 98:
            return QStringLiteral("PPMd");
        default:
            return QStringLiteral("method %1").arg(method);
    }
}

// The DOS and Windows attribute of a folder, in the low byte of an entry's
// external attributes.
constexpr zip_uint32_t kDosDirectoryAttribute = 0x10;

// Whether the host that wrote an entry ("version made by") is one whose
// names may separate folders with a backslash: DOS (FAT), Windows NTFS, VFAT.
bool isDosOrWindowsHost(zip_uint8_t host) {
    return host == ZIP_OPSYS_DOS || host == ZIP_OPSYS_WINDOWS_NTFS || host == ZIP_OPSYS_VFAT;
}

// `raw` read in the code page `codePage` (as iconv names it), or none when
// it is not valid text of that code page: a byte sequence no character has.
std::optional<QString> decodedIn(const char* codePage, const QByteArray& raw) {
    const iconv_t converter = ::iconv_open("UTF-8", codePage);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    QByteArray out(raw.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(raw.constData());
    std::size_t inLeft = std::size_t(raw.size());
    char* next = out.data();
    std::size_t outLeft = std::size_t(out.size());
    const std::size_t converted = ::iconv(converter, &in, &inLeft, &next, &outLeft);
    ::iconv_close(converter);
    if (converted == std::size_t(-1) || inLeft != 0) return std::nullopt;
    out.truncate(out.size() - qsizetype(outLeft));
    return QString::fromUtf8(out);
}

// Japanese Windows' own code page: Shift-JIS with Microsoft's characters,
// and byte 0x5C alone a backslash.
constexpr const char* kJapaneseWindowsCodePage = "CP932";

// Whether any entry of the archive separates its folders with a slash, as
// zip archives should: Explorer, Info-ZIP and 7-Zip all do, on Windows too.
bool namesUseSlashes(zip_t* archive, zip_int64_t count) {
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw && std::strchr(raw, '/')) return true;
    }
    return false;
}

// The double-byte code pages of East Asian Windows, in which byte 0x5C is
// also the second byte of many characters: Shift-JIS (Japanese), and those
// whose first bytes run from 0x81 to 0xFE (Chinese GBK and Big5). In the
// single-byte code pages (437, 1252...) it is always a backslash.
enum class DoubleByteCodePage { ShiftJis, Wide };

// Marks in `secondBytes` (as long as `raw`) the bytes of `raw` that are the
// second byte of a character in `page`, leaving the others as they are;
// false when `raw` cannot be a name in that code page.
bool markSecondBytes(const QByteArray& raw, DoubleByteCodePage page, QList<bool>* secondBytes) {
    const bool shiftJis = page == DoubleByteCodePage::ShiftJis;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte < 0x80) continue;
        if (shiftJis && byte >= 0xA1 && byte <= 0xDF) continue;  // half-width katakana
        const bool first =
            shiftJis ? (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) : byte >= 0x81 && byte <= 0xFE;
        if (!first || i + 1 >= raw.size()) return false;
        const auto next = static_cast<unsigned char>(raw[i + 1]);
        if (next < 0x40 || next == 0x7F || next > (shiftJis ? 0xFC : 0xFE)) return false;
        (*secondBytes)[++i] = true;
    }
    return true;
}

// How the names of an archive that are neither flagged nor UTF-8 are read,
// as far as where they split: the whole archive in one code page. In a
// single-byte one (437, 850, 1252...) byte 0x5C is always a backslash; in
// a double-byte one it is also the second byte of many characters.
enum class NameReading { SingleByte, ShiftJis, Wide };

// The Latin code pages archives from DOS and Windows come in: 437 and 850
// (DOS, and Windows' own zipper), and 1252.
enum class LatinCodePage { Cp437, Cp850, Cp1252 };

// Whether a byte past ASCII is a letter in `page`.
bool isLatinLetter(unsigned char byte, LatinCodePage page) {
    switch (page) {
        case LatinCodePage::Cp437:
            return (byte >= 0x80 && byte <= 0x9A) || (byte >= 0xA0 && byte <= 0xA5) || byte == 0xE1;
        case LatinCodePage::Cp850:
            return (byte >= 0x80 && byte <= 0x9B) || byte == 0x9D || (byte >= 0xA0 && byte <= 0xA5) ||
                   (byte >= 0xB5 && byte <= 0xB7) || byte == 0xC6 || byte == 0xC7 || (byte >= 0xD0 && byte <= 0xD8) ||
                   byte == 0xDE || (byte >= 0xE0 && byte <= 0xE5) || (byte >= 0xE7 && byte <= 0xED);
        case LatinCodePage::Cp1252:
            return byte == 0x8A || byte == 0x8C || byte == 0x8E || byte == 0x9A || byte == 0x9C || byte == 0x9E ||
                   byte == 0x9F || (byte >= 0xC0 && byte != 0xD7 && byte != 0xF7);
    }
    return false;
}

// Whether `raw` reads as plain text of a Latin alphabet in `page`: every
// byte past ASCII a letter standing among ASCII ones ("Soci\x82t\x82"). A
// double-byte name rarely does: most of its characters are two such bytes
// in a row.
bool readsAsPlainLatin(const QByteArray& raw, LatinCodePage page) {
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte < 0x80) continue;
        if (!isLatinLetter(byte, page)) return false;
        if (i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) >= 0x80) return false;
    }
    return true;
}

bool isAsciiLetter(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}
bool isAsciiDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

// The one reading of `names` (an archive's names that are neither flagged
// nor valid UTF-8). They are judged together, since one name alone often
// reads both ways: "Caf\xE9\\menu.pdf" is "menu.pdf" in a folder "Café"
// in code page 1252, and "Caf", a character and "menu.pdf" in GBK.
// - A double-byte code page is out when a name cannot be read in it
//   ("R\xE9sum\xE9.pdf": no character of one ends in a dot; "\x82\x5C" is
//   no character of Japanese Windows). Of those left,
//   the one that keeps the most 0x5C inside characters is taken, cutting
//   the fewest.
// - Yet the archive reads in a Latin code page when every name is plain
//   text of one, and each 0x5C that would end a double-byte character
//   instead makes sense as a backslash after a letter: a letter after it
//   starts the name of what the folder holds ("Comptabilité\Bilan 2023.pdf",
//   "Ü\Akte.pdf"), and none is followed by anything but a letter or a digit.
//   A double-byte character ending in 0x5C is mostly followed by another
//   one, or by ".pdf". One that ends a name tells nothing either way, so a
//   name that is one such character alone (ソ, "\x83\x5C") stays whole.
NameReading readingOf(const QList<QByteArray>& names) {
    std::optional<NameReading> doubleByte;
    qsizetype mostKept = 0;
    bool separatesAfterLetter = false;
    bool oddAfterLetter = false;
    // Shift-JIS as Windows writes it: every character one it has.
    bool japaneseFits = true;
    for (const QByteArray& name : names) {
        QList<bool> secondBytes(name.size(), false);
        japaneseFits = japaneseFits && markSecondBytes(name, DoubleByteCodePage::ShiftJis, &secondBytes) &&
                       decodedIn(kJapaneseWindowsCodePage, name).has_value();
    }
    for (const auto& [reading, page] : {std::pair{NameReading::ShiftJis, DoubleByteCodePage::ShiftJis},
                                        std::pair{NameReading::Wide, DoubleByteCodePage::Wide}}) {
        qsizetype kept = 0;
        bool separates = false;
        bool odd = false;
        bool fits = true;
        for (const QByteArray& name : names) {
            QList<bool> secondBytes(name.size(), false);
            if (!markSecondBytes(name, page, &secondBytes) || (reading == NameReading::ShiftJis && !japaneseFits)) {
                fits = false;
                break;
            }
            for (qsizetype at = 0; at < name.size(); ++at) {
                if (!secondBytes[at] || name[at] != '\\') continue;
                ++kept;
                if (at + 1 == name.size()) continue;
                // A letter after it reads as the start of a name in the
                // folder. A digit does too, unless the names are all
                // Japanese Windows' characters: "表1.pdf" is a name of its
                // own, while "\\x82\\2023.pdf" can only be é, a backslash
                // and "2023.pdf".
                const char after = name[at + 1];
                if (isAsciiLetter(after) || (isAsciiDigit(after) && !japaneseFits))
                    separates = true;
                else if (!isAsciiDigit(after))
                    odd = true;
            }
        }
        if (!fits) continue;
        separatesAfterLetter = separatesAfterLetter || separates;
        oddAfterLetter = oddAfterLetter || odd;
        if (kept > mostKept) {
            doubleByte = reading;
            mostKept = kept;
        }
    }
    // No double-byte reading keeps a 0x5C: every reading splits alike.
    if (!doubleByte) return NameReading::SingleByte;
    if (separatesAfterLetter && !oddAfterLetter) {
        for (const LatinCodePage page : {LatinCodePage::Cp437, LatinCodePage::Cp850, LatinCodePage::Cp1252}) {
            bool plain = true;
            for (const QByteArray& name : names) plain = plain && readsAsPlainLatin(name, page);
            if (plain) return NameReading::SingleByte;
        }
    }
    return *doubleByte;
}

// The bytes of `raw` that are the second byte of a character in `reading`.
QList<bool> secondBytesIn(const QByteArray& raw, NameReading reading) {
    QList<bool> secondBytes(raw.size(), false);
    if (reading == NameReading::ShiftJis) markSecondBytes(raw, DoubleByteCodePage::ShiftJis, &secondBytes);
    if (reading == NameReading::Wide) markSecondBytes(raw, DoubleByteCodePage::Wide, &secondBytes);
    return secondBytes;
}

// What an archive's names split by, judged once from all of them.
struct NameSplitting {
    bool archiveUsesSlashes = false;
    NameReading reading = NameReading::SingleByte;
};

NameSplitting nameSplittingOf(zip_t* archive, zip_int64_t count) {
    QList<QByteArray> legacyNames;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        const char* guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (raw && guessed && std::strcmp(raw, guessed) != 0) legacyNames.append(QByteArray(raw));
    }
    return {namesUseSlashes(archive, count), readingOf(legacyNames)};
}

// An entry's name, read and split into its folders as it is unpacked.
struct EntryName {
    QString name;            // whole, as read, for messages and checks
    QStringList components;  // its folders, then its own name ("." left out)
    bool folder = false;
    bool hasAttributes = false;
    zip_uint8_t system = 0;  // the host that wrote it
    zip_uint32_t attributes = 0;
};

// Reads entry `index` of `archive` into `stat` and `entry`; false when it
// cannot be read.
bool readEntryName(zip_t* archive, zip_uint64_t index, const NameSplitting& splitting, zip_stat_t* stat,
                   EntryName* entry) {
    zip_stat_init(stat);
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    // libzip reads a name as UTF-8 when it is flagged so or is valid UTF-8,
    // and otherwise as code page 437, one character a byte, so no name is
    // lost; such a name comes back changed from its bytes.
    const char* guessedName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!rawName || !guessedName || zip_stat_index(archive, index, 0, stat) != 0) return false;
    QString name = QString::fromUtf8(guessedName);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    const bool hasAttributes = zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0;

    // The backslashes of the name that are characters of their own.
    QList<bool> ownBackslash(name.size(), false);
    const QByteArray raw(rawName);
    if (raw == QByteArray(guessedName)) {
        for (qsizetype at = 0; at < name.size(); ++at) ownBackslash[at] = name[at] == QLatin1Char('\\');
    } else if (name.size() == raw.size()) {
        // A byte that is half of a character in the archive's reading is
        // never cut at.
        const QList<bool> secondBytes = secondBytesIn(raw, splitting.reading);
        for (qsizetype at = 0; at < name.size(); ++at) ownBackslash[at] = raw[at] == '\\' && !secondBytes[at];
    }
    const bool endsInBackslash = !name.isEmpty() && ownBackslash.last();
    const bool backslashSeparates = hasAttributes && isDosOrWindowsHost(system) && !splitting.archiveUsesSlashes;
    // A folder entry never becomes a file: named as one (with a slash or a
    // separating backslash at its end), or marked as one by its attributes
    // (the DOS directory bit; a Unix folder's mode), or named whole with a
    // backslash at its end. An entry that holds bytes is a file whatever its
    // name or attributes say, so that none is lost: a name that ends as a
    // folder's is its name without the separator.
    const bool empty = (stat->valid & ZIP_STAT_SIZE) && stat->size == 0;
    const bool holdsBytes = (stat->valid & ZIP_STAT_SIZE) && stat->size > 0;
    const bool markedFolder = hasAttributes && ((isDosOrWindowsHost(system) && (attributes & kDosDirectoryAttribute)) ||
                                                (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFDIR));
    const bool namedAsFolder = name.endsWith(QLatin1Char('/')) || (backslashSeparates && endsInBackslash);
    const bool folder = (namedAsFolder && !holdsBytes) || (empty && (markedFolder || endsInBackslash));
    QString separated = name;
    for (qsizetype at = 0; at < name.size(); ++at)
        if (ownBackslash[at] && backslashSeparates) separated[at] = QLatin1Char('/');
    if (folder) {
        for (qsizetype end = name.size(); end > 0 && ownBackslash[end - 1]; --end) separated.chop(1);
    }
    QStringList components;
    for (const auto& part : separated.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) components.append(part);
    // The guess reads one character a byte (code page 437); names read as
    // Japanese Windows' are shown as it writes them. The same bytes split
    // alike, at the same places: a slash or a backslash of its own is
    // never half of a character.
    if (splitting.reading == NameReading::ShiftJis && raw != QByteArray(guessedName) && name.size() == raw.size()) {
        QByteArray separatedRaw = raw.left(separated.size());
        for (qsizetype at = 0; at < separated.size(); ++at)
            if (separated[at] == QLatin1Char('/')) separatedRaw[at] = '/';
        QStringList japanese;
        bool read = true;
        for (const QByteArray& part : separatedRaw.split('/')) {
            if (part.isEmpty() || part == ".") continue;
            const std::optional<QString> decoded = decodedIn(kJapaneseWindowsCodePage, part);
            read = read && decoded.has_value();
            if (decoded) japanese.append(*decoded);
        }
        const std::optional<QString> whole = decodedIn(kJapaneseWindowsCodePage, raw);
        if (read && whole) {
            name = *whole;
            components = japanese;
        }
    }
    *entry = {name, components, folder, hasAttributes, system, attributes};
    return true;
}

}  // namespace

bool VLZip::fail(const QString& text) {
    lastError_ = error::vl_errorWithDomain(VLAppErrorDomain(), text);
    return false;
}

bool VLZip::stopNow(const QString& archiveName) {
    if (!stopRequested_ || !stopRequested_()) return false;
    stopped_ = true;
    fail(QStringLiteral("Unpacking \"%1\" was stopped.").arg(archiveName));
    return true;
}

bool VLZip::unzipFileByURL(const QString& archivePath, const QString& destinationPath) {
    lastError_.reset();
    stopped_ = false;
    const QString archiveName = QFileInfo(archivePath).fileName();
    const QString damaged = QStringLiteral("\"%1\" is damaged or is not a zip archive.").arg(archiveName);
    int openError = 0;
    // No ZIP_CHECKCONS: libzip's consistency check refuses sound archives
    // whose entries carry their sizes after the data (libarchive, Info-ZIP
    // writing to a pipe). Damage still shows: each entry's CRC and length
    // are checked as it is read.
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &openError));
    if (!archive) return fail(damaged);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return fail(damaged);
    if (count > limits_.maxEntries) {
        return fail(QStringLiteral("\"%1\" holds more than %2 files and is not unpacked.")
                        .arg(archiveName)
                        .arg(limits_.maxEntries));
    }

    // A backslash separates folders only where the archive uses it as one:
    // PowerShell's Compress-Archive writes "Client Docs\Notes.txt" from a
    // DOS host, with no slash in any name. Everywhere else it is part of the
    // name ("price \ cost.txt" of Linux or macOS). So it separates only in
    // names from DOS or Windows, in an archive none of whose names holds a
    // slash, and only where byte 0x5C is a character of its own: always in
    // ASCII and UTF-8 (flagged or not, no UTF-8 character holds it), and in
    // a legacy code page unless it is the second byte of a character in the
    // one reading of the archive's names (in Shift-JIS, 申, ソ, 表... end
    // in it).
    const NameSplitting splitting = nameSplittingOf(archive.get(), count);

    // First look at every entry; write nothing unless all of them are safe
    // and readable.
    struct Entry {
        zip_uint64_t index;
        qsizetype node;  // in `tree`
        bool folder;
        zip_uint64_t size;
        bool sizeKnown;
    };
    std::vector<Entry> entries;
    EntryTree tree;
    qint64 folders = 0;
    const qsizetype rootBytes = QFile::encodeName(QDir::cleanPath(destinationPath)).size();
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (stopNow(archiveName)) return false;
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        EntryName entryName;
        if (!readEntryName(archive.get(), index, splitting, &stat, &entryName)) return fail(damaged);
        const QString& name = entryName.name;
        const bool folder = entryName.folder;
        const bool hasAttributes = entryName.hasAttributes;
        const zip_uint8_t system = entryName.system;
        const zip_uint32_t attributes = entryName.attributes;

        // Whatever wrote the name, anything that could lead out of the
        // folder on any system is refused: a leading slash or backslash, a
        // drive ("C:\", "C:/"), a ".." between slashes or backslashes. A
        // colon without a separator after it ("Q:A notes.txt") is a name.
        const bool absolute = name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
                              (name.size() >= 3 && name[1] == QLatin1Char(':') &&
                               (name[2] == QLatin1Char('/') || name[2] == QLatin1Char('\\')));
        bool escapes = absolute || name.contains(QChar(0));
        QString bothSeparators = name;
        bothSeparators.replace(QLatin1Char('\\'), QLatin1Char('/'));
        for (const auto& part : bothSeparators.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (part == QLatin1String("..")) escapes = true;
        if (escapes) {
            return fail(QStringLiteral("\"%1\" holds an entry that points outside its folder (%2) and is not unpacked.")
                            .arg(archiveName, name));
        }
        const QStringList& components = entryName.components;

        if (hasAttributes && system == ZIP_OPSYS_UNIX) {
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
        if (components.isEmpty()) {
            // "./" and the like name the folder itself; a file without a
            // name would be lost, so it is refused rather than skipped.
            if (folder || ((stat.valid & ZIP_STAT_SIZE) && stat.size == 0)) continue;
            return fail(
                QStringLiteral("\"%1\" holds a file without a name (%2) and is not unpacked.").arg(archiveName, name));
        }
        // Refused before anything is made: an entry nested past any real
        // folder tree, whose folders would take long to make.
        const qsizetype depth = folder ? components.size() : components.size() - 1;
        if (depth > limits_.maxDepth) {
            return fail(
                QStringLiteral("\"%1\" holds an entry nested more than %2 folders deep (%3) and is not unpacked.")
                    .arg(archiveName)
                    .arg(limits_.maxDepth)
                    .arg(components.mid(0, 3).join(QLatin1Char('/')) + QStringLiteral("/\u2026")));
        }
        // A name longer than the file system takes would fail halfway.
        qsizetype pathBytes = rootBytes;
        for (const QString& component : components) {
            const qsizetype bytes = QFile::encodeName(component).size();
            pathBytes += 1 + bytes;
            if (bytes > NAME_MAX || pathBytes >= PATH_MAX) {
                return fail(QStringLiteral("\"%1\" holds a name too long to be made here (%2) and is not unpacked.")
                                .arg(archiveName, name.size() > 60 ? name.left(60) + QStringLiteral("\u2026") : name));
            }
        }
        qsizetype node = EntryTree::kRoot;
        for (qsizetype at = 0; at < components.size(); ++at) {
            const bool last = at + 1 == components.size();
            const auto kind = last && !folder ? EntryTree::Kind::File : EntryTree::Kind::Folder;
            const EntryTree::Added added = tree.add(node, components[at], kind);
            // A file would stand where a folder must be made, or the other
            // way round; a second file of a name would silently replace the
            // first.
            if (added.kind != kind) {
                return fail(QStringLiteral("\"%1\" uses \"%2\" both as a file and as a folder and is not unpacked.")
                                .arg(archiveName, tree.pathOf(added.node)));
            }
            if (kind == EntryTree::Kind::File && !added.isNew) {
                return fail(QStringLiteral("\"%1\" holds two files named \"%2\" and is not unpacked.")
                                .arg(archiveName, tree.pathOf(added.node)));
            }
            // Folders named only in the paths of files count as entries
            // too: a small archive of files each in a chain of folders of
            // its own would otherwise make millions of them.
            if (added.isNew && kind == EntryTree::Kind::Folder && ++folders > limits_.maxEntries) {
                return fail(QStringLiteral("\"%1\" holds more than %2 folders and is not unpacked.")
                                .arg(archiveName)
                                .arg(limits_.maxEntries));
            }
            node = added.node;
        }
        if (!folder) {
            const QString shown = components.join(QLatin1Char('/'));
            if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                return fail(QStringLiteral("\"%1\" is protected by a password and is not unpacked.").arg(archiveName));
            if ((stat.valid & ZIP_STAT_COMP_METHOD) &&
                !zip_compression_method_supported(static_cast<zip_int32_t>(stat.comp_method), 0)) {
                return fail(QStringLiteral("\"%1\" of \"%2\" uses a compression method (%3) that cannot be read.")
                                .arg(shown, archiveName, compressionMethodName(stat.comp_method)));
            }
        }
        const bool sizeKnown = stat.valid & ZIP_STAT_SIZE;
        const zip_uint64_t size = sizeKnown ? stat.size : 0;
        if (size > zip_uint64_t(limits_.maxTotalBytes))
            total = limits_.maxTotalBytes + 1;
        else
            total += static_cast<qint64>(size);
        if (total > limits_.maxTotalBytes) {
            return fail(QStringLiteral("\"%1\" unpacks to more than %2 MB and is not unpacked.")
                            .arg(archiveName)
                            .arg(limits_.maxTotalBytes / (1024 * 1024)));
        }
        entries.push_back({index, node, folder, size, sizeKnown});
    }

    const QString root = QDir::cleanPath(destinationPath);
    if (!QDir().mkpath(root) || !QFileInfo(root).isDir()) {
        return fail(QStringLiteral("The folder for \"%1\" cannot be made.").arg(archiveName));
    }
    ::chmod(QFile::encodeName(root).constData(), 0700);

    qint64 written = 0;
    for (const auto& entry : entries) {
        if (stopNow(archiveName)) return false;
        const qsizetype unmade = tree.makeFolder(root, entry.folder ? entry.node : tree.parentOf(entry.node));
        if (unmade >= 0) {
            return fail(
                QStringLiteral("The folder \"%1\" of \"%2\" cannot be made.").arg(tree.pathOf(unmade), archiveName));
        }
        if (entry.folder) continue;
        const QString shown = tree.pathOf(entry.node);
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
        zip_uint64_t entryBytes = 0;
        for (;;) {
            // libzip checks the entry's CRC when its last byte is read.
            const zip_int64_t got = zip_fread(in.get(), buffer, sizeof buffer);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;
            if (stopNow(archiveName)) {
                ::close(out);
                ::unlink(target.constData());
                return false;
            }
            written += got;
            entryBytes += static_cast<zip_uint64_t>(got);
            // The sizes in the directory can lie; count what really comes out.
            if (written > limits_.maxTotalBytes) {
                ::close(out);
                ::unlink(target.constData());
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
        if (entry.sizeKnown && entryBytes != entry.size) ok = false;
        if (::close(out) != 0) ok = false;
        if (!ok) {
            // A damaged entry leaves nothing half written behind.
            ::unlink(target.constData());
            return fail(QStringLiteral("\"%1\" of \"%2\" is damaged or cannot be written.").arg(shown, archiveName));
        }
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

// Whether a file of an unpacked archive is one macOS adds to the archives
// it makes: Finder's folder settings and the resource forks it keeps apart.
bool isMacOSBookkeeping(const QString& relativePath) {
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (VLZip::isMacOSBookkeepingFolder(parts[i])) return true;
    return parts.last() == QLatin1String(".DS_Store") || parts.last().startsWith(QLatin1String("._"));
}

// A process's start time in clock ticks since boot (field 22 of
// /proc/<pid>/stat), which tells it from a later process given the same id;
// empty when no such process runs.
QByteArray processStartTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.readAll();
    // The command name (field 2) may hold spaces and parentheses: the
    // fields are counted after its last ')'.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) return {};
    const QList<QByteArray> fields = line.mid(end + 1).simplified().split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    return fields.size() > 19 ? fields[19] : QByteArray();
}

// "<pid>-<start time>": the part of an unpack folder's name that says which
// process made it.
QString ownerTagOf(qint64 pid, const QByteArray& startTime) {
    return QStringLiteral("%1-%2").arg(pid).arg(QString::fromLatin1(startTime));
}

QString ownOwnerTag() {
    static const QString tag = ownerTagOf(::getpid(), processStartTime(::getpid()));
    return tag;
}

}  // namespace

namespace {

// Whether a name part is hidden: it starts with a dot once the steps up
// that lead it are set aside. A part of a Unix entry may hold backslashes
// (..\..\x.txt): its leading dots are steps up that a Windows reader would
// climb, refused as such, not a hidden name.
bool isHiddenPart(const QString& part) {
    qsizetype at = 0;
    while (part.mid(at, 3) == QLatin1String("..\\")) at += 3;
    const QString rest = part.mid(at);
    return rest.startsWith(QLatin1Char('.')) && rest != QLatin1String("..");
}

// The path of a file entry, split into `components`, when it is hidden: a
// name part starts with a dot and it is none of macOS's own files.
QString hiddenPathOf(const QStringList& components) {
    if (components.isEmpty()) return {};
    const QString path = components.join(QLatin1Char('/'));
    bool isHidden = false;
    for (const QString& part : components) isHidden = isHidden || isHiddenPart(part);
    return isHidden && !isMacOSBookkeeping(path) ? path : QString();
}

std::uint32_t littleEndianAt(const uchar* bytes, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// An entry's name found in an archive's bytes, by its header.
struct FoundName {
    QByteArray raw;
    bool utf8 = false;    // flagged so, or valid UTF-8
    bool folder = false;  // named as a folder and holding no bytes
    std::uint32_t method = 0;
};
struct FoundNames {
    QList<FoundName> names;
    bool allRead = true;  // no header found was cut short
};

// The names of every entry header in `bytes` (the local headers before
// each entry's bytes, and those of the directory), wherever they stand: a
// tool that reads the archive by its local headers, or that looks for its
// directory in spite of wrong offsets, finds them there. Bytes of an entry
// may happen to look like a header: they can only add names, never hide
// one.
FoundNames namesInBytes(const uchar* bytes, qint64 size) {
    FoundNames found;
    for (qint64 at = 0; at + 4 <= size;) {
        const void* mark = std::memchr(bytes + at, 'P', std::size_t(size - at - 3));
        if (!mark) break;
        at = static_cast<const uchar*>(mark) - bytes;
        const uchar* header = bytes + at;
        ++at;
        if (header[1] != 'K') continue;
        // Where the fields are in a local header, and in one of the
        // directory.
        struct Layout {
            qint64 fixed;
            int flagsAt;
            int compressedAt;
            int nameLengthAt;
        };
        Layout layout{};
        if (header[2] == 3 && header[3] == 4)
            layout = {30, 6, 18, 26};
        else if (header[2] == 1 && header[3] == 2)
            layout = {46, 8, 20, 28};
        else
            continue;
        const auto [fixed, flagsAt, compressedAt, nameLengthAt] = layout;
        // The method follows the flags in both.
        const int methodAt = flagsAt + 2;
        const qint64 start = header - bytes;
        // A local header cut short hides its entry's name. One of the
        // directory does not: the entry it speaks of stands before it, its
        // own header read here.
        const bool local = fixed == 30;
        if (start + fixed > size) {
            found.allRead = found.allRead && !local;
            continue;
        }
        const qint64 nameLength = littleEndianAt(header + nameLengthAt, 2);
        if (start + fixed + nameLength > size) {
            found.allRead = found.allRead && !local;
            continue;
        }
        FoundName name;
        name.raw = QByteArray(reinterpret_cast<const char*>(header + fixed), qsizetype(nameLength));
        QStringDecoder utf8(QStringDecoder::Utf8);
        [[maybe_unused]] const QString asUtf8 = utf8.decode(name.raw);
        name.utf8 = (littleEndianAt(header + flagsAt, 2) & 0x800) || !utf8.hasError();
        name.folder =
            (name.raw.endsWith('/') || name.raw.endsWith('\\')) && littleEndianAt(header + compressedAt, 4) == 0;
        name.method = littleEndianAt(header + methodAt, 2);
        found.names.append(name);
    }
    return found;
}

// The hidden files among names found in an archive's bytes. Not knowing
// which host wrote them, a backslash of its own separates as well as a
// slash: what may be a hidden folder is counted as one.
QStringList hiddenAmong(const QList<FoundName>& names) {
    QList<QByteArray> legacy;
    for (const FoundName& name : names)
        if (!name.utf8) legacy.append(name.raw);
    const NameReading reading = readingOf(legacy);
    QSet<QString> hidden;
    for (const FoundName& name : names) {
        if (name.folder) continue;
        const QList<bool> secondBytes =
            name.utf8 ? QList<bool>(name.raw.size(), false) : secondBytesIn(name.raw, reading);
        QByteArray separated = name.raw;
        for (qsizetype at = 0; at < separated.size(); ++at)
            if (separated[at] == '\\' && !secondBytes[at]) separated[at] = '/';
        QStringList components;
        for (const QByteArray& part : separated.split('/')) {
            if (part.isEmpty() || part == ".") continue;
            const char* codePage = reading == NameReading::ShiftJis ? kJapaneseWindowsCodePage : "CP437";
            components.append(name.utf8 ? QString::fromUtf8(part)
                                        : decodedIn(codePage, part).value_or(QString::fromLatin1(part)));
        }
        if (const QString path = hiddenPathOf(components); !path.isEmpty()) hidden.insert(path);
    }
    QStringList sorted(hidden.begin(), hidden.end());
    sorted.sort();
    return sorted;
}

// Whether a name read in an archive is that of an archive inside it, as the
// files list and bulk take one: by its extension.
bool isArchiveName(const QString& name) {
    return name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

quint64 littleEndian64At(const uchar* bytes) {
    return quint64(littleEndianAt(bytes, 4)) | (quint64(littleEndianAt(bytes + 4, 4)) << 32);
}

bool signatureAt(const uchar* bytes, qint64 size, qint64 at, uchar third, uchar fourth) {
    return at >= 0 && at + 4 <= size && bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == third &&
           bytes[at + 3] == fourth;
}

// The zip64 values of `fields` (those set to 0xFFFFFFFF, in order) from the
// extra fields `extra`, and the name of an Info-ZIP Unicode Path field, which
// some readers take in place of the entry's name.
void readExtraFields(const uchar* extra, qint64 length, std::initializer_list<qint64*> fields,
                     std::optional<QByteArray>* unicodeName) {
    for (qint64 at = 0; at + 4 <= length;) {
        const qint64 id = littleEndianAt(extra + at, 2);
        const qint64 size = littleEndianAt(extra + at + 2, 2);
        if (at + 4 + size > length) return;
        const uchar* field = extra + at + 4;
        if (id == 0x0001) {
            qint64 read = 0;
            for (qint64* value : fields) {
                if (*value != 0xFFFFFFFF) continue;
                if (read + 8 > size) break;
                const quint64 wide = littleEndian64At(field + read);
                *value = wide > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(wide);
                read += 8;
            }
        } else if (id == 0x7075 && size > 5) {
            *unicodeName = QByteArray(reinterpret_cast<const char*>(field + 5), qsizetype(size - 5));
        }
        at += 4 + size;
    }
}

// An entry as its directory names it, and where its own header stands.
struct DirectoryEntry {
    QByteArray name;
    std::optional<QByteArray> unicodeName;
    qint64 localOffset = 0;
    qint64 compressed = 0;
};
struct Directory {
    qint64 start = 0;
    std::vector<DirectoryEntry> entries;
};

// The entries of `count` directory headers from `start`, `length` bytes.
std::optional<std::vector<DirectoryEntry>> directoryEntriesAt(const uchar* bytes, qint64 size, qint64 start,
                                                              qint64 length, qint64 count) {
    if (start < 0 || length < 0 || count < 0 || start > size || length > size - start || count > length / 46)
        return std::nullopt;
    std::vector<DirectoryEntry> entries;
    entries.reserve(std::size_t(count));
    const qint64 end = start + length;
    for (qint64 at = start, i = 0; i < count; ++i) {
        if (at + 46 > end || !signatureAt(bytes, size, at, 1, 2)) return std::nullopt;
        const qint64 nameLength = littleEndianAt(bytes + at + 28, 2);
        const qint64 extraLength = littleEndianAt(bytes + at + 30, 2);
        const qint64 commentLength = littleEndianAt(bytes + at + 32, 2);
        if (at + 46 + nameLength + extraLength + commentLength > end) return std::nullopt;
        DirectoryEntry entry;
        entry.name = QByteArray(reinterpret_cast<const char*>(bytes + at + 46), qsizetype(nameLength));
        qint64 unpacked = littleEndianAt(bytes + at + 24, 4);
        entry.compressed = littleEndianAt(bytes + at + 20, 4);
        entry.localOffset = littleEndianAt(bytes + at + 42, 4);
        readExtraFields(bytes + at + 46 + nameLength, extraLength, {&unpacked, &entry.compressed, &entry.localOffset},
                        &entry.unicodeName);
        entries.push_back(std::move(entry));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

// The directory of the archive in `bytes`, found from its end record as a
// reader finds it: the last one that leads to a directory whole.
std::optional<Directory> directoryIn(const uchar* bytes, qint64 size) {
    const qint64 lowest = std::max<qint64>(0, size - 22 - 0xFFFF);
    for (qint64 end = size - 22; end >= lowest; --end) {
        if (!signatureAt(bytes, size, end, 5, 6)) continue;
        qint64 count = littleEndianAt(bytes + end + 10, 2);
        qint64 length = littleEndianAt(bytes + end + 12, 4);
        qint64 start = littleEndianAt(bytes + end + 16, 4);
        if ((count == 0xFFFF || length == 0xFFFFFFFF || start == 0xFFFFFFFF) &&
            signatureAt(bytes, size, end - 20, 6, 7)) {
            const quint64 at64 = littleEndian64At(bytes + end - 20 + 8);
            if (at64 < quint64(size) && quint64(size) - at64 >= 56 && signatureAt(bytes, size, qint64(at64), 6, 6)) {
                const auto bounded = [](quint64 value) { return value > quint64(INT64_MAX) ? -1 : qint64(value); };
                count = bounded(littleEndian64At(bytes + at64 + 32));
                length = bounded(littleEndian64At(bytes + at64 + 40));
                start = bounded(littleEndian64At(bytes + at64 + 48));
            }
        }
        if (auto entries = directoryEntriesAt(bytes, size, start, length, count))
            return Directory{start, std::move(*entries)};
    }
    return std::nullopt;
}

// An entry's own header, before its bytes.
struct LocalHeader {
    QByteArray name;
    std::optional<QByteArray> unicodeName;
    std::uint32_t flags = 0;
    qint64 compressed = 0;
    qint64 dataStart = 0;
};

std::optional<LocalHeader> localHeaderAt(const uchar* bytes, qint64 size, qint64 at) {
    if (!signatureAt(bytes, size, at, 3, 4) || at + 30 > size) return std::nullopt;
    const qint64 nameLength = littleEndianAt(bytes + at + 26, 2);
    const qint64 extraLength = littleEndianAt(bytes + at + 28, 2);
    if (at + 30 + nameLength + extraLength > size) return std::nullopt;
    LocalHeader header;
    header.name = QByteArray(reinterpret_cast<const char*>(bytes + at + 30), qsizetype(nameLength));
    header.flags = littleEndianAt(bytes + at + 6, 2);
    qint64 unpacked = littleEndianAt(bytes + at + 22, 4);
    header.compressed = littleEndianAt(bytes + at + 18, 4);
    readExtraFields(bytes + at + 30 + nameLength, extraLength, {&unpacked, &header.compressed}, &header.unicodeName);
    header.dataStart = at + 30 + nameLength + extraLength;
    return header;
}

FoundName foundNameOf(const QByteArray& raw, std::uint32_t flags, qint64 compressed) {
    FoundName name;
    name.raw = raw;
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString asUtf8 = utf8.decode(raw);
    name.utf8 = (flags & 0x800) || !utf8.hasError();
    name.folder = (raw.endsWith('/') || raw.endsWith('\\')) && compressed == 0;
    return name;
}

// A name found in a header, as the user is shown it.
QString readableName(const QByteArray& raw) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString asUtf8 = utf8.decode(raw);
    if (!utf8.hasError()) return asUtf8;
    if (const std::optional<QString> japanese = decodedIn(kJapaneseWindowsCodePage, raw)) return *japanese;
    return decodedIn("CP437", raw).value_or(QString::fromLatin1(raw));
}

// Bytes of archives inside an archive still to be read for their names,
// all of them together: an archive of many inner archives is read no
// further than one of a few large ones.
struct InnerBudget {
    qint64 left = VLZip::kMaxInnerArchiveBytes * 4;
};

VLZip::Contents contentsOfBytes(const uchar* bytes, qint64 size, int depth, InnerBudget& budget);

// Compares the directory of `archive` (in `bytes`) with its entries' own
// headers, name by name: those a reader from a stream walks one after
// another from its first entry, and those its directory points at. The
// hidden names among them join `hidden`; the first disagreement is kept in
// `contents`.
void compareWithOwnHeaders(zip_t* archive, zip_int64_t count, const QStringList& directoryNames, const uchar* bytes,
                           qint64 size, VLZip::Contents* contents, QSet<QString>* hidden) {
    using Doubt = VLZip::Contents::Doubt;
    auto doubt = [contents](Doubt kind, const QString& name, const QString& other = {}) {
        if (contents->doubt != Doubt::None) return;
        contents->doubt = kind;
        contents->doubtName = name;
        contents->otherName = other;
    };
    const std::optional<Directory> directory = directoryIn(bytes, size);
    bool sameDirectory = directory && qint64(directory->entries.size()) == count;
    for (zip_int64_t i = 0; sameDirectory && i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        sameDirectory = raw && QByteArray(raw) == directory->entries[std::size_t(i)].name;
    }
    if (!sameDirectory) {
        // Read otherwise than libzip reads it: which names another reader
        // finds cannot be told.
        contents->allNamesRead = false;
        return;
    }
    QList<FoundName> found;
    for (const DirectoryEntry& entry : directory->entries)
        if (entry.unicodeName) found.append(foundNameOf(*entry.unicodeName, 0x800, entry.compressed));

    // The entries' own headers one after another, from the first the
    // directory points at to the directory itself.
    qint64 first = directory->start;
    QHash<qint64, qsizetype> entryAt;  // a header's offset, to the entry of the directory that points at it
    for (qsizetype i = 0; i < qsizetype(directory->entries.size()); ++i) {
        const qint64 offset = directory->entries[std::size_t(i)].localOffset;
        first = std::min(first, offset);
        if (!entryAt.contains(offset)) entryAt.insert(offset, i);
    }
    first = std::max<qint64>(first, 0);
    struct Walked {
        qint64 at;
        LocalHeader header;
    };
    // Walks the headers from `at` for as long as one follows the bytes of
    // the last; gives where it stopped.
    auto walk = [&](qint64 at, std::vector<Walked>* headers) {
        while (at < directory->start) {
            std::optional<LocalHeader> header = localHeaderAt(bytes, size, at);
            if (!header) break;
            const qint64 dataStart = header->dataStart;
            const bool sizesAfter = header->flags & 0x8;
            qint64 compressed = header->compressed;
            headers->push_back({at, std::move(*header)});
            // Sizes after the bytes: the directory's, for an entry it has.
            const auto pointing = entryAt.constFind(at);
            if (sizesAfter && pointing == entryAt.cend()) break;
            if (sizesAfter) compressed = directory->entries[std::size_t(pointing.value())].compressed;
            if (compressed < 0 || compressed > size - dataStart) break;
            qint64 next = dataStart + compressed;
            if (sizesAfter) {
                // The data descriptor: with its signature or without, its
                // sizes of four bytes or of eight.
                const qint64 signature = signatureAt(bytes, size, next, 7, 8) ? 4 : 0;
                qint64 after = -1;
                for (const qint64 length : {12, 20}) {
                    const qint64 candidate = next + signature + length;
                    if (candidate == directory->start || signatureAt(bytes, size, candidate, 3, 4)) {
                        after = candidate;
                        break;
                    }
                }
                if (after < 0) break;
                next = after;
            }
            at = next;
        }
        return at;
    };
    std::vector<Walked> headers;
    qint64 at = walk(first, &headers);
    // A reader from a stream starts at the first header in the file: an
    // entry there that leads on to those of the directory is one of them,
    // whatever the directory says. (A self-extractor's program may hold the
    // bytes of a header's signature; a walk from them leads nowhere.)
    if (const void* earlier = first > 4 ? ::memmem(bytes, std::size_t(first), "PK\x03\x04", 4) : nullptr) {
        std::vector<Walked> fromEarlier;
        const qint64 end = walk(static_cast<const uchar*>(earlier) - bytes, &fromEarlier);
        bool leadsOn = end == directory->start;
        for (const Walked& walked : fromEarlier) leadsOn = leadsOn || walked.at == first;
        if (leadsOn) {
            headers = std::move(fromEarlier);
            at = end;
            first = headers.front().at;
        }
    }
    QSet<qint64> walked;
    QString lastWalked;
    // A header's name that its directory's agrees with is judged hidden as
    // that one is, split as the unpacker splits it; any other is read as
    // hidden when it may be, whatever split a reader makes.
    auto addNamesOf = [&found](const LocalHeader& header, bool agreed) {
        if (!agreed) found.append(foundNameOf(header.name, header.flags, header.compressed));
        if (header.unicodeName) found.append(foundNameOf(*header.unicodeName, 0x800, header.compressed));
    };
    for (const Walked& header : headers) {
        walked.insert(header.at);
        lastWalked = readableName(header.header.name);
        const bool listed = entryAt.contains(header.at);
        // Those its directory lists are read below.
        if (!listed) addNamesOf(header.header, false);
        if (!listed) doubt(Doubt::NotInDirectory, lastWalked);
    }
    if (at != directory->start) {
        doubt(Doubt::EntriesBreakOff,
              lastWalked.isEmpty() && !directory->entries.empty() ? directoryNames.value(0) : lastWalked);
    }
    // Each entry of the directory: its own header, named alike.
    QSet<qint64> claimed;
    for (qsizetype i = 0; i < qsizetype(directory->entries.size()); ++i) {
        const DirectoryEntry& entry = directory->entries[std::size_t(i)];
        const std::optional<LocalHeader> header = localHeaderAt(bytes, size, entry.localOffset);
        if (!header) {
            doubt(Doubt::NoOwnHeader, directoryNames.value(i));
            continue;
        }
        addNamesOf(*header, header->name == entry.name);
        if (!walked.contains(entry.localOffset) || claimed.contains(entry.localOffset))
            doubt(Doubt::NoOwnHeader, directoryNames.value(i));
        claimed.insert(entry.localOffset);
        if (header->name != entry.name)
            doubt(Doubt::NamedOtherwise, directoryNames.value(i), readableName(header->name));
    }
    // Before the first entry (a self-extractor's program, or an entry its
    // directory leaves out): the hidden names of headers found there.
    if (first > 0) found += namesInBytes(bytes, first).names;
    for (const QString& path : hiddenAmong(found)) hidden->insert(path);
}

// Reads the names of the archive inside `archive` at `index`, named `path`,
// into `contents`, its hidden names under its path.
void readInnerArchive(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, const QString& path, int depth,
                      InnerBudget& budget, VLZip::Contents* contents, QSet<QString>* hidden) {
    using Doubt = VLZip::Contents::Doubt;
    auto doubt = [contents, &path](Doubt kind, const QString& other = {}) {
        if (contents->doubt != Doubt::None) return;
        contents->doubt = kind;
        contents->doubtName = path;
        contents->otherName = other;
    };
    if (depth >= VLZip::kMaxArchivesInside) return doubt(Doubt::InnerTooDeep);
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return doubt(Doubt::InnerUnreadable, QStringLiteral("it is protected by a password"));
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        return doubt(Doubt::InnerUnreadable, compressionMethodName(stat.comp_method));
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > zip_uint64_t(VLZip::kMaxInnerArchiveBytes) ||
        qint64(stat.size) > budget.left)
        return doubt(Doubt::InnerTooLarge);
    const auto length = qint64(stat.size);
    budget.left -= length;
    QByteArray data(qsizetype(length), Qt::Uninitialized);
    std::unique_ptr<zip_file_t, EntryCloser> in(zip_fopen_index(archive, index, 0));
    qint64 read = 0;
    while (in && read < length) {
        const zip_int64_t got = zip_fread(in.get(), data.data() + read, zip_uint64_t(length - read));
        if (got <= 0) break;
        read += got;
    }
    // Its last byte read, libzip checks its CRC.
    char beyond = 0;
    if (!in || read != length || zip_fread(in.get(), &beyond, 1) != 0)
        return doubt(Doubt::InnerUnreadable, QStringLiteral("it is damaged"));
    const VLZip::Contents inner =
        contentsOfBytes(reinterpret_cast<const uchar*>(data.constData()), length, depth + 1, budget);
    for (const QString& name : inner.hidden) hidden->insert(path + QLatin1Char('/') + name);
    if (!inner.allNamesRead) doubt(Doubt::InnerUnreadable, QStringLiteral("not every name in it can be read"));
    if (inner.doubt != Doubt::None && contents->doubt == Doubt::None) {
        contents->doubt = inner.doubt;
        contents->doubtName = path + QLatin1Char('/') + inner.doubtName;
        contents->otherName = inner.otherName;
    }
}

// The names of the archive in `bytes`, itself `depth` archives inside the
// one the user chose.
VLZip::Contents contentsOfBytes(const uchar* bytes, qint64 size, int depth, InnerBudget& budget) {
    VLZip::Contents contents;
    zip_error_t sourceError;
    zip_error_init(&sourceError);
    zip_source_t* source = zip_source_buffer_create(bytes, zip_uint64_t(size), 0, &sourceError);
    zip_error_fini(&sourceError);
    std::unique_ptr<zip_t, ArchiveCloser> archive;
    if (source) {
        zip_error_t openError;
        zip_error_init(&openError);
        archive.reset(zip_open_from_source(source, ZIP_RDONLY, &openError));
        zip_error_fini(&openError);
        if (!archive) zip_source_free(source);
    }
    const zip_int64_t count = archive ? zip_get_num_entries(archive.get(), 0) : -1;
    bool directoryRead = count >= 0;
    if (directoryRead) {
        // Names split as the unpacker splits them, so that what is counted
        // hidden here is what a walk of the unpacked folder would leave out.
        const NameSplitting splitting = nameSplittingOf(archive.get(), count);
        QSet<QString> hidden;
        QStringList names;
        struct Inner {
            zip_uint64_t index;
            zip_stat_t stat;
            QString path;
        };
        std::vector<Inner> inners;
        for (zip_int64_t i = 0; i < count && directoryRead; ++i) {
            zip_stat_t stat;
            EntryName entry;
            if (!readEntryName(archive.get(), static_cast<zip_uint64_t>(i), splitting, &stat, &entry)) {
                directoryRead = false;
                break;
            }
            names.append(entry.name);
            // A folder entry holds nothing of its own; its files are entries.
            if (entry.folder) continue;
            if (const QString path = hiddenPathOf(entry.components); !path.isEmpty()) hidden.insert(path);
            if (!entry.components.isEmpty() && isArchiveName(entry.components.last()))
                inners.push_back({static_cast<zip_uint64_t>(i), stat, entry.components.join(QLatin1Char('/'))});
        }
        if (directoryRead) {
            compareWithOwnHeaders(archive.get(), count, names, bytes, size, &contents, &hidden);
            for (const Inner& inner : inners)
                readInnerArchive(archive.get(), inner.index, inner.stat, inner.path, depth, budget, &contents, &hidden);
            contents.hidden = QStringList(hidden.begin(), hidden.end());
            contents.hidden.sort();
            return contents;
        }
    }
    archive.reset();
    // The directory cannot be read: the names are looked for in the bytes.
    const FoundNames found = namesInBytes(bytes, size);
    contents.allNamesRead = found.allRead;
    // An archive inside it, stored, has its headers among these bytes;
    // packed, its names cannot be read without its size from the directory.
    for (const FoundName& name : found.names)
        if (!name.folder && name.method != ZIP_CM_STORE && isArchiveName(readableName(name.raw)))
            contents.allNamesRead = false;
    contents.hidden = hiddenAmong(found.names);
    return contents;
}

}  // namespace

VLZip::Contents VLZip::contentsOf(const QString& archivePath) {
    Contents contents;
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.allNamesRead = false;
        return contents;
    }
    if (file.size() == 0) return contents;
    const uchar* bytes = file.map(0, file.size());
    QByteArray read;
    if (!bytes) {
        read = file.readAll();
        if (read.size() != file.size()) {
            contents.allNamesRead = false;
            return contents;
        }
        bytes = reinterpret_cast<const uchar*>(read.constData());
    }
    InnerBudget budget;
    return contentsOfBytes(bytes, file.size(), 0, budget);
}

QString VLZip::doubtText(const Contents& contents, const std::function<QString(const QString&)>& shown) {
    const QString name = shown(contents.doubtName);
    switch (contents.doubt) {
        case Contents::Doubt::None:
            return {};
        case Contents::Doubt::NamedOtherwise:
            return QStringLiteral("its entry \u201c%1\u201d is named \u201c%2\u201d in its own header")
                .arg(name, shown(contents.otherName));
        case Contents::Doubt::NotInDirectory:
            return QStringLiteral("its entry \u201c%1\u201d is missing from its directory").arg(name);
        case Contents::Doubt::NoOwnHeader:
            return QStringLiteral("its entry \u201c%1\u201d has no header of its own among its entries").arg(name);
        case Contents::Doubt::EntriesBreakOff:
            return QStringLiteral("what follows its entry \u201c%1\u201d is neither an entry nor its directory")
                .arg(name);
        case Contents::Doubt::InnerUnreadable:
            return QStringLiteral("the archive \u201c%1\u201d inside it cannot be read (%2)")
                .arg(name, shown(contents.otherName));
        case Contents::Doubt::InnerTooLarge:
            return QStringLiteral("the archive \u201c%1\u201d inside it is too large to be read (over %2 MB)")
                .arg(name)
                .arg(kMaxInnerArchiveBytes / (1024 * 1024));
        case Contents::Doubt::InnerTooDeep:
            return QStringLiteral("the archive \u201c%1\u201d inside it is nested more than %2 archives deep")
                .arg(name)
                .arg(kMaxArchivesInside);
    }
    return {};
}

bool VLZip::mayRemoveAsOurs(const QString& path) {
    return isInsideUnpackFolder(path) && !QFileInfo(path).isSymLink();
}

bool VLZip::isMacOSBookkeepingFolder(const QString& name) {
    return name == QLatin1String("__MACOSX");
}

QStringList VLZip::everyFileBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(QDir::cleanPath(it.next()));
    return files;
}

QStringList VLZip::filesLeftOut(const QString& unpackFolder, const QStringList& offered) {
    return filesLeftOut(unpackFolder, everyFileBelow(unpackFolder), offered);
}

QStringList VLZip::filesLeftOut(const QString& unpackFolder, const QStringList& everyFile, const QStringList& offered) {
    QSet<QString> taken;
    for (const QString& path : offered) taken.insert(QDir::cleanPath(path));
    const QDir folder(unpackFolder);
    QStringList leftOut;
    for (const QString& each : everyFile) {
        const QString path = QDir::cleanPath(each);
        if (taken.contains(path)) continue;
        const QString relative = folder.relativeFilePath(path);
        if (!isMacOSBookkeeping(relative)) leftOut.append(relative);
    }
    leftOut.sort();
    return leftOut;
}

QString VLZip::filesLeftOutText(const QString& archiveName, const QStringList& shownNames) {
    return QStringLiteral("These files of the archive \u201c%1\u201d are not uploaded (hidden files are left out):\n%2")
        .arg(archiveName, shownNames.join(QLatin1Char('\n')));
}

std::optional<Error> VLZip::givingWayError(const QString& archiveName, const QStringList& shownLeftOut) {
    if (shownLeftOut.isEmpty()) return std::nullopt;
    return error::vl_errorWithDomain(VLAppErrorDomain(), filesLeftOutText(archiveName, shownLeftOut),
                                     {{QString::fromLatin1(VLNoteTitleUserInfoKey), QStringLiteral("Files left out")}});
}

QStringList VLZip::unpackRootFolders() {
    return {QDir::cleanPath(QDir(sharedArchivesRoot()).absolutePath()),
            QDir::cleanPath(QDir(ownArchivesRoot()).absolutePath())};
}

bool VLZip::isInsideUnpackFolder(const QString& path) {
    if (path.isEmpty()) return false;
    const QStringList components =
        QDir::cleanPath(QDir(path).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& root : unpackRootFolders()) {
        const QStringList rootComponents = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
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
    const QString job =
        root + QLatin1Char('/') + ownOwnerTag() + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!ensurePrivateFolder(job)) return {};
    QString name = QFileInfo(archiveName).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("Archive");
    const QString folder = job + QLatin1Char('/') + name;
    return ensurePrivateFolder(folder) ? folder : QString();
}

namespace {

// The unpack roots that exist and are this user's own folders (never made
// here: a start or a quit with nothing unpacked leaves no root behind).
QStringList existingArchivesRoots() {
    QStringList roots;
    for (const QString& root : {sharedArchivesRoot(), ownArchivesRoot()}) {
        struct stat info {};
        if (::lstat(QFile::encodeName(root).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::getuid())
            roots.append(root);
    }
    return roots;
}

// The folders directly under the existing unpack roots, links left out.
QFileInfoList foldersUnderArchivesRoots() {
    QFileInfoList folders;
    for (const QString& root : existingArchivesRoots())
        for (const QFileInfo& entry : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!entry.isSymLink()) folders.append(entry);
    return folders;
}

}  // namespace

void VLZip::removeOwnUnpackFolders() {
    const QString prefix = ownOwnerTag() + QLatin1Char('-');
    for (const QFileInfo& entry : foldersUnderArchivesRoots())
        if (entry.fileName().startsWith(prefix)) QDir(entry.filePath()).removeRecursively();
}

int VLZip::removeUnpackFoldersOfEndedProcesses() {
    // "<pid>-<start time>-<UUID>"; folders named otherwise are not ours to
    // judge and stay.
    static const QRegularExpression owned(
        QStringLiteral("^([0-9]+)-([0-9]+)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    int removed = 0;
    for (const QFileInfo& entry : foldersUnderArchivesRoots()) {
        const QRegularExpressionMatch match = owned.match(entry.fileName());
        if (!match.hasMatch()) continue;
        const qint64 pid = match.captured(1).toLongLong();
        const QByteArray startTime = match.captured(2).toLatin1();
        if (pid > 0 && processStartTime(pid) == startTime) continue;  // still running
        if (QDir(entry.filePath()).removeRecursively()) ++removed;
    }
    return removed;
}

}  // namespace vellora
