#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellora::fuse {

// The path prefix of a portal request.
enum class ApiVersion {
    nonVersioned,  // "/": paths outside the versioned API (document downloads)
    v1,            // "/api/v1/": the REST API
};

inline const char* rawValue(ApiVersion version) {
    return version == ApiVersion::v1 ? "/api/v1/" : "/";
}

// Exactly "/" or "/api/v1/"; anything else gives none.
inline std::optional<ApiVersion> apiVersionFromRawValue(std::string_view raw) {
    if (raw == "/") return ApiVersion::nonVersioned;
    if (raw == "/api/v1/") return ApiVersion::v1;
    return std::nullopt;
}

// The prefix followed directly by `path`; no slash is added or removed.
inline std::string apply(ApiVersion version, std::string_view path) {
    return std::string(rawValue(version)) + std::string(path);
}

}  // namespace vellora::fuse
