#include "rest/ApiClientsProvider.h"

namespace vellora::fuse {

void DownloadBackendClientsRequest::encodeQuery(QueryItems& query) const {
    query.add("page", page);
    query.add("per", per);
    if (q) {
        if (q->searchText) query.add("q[search_text]", *q->searchText);
        if (q->updatedAtGt) query.add("q[updated_at_gt]", *q->updatedAtGt);
    }
    if (includes && includes->noFiltersMeta) query.add("includes[no_filters_meta]", *includes->noFiltersMeta);
}

DownloadBackendClientsResponse DownloadBackendClientsResponse::decode(const nlohmann::json& json) {
    const JsonReader reader(json);
    DownloadBackendClientsResponse response;
    response.clients = reader.readableArray<Client>("clients", "client", [](const JsonReader& client) {
        return Client{client.requiredPortalId("id"), client.requiredString("account_name"),
                      client.optionalDate("created_at")};
    });
    const auto meta = reader.requiredObject("meta");
    // Counts out of range refuse the whole answer: paging is steered by them.
    response.meta = Meta{meta.requiredCount("total_pages"), meta.requiredCount("total_count")};
    if (const auto noFilters = reader.optionalObject("no_filters_meta")) {
        response.noFiltersMeta = NoFiltersMeta{noFilters->requiredCount("total_count")};
    }
    return response;
}

nlohmann::ordered_json CreateBackendClientRequest::jsonBody() const {
    auto assignments = nlohmann::ordered_json::array();
    for (const auto& assignment : clientAssignmentsAttributes) {
        nlohmann::ordered_json entry;
        entry["actor_id"] = assignment.actorId;
        entry["actor_type"] = assignment.actorType;
        assignments.push_back(std::move(entry));
    }
    auto users = nlohmann::ordered_json::array();
    for (const auto& user : usersAttributes) {
        auto entry = nlohmann::ordered_json::object();
        if (user.email) entry["email"] = *user.email;
        users.push_back(std::move(entry));
    }
    nlohmann::ordered_json body;
    body["account_name"] = accountName;
    body["client_assignments_attributes"] = std::move(assignments);
    body["tag_ids"] = tagIds;
    body["family_members_attributes"] = familyMembersAttributes;
    body["users_attributes"] = std::move(users);
    return body;
}

RequestHandle ApiClientsProvider::download(const DownloadBackendClientsRequest& clients,
                                           RecordCompletion<DownloadBackendClientsResponse> completion) {
    return apiClient->get<DownloadBackendClientsResponse>(ApiVersion::v1, "clients", clients, std::vector<long>{200},
                                                          std::move(completion));
}

RequestHandle ApiClientsProvider::create(const CreateBackendClientRequest& client,
                                         RecordCompletion<UnusedResponse> completion) {
    return apiClient->post<UnusedResponse>(ApiVersion::v1, "clients", client, std::vector<long>{201},
                                           std::move(completion));
}

}  // namespace vellora::fuse
