#pragma once

// One reply of the portal: the request, the HTTP status, the decoded JSON
// body and one composed error with a text a user can read. The composition
// folds the transport error, the status and the portal's error bodies (in
// their several shapes) into that one error; no error means success.

#include "services/network/Error.h"

#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>

#include <limits>
#include <optional>

namespace vellora {

// User-info key under which the HTTP client attaches the raw body (a
// QByteArray) of a failed reply to its transport error.
inline constexpr char AFNetworkingOperationFailingURLResponseDataErrorKey[] =
    "AFNetworkingOperationFailingURLResponseDataErrorKey";

class VLHTTPResponse {
public:
    // The status of an answer that is not an HTTP response at all.
    static constexpr qint64 kNoStatusCode = std::numeric_limits<qint64>::max();

    // statusCode: the HTTP status, or none when there was no HTTP response.
    // json: the decoded body (kept only when it is an object or an array).
    // transportError: the HTTP client's error, with the codes of
    // connectionErrorCodes() for connection failures.
    VLHTTPResponse(QNetworkRequest request, std::optional<qint64> statusCode, const QJsonValue& json,
                   const std::optional<Error>& transportError);

    const QNetworkRequest& request() const { return request_; }
    qint64 statusCode() const { return statusCode_; }
    const QJsonValue& JSON() const { return json_; }
    const std::optional<Error>& error() const { return error_; }
    // The same answer, its error marked as the end of the session
    // (VLSessionEndedUserInfoKey); its text stays.
    VLHTTPResponse endingSession() const;
    // The same answer, its error marked as one of an outage of the portal
    // (VLPortalOutageUserInfoKey, with the request's kind); its text stays.
    VLHTTPResponse tellingOfOutage(const QString& requestKind, quint64 askedFor) const;

    // Timed out, cannot find host, cannot connect, connection lost, DNS
    // failure, resource unavailable, not connected.
    static const QList<qint64>& connectionErrorCodes();

    // The portal's error in a decoded body, or none.
    static std::optional<Error> errorFromResponse(const QJsonValue& body);

    // The portal's error in the raw body attached to a transport error.
    static std::optional<Error> parseError(const std::optional<Error>& transportError);

private:
    static std::optional<Error> composeError(qint64 statusCode, const QJsonValue& body,
                                             const std::optional<Error>& transportError);

    QNetworkRequest request_;
    qint64 statusCode_ = kNoStatusCode;
    QJsonValue json_;
    std::optional<Error> error_;
};

}  // namespace vellora
