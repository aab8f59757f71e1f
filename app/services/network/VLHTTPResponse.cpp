#include "services/network/VLHTTPResponse.h"

#include "services/network/ApiErrors.h"
#include "services/network/PortalOutage.h"
#include "services/support/JsonHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vellora {

namespace {

bool isContainer(const QJsonValue& value) {
    return value.isObject() || value.isArray();
}

QString msgKey() {
    return QString::fromLatin1(VLResponseMsgUserInfoKey);
}
QString reasonsKey() {
    return QString::fromLatin1(VLResponseReasonsUserInfoKey);
}

// Decodes a body that may be any JSON value, a bare string included.
std::optional<QJsonValue> decodeAnyJson(const QByteArray& data) {
    QJsonParseError parseError{};
    const QJsonDocument wrapped = QJsonDocument::fromJson(QByteArray("[") + data + QByteArray("]"), &parseError);
    if (parseError.error != QJsonParseError::NoError || !wrapped.isArray()) return std::nullopt;
    const QJsonArray array = wrapped.array();
    if (array.size() != 1) return std::nullopt;
    return array.first();
}

}  // namespace

VLHTTPResponse::VLHTTPResponse(QNetworkRequest request, std::optional<qint64> statusCode, const QJsonValue& json,
                               const std::optional<Error>& transportError) {
    statusCode_ = statusCode.value_or(kNoStatusCode);
    error_ = composeError(statusCode_, json, transportError);
    json_ = isContainer(json) ? json : QJsonValue(QJsonValue::Undefined);
    request_ = std::move(request);
}

VLHTTPResponse VLHTTPResponse::endingSession() const {
    VLHTTPResponse marked = *this;
    if (marked.error_) {
        QVariantMap userInfo = marked.error_->userInfo();
        userInfo.insert(QString::fromLatin1(VLSessionEndedUserInfoKey), true);
        marked.error_ = Error(marked.error_->domain(), marked.error_->code(), userInfo);
    }
    return marked;
}

VLHTTPResponse VLHTTPResponse::tellingOfOutage(const QString& requestKind, quint64 askedFor) const {
    VLHTTPResponse marked = *this;
    if (marked.error_) {
        QVariantMap userInfo = marked.error_->userInfo();
        userInfo.insert(QString::fromLatin1(VLPortalOutageUserInfoKey), requestKind);
        userInfo.insert(QString::fromLatin1(VLPortalOutageAskedUserInfoKey), askedFor);
        marked.error_ = Error(marked.error_->domain(), marked.error_->code(), userInfo);
    }
    return marked;
}

const QList<qint64>& VLHTTPResponse::connectionErrorCodes() {
    static const QList<qint64> codes{-1001, -1003, -1004, -1005, -1006, -1008, -1009};
    return codes;
}

