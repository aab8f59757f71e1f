/*
 * Holds the hex encoder's options as bits of one 64-bit integer, so that each set operation is a
 * single bitwise expression. The queries and the combining calls leave their operands unchanged,
 * while insert and remove alter the object in place. The encoder's default argument is the empty
 * set, which selects lower-case digits.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "foundation/Export.h"

namespace vellora::fuse {

// Options of hexEncodedString, a set of bits; only bit 0 (upper case) means
// anything.
struct HexEncodingOptions {
    std::int64_t rawValue = 0;

    constexpr HexEncodingOptions() = default;
    constexpr explicit HexEncodingOptions(std::int64_t raw) : rawValue(raw) {}
    // Members are ORed together, so a repeated one changes nothing.
    constexpr HexEncodingOptions(std::initializer_list<HexEncodingOptions> members) {
        for (auto member : members) rawValue |= member.rawValue;
    }

    static const HexEncodingOptions upperCase;

    // Needs all bits of `other`, not just one: raw value 1 does not contain 3. An empty `other` is
    // contained in every set.
    constexpr bool contains(HexEncodingOptions other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool isSubset(HexEncodingOptions other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isSuperset(HexEncodingOptions other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(HexEncodingOptions other) const { return (rawValue & other.rawValue) == 0; }
    constexpr HexEncodingOptions unionWith(HexEncodingOptions other) const {
        return HexEncodingOptions(rawValue | other.rawValue);
    }
    constexpr HexEncodingOptions intersection(HexEncodingOptions other) const {
        return HexEncodingOptions(rawValue & other.rawValue);
    }
    constexpr HexEncodingOptions symmetricDifference(HexEncodingOptions other) const {
        return HexEncodingOptions(rawValue ^ other.rawValue);
    }
    constexpr HexEncodingOptions subtracting(HexEncodingOptions other) const {
        return HexEncodingOptions(rawValue & ~other.rawValue);
    }
    constexpr void insert(HexEncodingOptions other) { rawValue |= other.rawValue; }
    constexpr void remove(HexEncodingOptions other) { rawValue &= ~other.rawValue; }
    constexpr bool operator==(const HexEncodingOptions&) const = default;
};

// Defined outside the struct because the type is still incomplete inside its own body; inline lets
// every including source file share this definition.
inline constexpr HexEncodingOptions HexEncodingOptions::upperCase{std::int64_t{1}};

// Each byte as two hexadecimal digits, no separators.
VELLORA_FUSE_EXPORT std::string hexEncodedString(std::span<const std::uint8_t> data, HexEncodingOptions options = {});

}  // namespace vellora::fuse
