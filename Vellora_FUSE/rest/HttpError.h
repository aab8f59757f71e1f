#pragma once

#include <optional>
#include <string>

#include "foundation/Export.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// Errors of the REST client's HTTP layer: transfers, status checks, decoding
// and storing downloads. They travel to the drive's callers unchanged, in
// their own domain, never as FuseError cases.
enum class HttpError : long {
    sessionTaskFailed = 1,            // the transfer itself failed (connection, TLS, a cut-off answer)
    requestTimedOut = 2,              // idle too long, past the answer deadline, or below the minimum speed
    requestCancelled = 3,             // the client went away before the answer came
    responseValidationFailed = 4,     // the status code is not one of the accepted ones
    responseSerializationFailed = 5,  // the body does not decode into the answer's record
    downloadedFileMoveFailed = 6,     // a download could not be stored in the cache
    answerTooLarge = 7,               // the answer grew past the size the client reads into memory
};

VELLORA_FUSE_EXPORT const std::string& httpErrorDomain();
VELLORA_FUSE_EXPORT Error makeHttpError(HttpError code, std::string description);
VELLORA_FUSE_EXPORT bool isHttpError(const Error& error, HttpError code);
// True for errors of the transfer itself (not of status or decoding).
VELLORA_FUSE_EXPORT bool isTransferError(const Error& error);
// The error of an answer whose status code is not an accepted one.
VELLORA_FUSE_EXPORT Error makeStatusError(long status);
// The status code of such an error; none for any other error.
VELLORA_FUSE_EXPORT std::optional<long> statusCodeOf(const Error& error);

}  // namespace vellora::fuse
