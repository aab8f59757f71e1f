/*
 * Checks how FinderSidebar adds and removes entries in a bookmarks file: each test makes its calls
 * and then compares the whole text of the file. Because the comparison is exact, it also fixes the
 * order of the entries, the line ends and the lines that must be left alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "filesystem/FinderSidebar.h"

namespace {

using vellora::fuse::FinderSidebar;
namespace fs = std::filesystem;

class FinderSidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's files;
        // the remove_all below clears what an aborted run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("vl-sidebar-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file() const { return dir_ / "gtk-3.0" / "bookmarks"; }
    void write(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    // A missing file and an empty one both read as an empty string.
    std::string read() const {
        std::ifstream in(file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_;
};

TEST_F(FinderSidebarTest, AppendsAfterTheLastReadableEntryOnce) {
    write("file:///home/u/Documents\nfile:///home/u/Music Music\nsftp://server/x\n");
    FinderSidebar sidebar(file());
    sidebar.appendFinderItem("/home/u/My Drive");
    sidebar.appendFinderItem("/home/u/My Drive");
    // The space is encoded as %20 in the address but kept in the label after it, and the second
    // call adds nothing.
    EXPECT_EQ(read(),
              "file:///home/u/Documents\nfile:///home/u/Music Music\nfile:///home/u/My%20Drive My Drive\n"
              "sftp://server/x\n");
}

TEST_F(FinderSidebarTest, CreatesTheFileWhenMissing) {
    FinderSidebar sidebar(file());
    sidebar.appendFinderItem("/home/u/Vellora");
    EXPECT_EQ(read(), "file:///home/u/Vellora Vellora\n");
}

TEST_F(FinderSidebarTest, RemovesEveryMatchAndNothingElse) {
    struct Case {
        const char* what;
        std::string before;
        std::string path;
        std::string after;
    } cases[] = {
        {"two entries of the path", "file:///a/Vellora\nfile:///b\nfile:///a/Vellora Vellora\n", "/a/Vellora",
         "file:///b\n"},
        {"listed with a trailing slash", "file:///a/Vellora/\n", "/a/Vellora", ""},
        {"given with a trailing slash", "file:///a/Vellora\n", "/a/Vellora/", "file:///a/Vellora\n"},
        {"percent-encoded entry", "file:///a/My%20Drive\n", "/a/My Drive", ""},
        {"no match", "file:///b\n", "/a/Vellora", "file:///b\n"},
        {"unreadable entries stay", "file://\nfile://host/a/Vellora\nfile:///a/%zz\n", "/a/Vellora",
         "file://\nfile://host/a/Vellora\nfile:///a/%zz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.before);
        FinderSidebar(file()).removeFinderItem(c.path);
        EXPECT_EQ(read(), c.after);
    }
}

TEST_F(FinderSidebarTest, MountReAddsTheEntryAtTheEnd) {
    write("file:///a/Vellora Vellora\nfile:///b\n");
    FinderSidebar sidebar(file());
    sidebar.removeFinderItem("/a/Vellora");
    sidebar.appendFinderItem("/a/Vellora");
    EXPECT_EQ(read(), "file:///b\nfile:///a/Vellora Vellora\n");
}

}  // namespace
