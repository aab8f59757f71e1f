#pragma once

// One field placed on a PDF page for the client to fill: a signature,
// initials or a date, on a page, at a point, for one of the client's users.

#include <QDataStream>
#include <QPointF>
#include <QString>

namespace vellora {

class VLPDFField {
public:
    VLPDFField() = default;
    VLPDFField(QString type, qint64 page, QPointF location, qint64 userId)
        : type(std::move(type)), page(page), location(location), userId(userId) {}

    // "name_placeholders_attributes", "initials_placeholders_attributes" or
    // "date_placeholders_attributes": the list of the request it goes into.
    QString type;
    qint64 page = 0;  // from 0
    QPointF location;
    qint64 userId = 0;  // the ClientUser's id_

    friend bool operator==(const VLPDFField&, const VLPDFField&) = default;
};

QDataStream& operator<<(QDataStream& out, const VLPDFField& field);
QDataStream& operator>>(QDataStream& in, VLPDFField& field);

}  // namespace vellora
