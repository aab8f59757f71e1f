#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/Export.h"

namespace vellora::fuse {

// A forward-only reader of JSON text for answers read without building a
// tree (see DownloadBackendDirectorySubtreeResponse::decodePlain). It
// follows the JSON grammar strictly, as the tree parser does, but reads only
// the plainest forms of values: a reader that meets anything else says so,
// and the caller then hands the whole answer to the tree parser, which
// reads every form and reports every fault. So a value read here is always
// read as the tree parser would read it.
//
// The text must be valid UTF-8 (markedInvalidUtf8 says it is): bytes above
// 0x7F are taken as parts of characters and only ever appear in strings.
class VELLORA_FUSE_EXPORT JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // Skips blanks (space, tab, line feed, carriage return).
    void skipSpace();
    // After blanks, `c` is consumed when it comes next.
    bool consume(char c);
    // After blanks, the text has ended.
    bool atEnd();
    // After blanks, the next character without consuming it (0 at the end).
    char peek();

    // After blanks, a string without escapes or control characters; none
    // for any other value or string.
    std::optional<std::string_view> plainString();
    // After blanks, an integer of at most 18 digits, without a fraction or
    // an exponent (so it fits a signed 64-bit integer); none otherwise.
    std::optional<std::int64_t> integer();
    // After blanks, any one JSON value, checked against the grammar
    // (escapes, numbers, literals, nesting up to `maximumDepth`) and passed
    // over; its text is returned. None when the text is not a value.
    std::optional<std::string_view> skipValue();

    static constexpr std::size_t maximumDepth = 512;

private:
    bool skipString();
    bool skipNumber();
    bool skipLiteral(std::string_view literal);

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace vellora::fuse
