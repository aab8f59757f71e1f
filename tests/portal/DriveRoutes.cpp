// The endpoints the drive calls: clients, folders, document transfers and
// document changes. They change the in-memory state as the portal would, so
// tests can read the outcome back with FakePortal::withState.

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <fstream>
#include <set>

#include "FakePortal.h"
#include "RouteHelpers.h"

namespace vellora::portal {
namespace {

using Json = nlohmann::json;

// The parameter may be repeated, and each value is compared whole:
// `includes[]=documents&includes[]=file_size` is true for both names, but not for "file". Without
// the parameter the count is 0 and the answer is false.
bool includes(const httplib::Request& req, const std::string& what) {
    const auto count = req.get_param_value_count("includes[]");
    for (std::size_t i = 0; i < count; ++i) {
        if (req.get_param_value("includes[]", i) == what) return true;
    }
    return false;
}

// Index 1 is the first group of the route's pattern. The conversion counts on that group being
// `\d+`, so a new route must keep its ids to digits.
std::int64_t pathId(const httplib::Request& req, std::size_t index) {
    return std::stoll(req.matches[static_cast<int>(index)].str());
}

// Writes the refusal itself, so a caller just returns on false. After true, c.firm is known to be
// set and the handlers use it without another test.
bool signedIn(RouteContext& c) {
    if (c.firm && c.user()) return true;
    c.unauthorized();
    return false;
}

void notFound(RouteContext& c) {
    c.error(404, 404, "Not found", "not_found");
}

void unprocessable(RouteContext& c, const std::string& message) {
    c.error(422, 422, message, "unprocessable_entity");
}

// The request's JSON body; answers 400 and gives none when it is not JSON.
std::optional<Json> body(RouteContext& c) {
    // The last argument turns parse exceptions off, and broken text comes back as a discarded
    // value. Valid JSON such as `[1]` or `5` is refused as well, because the callers go on to read
    // keys.
    auto json = Json::parse(c.request.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        c.error(400, 400, "The body is not a JSON object", "bad_request");
        return std::nullopt;
    }
    return json;
}

// The pointer leads into the firm's own record, or is null for an unknown id.
Json* client(RouteContext& c, std::int64_t id) {
    auto it = c.firm->clients.find(id);
    return it == c.firm->clients.end() ? nullptr : &it->second;
}

// The folder must belong to the client in the path. A folder of client 2 asked for under client 1
// gives null, which the routes answer as not found. Changes made through the pointer go straight
// into the stored record.
Json* directory(RouteContext& c, std::int64_t clientId, std::int64_t id) {
    auto it = c.firm->directories.find(id);
    if (it == c.firm->directories.end() || integerOf(it->second, "client_id") != clientId) return nullptr;
    return &it->second;
}

// Keeps the same ownership rule as directory, for documents.
Json* document(RouteContext& c, std::int64_t clientId, std::int64_t id) {
    auto it = c.firm->documents.find(id);
    if (it == c.firm->documents.end() || integerOf(it->second, "client_id") != clientId) return nullptr;
    return &it->second;
}

// The contains test must come first, since reading a missing key of a const object with [] is not
// allowed. A name made of spaces counts as non-empty.
bool nonEmptyString(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_string() && !json[key].get<std::string>().empty();
}

// The stored folder must have all five of these keys, because it is read through a const
// reference. A null value is fine, as in the parent_id of a top folder.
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
    // The size is left out unless asked for, so a caller can see the difference between a listing
    // with sizes and one without.
    if (withSize) json["file_size"] = document["file_size"];
    return json;
}

// The folder's path from the client's top, "Tax Returns/2022".
std::string directoryPath(const FirmState& firm, std::int64_t id) {
    std::string path;
    std::set<std::int64_t> seen;
    // insert reports false for an id already seen, which ends the loop if parents form a circle.
    // For "2022" with the parent "Tax Returns" the path grows from "2022" to "Tax Returns/2022",
    // then the null parent stops it. An unknown starting id gives an empty path.
    while (seen.insert(id).second) {
        const auto it = firm.directories.find(id);
        if (it == firm.directories.end()) break;
        const auto name = textOf(it->second, "name");
        path = path.empty() ? name : name + "/" + path;
        if (!it->second["parent_id"].is_number_integer()) break;
        id = it->second["parent_id"].get<std::int64_t>();
    }
    return path;
}

// Every folder below `id`, breadth first.
std::vector<std::int64_t> descendants(const RouteContext& c, std::int64_t id) {
    std::vector<std::int64_t> out;
    // The queue starts with the folder itself, but only its children and those below are put in
    // the result, so a caller that needs the folder too must add it. There is no check for ids
    // already seen: parent ids must not form a circle, and the move route refuses moves that would
    // make one.
    std::deque<std::int64_t> queue{id};
    while (!queue.empty()) {
        const auto parent = queue.front();
        queue.pop_front();
        for (const auto childId : c.foldersIn(parent)) {
            out.push_back(childId);
            queue.push_back(childId);
        }
    }
    return out;
}

// Two top folders count as siblings because their null parents compare equal. Names are compared
// exactly, so "Taxes" and "taxes" can stand side by side. The folder being renamed is passed as
// `except`, which lets it keep its own name.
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
    // The last dot counts and case does not: "scan.v2.PDF" gives "pdf". A name without a dot has
    // an empty extension and falls through to the general type.
    auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (extension == "pdf") return "application/pdf";
    if (extension == "txt") return "text/plain";
    return "application/octet-stream";
}

