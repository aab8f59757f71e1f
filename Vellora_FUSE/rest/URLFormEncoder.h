#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Export.h"
#include "rest/BackendDateFormatter.h"

namespace vellora::fuse {

// Query parameters as a request record writes them: keys in their wire form
// ("page", "q[updated_at_gt]", "includes[]"), values as text, in the order
// written; not yet escaped.
class VELLORA_FUSE_EXPORT QueryItems {
public:
    void add(std::string key, std::string value) { items_.emplace_back(std::move(key), std::move(value)); }
    void add(std::string key, std::int64_t value) { add(std::move(key), std::to_string(value)); }
    void add(std::string key, bool value) { add(std::move(key), std::string(value ? "true" : "false")); }
    void add(std::string key, const char* value) { add(std::move(key), std::string(value)); }
    void add(std::string key, BackendDate value) { add(std::move(key), BackendDateFormatter::string(value)); }

    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Writes query strings the way the portal reads them back exactly.
class VELLORA_FUSE_EXPORT URLFormEncoder {
public:
    // Percent-encodes every byte outside the unreserved set (letters,
    // digits, "-", ".", "_", "~"), so "+", "&", "=", brackets and spaces all
    // arrive as the characters they are.
    static std::string percentEncode(std::string_view text);
    // "key=value" pairs joined with "&", ordered by their escaped key; pairs
    // with the same key (the elements of a list) keep their order.
    static std::string encode(const QueryItems& items);
};

}  // namespace vellora::fuse
