#include "rest/JsonReader.h"

#include <cstring>
#include <limits>

#include "foundation/DriveLog.h"
#include "foundation/Utf8.h"

namespace vellora::fuse {
namespace {

const char* typeName(const nlohmann::json& value) {
    if (value.is_number_integer()) return "an integer";
    if (value.is_number_float()) return "a float";
    return value.type_name();
}

std::int64_t asInt(const nlohmann::json& value, bool& ok) {
    ok = false;
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        ok = true;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        ok = true;
        return value.get<std::int64_t>();
    }
    return 0;
}

}  // namespace

std::optional<std::string> markedInvalidUtf8(std::string_view text) {
    // Most answers are valid: check first, copy only when a byte is bad.
    const auto validLength = [&](std::size_t i) -> std::size_t {
        const auto decoded = decodeUtf8At(text, i);
        return decoded ? decoded->length : 0;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        // Answers are mostly ASCII: skip it eight bytes at a time.
        std::uint64_t word;
        while (i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word & 0x8080808080808080ull) break;
            i += sizeof word;
        }
        if (i == text.size()) break;
        const std::size_t length = validLength(i);
        if (length == 0) break;
        i += length;
    }
    if (i == text.size()) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text.substr(0, i));
    while (i < text.size()) {
        const std::size_t length = validLength(i);
        if (length == 0) {
            out += JsonReader::invalidUtf8Marker;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::optional<std::string> markedLoneSurrogates(std::string_view json) {
    // The value of the escape "\uXXXX" at `at` (pointing at the backslash).
    const auto escapeAt = [&](std::size_t at) -> std::optional<unsigned> {
        if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            const char c = json[k];
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return value;
    };
    // Every escape of a surrogate is a backslash, "u" and four digits: most
    // answers have no such escape at all.
    if (json.find("\\u") == std::string_view::npos) return std::nullopt;
    std::optional<std::string> out;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        const auto value = escapeAt(i);
        if (!value) {
            ++i;  // an escaped character: it cannot end the string
            continue;
        }
        if (*value >= 0xD800 && *value <= 0xDBFF) {
            const auto low = escapeAt(i + 6);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                i += 11;  // a whole pair
                continue;
            }
        } else if (*value < 0xDC00 || *value > 0xDFFF) {
            i += 5;
            continue;
        }
        if (!out) out = std::string(json);
        out->replace(i, 6, "\\ufdd0");
        i += 5;
    }
    return out;
}

void logSkippedRecord(const char* kind, const nlohmann::json& record, const std::string& recordPath,
                      const DecodingFailure& failure) {
    std::string id = "without a readable id";
    if (record.is_object()) {
        const auto found = record.find("id");
        if (found != record.end() && found->is_number_integer()) id = std::to_string(found->get<std::int64_t>());
    }
    std::string field = failure.field.empty() ? std::string(failure.what()) : failure.field;
    if (field.rfind(recordPath + ".", 0) == 0) field = field.substr(recordPath.size() + 1);
    if (field == recordPath) field = "(the record)";
    VL_LOG_WARN(std::string("skipped the ") + kind + " " + id + " " + field + ": " +
                (failure.problem.empty() ? failure.what() : failure.problem));
}

JsonReader::JsonReader(const nlohmann::json& json, std::string path) : json_(json), path_(std::move(path)) {
    if (!json_.is_object()) {
        throw DecodingFailure(path_.empty() ? std::string("the answer") : path_,
                              std::string("expected an object, found ") + typeName(json_));
    }
}

JsonReader::JsonReader(const nlohmann::json& json, const std::string& arrayPath, std::size_t index)
    : json_(json), arrayPath_(&arrayPath), index_(index) {
    if (!json_.is_object()) {
        throw DecodingFailure(path(), std::string("expected an object, found ") + typeName(json_));
    }
}

std::string JsonReader::elementPath(const std::string& arrayPath, std::size_t index) {
    return arrayPath + "[" + std::to_string(index) + "]";
}

std::string JsonReader::path() const {
    return arrayPath_ ? elementPath(*arrayPath_, index_) : path_;
}

std::string JsonReader::keyPath(const char* key) const {
    auto base = path();
    return base.empty() ? key : base + "." + key;
}

void JsonReader::fail(const char* key, const std::string& problem) const {
    throw DecodingFailure(keyPath(key), problem);
}

const nlohmann::json& JsonReader::required(const char* key) const {
    const auto it = json_.find(key);
    if (it == json_.end()) fail(key, "required key is missing");
    if (it->is_null()) fail(key, "required key is null");
    return *it;
}

const nlohmann::json* JsonReader::optional(const char* key) const {
    const auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::int64_t JsonReader::requiredInt(const char* key) const {
    const auto& value = required(key);
    bool ok = false;
    const auto result = asInt(value, ok);
    if (!ok) fail(key, std::string("expected a 64-bit integer, found ") + typeName(value));
    return result;
}

std::int64_t JsonReader::requiredCount(const char* key) const {
    const auto count = requiredInt(key);
    if (count < 0) fail(key, "a negative count");
    return count;
}

std::int64_t JsonReader::requiredPortalId(const char* key) const {
    const auto id = requiredInt(key);
    if (id < 0) fail(key, "a negative id, which the drive keeps for entries that are not on the portal");
    return id;
}

std::optional<std::int64_t> JsonReader::optionalInt(const char* key) const {
    if (!optional(key)) return std::nullopt;
    return requiredInt(key);
}

std::string_view JsonReader::requiredText(const char* key) const {
    const auto& value = required(key);
    if (!value.is_string()) fail(key, std::string("expected a string, found ") + typeName(value));
    const std::string_view text = value.get_ref<const std::string&>();
    if (text.find(invalidUtf8Marker) != std::string_view::npos) fail(key, "the text is not valid UTF-8");
    return text;
}

std::string JsonReader::requiredString(const char* key) const {
    return std::string(requiredText(key));
}

std::optional<std::string> JsonReader::optionalString(const char* key) const {
    if (!optional(key)) return std::nullopt;
    return requiredString(key);
}

bool JsonReader::requiredBool(const char* key) const {
    const auto& value = required(key);
    if (!value.is_boolean()) fail(key, std::string("expected a boolean, found ") + typeName(value));
    return value.get<bool>();
}

std::optional<bool> JsonReader::optionalBool(const char* key) const {
    if (!optional(key)) return std::nullopt;
    return requiredBool(key);
}

BackendDate JsonReader::requiredDate(const char* key) const {
    const auto text = requiredText(key);
    const auto date = BackendDateFormatter::date(text);
    if (!date) fail(key, "date \"" + std::string(text) + "\" is not in the format yyyy-MM-ddTHH:mm:ss.SSSZ");
    return *date;
}

std::optional<BackendDate> JsonReader::optionalDate(const char* key) const {
    if (!optional(key)) return std::nullopt;
    return requiredDate(key);
}

JsonReader JsonReader::requiredObject(const char* key) const {
    const auto& value = required(key);
    if (!value.is_object()) fail(key, std::string("expected an object, found ") + typeName(value));
    return JsonReader(value, keyPath(key));
}

std::optional<JsonReader> JsonReader::optionalObject(const char* key) const {
    if (!optional(key)) return std::nullopt;
    return requiredObject(key);
}

}  // namespace vellora::fuse
