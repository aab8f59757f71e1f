/*
 * gtest finds these overloads by argument-dependent lookup, so they stay in the global namespace,
 * where Qt declares its types.
 */
#pragma once

// Readable gtest output for Qt values.

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Milliseconds tell apart times within one second; an invalid date prints nothing.
inline void PrintTo(const QDateTime& date, std::ostream* out) {
    *out << date.toString(Qt::ISODateWithMs).toStdString();
}

// The type name separates values of equal text: QVariant(int, 1) and QVariant(QString, 1).
inline void PrintTo(const QVariant& value, std::ostream* out) {
    *out << "QVariant(" << value.typeName() << ", " << value.toString().toStdString() << ')';
}

inline void PrintTo(const QJsonObject& object, std::ostream* out) {
    *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}
