#include "rest/HttpError.h"

#include <charconv>

namespace vellora::fuse {

const std::string& httpErrorDomain() {
    static const std::string domain = "ApiClientErrorDomain";
    return domain;
}

Error makeHttpError(HttpError code, std::string description) {
    return Error(httpErrorDomain(), static_cast<long>(code), std::move(description));
}

bool isHttpError(const Error& error, HttpError code) {
    return error.domain() == httpErrorDomain() && error.code() == static_cast<long>(code);
}

bool isTransferError(const Error& error) {
    return isHttpError(error, HttpError::sessionTaskFailed) || isHttpError(error, HttpError::requestTimedOut) ||
           isHttpError(error, HttpError::requestCancelled) || isHttpError(error, HttpError::answerTooLarge);
}

namespace {
const std::string kStatusText = "Response status code was unacceptable: ";
}  // namespace

Error makeStatusError(long status) {
    return makeHttpError(HttpError::responseValidationFailed, kStatusText + std::to_string(status) + ".");
}

std::optional<long> statusCodeOf(const Error& error) {
    if (!isHttpError(error, HttpError::responseValidationFailed)) return std::nullopt;
    const auto& text = error.description();
    if (text.compare(0, kStatusText.size(), kStatusText) != 0) return std::nullopt;
    long status = 0;
    const char* first = text.data() + kStatusText.size();
    const auto [end, problem] = std::from_chars(first, text.data() + text.size(), status);
    if (problem != std::errc() || end == first) return std::nullopt;
    return status;
}

}  // namespace vellora::fuse
