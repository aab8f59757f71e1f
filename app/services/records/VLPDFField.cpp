/*
 * Streams a field as type, page, x, y and user id; both operators must keep this order, since the
 * stream carries no names.
 */
#include "services/records/VLPDFField.h"

namespace vellora {

QDataStream& operator<<(QDataStream& out, const VLPDFField& field) {
    return out << field.type << field.page << field.location.x() << field.location.y() << field.userId;
}

QDataStream& operator>>(QDataStream& in, VLPDFField& field) {
    double x = 0;
    double y = 0;
    in >> field.type >> field.page >> x >> y >> field.userId;
    field.location = QPointF(x, y);
    return in;
}

}  // namespace vellora
