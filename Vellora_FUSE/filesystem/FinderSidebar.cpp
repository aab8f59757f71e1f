/*
 * Finds, adds and removes bookmark lines by decoding each line to a path and comparing paths,
 * while the lines themselves are carried through as raw text. No contents are held between calls:
 * an edit reads the file for its items, reads it again for the raw lines, changes that list and
 * writes the whole list back. The line index in an item ties the two reads together, so it is
 * checked or clamped against the second one. Failures to write are only logged, since the editing
 * methods return nothing.
 */
#include "filesystem/FinderSidebar.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/DriveLog.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {
namespace {

// The slash counts as plain, so separators survive encoding. The argument is unsigned because
// isalnum is undefined for negative values, which bytes above 127 would be as a signed char.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a "file://" URI; empty when the line holds none we can read.
std::string pathOfLine(const std::string& line) {
    // A blank inside a path is written as %20, so the first bare blank starts the label. Without
    // one, find gives npos and the whole line is taken.
    const std::string uri = line.substr(0, line.find(' '));
    static const std::string scheme = "file://";
    if (uri.rfind(scheme, 0) != 0 || uri.size() == scheme.size()) return {};
    std::string encoded = uri.substr(scheme.size());
    if (encoded.front() != '/') return {};  // a host part: not a local path
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path += encoded[i];
            continue;
        }
        // Both digits must be there: "/a%2" has size 4 and its % at 2, so 4 >= 4 rejects the line.
        if (i + 2 >= encoded.size()) return {};
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0) return {};
        // "%20" gives 2 * 16 + 0 = 32, a blank.
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A decoded "%00" would end the path early wherever it is used as a C string.
    if (path.find('\0') != std::string::npos) return {};
    return FinderSidebar::standardizedPath(path);
}

std::string describe(const std::vector<FinderSidebar::Item>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += "(" + items[i].path + ", line " + std::to_string(items[i].line + 1) + ")";
    }
    return text + "]";
}

// Only names the list in log messages; the file used is file_.
constexpr const char* kList = "gtk-3.0/bookmarks";

}  // namespace

FinderSidebar::FinderSidebar(std::filesystem::path bookmarksFile) : file_(std::move(bookmarksFile)) {}

std::filesystem::path FinderSidebar::defaultBookmarksFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG rules ask, and HOME is tried next.
    if (config && config[0] == '/') return std::filesystem::path(config) / "gtk-3.0" / "bookmarks";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] == '/' ? home : "/tmp") / ".config" / "gtk-3.0" / "bookmarks";
}

// Encodes byte by byte, so a UTF-8 character becomes several escapes. The path must start with a
// slash, or pathOfLine would take its beginning for a host and not read the line back.
std::string FinderSidebar::fileUri(const std::string& path) {
    static const char* digits = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (isUnreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 0xF];
        }
    }
    return uri;
}

std::string FinderSidebar::standardizedPath(const std::string& path) {
    std::vector<std::string> kept;
    for (const auto& component : pathComponents(path)) {
        // Only "." is dropped here; ".." is kept and links are not resolved.
        if (component != ".") kept.push_back(component);
    }
    return pathFromComponents(kept);
}

std::vector<std::string> FinderSidebar::readLines() const {
    std::vector<std::string> lines;
    // A missing file reads as no lines, so the first append creates it.
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool FinderSidebar::writeLines(const std::vector<std::string>& lines) const {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // Written beside the target so that the rename stays within one file system and replaces the
    // bookmarks in one step; readers see the old list or the new one.
    const auto temporary = file_.parent_path() / (file_.filename().string() + ".vellora-tmp");
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
        // Also catches a file that could not be opened, before the rename can replace the
        // bookmarks.
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, file_, error);
    return !error;
}

std::vector<FinderSidebar::Item> FinderSidebar::finderFavoriteItems() const {
    const auto lines = readLines();
    std::vector<Item> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto path = pathOfLine(lines[i]);
        if (!path.empty()) items.push_back({std::move(path), i});
    }
    driveLog(spdlog::level::info, "finderFavoriteItems(_:)", std::string("[") + kList + "]: " + describe(items));
    return items;
}

void FinderSidebar::appendFinderItem(const std::string& path) const {
    driveLog(spdlog::level::info, "appendFinderItem(atPath:)", path);
    const auto items = finderFavoriteItems();
    for (const auto& item : items) {
        // Compared as given with standardised paths, so another spelling of the same folder counts
        // as new.
        if (item.path == path) return;
    }
    auto lines = readLines();
    const std::string line = fileUri(path) + " " + lastPathComponent(path);
    const std::size_t at = items.empty() ? 0 : items.back().line + 1;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())), line);
    const bool written = writeLines(lines);
    driveLog(spdlog::level::info, "appendFinderItem(atPath:destination:)",
             std::string("[") + kList + "]: " + (written ? "appended " + line : "could not write the bookmarks file"));
}

void FinderSidebar::removeFinderItem(const std::string& path) const {
    driveLog(spdlog::level::info, "removeFinderItem(atPath:)", path);
    const auto items = finderFavoriteItems();
    auto lines = readLines();
    std::vector<std::size_t> matches;
    for (const auto& item : items) {
        if (item.path == path && item.line < lines.size()) matches.push_back(item.line);
    }
    if (matches.empty()) return;
    // Erased from the last to the first so that the earlier indexes stay valid: with 1 and 3,
    // erasing 1 first would move the other match to 2.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it)
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
    const int status = writeLines(lines) ? 0 : -1;
    // One write covers all the matches, so they share its status.
    for (std::size_t line : matches) {
        driveLog(spdlog::level::info, "removeFinderItem(atPath:destination:)",
                 std::string("[") + kList + "]: line " + std::to_string(line + 1) + " removed with status " +
                     std::to_string(status));
    }
}

}  // namespace vellora::fuse
