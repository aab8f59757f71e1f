#pragma once

// Zip archives written byte by byte, for what no tool here writes on
// demand: other hosts, flags, name bytes, methods and damage.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vellora::test {

struct RawEntry {
    QByteArray name{};
    QByteArray data{};  // the stored bytes, as they are
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint8_t host = 3;  // "version made by" host: 0 DOS, 3 Unix, 10 NTFS, 19 macOS
    QByteArray extra{};
    // The CRC and size of the unpacked bytes; those of `data` when unset.
    std::optional<std::uint32_t> crc{};
    std::optional<std::uint32_t> size{};
    // The external attributes; the DOS folder bit (0x10) for a name ending
    // in a slash, else none, when unset.
    std::optional<std::uint32_t> attributes{};
    // The name in its own header, when it differs from its directory's.
    std::optional<QByteArray> localName{};
    // Left out of the directory: only its own header names it.
    bool inDirectory = true;
    // Without a header of its own: its directory points at the header of
    // the entry before it, and none of its bytes are written.
    bool ownHeader = true;
};

inline std::uint32_t crc32Of(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put16(QByteArray& out, std::uint32_t v) {
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The archive of `entries` after the bytes `prefix` (a self-extractor's
// program), its offsets counted from the start of the file, as `zip -A`
// leaves them; with `zip64`, its directory's end in the zip64 form.
inline QByteArray rawZip(const std::vector<RawEntry>& entries, const QByteArray& prefix = {}, bool zip64 = false) {
    QByteArray out = prefix;
    QByteArray directory;
    std::uint32_t listed = 0;
    std::uint32_t offset = 0;
    for (const auto& e : entries) {
        const std::uint32_t crc = e.crc.value_or(crc32Of(e.data));
        const std::uint32_t size = e.size.value_or(std::uint32_t(e.data.size()));
        if (e.ownHeader) {
            const QByteArray localName = e.localName.value_or(e.name);
            offset = std::uint32_t(out.size());
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0);  // time and date
            put32(out, crc);
            put32(out, std::uint32_t(e.data.size()));
            put32(out, size);
            put16(out, std::uint32_t(localName.size()));
            put16(out, std::uint32_t(e.extra.size()));
            out += localName + e.extra + e.data;
        }
        if (!e.inDirectory) continue;
        ++listed;

        put32(directory, 0x02014b50);
        put16(directory, (std::uint32_t(e.host) << 8) | 20);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, std::uint32_t(e.data.size()));
        put32(directory, size);
        put16(directory, std::uint32_t(e.name.size()));
        put16(directory, std::uint32_t(e.extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, e.attributes.value_or(e.name.endsWith('/') ? 0x10 : 0));
        put32(directory, offset);
        directory += e.name + e.extra;
    }
    const std::uint32_t directoryOffset = std::uint32_t(out.size());
    out += directory;
    if (zip64) {
        const std::uint32_t end64 = std::uint32_t(out.size());
        put32(out, 0x06064b50);
        put32(out, 44), put32(out, 0);  // the size of what follows
        put16(out, 45), put16(out, 45);
        put32(out, 0), put32(out, 0);  // disks
        put32(out, listed), put32(out, 0);
        put32(out, listed), put32(out, 0);
        put32(out, std::uint32_t(directory.size())), put32(out, 0);
        put32(out, directoryOffset), put32(out, 0);
        put32(out, 0x07064b50);  // its locator
        put32(out, 0);
        put32(out, end64), put32(out, 0);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : listed);
    put16(out, zip64 ? 0xFFFF : listed);
    put32(out, zip64 ? 0xFFFFFFFF : std::uint32_t(directory.size()));
    put32(out, zip64 ? 0xFFFFFFFF : directoryOffset);
    put16(out, 0);
    return out;
}

// An archive cut short in transfer, inside its directory: it cannot be
// unpacked, and every name in it ("scan.pdf", `more`) is read from its
// entries' own headers, so it may go up whole.
inline QByteArray archiveCutShort(const QByteArray& more = "notes.txt") {
    const QByteArray zip = rawZip({{"scan.pdf", "%PDF scan"}, {more, "notes"}});
    return zip.left(zip.indexOf("PK\x01\x02") + 10);
}

// What becomes of an archive of one of the shapes below when it is added
// to the files list or a bulk upload.
enum class ShapeOutcome {
    Unpacked,       // its files go up, its hidden files are left out
    SentWhole,      // it goes up as one file: every name was read, none hidden (or it is no archive)
    HeldForHidden,  // held back naming ".env" and "Docs/.git/config"
    HeldForUnread,  // held back: not every name in it can be read
};
struct ArchiveShape {
    const char* name;
    QByteArray bytes;
    ShapeOutcome outcome;
};
// Archives as they reach the app, each holding "report.pdf",
// "Docs/notes.txt" and "scan.pdf" (and with `hidden`, ".env" and
// "Docs/.git/config" too): cut short in transfer, behind a self-extractor's
// program, followed by other bytes, in the zip64 form, and files named .zip
// that are no archive at all.
inline std::vector<ArchiveShape> archiveShapes(bool hidden) {
    std::vector<RawEntry> entries = {{"report.pdf", "%PDF-1.4 report"}, {"Docs/notes.txt", "notes"}};
    if (hidden) entries.insert(entries.end(), {{".env", "AWS_SECRET=abc123"}, {"Docs/.git/config", "[core]"}});
    const QByteArray scan(4096, 's');
    entries.push_back({"scan.pdf", scan});
    const QByteArray zip = rawZip(entries);
    const QByteArray stub = "MZ\x90" + QByteArray(2045, '\0');
    const QByteArray junk = QByteArray("junk after the archive\n").repeated(40);
    // A detached signature (DER) written after the archive.
    const QByteArray signature =
        "\x30\x82\x04\x00\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02" + QByteArray(1024, '\x5A');
    const ShapeOutcome damaged = hidden ? ShapeOutcome::HeldForHidden : ShapeOutcome::SentWhole;
    std::vector<ArchiveShape> shapes = {
        {"cut short in its directory", zip.left(zip.indexOf("PK\x01\x02") + 20), damaged},
        {"cut short in an entry's bytes", zip.left(zip.indexOf(scan) + 2000), damaged},
        {"cut short in an entry's name", zip.left(zip.indexOf("Docs/notes.txt") + 3), ShapeOutcome::HeldForUnread},
        {"behind a self-extractor, offsets as they were", stub + zip, damaged},
        {"behind a self-extractor, offsets adjusted", rawZip(entries, stub), ShapeOutcome::Unpacked},
        {"followed by other bytes", zip + junk, ShapeOutcome::Unpacked},
        {"followed by a signature block", zip + signature, ShapeOutcome::Unpacked},
        {"zip64", rawZip(entries, {}, true), ShapeOutcome::Unpacked},
    };
    if (hidden) {
        // Another file, with the header of an archive's ".env" inside it.
        shapes.push_back({"no archive, with an entry's header inside",
                          "%PDF-1.4 not an archive " + rawZip({{".env", "AWS_SECRET=abc123"}}).left(40) + " more",
                          ShapeOutcome::HeldForHidden});
    } else {
        shapes.push_back({"no archive at all", "%PDF-1.4 a document named as an archive", ShapeOutcome::SentWhole});
    }
    return shapes;
}

// Archives the unpacker refuses, one for each reason, each holding the
// hidden files ".env" (a secret) and "Docs/.git/config" beside a document.
struct RefusedArchive {
    const char* reason;
    QByteArray bytes;
};
inline std::vector<RefusedArchive> refusedArchivesWithHiddenFiles() {
    const std::vector<RawEntry> common = {
        {"report.pdf", "%PDF-1.4 report"}, {".env", "AWS_SECRET=abc123"}, {"Docs/.git/config", "[core]"}};
    auto with = [&common](std::vector<RawEntry> more) {
        std::vector<RawEntry> entries = common;
        entries.insert(entries.end(), more.begin(), more.end());
        return rawZip(entries);
    };
    std::vector<RawEntry> many = common;
    for (int i = 0; i < 20001; ++i) many.push_back({QByteArray("f") + QByteArray::number(i) + ".txt", "x"});
    const std::uint32_t link = std::uint32_t(0120777) << 16;  // a Unix symbolic link
    return {
        {"Deflate64", with({{"big.bin", "xxxx", 9}})},
        {"link", with({{.name = "shortcut", .data = "/etc/passwd", .attributes = link}})},
        {"two files of one name", with({{"report.pdf", "%PDF-1.4 again"}})},
        {"LZMA", with({{"big.bin", "xxxx", 14}})},
        {"PPMd", with({{"big.bin", "xxxx", 98}})},
        {"xz", with({{"big.bin", "xxxx", 95}})},
        {"more than 20,000 entries", rawZip(many)},
        {"nested more than 64 folders deep", with({{QByteArray("d/").repeated(65) + "deep.pdf", "%PDF"}})},
        {"a name too long", with({{QByteArray(300, 'n') + ".pdf", "%PDF"}})},
    };
}

// An entry of `bytes` deflated, as most tools store what they pack.
inline RawEntry deflatedEntry(const QByteArray& name, const QByteArray& bytes) {
    // A zlib stream after four bytes of length: the deflated bytes lie
    // between its header (two bytes) and its checksum (four).
    const QByteArray zlib = qCompress(bytes, 9);
    return {.name = name,
            .data = zlib.mid(6, zlib.size() - 10),
            .method = 8,
            .crc = crc32Of(bytes),
            .size = std::uint32_t(bytes.size())};
}

// Archives the unpacker refuses whose names a reader may read otherwise
// than by their directory: by their entries' own headers (as readers from
// a stream do), or inside an archive they hold. Each is held back naming
// `named`: a hidden file (`hidden`), or the entry that may be read
// otherwise. A secret in them reads "AWS_SECRET".
struct ArchiveReadApart {
    const char* shape;
    QByteArray bytes;
    QString named;
    bool hidden;
};
inline std::vector<ArchiveReadApart> archivesReadApart() {
    const QByteArray secret = "AWS_SECRET=abc123";
    const RawEntry report{"Report.pdf", "%PDF-1.4 report"};
    const RawEntry link{.name = "shortcut", .data = "/etc/passwd", .attributes = std::uint32_t(0120777) << 16};
    const RawEntry outside{"../x.txt", "x"};
    const QByteArray inner = rawZip({{"inner-a.pdf", "%PDF-1.4 inner"}, {".env", secret}});
    const QByteArray plain = rawZip({{"inner-a.pdf", "%PDF-1.4 inner"}});
    auto holding = [](const QByteArray& name, const QByteArray& archive) {
        return rawZip({deflatedEntry(name, archive), {"b.pdf", "%PDF-1.4 b"}});
    };
    return {
        {"two entries named alike in the directory, one \".env\" in its own header",
         rawZip({{.name = "Report.pdf", .data = secret, .localName = ".env"}, report}), ".env", true},
        {"\".env\" named \"notes.txt\" in the directory, in LZMA",
         rawZip({report, {.name = "notes.txt", .data = secret, .method = 14, .localName = ".env"}}), ".env", true},
        {"\".env\" first, left out of the directory, beside a link",
         rawZip({{.name = ".env", .data = secret, .inDirectory = false}, report, link}), ".env", true},
        {"\".env\" between entries, left out of the directory",
         rawZip({report, {.name = ".env", .data = secret, .inDirectory = false}, link}), ".env", true},
        {"a name that differs in its own header",
         rawZip({report, {.name = "notes.txt", .data = "notes", .localName = "other.txt"}, link}), "notes.txt", false},
        {"an entry missing from the directory",
         rawZip({report, {.name = "extra.txt", .data = "extra", .inDirectory = false}, link}), "extra.txt", false},
        {"an entry missing from the entries' own headers",
         rawZip({report, {.name = "copy.pdf", .data = "%PDF-1.4 report", .ownHeader = false}, link}), "copy.pdf",
         false},
        {"an archive inside holding \".env\", stored, beside a link",
         rawZip({{"Inner Archive.zip", inner}, {"outer.pdf", "%PDF-1.4 outer"}, link}), "Inner Archive.zip/.env", true},
        {"an archive inside holding \".env\", deflated, beside \"../x.txt\"",
         rawZip({deflatedEntry("Inner Archive.zip", inner), {"outer.pdf", "%PDF-1.4 outer"}, outside}),
         "Inner Archive.zip/.env", true},
        {"nested twice, \".env\" in the innermost",
         rawZip({deflatedEntry("Inner Archive.zip", holding("Deeper.zip", inner)), link}),
         "Inner Archive.zip/Deeper.zip/.env", true},
        {"archives nested deeper than are read",
         rawZip({deflatedEntry("A.zip", holding("B.zip", holding("C.zip", holding("D.zip", plain)))), link}),
         "A.zip/B.zip/C.zip/D.zip", false},
        {"an archive inside in LZMA", rawZip({{"Inner Archive.zip", inner, 14}, link}), "Inner Archive.zip", false},
    };
}

// Names as Japanese Windows writes them, in its code page (932); as they
// read in an archive without the UTF-8 flag whose names are not all read
// as Japanese (code page 437); and as Japanese. 申, ソ and 表 end in 0x5C,
// the byte of a backslash.
struct JapaneseName {
    QByteArray bytes;
    QString read;
    QString text;
};
inline const JapaneseName kShinkokusho{"\x90\x5C\x8D\x90\x8F\x91.pdf",
                                       QStringLiteral("\u00C9\\\u00EC\u00C9\u00C5\u00E6.pdf"),
                                       QStringLiteral("\u7533\u544A\u66F8.pdf")};  // 申告書.pdf
inline const JapaneseName kShorui{"\x8F\x91\x97\xDE", QStringLiteral("\u00C5\u00E6\u00F9\u2590"),
                                  QStringLiteral("\u66F8\u985E")};  // 書類
inline const JapaneseName kSoftware{"\x83\x5C\x83t\x83g", QStringLiteral("\u00E2\\\u00E2t\u00E2g"),
                                    QStringLiteral("\u30BD\u30D5\u30C8")};  // ソフト
inline const JapaneseName kYoteihyo{"\x97\x5C\x92\xE8\x95\x5C.xlsx",
                                    QStringLiteral("\u00F9\\\u00C6\u03A6\u00F2\\.xlsx"),
                                    QStringLiteral("\u4E88\u5B9A\u8868.xlsx")};  // 予定表.xlsx
inline const JapaneseName kSeikyusho{"\x90\xBF\x8B\x81\x8F\x91.pdf",
                                     QStringLiteral("\u00C9\u2510\u00EF\u00FC\u00C5\u00E6.pdf"),
                                     QStringLiteral("\u8ACB\u6C42\u66F8.pdf")};  // 請求書.pdf

// Characters code page 932 has and plain Shift-JIS has not (①, ㈱), or
// reads as another character (～, which Shift-JIS reads as 〜).
inline const JapaneseName kMitsumori{"\x87\x8A\x8C\xA9\x90\xCF\x81\x60\x87\x40.pdf", QString(),
                                     QStringLiteral("\u3231\u898B\u7A4D\uFF5E\u2460.pdf")};  // ㈱見積～①.pdf

// An archive as Explorer on Japanese Windows writes it: a DOS host, no
// UTF-8 flag, slashes between folders, folder entries of their own.
inline QByteArray japaneseExplorerZip() {
    const QByteArray shorui = kShorui.bytes + '/';
    const QByteArray software = shorui + kSoftware.bytes + '/';
    return rawZip({{kShinkokusho.bytes, "%PDF return", 0, 0, 0},
                   {shorui, "", 0, 0, 0},
                   {software, "", 0, 0, 0},
                   {software + kYoteihyo.bytes, "PK sheet", 0, 0, 0},
                   {kSeikyusho.bytes, "%PDF bill", 0, 0, 0}});
}

}  // namespace vellora::test
