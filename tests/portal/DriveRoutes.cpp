// The endpoints the drive calls: clients, folders, document transfers and
// document changes. They change the in-memory state as the portal would, so
// tests can read the outcome back with FakePortal::withState.

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <set>

#include "FakePortal.h"

namespace vellora::portal {
namespace {

using Json = nlohmann::json;

bool includes(const httplib::Request& req, const std::string& what) {
    const auto count = req.get_param_value_count("includes[]");
    for (std::size_t i = 0; i < count; ++i) {
        if (req.get_param_value("includes[]", i) == what) return true;
    }
    return false;
}

std::int64_t pathId(const httplib::Request& req, std::size_t index) {
    return std::stoll(req.matches[static_cast<int>(index)].str());
}

bool signedIn(RouteContext& c) {
    if (c.firm && c.user()) return true;
    c.unauthorized();
    return false;
}

void notFound(RouteContext& c) { c.error(404, 404, "Not found", "not_found"); }

void unprocessable(RouteContext& c, const std::string& message) { c.error(422, 422, message, "unprocessable_entity"); }

// The request's JSON body; answers 400 and gives none when it is not JSON.
std::optional<Json> body(RouteContext& c) {
    auto json = Json::parse(c.request.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        c.error(400, 400, "The body is not a JSON object", "bad_request");
        return std::nullopt;
    }
    return json;
}

Json* client(RouteContext& c, std::int64_t id) {
    auto it = c.firm->clients.find(id);
    return it == c.firm->clients.end() ? nullptr : &it->second;
}

Json* directory(RouteContext& c, std::int64_t clientId, std::int64_t id) {
    auto it = c.firm->directories.find(id);
    if (it == c.firm->directories.end() || it->second.value("client_id", std::int64_t{-1}) != clientId) return nullptr;
    return &it->second;
}

Json* document(RouteContext& c, std::int64_t clientId, std::int64_t id) {
    auto it = c.firm->documents.find(id);
    if (it == c.firm->documents.end() || it->second.value("client_id", std::int64_t{-1}) != clientId) return nullptr;
    return &it->second;
}

bool nonEmptyString(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_string() && !json[key].get<std::string>().empty();
}

Json clientJson(const Json& client) {
    return {{"id", client["id"]},
            {"account_name", client["account_name"]},
            {"created_at", client.value("created_at", Json(nullptr))},
            {"updated_at", client.value("updated_at", Json(nullptr))}};
}

Json directoryJson(std::int64_t id, const Json& directory) {
    return {{"id", id},
            {"name", directory["name"]},
            {"parent_id", directory["parent_id"]},
            {"kind", directory["kind"]},
            {"created_at", directory["created_at"]},
            {"updated_at", directory["updated_at"]}};
}

Json documentJson(std::int64_t id, const Json& document, bool withSize) {
    Json json = {{"id", id},
                 {"name", document["name"]},
                 {"doc_dir_id", document["doc_dir_id"]},
                 {"uploaded_at", document["uploaded_at"]}};
    if (withSize) json["file_size"] = document["file_size"];
    return json;
}

// The folder's path from the client's top, "Tax Returns/2022".
std::string directoryPath(const FirmState& firm, std::int64_t id) {
    std::string path;
    std::set<std::int64_t> seen;
    while (seen.insert(id).second) {
        const auto it = firm.directories.find(id);
        if (it == firm.directories.end()) break;
        const auto name = it->second["name"].get<std::string>();
        path = path.empty() ? name : name + "/" + path;
        if (!it->second["parent_id"].is_number_integer()) break;
        id = it->second["parent_id"].get<std::int64_t>();
    }
    return path;
}

// Every folder below `id`, breadth first.
std::vector<std::int64_t> descendants(const FirmState& firm, std::int64_t id) {
    std::vector<std::int64_t> out;
    std::deque<std::int64_t> queue{id};
    while (!queue.empty()) {
        const auto parent = queue.front();
        queue.pop_front();
        for (const auto& [childId, child] : firm.directories) {
            if (child["parent_id"].is_number_integer() && child["parent_id"].get<std::int64_t>() == parent) {
                out.push_back(childId);
                queue.push_back(childId);
            }
        }
    }
    return out;
}

bool siblingNamed(const FirmState& firm, std::int64_t clientId, const Json& parentId, const std::string& name,
                  std::int64_t except) {
    for (const auto& [id, directory] : firm.directories) {
        if (id != except && directory["client_id"] == clientId && directory["parent_id"] == parentId &&
            directory["name"] == name) {
            return true;
        }
    }
    return false;
}

std::string contentTypeFor(const std::string& name) {
    auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (extension == "pdf") return "application/pdf";
    if (extension == "txt") return "text/plain";
    return "application/octet-stream";
}

void registerClients(FakePortal& portal) {
    portal.addRoute("GET", "/api/v1/clients", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto& req = c.request;
        const std::int64_t page = req.has_param("page") ? std::stoll(req.get_param_value("page")) : 1;
        const std::int64_t per = req.has_param("per") ? std::stoll(req.get_param_value("per")) : 25;
        if (page < 1 || per < 1) return unprocessable(c, "page and per must be positive");
        const auto updatedAfter = req.get_param_value("q[updated_at_gt]");
        auto search = req.get_param_value("q[search_text]");
        std::transform(search.begin(), search.end(), search.begin(), [](unsigned char ch) { return std::tolower(ch); });

        std::vector<Json> matching;
        for (const auto& [id, client] : c.firm->clients) {
            // Portal times share one format, so their text orders like time.
            if (!updatedAfter.empty() && !(client.value("updated_at", std::string()) > updatedAfter)) continue;
            if (!search.empty()) {
                auto name = client.value("account_name", std::string());
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
                if (name.find(search) == std::string::npos) continue;
            }
            matching.push_back(client);
        }
        const auto total = static_cast<std::int64_t>(matching.size());
        Json clients = Json::array();
        for (std::int64_t i = (page - 1) * per; i < std::min(total, page * per); ++i) {
            clients.push_back(clientJson(matching[static_cast<std::size_t>(i)]));
        }
        Json answer = {{"clients", clients},
                       {"meta", {{"total_pages", (total + per - 1) / per}, {"total_count", total}}}};
        if (req.get_param_value("includes[no_filters_meta]") == "true") {
            answer["no_filters_meta"] = {{"total_count", c.firm->clients.size()}};
        }
        c.json(200, answer);
    });

