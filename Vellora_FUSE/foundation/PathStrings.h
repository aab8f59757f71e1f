#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Export.h"

namespace vellora::fuse {

// The drive's paths are absolute, slash-separated paths as the file system
// hands them over ("/Client/Folder/file.pdf"); "/" is the drive's root.

// Splits a path: a leading "/" is a first component "/", empty components are
// left out, a trailing "/" is dropped. "/" gives ["/"].
VELLORA_FUSE_EXPORT std::vector<std::string> pathComponents(std::string_view path);
// The containing folder's path; none for "/", a bare name or "".
VELLORA_FUSE_EXPORT std::optional<std::string> parentPath(std::string_view path);
// Joins components with "/"; a first component "/" makes the path absolute.
VELLORA_FUSE_EXPORT std::string pathFromComponents(const std::vector<std::string>& components);
// The last name of a path; "/" for the root.
VELLORA_FUSE_EXPORT std::string lastPathComponent(std::string_view path);
// What follows the last "." of the last component; empty when there is none.
VELLORA_FUSE_EXPORT std::string fileExtension(std::string_view path);
// True for names beginning with "." (hidden and editors' temporary files).
VELLORA_FUSE_EXPORT bool isTempFileName(std::string_view name);

// The longest name filesystemFriendly produces, in bytes of UTF-8 (the
// kernel's limit on one path component).
inline constexpr std::int64_t nameLengthLimit = 255;

// True when `text` is well-formed UTF-8.
VELLORA_FUSE_EXPORT bool isValidUtf8(std::string_view text);

// True when `c` may stand in a name the drive shows as it is. Not so: \ / :
// * ? " < > |, the control characters (C0, DEL and C1), the line and
// paragraph separators, and the marks, embeddings, overrides and isolates
// that change the direction of text (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), which would let a name span lines or show in
// another order than its own ("Evil <U+202E>txt.exe" as "Evil exe.txt").
VELLORA_FUSE_EXPORT bool isFilesystemSafeCharacter(char32_t c);

// Turns a portal name into a name the drive can show as one path component:
// the unsafe characters become %XX escapes of their UTF-8 bytes ("%0A" for a
// new line, "%E2%80%AE" for U+202E), names that would mean something
// else to the file system ("", ".", "..") are escaped whole ("%00", "%2E",
// "%2E%2E"), and a name longer than 255 bytes is shortened keeping its
// extension, never inside a character. A "%" of the name that would read as
// one of these escapes becomes "%25" ("lit%0Aname.txt" shows as
// "lit%250Aname.txt"); any other "%" stays ("50% off.pdf"), so that every
// name the drive shows leads back to its one portal name. None when the
// name is not valid UTF-8.
VELLORA_FUSE_EXPORT std::optional<std::string> filesystemFriendly(std::string_view name);

// An escape that filesystemFriendly writes, read back from a shown name:
// the text it stands for and how many bytes of the shown name it takes.
struct ShownEscape {
    std::string text;
    std::size_t length;
};
// The escape that begins at `at` of the shown name `shown`: the %XX escapes
// of one character that filesystemFriendly escapes, "%25" for a "%", or the
// whole name "%00", "%2E" or "%2E%2E" (for "", "." and ".."). None where
// the "%" there is the name's own, and where `at` holds no "%".
VELLORA_FUSE_EXPORT std::optional<ShownEscape> shownEscapeAt(std::string_view shown, std::size_t at);

// Whether the drive may show a document named `portalName` under the name
// `shown`: a spelling of the portal name ("Q2: x.txt", "Q2%3A x.txt"), its
// shortened form (filesystemFriendly of a long name), or either with the
// label freeNameWithId adds ("Q2%3A x (100001).txt", "notes (7-2).txt").
// A document keeps such a name through its saves, whose new portal id the
// label never follows.
VELLORA_FUSE_EXPORT bool showsPortalName(std::string_view shown, std::string_view portalName);

// The first of `name`, "<name> (<id>)", "<name> (<id>-2)", "<name> (<id>-3)"
// ... that `taken` answers false for: the label goes before the extension,
// and the stem is cut, never inside a character, so that every try is a
// different name within one path component's limit. None after 100 tries,
// so that a crowded folder can never hang a listing.
VELLORA_FUSE_EXPORT std::optional<std::string> freeNameWithId(const std::string& name, std::int64_t id,
                                                              const std::function<bool(const std::string&)>& taken);

}  // namespace vellora::fuse
