#pragma once

// NSDictionary+JSON
// The app's one rule for JSON objects: a missing key and a JSON null mean the
// same thing, and an absent value is left out of a request body rather than
// sent as null.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

namespace vellora::json {

// The value under the key; QJsonValue::Undefined when the key is missing or
// holds null. 0, false and "" are values like any other.
QJsonValue vl_responseObjectForKey(const QJsonObject& object, const QString& key);

// The same read on any JSON value: Undefined unless the value is an object
// holding the key with a non-null value.
QJsonValue vl_responseObjectForKey(const QJsonValue& object, const QString& key);

// Sets the key when the value is present (neither null nor undefined);
// otherwise the object stays as it was, an earlier value of the key included.
void vl_setIfNotNullObject(QJsonObject& object, const QJsonValue& value, const QString& key);

// The same for a record value: a null or invalid QVariant (and a null
// QString) counts as absent.
void vl_setIfNotNullObject(QJsonObject& object, const QVariant& value, const QString& key);

// True when the value counts as absent (missing or null).
inline bool isAbsent(const QJsonValue& value) {
    return value.isNull() || value.isUndefined();
}

}  // namespace vellora::json
