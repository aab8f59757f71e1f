#include "foundation/PathStrings.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "foundation/FileRules.h"
#include "foundation/Utf8.h"

namespace vellora::fuse {
namespace {

// One decoded code point and where it lies in the text.
struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// Decodes strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
// Room is made for one entry per lead byte, which is what valid text needs:
// a decoded point is far larger than its bytes.
std::optional<std::vector<CodePoint>> decodeUtf8(std::string_view text) {
    std::vector<CodePoint> out;
    out.reserve(static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; })));
    std::size_t i = 0;
    while (i < text.size()) {
        const auto decoded = decodeUtf8At(text, i);
        if (!decoded) return std::nullopt;
        out.push_back({decoded->value, i, decoded->length});
        i += decoded->length;
    }
    return out;
}

bool inRange(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

// Code points that never begin a character of their own: combining marks,
// joiners, variation selectors, emoji modifiers and tags. This follows the
// Unicode rules for user-perceived characters closely enough that a shortened
// name never separates a letter from its accents or an emoji from its parts.
bool extendsPreviousCharacter(char32_t c) {
    return inRange(c, 0x0300, 0x036F) || inRange(c, 0x0483, 0x0489) || inRange(c, 0x0591, 0x05BD) ||
           inRange(c, 0x05BF, 0x05C7) || inRange(c, 0x0610, 0x061A) || inRange(c, 0x064B, 0x065F) || c == 0x0670 ||
           inRange(c, 0x06D6, 0x06ED) || inRange(c, 0x0900, 0x0903) || inRange(c, 0x093A, 0x094F) ||
           inRange(c, 0x0951, 0x0957) || inRange(c, 0x0962, 0x0963) || inRange(c, 0x0E31, 0x0E3A) ||
           inRange(c, 0x0E47, 0x0E4E) || inRange(c, 0x1AB0, 0x1AFF) || inRange(c, 0x1DC0, 0x1DFF) ||
           inRange(c, 0x200C, 0x200D) || inRange(c, 0x20D0, 0x20FF) || inRange(c, 0x302A, 0x302F) ||
           inRange(c, 0x3099, 0x309A) || inRange(c, 0xFE00, 0xFE0F) || inRange(c, 0xFE20, 0xFE2F) ||
           inRange(c, 0x1F3FB, 0x1F3FF) || inRange(c, 0xE0020, 0xE007F) || inRange(c, 0xE0100, 0xE01EF);
}

bool isRegionalIndicator(char32_t c) {
    return inRange(c, 0x1F1E6, 0x1F1FF);
}

// Byte offsets at which a new user-perceived character begins, plus the end.
std::vector<std::size_t> characterBoundaries(const std::vector<CodePoint>& points, std::size_t size) {
    std::vector<std::size_t> bounds;
    bool afterJoiner = false;
    int regionalRun = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i].value;
        bool starts = i == 0 || !(extendsPreviousCharacter(c) || afterJoiner);
        if (i > 0 && c == '\n' && points[i - 1].value == '\r') starts = false;
        if (isRegionalIndicator(c)) {
            // Flags are pairs of regional indicators.
            if (regionalRun % 2 == 1) starts = false;
            ++regionalRun;
        } else {
            regionalRun = 0;
        }
        if (starts) bounds.push_back(points[i].offset);
        afterJoiner = c == 0x200D;
    }
    bounds.push_back(size);
    return bounds;
}

// The longest start of `text` that ends on a character boundary and has at
// most `limit` bytes. Falls back to code-point boundaries when even the first
// character is longer than the limit, so the result is empty only for a zero
// limit.
std::string prefixWithin(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // Only the start matters: the characters up to the limit and the one
    // after it, which tells whether the limit falls inside a character.
    std::size_t window = limit + 1;
    while (window < text.size() && (static_cast<unsigned char>(text[window]) & 0xC0) == 0x80) ++window;
    if (window < text.size()) ++window;
    while (window < text.size() && (static_cast<unsigned char>(text[window]) & 0xC0) == 0x80) ++window;
    const auto start = text.substr(0, window);
    const auto points = decodeUtf8(start);
    if (!points) return {};
    std::size_t cut = 0;
    for (std::size_t bound : characterBoundaries(*points, start.size())) {
        if (bound > limit) break;
        cut = bound;
    }
    if (cut == 0) {
        for (const auto& point : *points) {
            if (point.offset + point.length > limit) break;
            cut = point.offset + point.length;
        }
    }
    return std::string(text.substr(0, cut));
}

std::optional<ShownEscape> escapeAt(std::string_view shown, std::size_t at);

