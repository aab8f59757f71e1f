#pragma once

// NSError+APIResponse
// The app's error domains and fixed texts, the constructors every part of the
// app makes its errors with, and the readers of the portal's error bodies.

#include "services/network/Error.h"

#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vellora {

// The five domains: the app's bundle identifier and a suffix.
QString VLAppErrorDomain();
QString VLPersistenceErrorDomain();
QString VLParsingErrorDomain();
QString VLNetworkErrorDomain();
QString VLActionForbiddenErrorDomain();

inline constexpr char VLInvalidLoginErrorMessage[] = "Invalid login (email) or password";
inline constexpr char VLNoConnectionErrorMessage[] = "Internet is unavailable or server is offline";
inline constexpr char VLServerInternalErrorMessage[] = "Server internal error: code 500";
inline constexpr char VLSessionExpiredErrorMessage[] = "Session expired";
// Set (true) in the error of an answer 401 to a request made with the
// session's token: the session has ended, and its end is what the person is
// told ("Session expired"), not the refused request.
inline constexpr char VLSessionEndedUserInfoKey[] = "VLSessionEndedUserInfoKey";
inline constexpr char VLResponseMsgUserInfoKey[] = "VLResponseMsgUserInfoKey";
inline constexpr char VLResponseReasonsUserInfoKey[] = "VLResponseReasonsUserInfoKey";

// The text given to a portal error body that names a failure but no words.
inline constexpr char VLInvalidServerResponseMessage[] = "Invalid server response.";

namespace error {

// Whether the body has the general shape: an object whose "errors" is an
// object holding a non-null "general".
bool isValidAPIErrorResponse(const QJsonValue& body);

// Reason -> "message[code]" for each entry of "errors"."general". An entry
// without a reason is kept under the empty reason, so its text still shows.
QMap<QString, QString> errorReasonsFromResponse(const QJsonValue& body);

// The names listed under the reason's own key of "errors".
QStringList errorHashesForReason(const QString& reason, const QJsonValue& body);

// "Client not found[404]." or "text: name1, name2." per reason, joined by a
// blank; empty when the body does not have the general shape.
QString compositedErrorMessageForResponse(const QJsonValue& body);

// A null description gives "Unknown error in domain <domain>"; the user info
// is copied and its NSLocalizedDescriptionKey set to the description.
Error vl_errorWithDomain(const QString& domain, const QString& description, qint64 code, const QVariantMap& userInfo);
Error vl_errorWithDomain(const QString& domain, const QString& description, const QVariantMap& userInfo);
Error vl_errorWithDomain(const QString& domain, const QString& description);

// "Invalid server response:<value>" in the parsing domain; "Empty response"
// stands for an absent value or one with an empty description.
Error vl_errorForInvalidServerResponse(const QJsonValue& value);

}  // namespace error
}  // namespace vellora