    portal.addRoute("POST", "/api/v1/clients", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto json = body(c);
        if (!json) return;
        if (!nonEmptyString(*json, "account_name")) return unprocessable(c, "Account name can't be blank");
        if (!json->contains("client_assignments_attributes") || !(*json)["client_assignments_attributes"].is_array()) {
            return unprocessable(c, "Client assignments are missing");
        }
        const auto id = c.state.newId();
        const auto now = portalNow();
        Json client = {{"id", id},
                       {"account_name", (*json)["account_name"]},
                       {"created_at", now},
                       {"updated_at", now},
                       {"client_assignments", (*json)["client_assignments_attributes"]},
                       {"tag_ids", json->value("tag_ids", Json::array())},
                       {"users", json->value("users_attributes", Json::array())}};
        c.firm->clients[id] = client;
        c.json(201, {{"client", clientJson(client)}});
    });
}

void registerDirectories(FakePortal& portal) {
    portal.addRoute("GET", R"(/api/v1/clients/(\d+)/directories/)", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        if (!client(c, clientId)) return notFound(c);
        Json list = Json::array();
        for (const auto& [id, directory] : c.firm->directories) {
            if (directory["client_id"] != clientId) continue;
            list.push_back({{"id", id},
                            {"name", directory["name"]},
                            {"parent_id", directory["parent_id"]},
                            {"kind", directory["kind"]},
                            {"path", directoryPath(*c.firm, id)}});
        }
        c.json(200, {{"directories", list}});
    });

    portal.addRoute("GET", R"(/api/v1/clients/(\d+)/directories/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        const auto* folder = directory(c, clientId, id);
        if (!folder) return notFound(c);
        Json answer = {{"directory", directoryJson(id, *folder)}};
        if (includes(c.request, "subtree")) {
            Json subtree = Json::array();
            for (const auto child : descendants(*c.firm, id)) {
                subtree.push_back(directoryJson(child, c.firm->directories.at(child)));
            }
            answer["subtree"] = subtree;
        }
        if (includes(c.request, "documents")) {
            const bool withSize = includes(c.request, "file_size");
            Json documents = Json::array();
            for (const auto& [documentId, document] : c.firm->documents) {
                if (document["doc_dir_id"] == id) documents.push_back(documentJson(documentId, document, withSize));
            }
            answer["documents"] = documents;
        }
        c.json(200, answer);
    });

    portal.addRoute("POST", "/api/v1/directories", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto json = body(c);
        if (!json) return;
        const auto& fields = json->value("directory", Json::object());
        if (!fields.is_object() || !fields.contains("parent_id") || !fields["parent_id"].is_number_integer()) {
            return unprocessable(c, "Parent folder is missing");
        }
        if (!nonEmptyString(fields, "name")) return unprocessable(c, "Name can't be blank");
        const auto parentId = fields["parent_id"].get<std::int64_t>();
        const auto parent = c.firm->directories.find(parentId);
        if (parent == c.firm->directories.end()) return notFound(c);
        const auto clientId = parent->second["client_id"].get<std::int64_t>();
        const auto name = fields["name"].get<std::string>();
        if (siblingNamed(*c.firm, clientId, Json(parentId), name, -1)) return unprocessable(c, "Name has already been taken");
        const auto id = c.state.newId();
        const auto now = portalNow();
        Json folder = {{"name", name},        {"client_id", clientId}, {"parent_id", parentId},
                       {"kind", parent->second["kind"]}, {"created_at", now},   {"updated_at", now}};
        c.firm->directories[id] = folder;
        c.json(201, {{"directory", directoryJson(id, folder)}, {"subtree", Json::array()}});
    });

    portal.addRoute("PATCH", R"(/api/v1/clients/(\d+)/directories/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        auto* folder = directory(c, clientId, id);
        if (!folder) return notFound(c);
        const auto json = body(c);
        if (!json) return;
        const auto& fields = json->value("directory", Json::object());
        if (!fields.is_object() || !nonEmptyString(fields, "name")) return unprocessable(c, "Name can't be blank");
        const auto name = fields["name"].get<std::string>();
        if (siblingNamed(*c.firm, clientId, (*folder)["parent_id"], name, id)) {
            return unprocessable(c, "Name has already been taken");
        }
        (*folder)["name"] = name;
        (*folder)["updated_at"] = portalNow();
        c.response.status = 204;
    });

    portal.addRoute("DELETE", R"(/api/v1/clients/(\d+)/directories/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        if (!directory(c, clientId, id)) return notFound(c);
        auto gone = descendants(*c.firm, id);
        gone.push_back(id);
        for (const auto folderId : gone) {
            std::erase_if(c.firm->documents, [&](const auto& entry) {
                const bool inside = entry.second["doc_dir_id"] == folderId;
                if (inside) c.firm->documentContents.erase(entry.first);
                return inside;
            });
            c.firm->directories.erase(folderId);
        }
        c.response.status = 204;
    });

    portal.addRoute("POST", R"(/api/v1/clients/(\d+)/document_tree_nodes/move)", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        if (!client(c, clientId)) return notFound(c);
        const auto json = body(c);
        if (!json) return;
        if (!json->contains("target_directory_id") || !(*json)["target_directory_id"].is_number_integer()) {
            return unprocessable(c, "Target folder is missing");
        }
        const auto target = (*json)["target_directory_id"].get<std::int64_t>();
        if (!directory(c, clientId, target)) return notFound(c);
        const auto documentIds = json->value("document_ids", Json::array());
        const auto directoryIds = json->value("directory_ids", Json::array());
        if (!documentIds.is_array() || !directoryIds.is_array() || (documentIds.empty() && directoryIds.empty())) {
            return unprocessable(c, "Nothing to move");
        }
        // Check everything first, so a refused move changes nothing.
        for (const auto& id : documentIds) {
            if (!id.is_number_integer() || !document(c, clientId, id.get<std::int64_t>())) return notFound(c);
        }
        for (const auto& id : directoryIds) {
            if (!id.is_number_integer() || !directory(c, clientId, id.get<std::int64_t>())) return notFound(c);
            const auto folderId = id.get<std::int64_t>();
            const auto below = descendants(*c.firm, folderId);
            if (folderId == target || std::find(below.begin(), below.end(), target) != below.end()) {
                return unprocessable(c, "A folder cannot be moved into itself");
            }
        }
        for (const auto& id : documentIds) (*document(c, clientId, id.get<std::int64_t>()))["doc_dir_id"] = target;
        for (const auto& id : directoryIds) {
            auto& folder = *directory(c, clientId, id.get<std::int64_t>());
            folder["parent_id"] = target;
            folder["updated_at"] = portalNow();
        }
        c.response.status = 204;
    });
}

