/*
 * Treats null, undefined and missing as one case when JSON members are read or set. The looser
 * overloads check or convert their input, then pass it to the stricter ones.
 */
#include "services/support/JsonHelpers.h"

namespace vellora::json {

QJsonValue vl_responseObjectForKey(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull() || it->isUndefined()) return QJsonValue(QJsonValue::Undefined);
    return *it;
}

QJsonValue vl_responseObjectForKey(const QJsonValue& object, const QString& key) {
    if (!object.isObject()) return QJsonValue(QJsonValue::Undefined);
    return vl_responseObjectForKey(object.toObject(), key);
}

void vl_setIfNotNullObject(QJsonObject& object, const QJsonValue& value, const QString& key) {
    if (isAbsent(value)) return;
    object.insert(key, value);
}

void vl_setIfNotNullObject(QJsonObject& object, const QVariant& value, const QString& key) {
    if (!value.isValid() || value.isNull()) return;
    // In Qt 6 QVariant::isNull does not look inside a QString, so a null one needs its own test;
    // an empty but non-null string is still set.
    if (value.typeId() == QMetaType::QString && value.toString().isNull()) return;
    vl_setIfNotNullObject(object, QJsonValue::fromVariant(value), key);
}

}  // namespace vellora::json
