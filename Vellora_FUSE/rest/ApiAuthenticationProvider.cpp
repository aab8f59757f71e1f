/*
 * Turns a current-actor request into query items or a JSON body, sends it as a GET through the API
 * client, and decodes the answer into a typed record. Both encodings take their strings from
 * rawValue, so the two forms agree.
 */
#include "rest/ApiAuthenticationProvider.h"

namespace vellora::fuse {

const char* CurrentActorRequest::rawValue(Include) {
    return "policy";
}

// Must accept exactly what rawValue produces; an unknown string gives none.
std::optional<CurrentActorRequest::Include> CurrentActorRequest::includeFromRawValue(std::string_view raw) {
    if (raw == "policy") return Include::policy;
    return std::nullopt;
}

void CurrentActorRequest::encodeQuery(QueryItems& query) const {
    // The key repeats for each element, duplicates included; an empty list adds nothing.
    for (const auto include : includes) query.add("includes[]", rawValue(include));
}

nlohmann::ordered_json CurrentActorRequest::jsonBody() const {
    auto list = nlohmann::ordered_json::array();
    for (const auto include : includes) list.push_back(rawValue(include));
    // The nested braces make an object, because the inner pair starts with a string.
    return {{"includes", list}};
}

CurrentActorResponse CurrentActorResponse::decode(const nlohmann::json& json) {
    const JsonReader reader(json);
    CurrentActorResponse response;
    response.actorId = reader.requiredInt("actor_id");
    response.actorType = reader.requiredString("actor_type");
    response.fullName = reader.requiredString("full_name");
    // Read whatever the request's includes held, as decode does not see the request.
    const auto policy = reader.requiredObject("policy");
    response.policy.canCreateDocument = policy.requiredBool("can_create_document");
    response.policy.canCreateDirectory = policy.requiredBool("can_create_directory");
    return response;
}

RequestHandle ApiAuthenticationProvider::currentActor(const CurrentActorRequest& request,
                                                      RecordCompletion<CurrentActorResponse> completion) {
    return apiClient->get<CurrentActorResponse>(ApiVersion::v1, "current_actor", request, std::nullopt,
                                                std::move(completion));
}

}  // namespace vellora::fuse
