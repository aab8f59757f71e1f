#include "rest/JsonReader.h"

#include <limits>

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

JsonReader::JsonReader(const nlohmann::json& json, std::string path) : json_(json), path_(std::move(path)) {
    if (!json_.is_object()) {
        throw DecodingFailure((path_.empty() ? std::string("the answer") : path_) + ": expected an object, found " +
                              typeName(json_));
    }
}

std::string JsonReader::keyPath(const char* key) const {
    return path_.empty() ? key : path_ + "." + key;
}

void JsonReader::fail(const char* key, const std::string& problem) const {
    throw DecodingFailure(keyPath(key) + ": " + problem);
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

std::optional<std::int64_t> JsonReader::optionalInt(const char* key) const {
    if (!optional(key)) return std::nullopt;
    return requiredInt(key);
}

std::string JsonReader::requiredString(const char* key) const {
    const auto& value = required(key);
    if (!value.is_string()) fail(key, std::string("expected a string, found ") + typeName(value));
    return value.get<std::string>();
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
    const auto text = requiredString(key);
    const auto date = BackendDateFormatter::date(text);
    if (!date) fail(key, "date \"" + text + "\" is not in the format yyyy-MM-ddTHH:mm:ss.SSSZ");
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
