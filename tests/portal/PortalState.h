#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellora::portal {

// The fake portal's in-memory state, built from a JSON fixture. Records are
// kept as JSON objects in their wire shape (snake_case keys), keyed by id, so
// that endpoints serve them as they are and tests read them back the same way.
struct FirmState {
    std::string name;
    nlohmann::json firm = nlohmann::json::object();  // the firm record
    std::vector<nlohmann::json> users;               // staff: email, password, auth_token, actor ...
    std::map<std::int64_t, nlohmann::json> clients;
    std::map<std::int64_t, nlohmann::json> directories;  // "client_id", "parent_id", "name", "kind"
    std::map<std::int64_t, nlohmann::json> documents;  // "client_id", "doc_dir_id", "name", "file_size", "uploaded_at"
    std::map<std::int64_t, std::string> documentContents;
    // Per client: its users (possible signers), its team and its bills.
    std::map<std::int64_t, std::vector<nlohmann::json>> clientUsers;
    std::map<std::int64_t, std::vector<nlohmann::json>> clientEmployees;
    std::map<std::int64_t, nlohmann::json> bills;  // "client_id", "amount", "status" ...
    // Uploaded blobs by signed id: "filename", "content_type", "byte_size".
    std::map<std::string, nlohmann::json> blobs;
    std::map<std::string, std::string> blobContents;
    // Blobs too large to keep in memory, and the documents made from them:
    // their bytes are in these files (their contents above stay empty).
    std::map<std::string, std::filesystem::path> blobFiles;
    std::map<std::int64_t, std::filesystem::path> documentFiles;
    std::map<std::int64_t, nlohmann::json> signatureRequests;  // by document id
};

struct PortalState {
    std::map<std::string, FirmState> firms;
    std::int64_t nextId = 100000;

    std::int64_t newId() { return nextId++; }

    FirmState* firm(const std::string& name);
    // The staff user whose auth_token this is, in that firm; none otherwise.
    nlohmann::json* userByToken(FirmState& firm, const std::string& token);

    // Builds the state from a fixture; file references ("file": "files/x.pdf")
    // are read relative to `baseDir`. Throws std::runtime_error on a fixture
    // that does not hold together.
    static PortalState fromFixture(const nlohmann::json& fixture, const std::filesystem::path& baseDir);
};

// The portal's time format: ISO 8601 in UTC with milliseconds, "Z".
std::string portalTimestamp(std::int64_t unixMillis);
std::string portalNow();

}  // namespace vellora::portal
