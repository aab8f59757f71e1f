#pragma once

// The team members of a client.

#include "services/network/VLAPIProvider.h"

namespace vellora {

class VLAPIEmployeesProvider : public VLAPIProvider {
public:
    using VLAPIProvider::VLAPIProvider;

    // GET clients/<id>/employees.
    void downloadEmployeesByIdClient(qint64 clientId, Completion completion);
};

}  // namespace vellora
