#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "foundation/Export.h"
#include "rest/ApiClient.h"
#include "rest/URLFormEncoder.h"

namespace vellora::fuse {

// Parameters of an endpoint that takes none: an empty JSON object as a body,
// no item on a query string.
struct EmptyParameters {
    void encodeQuery(QueryItems&) const {}
    nlohmann::ordered_json jsonBody() const { return nlohmann::ordered_json::object(); }
};

// The answer of an endpoint whose answer is not used: any JSON body decodes
// into it; an empty body or one that is not JSON still fails.
struct UnusedResponse {
    static UnusedResponse decode(const nlohmann::json&) { return {}; }
    bool operator==(const UnusedResponse&) const = default;
};

// The base of the drive's providers: each turns its request records into
// exactly one call of the REST client and hands the outcome on unchanged.
class VELLORA_FUSE_EXPORT ApiProvider {
public:
    explicit ApiProvider(std::shared_ptr<ApiClient> apiClient) : apiClient(std::move(apiClient)) {}
    virtual ~ApiProvider() = default;

    const std::shared_ptr<ApiClient> apiClient;
};

}  // namespace vellora::fuse
