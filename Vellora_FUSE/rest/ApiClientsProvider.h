#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rest/ApiProvider.h"
#include "rest/BackendDateFormatter.h"

namespace vellora::fuse {

// Parameters of the paged client list, sent on the query string.
struct DownloadBackendClientsRequest {
    struct Query {
        std::optional<std::string> searchText;
        std::optional<BackendDate> updatedAtGt;  // clients updated after this moment
    };
    struct Includes {
        Includes() : noFiltersMeta(true) {}
        explicit Includes(std::optional<bool> noFiltersMeta) : noFiltersMeta(noFiltersMeta) {}
        std::optional<bool> noFiltersMeta;  // ask for "no_filters_meta"
    };

    DownloadBackendClientsRequest(std::int64_t page = 1, std::int64_t per = 100, std::optional<Query> q = std::nullopt,
                                  std::optional<Includes> includes = Includes{})
        : page(page), per(per), q(std::move(q)), includes(std::move(includes)) {}

    std::int64_t page = 1;
    std::int64_t per = 100;
    std::optional<Query> q;
    std::optional<Includes> includes = Includes{};

    void encodeQuery(QueryItems& query) const;
};

struct DownloadBackendClientsResponse {
    struct Client {
        std::int64_t id = 0;
        std::string accountName;
        std::optional<BackendDate> createdAt;
        bool operator==(const Client&) const = default;
    };
    // Paging figures of the filtered list.
    struct Meta {
        std::int64_t totalPages = 0;
        std::int64_t totalCount = 0;
        bool operator==(const Meta&) const = default;
    };
    // Figures of the list without the filter.
    struct NoFiltersMeta {
        std::int64_t totalCount = 0;
        bool operator==(const NoFiltersMeta&) const = default;
    };

    std::vector<Client> clients;
    Meta meta;
    std::optional<NoFiltersMeta> noFiltersMeta;

    static DownloadBackendClientsResponse decode(const nlohmann::json& json);
};

// Body of a new client.
struct CreateBackendClientRequest {
    struct ClientAssignmentsAttributes {
        std::int64_t actorId = 0;
        std::string actorType;
    };
    struct UsersAttributes {
        std::optional<std::string> email;
    };

    CreateBackendClientRequest(std::string accountName,
                               std::vector<ClientAssignmentsAttributes> clientAssignmentsAttributes,
                               std::vector<std::string> tagIds = {},
                               std::vector<std::string> familyMembersAttributes = {},
                               std::vector<UsersAttributes> usersAttributes = {UsersAttributes{}})
        : accountName(std::move(accountName)),
          clientAssignmentsAttributes(std::move(clientAssignmentsAttributes)),
          tagIds(std::move(tagIds)),
          familyMembersAttributes(std::move(familyMembersAttributes)),
          usersAttributes(std::move(usersAttributes)) {}

    std::string accountName;
    std::vector<ClientAssignmentsAttributes> clientAssignmentsAttributes;
    std::vector<std::string> tagIds;
    std::vector<std::string> familyMembersAttributes;
    std::vector<UsersAttributes> usersAttributes{UsersAttributes{}};

    nlohmann::ordered_json jsonBody() const;
};

class VELLORA_FUSE_EXPORT ApiClientsProvider : public ApiProvider {
public:
    using ApiProvider::ApiProvider;

    // GET /api/v1/clients, accepted on 200.
    virtual RequestHandle download(const DownloadBackendClientsRequest& clients,
                                   RecordCompletion<DownloadBackendClientsResponse> completion);
    // POST /api/v1/clients, accepted on 201; the answer is not used.
    virtual RequestHandle create(const CreateBackendClientRequest& client, RecordCompletion<UnusedResponse> completion);
};

}  // namespace vellora::fuse
