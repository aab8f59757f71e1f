/*
 * Builds the app's Error values and turns the portal's JSON error bodies into text for a person.
 * Each body reader first runs the same shape check and gives an empty result when it fails, so
 * each can be called alone and in any order. The composed message joins two lookups: the reasons
 * found under "general", then the names listed under each reason's own key. The error constructors
 * funnel into one overload, which settles the description, and nothing is kept between calls.
 */
#include "services/network/ApiErrors.h"

#include "services/support/JsonHelpers.h"

#include "foundation/Constants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vellora {

namespace {

// The shared prefix means a changed bundle identifier moves all five domains together.
QString domainWithSuffix(const char* suffix) {
    return QString::fromUtf8(VLVelloraBundleId) + QLatin1String(suffix);
}

// A value taken as a list: an array whole, an object as a list of one,
// anything else as an empty list.
QJsonArray asList(const QJsonValue& value) {
    if (value.isArray()) return value.toArray();
    if (value.isObject()) return QJsonArray{value};
    return {};
}

}  // namespace

QString VLAppErrorDomain() {
    return domainWithSuffix(".AppError");
}
QString VLPersistenceErrorDomain() {
    return domainWithSuffix(".PersistenceError");
}
QString VLParsingErrorDomain() {
    return domainWithSuffix(".ParsingError");
}
QString VLNetworkErrorDomain() {
    return domainWithSuffix(".NetworkError");
}
QString VLActionForbiddenErrorDomain() {
    return domainWithSuffix(".ActionForbidden");
}

namespace error {

// Only the presence of "general" matters here, not its type; callers pass it through asList, so a
// single object reads like a list of one.
bool isValidAPIErrorResponse(const QJsonValue& body) {
    const QJsonValue errors = json::vl_responseObjectForKey(body, QStringLiteral("errors"));
    if (!errors.isObject()) return false;
    return !json::isAbsent(json::vl_responseObjectForKey(errors, QStringLiteral("general")));
}

QMap<QString, QString> errorReasonsFromResponse(const QJsonValue& body) {
    QMap<QString, QString> reasons;
    if (!isValidAPIErrorResponse(body)) return reasons;
    const QJsonValue errors = json::vl_responseObjectForKey(body, QStringLiteral("errors"));
    const QJsonArray general = asList(json::vl_responseObjectForKey(errors, QStringLiteral("general")));
    for (const QJsonValue& entry : general) {
        if (!entry.isObject()) continue;
        const QJsonValue code = json::vl_responseObjectForKey(entry, QStringLiteral("code"));
        const QJsonValue message = json::vl_responseObjectForKey(entry, QStringLiteral("message"));
        const QJsonValue reason = json::vl_responseObjectForKey(entry, QStringLiteral("reason"));
        // The code may come as a number or as text: 404 and "404" both give 404, while a missing
        // code or text that is no number gives 0.
        qint64 codeValue = 0;
        if (code.isDouble())
            codeValue = static_cast<qint64>(code.toDouble());
        else if (code.isString())
            codeValue = code.toString().toLongLong();
        const QString messageText = message.isString() ? message.toString() : QString();
        const QString reasonText = reason.isString() ? reason.toString() : QString(QLatin1String(""));
        // A later entry with the same reason replaces the earlier one. Both texts go into one arg
        // call, so a "%2" inside the server's message is not taken for a placeholder.
        reasons.insert(reasonText, QStringLiteral("%1[%2]").arg(messageText, QString::number(codeValue)));
    }
    return reasons;
}

QStringList errorHashesForReason(const QString& reason, const QJsonValue& body) {
    QStringList names;
    if (!isValidAPIErrorResponse(body)) return names;
    const QJsonValue errors = json::vl_responseObjectForKey(body, QStringLiteral("errors"));
    const QJsonArray entries = asList(json::vl_responseObjectForKey(errors, reason));
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject()) continue;
        const QJsonValue name = json::vl_responseObjectForKey(entry, QStringLiteral("name"));
        // A name may be one string or an array of them; elements of other types are skipped, and
        // the order of the body is kept.
        if (name.isString()) {
            names << name.toString();
        } else if (name.isArray()) {
            for (const QJsonValue& element : name.toArray())
                if (element.isString()) names << element.toString();
        }
    }
    return names;
}

QString compositedErrorMessageForResponse(const QJsonValue& body) {
    QString result;
    if (!isValidAPIErrorResponse(body)) return result;
    const QMap<QString, QString> reasons = errorReasonsFromResponse(body);
    // The map runs in sorted order of the reasons, not in the server's order. With message "Bad
    // fields", code 422 and the names email and phone under its reason, the part reads "Bad
    // fields[422]: email, phone."
    for (auto it = reasons.constBegin(); it != reasons.constEnd(); ++it) {
        if (!result.isEmpty()) result += QLatin1Char(' ');
        const QStringList names = it.key().isEmpty() ? QStringList() : errorHashesForReason(it.key(), body);
        result += it.value();
        if (!names.isEmpty()) result += QLatin1String(": ") + names.join(QLatin1String(", "));
        result += QLatin1Char('.');
    }
    return result;
}

Error vl_errorWithDomain(const QString& domain, const QString& description, qint64 code, const QVariantMap& userInfo) {
    // Only a null description gets the fallback; an empty but non-null one is kept as it is.
    const QString text = description.isNull() ? QStringLiteral("Unknown error in domain %1").arg(domain) : description;
    QVariantMap info = userInfo;
    // Replaces a description the caller put in the user info; the caller's own map stays
    // unchanged.
    info.insert(QString::fromLatin1(NSLocalizedDescriptionKey), text);
    return Error(domain, code, info);
}

Error vl_errorWithDomain(const QString& domain, const QString& description, const QVariantMap& userInfo) {
    return vl_errorWithDomain(domain, description, 0, userInfo);
}

Error vl_errorWithDomain(const QString& domain, const QString& description) {
    return vl_errorWithDomain(domain, description, 0, QVariantMap());
}

Error vl_errorForInvalidServerResponse(const QJsonValue& value) {
    QString description;
    // QJsonDocument holds only an object or an array at its top, so plain values are put into
    // words by hand.
    switch (value.type()) {
        case QJsonValue::String:
            description = value.toString();
            break;
        case QJsonValue::Double:
            // Seventeen significant digits tell any two doubles apart, and whole numbers stay
            // plain: 404 gives "404".
            description = QString::number(value.toDouble(), 'g', 17);
            break;
        case QJsonValue::Bool:
            description = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
            break;
        case QJsonValue::Object:
            description = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
            break;
        case QJsonValue::Array:
            description = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
            break;
        default:
            break;
    }
    // Reached by null, undefined and an empty string; an empty object is not caught, as it gives
    // "{}".
    if (description.isEmpty()) description = QStringLiteral("Empty response");
    return vl_errorWithDomain(VLParsingErrorDomain(), QStringLiteral("Invalid server response:%1").arg(description));
}

}  // namespace error
}  // namespace vellora
