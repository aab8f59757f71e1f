#pragma once

// A provider knows the portal's paths, parameters and body layout for one
// group of resources and sends each call through its own VLAPIClient. It
// never parses answers: the caller gets the decoded body, or the composed
// error of the answer.

#include <QJsonValue>

#include <functional>
#include <memory>
#include <optional>

#include "services/network/Error.h"
#include "services/network/VLAPIClient.h"

namespace vellora {

class VLAPIProvider {
public:
    // (body, none) on success; (nothing, error) on failure.
    using Completion = std::function<void(const QJsonValue&, const std::optional<Error>&)>;

    explicit VLAPIProvider(std::unique_ptr<VLAPIClient> client);
    virtual ~VLAPIProvider();
    VLAPIProvider(const VLAPIProvider&) = delete;
    VLAPIProvider& operator=(const VLAPIProvider&) = delete;

    // The provider's own client (callers cancel its calls through it).
    VLAPIClient* APIClient() const { return client_.get(); }

    // An answer handler that hands the caller (body, none) or (nothing, error).
    static VLAPIClient::Completion responseByMappingToBlock(Completion completion);

private:
    std::unique_ptr<VLAPIClient> client_;
};

}  // namespace vellora
