#pragma once

#include <optional>
#include <string>

#include "foundation/Export.h"

namespace vellora::fuse {

// Every failure of the drive's own, with a fixed code. Codes are 100, then
// 200 to 211; the app tells a missing FUSE (100) from an unusable one (200)
// by the code alone.
enum class FuseError : int {
    osxFuseNotAvailable = 100,
    osxFuseNotLoadable = 200,
    changeStateFailed = 201,
    fuseDeinitialized = 202,
    dataControllerDeinitialized = 203,
    invalidResponse = 204,
    invalidRequest = 205,
    unableToSaveFile = 206,
    unableToOpenFile = 207,
    coreDataItemNotFound = 208,
    operationNotSupported = 209,
    diskError = 210,
    unmountFailed = 211,
};

// The domain of every error object the drive hands to the app.
VELLORA_FUSE_EXPORT const std::string& fuseErrorDomain();

// The error object of the library's public surface: domain, code and the
// localized description (the only user-information entry it carries).
struct VELLORA_FUSE_EXPORT FoundationError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;

    bool operator==(const FoundationError&) const = default;
};

// Code to case; codes outside the table give none.
VELLORA_FUSE_EXPORT std::optional<FuseError> fuseErrorFromRawValue(long rawValue);
VELLORA_FUSE_EXPORT int rawValue(FuseError error);
// The fixed English message of a case.
VELLORA_FUSE_EXPORT const char* message(FuseError error);
// A new error object with domain "FuseErrorDomain", the code and the message.
VELLORA_FUSE_EXPORT FoundationError foundationError(FuseError error);

}  // namespace vellora::fuse