// prefixWithin for a shown name: a cut that would fall inside one of the
// drive's escapes ("%3A", "%E2%80%AE") is made before it instead, so that
// what is left still reads back to the start of the portal name.
std::string shownPrefixWithin(std::string_view text, std::size_t limit) {
    std::string cut = prefixWithin(text, limit);
    // The longest escape is one of a four-byte character: 12 bytes.
    const std::size_t from = cut.size() > 11 ? cut.size() - 11 : 0;
    for (std::size_t at = from; at < cut.size(); ++at) {
        if (text[at] != '%') continue;
        if (const auto escape = escapeAt(text, at); escape && at + escape->length > cut.size()) {
            cut.resize(at);
            break;
        }
    }
    return cut;
}

// The names the file system would read as something else, and the names
// the drive shows for them.
constexpr std::pair<std::string_view, std::string_view> wholeNameEscapes[] = {
    {"", "%00"},
    {".", "%2E"},
    {"..", "%2E%2E"},
};

// The byte an upper-case "%XX" at `at` stands for; none when there is none.
std::optional<unsigned char> escapedByteAt(std::string_view name, std::size_t at) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (at + 3 > name.size() || name[at] != '%') return std::nullopt;
    const int high = digit(name[at + 1]);
    const int low = digit(name[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

void appendEscaped(std::string& out, unsigned char byte) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%%%02X", byte);
    out += buffer;
}

// Puts " (<label>)" before the name's extension, cutting the stem so that
// the whole stays within one path component.
std::string nameWithLabel(const std::string& name, const std::string& label) {
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string suffix = " (" + label + ")";
    const auto limit = static_cast<std::size_t>(nameLengthLimit);
    if (stem.size() + suffix.size() + extension.size() <= limit || suffix.size() + extension.size() >= limit) {
        return stem + suffix + extension;
    }
    return shownPrefixWithin(stem, limit - suffix.size() - extension.size()) + suffix + extension;
}

}  // namespace

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    if (path.empty()) return components;
    if (path.front() == '/') components.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) components.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return components;
}

std::string pathFromComponents(const std::vector<std::string>& components) {
    std::string path;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i == 0 && components[0] == "/") {
            path = "/";
            continue;
        }
        if (!path.empty() && path.back() != '/') path += '/';
        path += components[i];
    }
    return path;
}

std::optional<std::string> parentPath(std::string_view path) {
    auto components = pathComponents(path);
    if (!components.empty()) components.pop_back();
    auto parent = pathFromComponents(components);
    if (parent.empty()) return std::nullopt;
    return parent;
}

std::string lastPathComponent(std::string_view path) {
    const auto components = pathComponents(path);
    return components.empty() ? std::string() : components.back();
}

std::string fileExtension(std::string_view path) {
    const auto name = lastPathComponent(path);
    if (name == "/") return {};
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool isValidUtf8(std::string_view text) {
    // Checked in pieces, so that a long text needs no decoded copy.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + 4096);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        if (!decodeUtf8(text.substr(start, end - start))) return false;
        start = end;
    }
    return true;
}

bool isTempFileName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

bool isFilesystemSafeCharacter(char32_t c) {
    if (c < 0x20 || inRange(c, 0x7F, 0x9F)) return false;  // C0, DEL, C1
    if (c == 0x061C || c == 0x200E || c == 0x200F || inRange(c, 0x2028, 0x202E) || inRange(c, 0x2066, 0x2069)) {
        return false;  // direction marks, line breaks, embeddings, overrides, isolates
    }
    switch (c) {
        case U'\\':
        case U'/':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return false;
        default:
            return true;
    }
}

std::optional<std::string> filesystemFriendly(std::string_view name) {
    if (!isValidUtf8(name)) return std::nullopt;

    // Names the file system reads as something else are escaped whole.
    for (const auto& [portalName, shown] : wholeNameEscapes) {
        if (name == portalName) return std::string(shown);
    }

    std::string encoded;
    encoded.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte == '%') {
            // The name's own "%" stays as it is unless it would read as an
            // escape, which it then becomes itself.
            if (shownEscapeAt(name, i)) {
                appendEscaped(encoded, byte);
            } else {
                encoded += '%';
            }
            ++i;
            continue;
        }
        if (byte < 0x80) {
            if (isFilesystemSafeCharacter(byte)) {
                encoded += name[i];
            } else {
                appendEscaped(encoded, byte);
            }
            ++i;
            continue;
        }
        // Valid, as checked above: every byte of a character that is not
        // safe is escaped.
        const auto point = decodeUtf8At(name, i);
        const std::size_t length = point ? point->length : 1;
        const bool safe = point && isFilesystemSafeCharacter(point->value);
        for (std::size_t k = i; k < i + length; ++k) {
            if (safe) {
                encoded += name[k];
            } else {
                appendEscaped(encoded, static_cast<unsigned char>(name[k]));
            }
        }
        i += length;
    }
    const auto limit = static_cast<std::size_t>(nameLengthLimit);
    if (encoded.size() <= limit) return encoded;

    // Too long: keep the text after the last dot as the extension and cut
    // the rest. Runs of dots separate like one dot.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= encoded.size()) {
        const std::size_t dot = encoded.find('.', start);
        const std::size_t end = dot == std::string::npos ? encoded.size() : dot;
        if (end > start) parts.push_back(std::string_view(encoded).substr(start, end - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string base;
    std::string extension;
    if (parts.size() >= 2) {
        extension = "." + std::string(parts.back());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (i > 0) base += '.';
            base += parts[i];
        }
    }
    if (parts.size() < 2 || extension.size() >= limit) {
        // No extension, or one that leaves no room for a name: cut the whole.
        return shownPrefixWithin(encoded, limit);
    }
    return shownPrefixWithin(base, limit - extension.size()) + extension;
}

