#include "HttpError.h"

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
           isHttpError(error, HttpError::requestCancelled);
}

}  // namespace vellora::fuse