std::optional<Error> VLHTTPResponse::errorFromResponse(const QJsonValue& body) {
    if (!body.isObject()) return std::nullopt;
    const QJsonObject object = body.toObject();
    std::optional<QString> message;
    std::optional<QString> status;
    QStringList reasons;

    const QJsonValue errorValue = json::vl_responseObjectForKey(object, QStringLiteral("error"));
    const QJsonValue statusValue = json::vl_responseObjectForKey(object, QStringLiteral("status"));
    const QJsonValue errorsValue = json::vl_responseObjectForKey(object, QStringLiteral("errors"));

    if (errorValue.isString()) message = errorValue.toString();
    if (statusValue.isString()) status = statusValue.toString();
    if (errorsValue.isArray() && !errorsValue.toArray().isEmpty()) {
        QString text;
        for (const QJsonValue& element : errorsValue.toArray())
            if (element.isString()) text += element.toString() + QLatin1String(". ");
        message = text;
    }
    if (errorsValue.isObject()) {
        QString text;
        const QJsonObject errors = errorsValue.toObject();
        for (auto it = errors.constBegin(); it != errors.constEnd(); ++it) {
            if (it->isArray()) {
                for (const QJsonValue& element : it->toArray())
                    if (element.isString()) text += element.toString() + QLatin1String(". ");
            } else if (it->isString()) {
                text += it->toString() + QLatin1String(". ");
            }
        }
        if (!text.isEmpty()) message = text;
    }
    if (errorValue.isObject()) {
        QString text;
        const QJsonObject errors = errorValue.toObject();
        for (auto it = errors.constBegin(); it != errors.constEnd(); ++it) {
            const QJsonValue entryMessage = json::vl_responseObjectForKey(*it, QStringLiteral("message"));
            const QJsonValue entryReason = json::vl_responseObjectForKey(*it, QStringLiteral("reason"));
            if (!entryMessage.isString() || !entryReason.isString()) continue;
            const QString messageText = entryMessage.toString();
            const QString reasonText = entryReason.toString();
            text += (messageText.isEmpty() ? reasonText : messageText) + QLatin1String(". ");
            if (!reasonText.isEmpty()) reasons << reasonText;
        }
        message = text;
    }
    const QString composite = error::compositedErrorMessageForResponse(body);
    if (!composite.isEmpty()) message = composite;

    if (!message && !status) return std::nullopt;
    QString text = message.value_or(QString());
    if (status) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += QStringLiteral("Status: %1").arg(*status);
    }
    // A body that says the request failed but gives no words still fails,
    // with a text the user can read.
    if (text.isEmpty()) text = QString::fromLatin1(VLInvalidServerResponseMessage);
    QVariantMap userInfo;
    userInfo.insert(msgKey(), text);
    userInfo.insert(reasonsKey(), reasons);
    return error::vl_errorWithDomain(VLNetworkErrorDomain(), text, userInfo);
}

std::optional<Error> VLHTTPResponse::parseError(const std::optional<Error>& transportError) {
    if (!transportError) return std::nullopt;
    const auto it =
        transportError->userInfo().constFind(QString::fromLatin1(AFNetworkingOperationFailingURLResponseDataErrorKey));
    if (it == transportError->userInfo().constEnd()) return std::nullopt;
    const QByteArray data = it->toByteArray();
    if (data.isEmpty()) return std::nullopt;
    const std::optional<QJsonValue> decoded = decodeAnyJson(data);
    if (!decoded) return std::nullopt;
    if (decoded->isString()) {
        if (decoded->toString().isEmpty()) return std::nullopt;
        return error::vl_errorWithDomain(VLNetworkErrorDomain(), decoded->toString());
    }
    if (decoded->isObject()) {
        if (auto fromBody = errorFromResponse(*decoded)) return fromBody;
        return transportError;
    }
    return std::nullopt;
}

std::optional<Error> VLHTTPResponse::composeError(qint64 statusCode, const QJsonValue& body,
                                                  const std::optional<Error>& transportError) {
    std::optional<Error> fromBody = errorFromResponse(body);
    if (!fromBody) fromBody = parseError(transportError);
    const QVariantMap bodyInfo = fromBody ? fromBody->userInfo() : QVariantMap();
    const qint64 transportCode = transportError ? transportError->code() : 0;

    if (statusCode == 401)
        return error::vl_errorWithDomain(VLNetworkErrorDomain(), QString::fromLatin1(VLInvalidLoginErrorMessage),
                                         bodyInfo);
    if (connectionErrorCodes().contains(transportCode)) {
        QString text = QString::fromLatin1(VLNoConnectionErrorMessage);
        if (fromBody) text += QStringLiteral("\nError: %1").arg(fromBody->localizedDescription());
        return error::vl_errorWithDomain(VLNetworkErrorDomain(), text, bodyInfo);
    }
    if (statusCode == 500)
        return error::vl_errorWithDomain(VLNetworkErrorDomain(), QString::fromLatin1(VLServerInternalErrorMessage),
                                         bodyInfo);
    if (fromBody) return error::vl_errorWithDomain(VLNetworkErrorDomain(), fromBody->localizedDescription(), bodyInfo);
    if (!transportError) return std::nullopt;
    return error::vl_errorWithDomain(
        VLNetworkErrorDomain(),
        QStringLiteral("Network exception code: %1").arg(transportError->localizedDescription()),
        transportError->code(), QVariantMap());
}

}  // namespace vellora
