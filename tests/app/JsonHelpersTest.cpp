/*
 * Two helpers are checked here with small JSON objects: one reads a key from a value that may not
 * be an object, the other writes a key when there is something to write. Both treat null as absent
 * but let 0, false and the empty string through.
 */
#include "QtPrinters.h"

#include "services/support/JsonHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vellora;

TEST(JsonHelpers, NullAndMissingReadAlikeAndFalsyValuesStay) {
    const QJsonObject object =
        QJsonDocument::fromJson(R"({"a":null,"zero":0,"no":false,"empty":"","list":[]})").object();
    EXPECT_TRUE(json::vl_responseObjectForKey(object, "a").isUndefined());
    EXPECT_TRUE(json::vl_responseObjectForKey(object, "missing").isUndefined());
    // QJsonValue compares type as well as content, so an undefined result would fail here instead
    // of passing as 0.
    EXPECT_EQ(json::vl_responseObjectForKey(object, "zero"), QJsonValue(0));
    EXPECT_EQ(json::vl_responseObjectForKey(object, "no"), QJsonValue(false));
    EXPECT_EQ(json::vl_responseObjectForKey(object, "empty"), QJsonValue(QString("")));
    EXPECT_TRUE(json::vl_responseObjectForKey(object, "list").isArray());
    // Reading through something that is not an object is absent, not a crash.
    EXPECT_TRUE(json::vl_responseObjectForKey(QJsonValue(3), "a").isUndefined());
    EXPECT_TRUE(json::vl_responseObjectForKey(QJsonValue(QJsonArray{1}), "a").isUndefined());
}

TEST(JsonHelpers, SettingNothingKeepsTheEarlierValue) {
    QJsonObject body{{"a", 1}};
    json::vl_setIfNotNullObject(body, QJsonValue(QJsonValue::Null), "a");
    json::vl_setIfNotNullObject(body, QJsonValue(QJsonValue::Undefined), "a");
    json::vl_setIfNotNullObject(body, QVariant(), "a");
    // A QVariant around a null QString is still valid as a variant, yet it must count as nothing.
    // The empty but non-null string further down is stored.
    json::vl_setIfNotNullObject(body, QVariant(QString()), "a");
    EXPECT_EQ(body, (QJsonObject{{"a", 1}}));

    json::vl_setIfNotNullObject(body, QJsonValue(false), "b");
    json::vl_setIfNotNullObject(body, QVariant(0), "c");
    json::vl_setIfNotNullObject(body, QVariant(QString("")), "d");
    EXPECT_EQ(body, (QJsonObject{{"a", 1}, {"b", false}, {"c", 0}, {"d", ""}}));
}