std::optional<ShownEscape> shownEscapeAt(std::string_view shown, std::size_t at) {
    return escapeAt(shown, at);
}

namespace {

std::optional<ShownEscape> escapeAt(std::string_view shown, std::size_t at) {
    if (at >= shown.size() || shown[at] != '%') return std::nullopt;
    if (at == 0) {
        for (const auto& [portalName, escaped] : wholeNameEscapes) {
            if (shown == escaped) return ShownEscape{std::string(portalName), shown.size()};
        }
    }
    const auto lead = escapedByteAt(shown, at);
    if (!lead || *lead == 0) return std::nullopt;
    if (*lead == '%') return ShownEscape{"%", 3};
    const std::size_t length = *lead < 0x80 ? 1 : (*lead & 0xE0) == 0xC0 ? 2 : (*lead & 0xF0) == 0xE0 ? 3 : 4;
    std::string bytes(1, static_cast<char>(*lead));
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = escapedByteAt(shown, at + 3 * k);
        if (!next) return std::nullopt;
        bytes += static_cast<char>(*next);
    }
    // Only a character the drive escapes is read as one: "%41" stays "%41".
    const auto point = decodeUtf8At(bytes, 0);
    if (!point || point->length != bytes.size() || isFilesystemSafeCharacter(point->value)) return std::nullopt;
    return ShownEscape{std::move(bytes), 3 * length};
}

}  // namespace

std::optional<std::string> freeNameWithId(const std::string& name, std::int64_t id,
                                          const std::function<bool(const std::string&)>& taken) {
    constexpr int tries = 100;
    std::string candidate = name;
    for (int attempt = 1; taken(candidate); ++attempt) {
        if (attempt >= tries) return std::nullopt;
        std::string label = std::to_string(id);
        if (attempt > 1) label += "-" + std::to_string(attempt);
        candidate = nameWithLabel(name, label);
    }
    return candidate;
}

namespace {

// A shown name's portal name with a label " (<digits>)" or
// " (<digits>-<digits>)" taken out before `extension`; none when it has no
// such label there.
std::optional<std::string> withoutLabel(const std::string& portalName, std::string_view extension) {
    if (portalName.size() < extension.size() ||
        portalName.compare(portalName.size() - extension.size(), extension.size(), extension) != 0) {
        return std::nullopt;
    }
    const std::string body = portalName.substr(0, portalName.size() - extension.size());
    if (body.empty() || body.back() != ')') return std::nullopt;
    const auto open = body.rfind(" (");
    if (open == std::string::npos) return std::nullopt;
    const std::string label = body.substr(open + 2, body.size() - open - 3);
    const auto dash = label.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(std::string_view(label).substr(0, dash))) return std::nullopt;
    if (dash != std::string::npos && !digits(std::string_view(label).substr(dash + 1))) return std::nullopt;
    return body.substr(0, open) + std::string(extension);
}

}  // namespace

bool showsPortalName(std::string_view shown, std::string_view portalName) {
    if (volumeNameStandsFor(shown, portalName)) return true;
    const auto friendly = filesystemFriendly(portalName);
    if (!friendly) return false;
    if (shown == *friendly) return true;
    // A label goes before the extension, as nameWithLabel puts it.
    const auto dot = portalName.rfind('.');
    const std::string_view extension = dot != std::string_view::npos && dot > 0 ? portalName.substr(dot) : "";
    const auto unlabelled = withoutLabel(portalNameFromVolumeName(shown), extension);
    if (!unlabelled) return false;
    if (*unlabelled == portalName) return true;
    // A labelled name the limit made shorter: what is left of the stem
    // starts the portal name's.
    if (shown.size() + 12 < static_cast<std::size_t>(nameLengthLimit)) return false;
    const auto stem = std::string_view(*unlabelled).substr(0, unlabelled->size() - extension.size());
    return !stem.empty() && portalName.substr(0, stem.size()) == stem;
}

}  // namespace vellora::fuse
