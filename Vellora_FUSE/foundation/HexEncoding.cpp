/*
 * Turns bytes into hexadecimal text, high half first, with a digit table picked once per call:
 * 0x2F gives "2f", or "2F" in upper case.
 */
#include "foundation/HexEncoding.h"

namespace vellora::fuse {

std::string hexEncodedString(std::span<const std::uint8_t> data, HexEncodingOptions options) {
    const char* digits = options.contains(HexEncodingOptions::upperCase) ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

}  // namespace vellora::fuse
