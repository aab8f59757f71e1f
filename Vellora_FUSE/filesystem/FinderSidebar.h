#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Export.h"

namespace vellora::fuse {

// The drive's entry in the file managers' sidebar: the GTK bookmarks file
// ($XDG_CONFIG_HOME/gtk-3.0/bookmarks), one "file://" URI a line, optionally
// followed by a blank and a label. Lines we do not understand are kept as
// they are and never matched.
class VELLORA_FUSE_EXPORT FinderSidebar {
public:
    struct Item {
        std::string path;  // absolute, standardised, percent-decoded
        std::size_t line;  // index of the line in the file
    };

    explicit FinderSidebar(std::filesystem::path bookmarksFile = defaultBookmarksFile());

    static std::filesystem::path defaultBookmarksFile();

    // The entries whose path could be read, in file order.
    std::vector<Item> finderFavoriteItems() const;
    // Adds `path` after the last readable entry unless an entry already has
    // exactly this path.
    void appendFinderItem(const std::string& path) const;
    // Removes every entry with exactly this path.
    void removeFinderItem(const std::string& path) const;

    const std::filesystem::path& bookmarksFile() const { return file_; }

    static std::string fileUri(const std::string& path);
    static std::string standardizedPath(const std::string& path);

private:
    std::vector<std::string> readLines() const;
    bool writeLines(const std::vector<std::string>& lines) const;

    std::filesystem::path file_;
};

}  // namespace vellora::fuse
