#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/ApiProvider.h"

namespace vellora::fuse {

// Parameters of GET current_actor.
struct CurrentActorRequest {
    enum class Include { policy };

    std::vector<Include> includes;

    static const char* rawValue(Include include);
    static std::optional<Include> includeFromRawValue(std::string_view raw);

    // One "includes[]" item per element.
    void encodeQuery(QueryItems& query) const;
    // {"includes": [...]}, written also for an empty list.
    nlohmann::ordered_json jsonBody() const;
};

// Who is signed in and what they may do.
struct CurrentActorResponse {
    struct Policy {
        bool canCreateDocument = false;
        bool canCreateDirectory = false;
        bool operator==(const Policy&) const = default;
    };

    std::int64_t actorId = 0;
    std::string actorType;
    std::string fullName;
    Policy policy;

    static CurrentActorResponse decode(const nlohmann::json& json);
    bool operator==(const CurrentActorResponse&) const = default;
};

class VELLORA_FUSE_EXPORT ApiAuthenticationProvider : public ApiProvider {
public:
    using ApiProvider::ApiProvider;

    // GET /api/v1/current_actor. No status is checked: an error status
    // arrives as a decoding error whose text names the status.
    virtual RequestHandle currentActor(const CurrentActorRequest& request,
                                       RecordCompletion<CurrentActorResponse> completion);
};

}  // namespace vellora::fuse
