#pragma once

#include <QJsonValue>

namespace vellora {

// A record that copies one portal answer into itself. A wrong shape of
// answer never fails: the record keeps what the answer does not say.
class VLManagedObjectUpdatable {
public:
    virtual ~VLManagedObjectUpdatable() = default;
    virtual void vl_updateFromServerResponse(const QJsonValue& response) = 0;
};

}  // namespace vellora
