/*
 * Turns the drive's error cases into numbers, messages and error objects, and turns numbers back
 * into cases. foundationError() combines the domain, the code and the message, so the three stay
 * in step for each case.
 */
#include "foundation/FuseError.h"

namespace vellora::fuse {

const std::string& fuseErrorDomain() {
    static const std::string domain = "FuseErrorDomain";
    return domain;
}

std::optional<FuseError> fuseErrorFromRawValue(long value) {
    // The range has to match the enum: a case numbered 212 would be refused until it is widened.
    // Checking the long before the cast also keeps large values from being cut down to a valid
    // code.
    if (value == 100 || (value >= 200 && value <= 211)) {
        return static_cast<FuseError>(value);
    }
    return std::nullopt;
}

int rawValue(FuseError error) {
    return static_cast<int>(error);
}

const char* message(FuseError error) {
    // There is no default label, so compilers can warn when a new case has no message. The texts
    // are string literals, which callers must not free.
    switch (error) {
        case FuseError::osxFuseNotAvailable:
            return "FUSE (libfuse3 / fusermount3) is not installed";
        case FuseError::osxFuseNotLoadable:
            return "FUSE is not usable: /dev/fuse cannot be opened";
        case FuseError::changeStateFailed:
            return "Can't change disk state";
        case FuseError::fuseDeinitialized:
            return "FUSE has been deinitialized";
        case FuseError::dataControllerDeinitialized:
            return "Data controller has been deinitialized";
        case FuseError::invalidResponse:
            return "Invalid server response";
        case FuseError::invalidRequest:
            return "Invalid request";
        case FuseError::unableToSaveFile:
            return "Can't save downloaded file";
        case FuseError::unableToOpenFile:
            return "Can't open downloaded file";
        case FuseError::coreDataItemNotFound:
            return "Core data item not found";
        case FuseError::operationNotSupported:
            return "Operation not supported";
        case FuseError::diskError:
            return "Disk error";
        case FuseError::unmountFailed:
            return "Resource busy -- try 'fusermount3 -u'";
    }
    // Reached only by a value cast from a number outside the enum.
    return "Unknown error";
}

FoundationError foundationError(FuseError error) {
    // The order follows the members of FoundationError. diskError gives "FuseErrorDomain", 210 and
    // "Disk error".
    return FoundationError{fuseErrorDomain(), rawValue(error), message(error)};
}

}  // namespace vellora::fuse
