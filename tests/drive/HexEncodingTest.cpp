/*
 * Checks hexEncodedString and HexEncodingOptions, the bit set that steers it. Bit 1 selects
 * capital letters. Bit 2 has no name here and leaves the text alone, yet it must survive the set
 * operations like any other bit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/HexEncoding.h"

namespace {

using namespace vellora::fuse;

TEST(HexEncoding, BytesBecomeTwoDigitsEach) {
    // 0x00 and 0x0A need a leading zero, and 0xFF and 0x0A contain letters, so both padding and
    // case show in the result.
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x0A};
    struct Case {
        HexEncodingOptions options;
        const char* text;
    } cases[] = {
        {{}, "00ff0a"},
        {HexEncodingOptions::upperCase, "00FF0A"},
        {HexEncodingOptions(3), "00FF0A"},
        {HexEncodingOptions(2), "00ff0a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.rawValue);
        EXPECT_EQ(hexEncodedString(bytes, c.options), c.text);
    }
    EXPECT_EQ(hexEncodedString({}), "");
    const std::vector<std::uint8_t> eight(8, 0x5A);
    EXPECT_EQ(hexEncodedString(eight).size(), 16u);
}

TEST(HexEncoding, OptionSetOperations) {
    const HexEncodingOptions upper = HexEncodingOptions::upperCase;
    const HexEncodingOptions other(2);
    EXPECT_TRUE(HexEncodingOptions({}).isEmpty());
    // A list of options is joined by OR: 1 | 2 gives 3.
    EXPECT_EQ(HexEncodingOptions({upper, other}).rawValue, 3);
    EXPECT_TRUE(HexEncodingOptions(3).contains(upper));
    EXPECT_EQ(upper.unionWith(other).rawValue, 3);
    EXPECT_EQ(HexEncodingOptions(3).intersection(other), other);
    EXPECT_EQ(HexEncodingOptions(3).symmetricDifference(upper), other);
    EXPECT_EQ(HexEncodingOptions(3).subtracting(other), upper);
    EXPECT_TRUE(upper.isSubset(HexEncodingOptions(3)));
    EXPECT_TRUE(HexEncodingOptions(3).isSuperset(upper));
    EXPECT_TRUE(upper.isDisjoint(other));
    // Unlike the operations above, which return a new set, insert and remove change this one in
    // place.
    HexEncodingOptions set;
    set.insert(upper);
    EXPECT_EQ(set, upper);
    set.remove(upper);
    EXPECT_TRUE(set.isEmpty());
}

}  // namespace