void registerDirectories(FakePortal& portal) {
    // The trailing slash is part of this pattern, which sets it apart from the folder list without
    // one. Paths here start with a name and not with a slash.
    portal.addRoute("GET", R"(/api/v1/clients/(\d+)/directories/)", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        // Without this test an unknown client would look like one that has no folders.
        if (!client(c, clientId)) return notFound(c);
        Json list = Json::array();
        for (const auto id : c.foldersOf(clientId)) {
            const auto& directory = c.firm->directories.at(id);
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
        // The subtree is a flat list without the folder itself; parent_id in each entry lets the
        // caller rebuild the tree.
        if (includes(c.request, "subtree")) {
            Json subtree = Json::array();
            for (const auto child : descendants(c, id)) {
                subtree.push_back(directoryJson(child, c.firm->directories.at(child)));
            }
            answer["subtree"] = subtree;
        }
        // These are the documents directly in this folder, not those further down. Asking for
        // file_size has an effect only together with documents.
        if (includes(c.request, "documents")) {
            const bool withSize = includes(c.request, "file_size");
            Json documents = Json::array();
            for (const auto documentId : c.documentsIn(id)) {
                documents.push_back(documentJson(documentId, c.firm->documents.at(documentId), withSize));
            }
            answer["documents"] = documents;
        }
        c.json(200, answer);
    });

    portal.addRoute("PATCH", R"(/api/v1/clients/(\d+)/directories/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        auto* folder = directory(c, clientId, id);
        if (!folder) return notFound(c);
        const auto json = body(c);
        if (!json) return;
        // A missing "directory" becomes an empty object and fails the name test, so it gets the
        // same 422 as an empty name.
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
        // The list is made before anything is erased, because descendants finds the folders
        // through the records that the loop removes.
        auto gone = descendants(c, id);
        gone.push_back(id);
        for (const auto folderId : gone) {
            // The content is erased inside the predicate, while the document's id is still at
            // hand. It lives in a separate container, so this does not disturb the pass over the
            // documents.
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
        // A null target is refused here as well, so a move ends in an existing folder and not at
        // the client's top level.
        if (!json->contains("target_directory_id") || !(*json)["target_directory_id"].is_number_integer()) {
            return unprocessable(c, "Target folder is missing");
        }
        const auto target = (*json)["target_directory_id"].get<std::int64_t>();
        if (!directory(c, clientId, target)) return notFound(c);
        // Either list may be left out, but at least one must name something.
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
            // Stops a circle of parents. If folder 3 holds folder 5, moving 3 into 5 is refused,
            // since 5 is in the list below 3. Moving 5 into 3 passes.
            const auto below = descendants(c, folderId);
            if (folderId == target || std::find(below.begin(), below.end(), target) != below.end()) {
                return unprocessable(c, "A folder cannot be moved into itself");
            }
        }
        // The lookups are dereferenced without a test, which holds because the loops above found
        // every id under this client.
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
        const auto type = contentTypeFor(textOf(*found, "name"));
        // A file on disk takes precedence over content held in memory.
        if (const auto onDisk = c.firm->documentFiles.find(id); onDisk != c.firm->documentFiles.end()) {
            // A document too large for memory is sent from its file.
            auto in = std::make_shared<std::ifstream>(onDisk->second, std::ios::binary);
            std::error_code sizeError;
            const auto size = std::filesystem::file_size(onDisk->second, sizeError);
            // The file is checked before the provider is set, so a file that cannot be opened or
            // measured gives a plain 404 and not a broken transfer.
            if (!*in || sizeError) return notFound(c);
            c.response.set_content_provider(static_cast<std::size_t>(size), type,
                                            [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                                // One call sends at most 1,048,576 bytes, and
                                                // httplib calls again with a higher offset until the
                                                // stated size is reached. A file of 2,500,000 bytes
                                                // goes out in two full pieces and one of 402,848, if
                                                // each call is offered all that remains.
                                                std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
                                                in->seekg(static_cast<std::streamoff>(offset));
                                                in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                                const auto got = static_cast<std::size_t>(in->gcount());
                                                // False ends the transfer, either because nothing
                                                // could be read or because the sink took no more.
                                                return got > 0 && sink.write(buffer.data(), got);
                                            });
            return;
        }
        c.response.set_content(c.firm->documentContents[id], type);
    });

    portal.addRoute("DELETE", R"(/api/v1/clients/(\d+)/documents/(\d+))", [](RouteContext& c) {
        if (!signedIn(c)) return;
        const auto clientId = pathId(c.request, 1);
        const auto id = pathId(c.request, 2);
        if (!document(c, clientId, id)) return notFound(c);
        // The record, the content in memory and the link to a file on disk are kept apart under
        // the same id, so all three have to go.
        c.firm->documents.erase(id);
        c.firm->documentContents.erase(id);
        c.firm->documentFiles.erase(id);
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
        // As with folders, a missing "document" object ends up as a blank name. Unlike the folder
        // route, this one does not look for another document with the same name.
        const auto& fields = json->value("document", Json::object());
        if (!fields.is_object() || !nonEmptyString(fields, "name")) return unprocessable(c, "Name can't be blank");
        (*found)["name"] = fields["name"];
        // The pointer still leads to the stored record, so the answer shows the new name. The size
        // is included without being asked for.
        c.json(200, {{"document", documentJson(id, *found, true)}});
    });
}

}  // namespace

// The only function here that other source files can call; the rest is in the unnamed namespace.
void registerDriveRoutes(FakePortal& portal) {
    registerDirectories(portal);
    registerDocuments(portal);
}

}  // namespace vellora::portal
