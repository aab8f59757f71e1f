/*
 * Turns a JSON fixture into the portal's in-memory state and offers lookups by firm name and by
 * token. fromFixture() walks firms, then clients, then each client's folders, and loadDirectory()
 * recurses through the folders and stores their documents. Nested lists are lifted out of each
 * record before it is stored, so that the maps hold flat records linked by ids. Along the way
 * nextId is kept above the ids that requireId() has read for clients, folders, documents, client
 * users, employees and bills, so newId() cannot hand one of them out again.
 */
#include "PortalState.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vellora::portal {
namespace {

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes unchanged, so the file_size computed from them is exact.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("fixture file not readable: " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `what` opens the error message, as in "folder without an integer id". A number such as 7.0 or a
// string "7" is refused too.
std::int64_t requireId(const nlohmann::json& record, const char* what) {
    if (!record.contains("id") || !record["id"].is_number_integer()) {
        throw std::runtime_error(std::string(what) + " without an integer id");
    }
    return record["id"].get<std::int64_t>();
}

// Folders nest in the fixture ("children", "documents"); the state keeps them
// flat with parent links, as the portal does.
void loadDirectory(PortalState& state, FirmState& firm, std::int64_t clientId, std::optional<std::int64_t> parentId,
                   nlohmann::json directory, const std::filesystem::path& baseDir) {
    const auto id = requireId(directory, "folder");
    // The nested lists are taken out before the keys are erased. `directory` is a copy, so the
    // erasing touches only the record that is stored.
    auto children = directory.value("children", nlohmann::json::array());
    auto documents = directory.value("documents", nlohmann::json::array());
    directory.erase("children");
    directory.erase("documents");
    directory["client_id"] = clientId;
    // A top-level folder gets an explicit null parent, not a missing key.
    directory["parent_id"] = parentId ? nlohmann::json(*parentId) : nlohmann::json(nullptr);
    if (!directory.contains("kind")) directory["kind"] = "own";
    if (!directory.contains("created_at")) directory["created_at"] = portalNow();
    // Must follow the created_at default, which it copies when the fixture gives no update time.
    if (!directory.contains("updated_at")) directory["updated_at"] = directory["created_at"];
    firm.directories[id] = directory;
    // With nextId at 100000, a fixture id of 7 changes nothing, while an id of 100004 raises it to
    // 100005.
    state.nextId = std::max(state.nextId, id + 1);

    for (auto& document : documents) {
        const auto documentId = requireId(document, "document");
        std::string content;
        // "file" wins over "content" when both are given. The key that was read is erased, so the
        // stored record does not carry it; a document with neither gets empty contents.
        if (document.contains("file")) {
            content = readFile(baseDir / document["file"].get<std::string>());
            document.erase("file");
        } else if (document.contains("content")) {
            content = document["content"].get<std::string>();
            document.erase("content");
        }
        document["client_id"] = clientId;
        document["doc_dir_id"] = id;
        // Overwrites any size in the fixture with the real byte count. It has to be read before
        // the content is moved away below.
        document["file_size"] = content.size();
        if (!document.contains("uploaded_at")) document["uploaded_at"] = portalNow();
        firm.documents[documentId] = document;
        firm.documentContents[documentId] = std::move(content);
        state.nextId = std::max(state.nextId, documentId + 1);
    }
    // This folder's id becomes the parent link of its children.
    for (auto& child : children) loadDirectory(state, firm, clientId, id, child, baseDir);
}

}  // namespace

FirmState* PortalState::firm(const std::string& name) {
    auto it = firms.find(name);
    return it == firms.end() ? nullptr : &it->second;
}

// The pointer leads into firm.users, so it is valid only until that vector grows or is replaced.
nlohmann::json* PortalState::userByToken(FirmState& firm, const std::string& token) {
    // Without this check an empty token would match a user whose stored token is an empty string.
    if (token.empty()) return nullptr;
    for (auto& user : firm.users) {
        // A user without a token (none yet, or null) is no match.
        const auto stored = user.find("auth_token");
        if (stored != user.end() && stored->is_string() && stored->get<std::string>() == token) return &user;
    }
    return nullptr;
}

PortalState PortalState::fromFixture(const nlohmann::json& fixture, const std::filesystem::path& baseDir) {
    PortalState state;
    // at() throws when "firms" or a firm's "name" is missing, whereas the lists read with value()
    // default to empty.
    for (const auto& firmJson : fixture.at("firms")) {
        FirmState firm;
        firm.name = firmJson.at("name").get<std::string>();
        firm.firm = firmJson.value("firm", nlohmann::json::object());
        for (const auto& user : firmJson.value("users", nlohmann::json::array())) firm.users.push_back(user);
        // Taken by value because the keys erased below must not touch the const fixture.
        for (auto client : firmJson.value("clients", nlohmann::json::array())) {
            const auto clientId = requireId(client, "client");
            auto folders = client.value("folders", nlohmann::json::array());
            client.erase("folders");
            // Checking every entry's id here is also what allows the bills loop below to read
            // bill["id"] without a test of its own.
            for (const char* key : {"users", "employees", "bills"}) {
                if (!client.contains(key)) continue;
                for (const auto& entry : client[key]) state.nextId = std::max(state.nextId, requireId(entry, key) + 1);
            }
            firm.clientUsers[clientId] = client.value("users", std::vector<nlohmann::json>{});
            firm.clientEmployees[clientId] = client.value("employees", std::vector<nlohmann::json>{});
            for (auto bill : client.value("bills", nlohmann::json::array())) {
                bill["client_id"] = clientId;
                firm.bills[bill["id"].get<std::int64_t>()] = bill;
            }
            // Erased only after the lists have been copied into their own maps, so that a client
            // record is served without them.
            client.erase("users");
            client.erase("employees");
            client.erase("bills");
            if (!client.contains("created_at")) client["created_at"] = portalNow();
            if (!client.contains("updated_at")) client["updated_at"] = client["created_at"];
            firm.clients[clientId] = client;
            state.nextId = std::max(state.nextId, clientId + 1);
            for (auto& folder : folders) loadDirectory(state, firm, clientId, std::nullopt, folder, baseDir);
        }
        // std::move is only a cast, so firm.name is still intact when it is read as the key. A
        // second firm of the same name replaces the first.
        state.firms[firm.name] = std::move(firm);
    }
    return state;
}

// Whole seconds go through gmtime_r and the remainder becomes the three-digit fraction:
// 1709285400007 gives "2024-03-01T09:30:00.007Z".
std::string portalTimestamp(std::int64_t unixMillis) {
    std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMillis % 1000));
    return text;
}

std::string portalNow() {
    using namespace std::chrono;
    return portalTimestamp(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace vellora::portal
