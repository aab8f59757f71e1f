#include "RefusedFileTypes.h"

#include <algorithm>
#include <cctype>

namespace vellora::fuse {

const std::vector<std::string>& refusedFileExtensions() {
    static const std::vector<std::string> list = {
        "bat",  "exe",     "cmd",    "sh",   "php",  "pl",   "cgi",   "386",      "dll",      "com",  "torrent",
        "js",   "app",     "jar",    "pif",  "vb",   "vbscript", "wsf", "asp",    "cer",      "csr",  "jsp",
        "drv",  "sys",     "ade",    "adp",  "bas",  "chm",  "cpl",   "crt",      "csh",      "fxp",  "hlp",
        "hta",  "inf",     "ins",    "isp",  "jse",  "htaccess", "htpasswd", "ksh", "lnk",    "mdb",  "mde",
        "mdt",  "mdw",     "msc",    "msi",  "msp",  "mst",  "ops",   "pcd",      "prg",      "reg",  "scr",
        "sct",  "shb",     "shs",    "url",  "vbe",  "vbs",  "wsc",   "wsh",      "7z",       "a",    "apk",
        "ar",   "cab",     "cpio",   "deb",  "dmg",  "egg",  "epub",  "gz",       "iso",      "mar",  "pea",
        "rar",  "s7z",     "shar",   "tar",  "tbz2", "tgz",  "tlz",   "war",      "whl",      "xpi",  "zipx",
        "zst",  "webm",    "mpg",    "mp2",  "mpeg", "mpe",  "mpv",   "ogg",      "mp4",      "m4p",  "avi",
        "wmv",  "mov",     "qt",     "flv",  "swf",  "avchd", "mkv",
    };
    return list;
}

bool isRefusedFileExtension(std::string_view extension) {
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto& list = refusedFileExtensions();
    return !lower.empty() && std::find(list.begin(), list.end(), lower) != list.end();
}

}  // namespace vellora::fuse
