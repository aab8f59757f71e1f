/*
 * Builds a query string by escaping each key and value first, then sorting the pairs by escaped
 * key and joining them.
 */
#include "rest/URLFormEncoder.h"

#include <algorithm>

namespace vellora::fuse {

std::string URLFormEncoder::percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so a byte above 0x7F gives a table index from 8 to 15 instead of a negative
        // one: "é" in UTF-8 becomes %C3%A9.
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string URLFormEncoder::encode(const QueryItems& items) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(items.items().size());
    for (const auto& [key, value] : items.items()) encoded.emplace_back(percentEncode(key), percentEncode(value));
    // Stable, so includes[]=b and includes[]=a stay in that order, while page sorts after both.
    std::stable_sort(encoded.begin(), encoded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string query;
    for (const auto& [key, value] : encoded) {
        if (!query.empty()) query += '&';
        query += key;
        query += '=';
        query += value;
    }
    return query;
}

}  // namespace vellora::fuse
