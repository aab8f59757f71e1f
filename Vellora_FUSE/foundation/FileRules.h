#pragma once

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/Export.h"

namespace vellora::fuse {

// File types the portal does not take (programs, scripts, archives other
// than zip, video). One list for the drive and the app, compared without
// regard to case.
VELLORA_FUSE_EXPORT const std::vector<std::string>& refusedFileExtensions();
// `extension` without its dot, as fileExtension() gives it.
VELLORA_FUSE_EXPORT bool isRefusedFileExtension(std::string_view extension);
// Whether a file on the drive may not take this name, whether it is made
// under it or renamed to it: an empty name, one without an extension, or
// one whose extension is refused. Names beginning with "." are editors' and
// tools' temporary files: they never reach the portal and take any form.
VELLORA_FUSE_EXPORT bool isRefusedFileName(std::string_view name);

// A new path for the temporary copy of a file created on the drive:
// <cacheDir>/temp_<UUID>. The cache folder is created (private to the user)
// when missing; none when it cannot be.
VELLORA_FUSE_EXPORT std::optional<std::filesystem::path> prepareTempFilePath(
    const std::optional<std::filesystem::path>& cacheDir);

// How the names after the first of a series of free names are numbered:
// "<name>-2", "<name>-3" ... (the drive's cache), or "<stem> (2)<ext>",
// "<stem> (3)<ext>" ... (files kept for the person to find).
enum class FreeNameStyle { dashed, bracketed };
// The `n`th name (from 2) of the series that begins with `path`.
VELLORA_FUSE_EXPORT std::filesystem::path numberedName(const std::filesystem::path& path, int n, FreeNameStyle style);
// Takes the first free name of the series `path`, numberedName(path, 2),
// ... numberedName(path, limit). `claim` tries to take one: it answers 0
// when it took it (made a file there, say, that nothing else can take
// from it), EEXIST when something is there (the next name is tried), or
// another errno, which ends the search. Answers the name taken; none, with
// `error` set, when that errno ended it or every name was there.
VELLORA_FUSE_EXPORT std::optional<std::filesystem::path> claimFreeName(
    const std::filesystem::path& path, FreeNameStyle style,
    const std::function<int(const std::filesystem::path&)>& claim, std::error_code& error,
    int limit = std::numeric_limits<int>::max());

// A new random UUID in its usual upper-case text form.
VELLORA_FUSE_EXPORT std::string newUuidString();

// The name a file shown on the drive stands for on the portal: the escapes
// that filesystemFriendly adds (for \ / : * ? " < > |, control characters
// and direction controls, "%25" for a "%" that would read as one of them,
// and the whole names "%00", "%2E", "%2E%2E") are undone, so "Q1%3A tax.pdf"
// is uploaded as "Q1: tax.pdf", "Line1%0ALine2.txt" with its new line and
// "lit%250A.txt" as "lit%0A.txt". Everything else is kept, "%41" or "100%"
// as they are; "%00" in a name is never made a NUL. The exact inverse of
// filesystemFriendly for every name it does not shorten.
VELLORA_FUSE_EXPORT std::string portalNameFromVolumeName(std::string_view name);
// Whether the name shown on the drive stands for `portalName`, as
// portalNameFromVolumeName(shown) == portalName, without making a string for
// a name that has no escape in it (most names).
VELLORA_FUSE_EXPORT bool volumeNameStandsFor(std::string_view shown, std::string_view portalName);
// Whether two names on the drive stand for one portal name, and so name one
// file: "co:lon.txt" and "co%3Alon.txt", "50% off.pdf" and "50%25 off.pdf".
// "lit%0A.txt" and "lit%250A.txt" do not (a new line and "%0A").
VELLORA_FUSE_EXPORT bool spellSamePortalName(std::string_view a, std::string_view b);
// Whether a name other than `name` itself can stand for its portal name:
// never for a name holding no "%" that the drive shows as it is (most
// names), which spares a look through its folder for another spelling.
VELLORA_FUSE_EXPORT bool hasOtherSpellings(std::string_view name);

}  // namespace vellora::fuse
