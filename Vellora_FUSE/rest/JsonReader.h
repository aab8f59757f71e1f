#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rest/BackendDateFormatter.h"

namespace vellora::fuse {

// Thrown by JsonReader when an answer does not have the shape its record
// needs; the REST client turns it into a decoding error of the request.
class DecodingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    DecodingFailure(const std::string& field, const std::string& problem)
        : std::runtime_error(field + ": " + problem), field(field), problem(problem) {}

    // The key path of the value that could not be read, and what was wrong.
    std::string field;
    std::string problem;
};

// A copy of `text` in which each byte that is not part of valid UTF-8 is
// replaced with `JsonReader::invalidUtf8Marker`, so that one bad byte in one
// name does not make the whole answer unreadable: the string holding it is
// refused when it is read, and only its record is lost. None when `text` is
// valid UTF-8.
std::optional<std::string> markedInvalidUtf8(std::string_view text);

// The same for JSON text whose strings escape half of a surrogate pair
// ("\ud800" with no low half after it), which no UTF-8 can hold: each such
// escape becomes the escape of `JsonReader::invalidUtf8Marker`. None when
// there is none.
std::optional<std::string> markedLoneSurrogates(std::string_view json);

// Logs one record of an answer that was left out, naming its id (when it
// has a readable one) and the field that could not be read.
void logSkippedRecord(const char* kind, const nlohmann::json& record, const std::string& recordPath,
                      const DecodingFailure& failure);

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
    // A record's portal id: an integer that is not negative (the drive
    // marks entries that are not on the portal with negative ids).
    // A count or a page count: an integer that is not negative.
    std::int64_t requiredCount(const char* key) const;
    std::int64_t requiredPortalId(const char* key) const;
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
    // The same, but an element that cannot be decoded is left out and
    // logged (as a `kind` record) instead of failing the whole answer.
    template <typename T>
    std::vector<T> readableArray(const char* key, const char* kind,
                                 const std::function<T(const JsonReader&)>& decode) const {
        return decodeReadable<T>(key, required(key), kind, decode);
    }
    template <typename T>
    std::optional<std::vector<T>> optionalReadableArray(const char* key, const char* kind,
                                                        const std::function<T(const JsonReader&)>& decode) const {
        const auto* value = optional(key);
        if (!value) return std::nullopt;
        return decodeReadable<T>(key, *value, kind, decode);
    }

    // U+FDD0, a code point set aside for a program's own use, which stands
    // in for bytes that were not valid UTF-8 (see markInvalidUtf8).
    static constexpr const char* invalidUtf8Marker = "\xEF\xB7\x90";

    template <typename T>
    std::optional<std::vector<T>> optionalArray(const char* key,
                                                const std::function<T(const JsonReader&)>& decode) const {
        const auto* value = optional(key);
        if (!value) return std::nullopt;
        return decodeArray<T>(key, *value, decode);
    }

    const nlohmann::json& json() const { return json_; }

private:
    // The reader of element `index` of the array at `arrayPath`, which must
    // outlive it: the element's path is only spelled out when a value of it
    // cannot be read, so that decoding a long array builds no path per record.
    JsonReader(const nlohmann::json& json, const std::string& arrayPath, std::size_t index);
    static std::string elementPath(const std::string& arrayPath, std::size_t index);
    std::string path() const;
    // The text of a string value, checked as requiredString checks it.
    std::string_view requiredText(const char* key) const;

    const nlohmann::json& required(const char* key) const;
    const nlohmann::json* optional(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& problem) const;
    std::string keyPath(const char* key) const;

    template <typename T>
    std::vector<T> decodeArray(const char* key, const nlohmann::json& value,
                               const std::function<T(const JsonReader&)>& decode) const {
        if (!value.is_array()) fail(key, "expected an array");
        const std::string arrayPath = keyPath(key);
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) out.push_back(decode(JsonReader(value[i], arrayPath, i)));
        return out;
    }

    template <typename T>
    std::vector<T> decodeReadable(const char* key, const nlohmann::json& value, const char* kind,
                                  const std::function<T(const JsonReader&)>& decode) const {
        if (!value.is_array()) fail(key, "expected an array");
        const std::string arrayPath = keyPath(key);
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            try {
                out.push_back(decode(JsonReader(value[i], arrayPath, i)));
            } catch (const DecodingFailure& failure) {
                logSkippedRecord(kind, value[i], elementPath(arrayPath, i), failure);
            }
        }
        return out;
    }

    const nlohmann::json& json_;
    std::string path_;
    const std::string* arrayPath_ = nullptr;
    std::size_t index_ = 0;
};

}  // namespace vellora::fuse
