#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rest/BackendDateFormatter.h"

namespace vellora::fuse {

// Thrown by JsonReader when an answer does not have the shape its record
// needs; the REST client turns it into a decoding error of the request.
class DecodingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict, read-only access to one JSON object of a portal answer, used by the
// response records' hand-written decoders. Required keys must be present and
// not null; optional keys that are absent or null give none; every present
// value must have the stated type (an integer is neither a bool nor a
// float), and a present date must be in the portal's date format.
class JsonReader {
public:
    JsonReader(const nlohmann::json& json, std::string path = "");

    std::int64_t requiredInt(const char* key) const;
    std::optional<std::int64_t> optionalInt(const char* key) const;
    std::string requiredString(const char* key) const;
    std::optional<std::string> optionalString(const char* key) const;
    bool requiredBool(const char* key) const;
    std::optional<bool> optionalBool(const char* key) const;
    BackendDate requiredDate(const char* key) const;
    std::optional<BackendDate> optionalDate(const char* key) const;
    JsonReader requiredObject(const char* key) const;
    std::optional<JsonReader> optionalObject(const char* key) const;

    // Each element of an array of objects through `decode`.
    template <typename T>
    std::vector<T> requiredArray(const char* key, const std::function<T(const JsonReader&)>& decode) const {
        return decodeArray<T>(key, required(key), decode);
    }
    template <typename T>
    std::optional<std::vector<T>> optionalArray(const char* key,
                                                const std::function<T(const JsonReader&)>& decode) const {
        const auto* value = optional(key);
        if (!value) return std::nullopt;
        return decodeArray<T>(key, *value, decode);
    }

    const nlohmann::json& json() const { return json_; }

private:
    const nlohmann::json& required(const char* key) const;
    const nlohmann::json* optional(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& problem) const;
    std::string keyPath(const char* key) const;

    template <typename T>
    std::vector<T> decodeArray(const char* key, const nlohmann::json& value,
                               const std::function<T(const JsonReader&)>& decode) const {
        if (!value.is_array()) fail(key, "expected an array");
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            out.push_back(decode(JsonReader(value[i], keyPath(key) + "[" + std::to_string(i) + "]")));
        }
        return out;
    }

    const nlohmann::json& json_;
    std::string path_;
};

}  // namespace vellora::fuse
