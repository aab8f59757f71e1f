/*
 * Decides which file names the drive accepts, makes unique names for temporary and numbered files,
 * and maps names shown on the drive back to portal names. The refusal checks build on one another,
 * from the extension list up to the whole name. The spelling checks rest on
 * portalNameFromVolumeName(), which undoes the escapes, and they avoid building strings where a
 * plain comparison settles the matter. Apart from the folder that prepareTempFilePath() may
 * create, files are touched only through the claim callback.
 */
#include "foundation/FileRules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <unordered_set>

#include "foundation/PathStrings.h"

namespace vellora::fuse {

// Entries must be lower case and without a dot, because the lookup lowers only the extension it is
// given.
const std::vector<std::string>& refusedFileExtensions() {
    static const std::vector<std::string> list = {
        "bat",  "exe", "cmd",      "sh",       "php",      "pl",   "cgi", "386",  "dll",   "com",  "torrent", "js",
        "app",  "jar", "pif",      "vb",       "vbscript", "wsf",  "asp", "cer",  "csr",   "jsp",  "drv",     "sys",
        "ade",  "adp", "bas",      "chm",      "cpl",      "crt",  "csh", "fxp",  "hlp",   "hta",  "inf",     "ins",
        "isp",  "jse", "htaccess", "htpasswd", "ksh",      "lnk",  "mdb", "mde",  "mdt",   "mdw",  "msc",     "msi",
        "msp",  "mst", "ops",      "pcd",      "prg",      "reg",  "scr", "sct",  "shb",   "shs",  "url",     "vbe",
        "vbs",  "wsc", "wsh",      "7z",       "a",        "apk",  "ar",  "cab",  "cpio",  "deb",  "dmg",     "egg",
        "epub", "gz",  "iso",      "mar",      "pea",      "rar",  "s7z", "shar", "tar",   "tbz2", "tgz",     "tlz",
        "war",  "whl", "xpi",      "zipx",     "zst",      "webm", "mpg", "mp2",  "mpeg",  "mpe",  "mpv",     "ogg",
        "mp4",  "m4p", "avi",      "wmv",      "mov",      "qt",   "flv", "swf",  "avchd", "mkv",
    };
    return list;
}

bool isRefusedFileExtension(std::string_view extension) {
    static const std::unordered_set<std::string> refused(refusedFileExtensions().begin(),
                                                         refusedFileExtensions().end());
    std::string lower(extension);
    // Taking the character as unsigned matters: tolower() is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return refused.count(lower) > 0;
}

bool isRefusedFileName(std::string_view name) {
    if (name.empty()) return true;
    // Has to come before the extension checks, or temporary files with no extension or a refused
    // one would be turned away.
    if (isTempFileName(name)) return false;
    const std::string extension = fileExtension(name);
    return extension.empty() || isRefusedFileExtension(extension);
}

std::string newUuidString() {
    // One generator per thread, so concurrent calls need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(generator));
    // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Forces the top two bits to 10, so this byte's first digit is 8, 9, A or B: 0xFF becomes
    // 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::optional<std::filesystem::path> prepareTempFilePath(const std::optional<std::filesystem::path>& cacheDir) {
    if (!cacheDir) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(*cacheDir, error)) {
        // Fails when something other than a folder has this path. The mode is set only on a folder
        // that was missing before; an existing one keeps its permissions.
        std::filesystem::create_directories(*cacheDir, error);
        if (error) return std::nullopt;
        ::chmod(cacheDir->c_str(), 0700);
    }
    // Only the path is made here; creating the file is left to the caller.
    return *cacheDir / ("temp_" + newUuidString());
}

std::string portalNameFromVolumeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // A single pass that never rereads its own output: in "lit%250A.txt" the "%25" becomes "%" and
    // the "0A" after it is copied, giving "lit%0A.txt".
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] == '%') {
            if (const auto escape = shownEscapeAt(name, i)) {
                out += escape->text;
                i += escape->length;
                continue;
            }
        }
        // A "%" that begins no known escape is copied as it stands, like any other byte.
        out += name[i];
        ++i;
    }
    return out;
}

bool volumeNameStandsFor(std::string_view shown, std::string_view portalName) {
    // Undoing the escapes only ever replaces a '%' and what follows it.
    if (shown.find('%') == std::string_view::npos) return shown == portalName;
    return portalNameFromVolumeName(shown) == portalName;
}

bool spellSamePortalName(std::string_view a, std::string_view b) {
    return a == b || portalNameFromVolumeName(a) == portalNameFromVolumeName(b);
}

// For "/a/tax.pdf" and 2, dashed gives "/a/tax.pdf-2" and bracketed "/a/tax (2).pdf". Only the
// last extension is split off, so "x.tar.gz" becomes "x.tar (2).gz".
std::filesystem::path numberedName(const std::filesystem::path& path, int n, FreeNameStyle style) {
    const std::string number = std::to_string(n);
    if (style == FreeNameStyle::dashed) {
        auto numbered = path;
        numbered += "-" + number;
        return numbered;
    }
    return path.parent_path() / (path.stem().string() + " (" + number + ")" + path.extension().string());
}

std::optional<std::filesystem::path> claimFreeName(const std::filesystem::path& path, FreeNameStyle style,
                                                   const std::function<int(const std::filesystem::path&)>& claim,
                                                   std::error_code& error, int limit) {
    // With a limit of 3 this tries the path itself, then numbers 2 and 3. A limit below 1 makes no
    // attempt and reports file_exists. On success `error` is left untouched.
    for (int n = 1; n <= limit; ++n) {
        auto candidate = n == 1 ? path : numberedName(path, n, style);
        // Testing and taking the name belong in this one call; a separate check beforehand would
        // let another process take the name in between.
        const int problem = claim(candidate);
        if (problem == 0) return candidate;
        if (problem != EEXIST) {
            error = std::error_code(problem, std::generic_category());
            return std::nullopt;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

bool hasOtherSpellings(std::string_view name) {
    // Another spelling differs by an escape: a "%" in it stands for "%" or
    // for a character the drive escapes, or for the whole name "", "." or
    // "..". A name with neither a "%" nor such a character, and not one of
    // those whole names, has no spelling but itself.
    if (name.find('%') != std::string_view::npos) return true;
    const auto shown = filesystemFriendly(name);
    // When no shown form can be made the answer is true, so the caller still looks for other
    // spellings.
    return !shown || *shown != name;
}

}  // namespace vellora::fuse
