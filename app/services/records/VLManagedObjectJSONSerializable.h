#pragma once

#include <QJsonObject>

namespace vellora {

// A record that turns itself into the body the portal expects; absent
// values are left out, never sent as null.
class VLManagedObjectJSONSerializable {
public:
    virtual ~VLManagedObjectJSONSerializable() = default;
    virtual QJsonObject vl_serializedToJson() const = 0;
};

}  // namespace vellora