void registerDocuments(FakePortal& portal) {
    portal.addRoute("GET", R"(/app/clients/(\d+)/docs/downloads/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        const auto* found = document(c, clientId, id);
        if (!found) return notFound(c);
        c.response.status = 200;
        c.response.set_content(c.firm->documentContents[id], contentTypeFor((*found)["name"].get<std::string>()));
    });

    portal.addRoute("POST", "/api/v1/blobs", [](RouteContext& c) {
        if (!signedIn(c)) return;
        if (!c.request.has_file("file")) return unprocessable(c, "The form has no part named file");
        const auto file = c.request.get_file_value("file");
        const auto signedId = "blob-" + std::to_string(c.state.newId());
        Json blob = {{"signed_id", signedId},
                     {"filename", file.filename},
                     {"content_type", file.content_type},
                     {"byte_size", file.content.size()}};
        c.firm->blobs[signedId] = blob;
        c.firm->blobContents[signedId] = file.content;
        c.json(201, {{"blob", blob}});
    });

    portal.addRoute("POST", R"(/api/v1/clients/(\d+)/documents/batch_create)", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        if (!client(c, clientId)) return notFound(c);
        const auto json = body(c);
        if (!json) return;
        const auto entries = json->value("documents", Json());
        if (!entries.is_array()) return unprocessable(c, "Documents are missing");
        for (const auto& entry : entries) {
            if (!entry.is_object() || !nonEmptyString(entry, "blob_signed_id") || !nonEmptyString(entry, "name") ||
                !entry.contains("doc_dir_id") || !entry["doc_dir_id"].is_number_integer()) {
                return unprocessable(c, "A document needs blob_signed_id, name and doc_dir_id");
            }
            if (!c.firm->blobs.count(entry["blob_signed_id"].get<std::string>())) {
                return unprocessable(c, "Unknown blob");
            }
            if (!directory(c, clientId, entry["doc_dir_id"].get<std::int64_t>())) return notFound(c);
        }
        Json created = Json::array();
        for (const auto& entry : entries) {
            const auto signedId = entry["blob_signed_id"].get<std::string>();
            const auto id = c.state.newId();
            const auto& content = c.firm->blobContents[signedId];
            Json document = {{"name", entry["name"]},
                             {"client_id", clientId},
                             {"doc_dir_id", entry["doc_dir_id"]},
                             {"file_size", content.size()},
                             {"uploaded_at", portalNow()},
                             {"blob_signed_id", signedId}};
            if (json->contains("notify_client")) document["notify_client"] = (*json)["notify_client"];
            c.firm->documents[id] = document;
            c.firm->documentContents[id] = content;
            auto answer = documentJson(id, document, true);
            answer["blob_signed_id"] = signedId;
            created.push_back(answer);
        }
        c.json(200, {{"documents", created}});
    });

    portal.addRoute("DELETE", R"(/api/v1/clients/(\d+)/documents/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        if (!document(c, clientId, id)) return notFound(c);
        c.firm->documents.erase(id);
        c.firm->documentContents.erase(id);
        c.response.status = 204;
    });

    portal.addRoute("PATCH", R"(/api/v1/clients/(\d+)/documents/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        auto* found = document(c, clientId, id);
        if (!found) return notFound(c);
        const auto json = body(c);
        if (!json) return;
        const auto& fields = json->value("document", Json::object());
        if (!fields.is_object() || !nonEmptyString(fields, "name")) return unprocessable(c, "Name can't be blank");
        (*found)["name"] = fields["name"];
        c.json(200, {{"document", documentJson(id, *found, true)}});
    });
}

}  // namespace

void registerDriveRoutes(FakePortal& portal) {
    registerClients(portal);
    registerDirectories(portal);
    registerDocuments(portal);
}

}  // namespace vellora::portal
