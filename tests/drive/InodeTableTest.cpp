#include <gtest/gtest.h>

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

}  // namespace
