#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "filesystem/InodeTable.h"

// The volume's inode numbers: one per path for the mount, moved by renames,
// forgotten by removals, never shared.
namespace {

using vellora::fuse::InodeTable;

TEST(InodeTableTest, APathKeepsItsNumberAndNoTwoItemsShareOne) {
    InodeTable table;
    EXPECT_EQ(table.inodeOf("/", true), InodeTable::rootInode);
    const auto folder = table.inodeOf("/Alice", true);
    const auto file = table.inodeOf("/Alice/a.txt", false);
    EXPECT_NE(folder, file);
    EXPECT_NE(folder, InodeTable::rootInode);
    EXPECT_EQ(table.inodeOf("/Alice", true), folder);
    EXPECT_EQ(table.inodeOf("/Alice/a.txt", false), file);
    // The other kind under the same name is another item.
    const auto nowAFolder = table.inodeOf("/Alice/a.txt", true);
    EXPECT_NE(nowAFolder, file);
    EXPECT_NE(nowAFolder, folder);
    // An item whose path is unknown shares no number.
    EXPECT_NE(table.inodeOf("", false), table.inodeOf("", false));
}

TEST(InodeTableTest, ARenameMovesTheNumbersOfANameAndWhatIsBelowIt) {
    InodeTable table;
    const auto folder = table.inodeOf("/Alice/Tax", true);
    const auto inside = table.inodeOf("/Alice/Tax/2023/w2.pdf", false);
    const auto sibling = table.inodeOf("/Alice/Taxes/keep.txt", false);
    const auto replaced = table.inodeOf("/Alice/Old", true);
    table.moved("/Alice/Tax", "/Alice/Old");
    EXPECT_EQ(table.inodeOf("/Alice/Old", true), folder);
    EXPECT_EQ(table.inodeOf("/Alice/Old/2023/w2.pdf", false), inside);
    EXPECT_EQ(table.inodeOf("/Alice/Taxes/keep.txt", false), sibling) << "a name that only starts the same";
    EXPECT_NE(table.inodeOf("/Alice/Tax", true), folder) << "the old name is a new item";
    EXPECT_NE(table.inodeOf("/Alice/Tax/2023/w2.pdf", false), inside);
    for (const auto number : {folder, inside, sibling}) EXPECT_NE(number, replaced);
}

TEST(InodeTableTest, ARemovalForgetsTheNumbersOfANameAndWhatIsBelowIt) {
    InodeTable table;
    const auto folder = table.inodeOf("/Alice/Tax", true);
    const auto inside = table.inodeOf("/Alice/Tax/w2.pdf", false);
    const auto other = table.inodeOf("/Alice/Taxes", true);
    table.removed("/Alice/Tax");
    EXPECT_EQ(table.size(), 1u);
    EXPECT_NE(table.inodeOf("/Alice/Tax", true), folder);
    EXPECT_NE(table.inodeOf("/Alice/Tax/w2.pdf", false), inside);
    EXPECT_EQ(table.inodeOf("/Alice/Taxes", true), other);
}

// A listing asks for each entry's number through a view of one reused
// buffer: only the viewed characters name the item, before and after
// renames and removals.
TEST(InodeTableTest, APathGivenAsAViewOfALongerTextIsTheSameItem) {
    InodeTable table;
    const std::string buffer = "/Alice/Tax/w2.pdf/and more";
    const auto view = [&](std::size_t length) { return std::string_view(buffer).substr(0, length); };
    const auto folder = table.inodeOf(std::string("/Alice/Tax"), true);
    const auto file = table.inodeOf(view(17), false);
    EXPECT_EQ(table.inodeOf(view(10), true), folder);
    EXPECT_EQ(table.inodeOf(std::string("/Alice/Tax/w2.pdf"), false), file);
    EXPECT_EQ(table.size(), 2u) << "no entry is made for the rest of the buffer";
    table.moved("/Alice/Tax", "/Alice/Old");
    EXPECT_EQ(table.inodeOf(std::string_view("/Alice/Old/w2.pdf, and more").substr(0, 17), false), file);
    const auto renewed = table.inodeOf(view(17), false);
    EXPECT_NE(renewed, file) << "the old name is a new item";
    table.removed("/Alice/Tax");
    EXPECT_NE(table.inodeOf(view(17), false), renewed);
    EXPECT_EQ(table.inodeOf(view(1), true), InodeTable::rootInode);
}

// A listing finds its folder's place once and asks for each entry's number
// by its name there: the same items as their paths, through a rename of the
// folder, and gone with it when it is removed.
TEST(InodeTableTest, AnEntryAskedByNameInItsFolderIsTheItemAtItsPath) {
    InodeTable table;
    const auto file = table.inodeOf("/Alice/Tax/w2.pdf", false);
    const auto folder = table.folderAt("/Alice/Tax");
    EXPECT_EQ(table.inodeOf(folder, "w2.pdf", false), file);
    const auto other = table.inodeOf(folder, "1099.pdf", false);
    EXPECT_NE(other, file);
    EXPECT_EQ(table.inodeOf("/Alice/Tax/1099.pdf", false), other);
    EXPECT_EQ(table.size(), 2u) << "a folder passed on the way has no number";

    table.moved("/Alice/Tax", "/Bob/Taxes");
    const auto moved = table.folderAt("/Bob/Taxes");
    EXPECT_EQ(table.inodeOf(moved, "w2.pdf", false), file);
    EXPECT_EQ(table.inodeOf(moved, "1099.pdf", false), other);
    const auto renewed = table.inodeOf(table.folderAt("/Alice/Tax"), "w2.pdf", false);
    EXPECT_NE(renewed, file) << "the old name is a new item";
    EXPECT_EQ(table.inodeOf(table.folderAt("/"), "Bob", true), table.inodeOf("/Bob", true));

    table.removed("/Bob");
    EXPECT_EQ(table.size(), 1u) << "what was below the removed folder went with it";
    EXPECT_NE(table.inodeOf("/Bob/Taxes/w2.pdf", false), file);
    EXPECT_EQ(table.inodeOf("/Alice/Tax/w2.pdf", false), renewed);
}

}  // namespace
