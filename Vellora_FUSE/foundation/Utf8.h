#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellora::fuse {

// One code point read from UTF-8 text and how many bytes it took.
struct Utf8Sequence {
    char32_t value;
    std::size_t length;
};

// The code point that starts at `offset` of `text`, read as strict UTF-8: no
// overlong forms, no surrogates, nothing past U+10FFFF, no sequence cut off
// by the end of the text. None when the bytes there are not such a sequence.
inline std::optional<Utf8Sequence> decodeUtf8At(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(offset);
    if (lead < 0x80) return Utf8Sequence{lead, 1};
    std::size_t length;
    char32_t value;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (offset + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(offset + k) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(offset + k) & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Utf8Sequence{value, length};
}

}  // namespace vellora::fuse
