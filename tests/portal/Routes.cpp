/*
 * Answers the portal's shared endpoints: the current actor, listing and creating clients, creating
 * folders, uploading blobs and turning blobs into documents. Each handler first requires a staff
 * user, then checks its input, and only then changes the firm's state. The handlers capture
 * nothing and work through the RouteContext, so what one request stores in c.firm is what the next
 * one finds. An upload thus takes two calls: the blob route returns a signed id, and batch create
 * looks that id up to make the document. New ids come from the one counter in c.state.
 */
#include "FakePortal.h"

#include <httplib.h>

#include <algorithm>

#include "RouteHelpers.h"

namespace vellora::portal {
namespace {

void registerCurrentActor(FakePortal& portal) {
    portal.addRoute("GET", "/api/v1/current_actor", [](RouteContext& c) {
        const auto* user = c.user();
        if (!user) return c.unauthorized();
        // actor_id is read with at(), so a staff user must have one in the fixture; the type falls
        // back to "Employee" and the name to empty text.
        nlohmann::json answer = {
            {"actor_id", user->at("actor_id")},
            {"actor_type", textOf(*user, "actor_type", "Employee")},
            {"full_name", textOf(*user, "full_name")},
        };
        if (includes(c.request, "policy")) {
            // A policy on the user record replaces this default as a whole; the two sets of keys
            // are not merged.
            answer["policy"] =
                user->value("policy", nlohmann::json{{"can_create_document", true}, {"can_create_directory", true}});
        }
        c.json(200, answer);
    });
}

// The firm's clients, page by page. Both clients filter: the app by
// "q[account_name_or_code_cont]", the drive by "q[search_text]"; both may
// bound the list by "q[updated_at_gt]".
void registerClients(FakePortal& portal) {
    portal.addRoute("GET", "/api/v1/clients", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        // A missing parameter takes the fallback, while one that stol cannot read becomes -1,
        // which the check below turns into a 422.
        const auto number = [&](const char* key, long fallback) {
            if (!c.request.has_param(key)) return fallback;
            try {
                return std::stol(c.request.get_param_value(key));
            } catch (const std::exception&) {
                return -1L;
            }
        };
        const long page = number("page", 1);
        const long per = number("per", 25);
        if (page < 1 || per < 1) return c.error(422, 422, "Invalid paging", "invalid_paging");
        std::optional<std::int64_t> updatedAfter;
        if (c.request.has_param("q[updated_at_gt]")) {
            updatedAfter = parsePortalTime(c.request.get_param_value("q[updated_at_gt]"));
            if (!updatedAfter) return c.error(422, 422, "Invalid date", "invalid_date");
        }
        std::string search;
        // If both parameters are sent, the later key here, "q[search_text]", wins.
        for (const char* key : {"q[account_name_or_code_cont]", "q[search_text]"}) {
            if (c.request.has_param(key)) search = lowered(c.request.get_param_value(key));
        }
        // Pointers to the stored records spare copying clients that the requested page leaves out.
        // They stay valid because this handler does not change the map.
        std::vector<const nlohmann::json*> matching;
        for (const auto& [id, client] : c.firm->clients) {
            if (updatedAfter) {
                const auto updated = parsePortalTime(textOf(client, "updated_at"));
                // The bound is strict, so a client updated at exactly that time is left out. So is
                // one whose updated_at cannot be read.
                if (!updated || *updated <= *updatedAfter) continue;
            }
            // A client stays if either its name or its code contains the text, whatever the case.
            // A null code reads as empty text and so matches no search.
            if (!search.empty() && lowered(textOf(client, "account_name")).find(search) == std::string::npos &&
                lowered(textOf(client, "code")).find(search) == std::string::npos) {
                continue;
            }
            matching.push_back(&client);
        }
        auto clients = nlohmann::json::array();
        // Page 3 at 25 per page starts at index 50; with 60 matches it holds the last 10. A page
        // past the end gives an empty list, not an error.
        const std::size_t first = static_cast<std::size_t>((page - 1) * per);
        for (std::size_t i = first; i < matching.size() && i < first + static_cast<std::size_t>(per); ++i) {
            clients.push_back(*matching[i]);
        }
        const auto count = static_cast<long>(matching.size());
        // Adding per - 1 rounds the division up: 51 matches at 25 per page give 75 / 25 = 3 pages,
        // and no matches give 0. Both totals count the matches after filtering, not the entries on
        // this page.
        nlohmann::json answer = {{"clients", clients},
                                 {"meta", {{"total_pages", (count + per - 1) / per}, {"total_count", count}}}};
        if (c.request.get_param_value("includes[no_filters_meta]") == "true") {
            // Counts all the firm's clients, whatever the search and date bound left over.
            answer["no_filters_meta"] = {{"total_count", c.firm->clients.size()}};
        }
        c.json(200, answer);
    });

    portal.addRoute("POST", "/api/v1/clients", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        auto body = parseBody(c);
        if (!body) return;
        // Asking for a JSON value with a null default lets a missing, null or non-string name end
        // up as empty text, and so as a 422 instead of an exception.
        const auto name = body->value("account_name", nlohmann::json()).is_string()
                              ? (*body)["account_name"].get<std::string>()
                              : std::string();
        if (name.empty()) return c.error(422, 422, "Account name can't be blank", "account_name");
        // The client takes its id before its users do: with the counter at 100000 the client
        // becomes 100000 and its first user 100001.
        const auto id = c.state.newId();
        const auto now = portalNow();
        nlohmann::json client = {{"id", id},          {"account_name", name}, {"code", nullptr},
                                 {"full_name", name}, {"status", "offline"},  {"url", nullptr},
                                 {"email", nullptr},  {"created_at", now},    {"updated_at", now}};
        if (body->contains("users_attributes") && (*body)["users_attributes"].is_array()) {
            for (const auto& user : (*body)["users_attributes"]) {
                // Entries without a text e-mail are skipped without an error. The client's own
                // e-mail is overwritten each time, so the last usable entry decides it.
                if (user.is_object() && user.value("email", nlohmann::json()).is_string()) {
                    client["email"] = user["email"];
                    c.firm->clientUsers[id].push_back({{"id", c.state.newId()}, {"email", user["email"]}});
                }
            }
        }
        c.firm->clients[id] = client;
        c.json(201, {{"client", client}});
    });
}

// Folder creation: the same call for both clients, under any parent folder.
void registerDirectoryCreate(FakePortal& portal) {
    portal.addRoute("POST", "/api/v1/directories", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        auto body = parseBody(c);
        if (!body) return;
        const auto directory = body->value("directory", nlohmann::json());
        // The order of these tests matters: value() throws on anything but an object, and the name
        // may be read as a string only once it is known to be one.
        if (!directory.is_object() || !directory.value("parent_id", nlohmann::json()).is_number_integer() ||
            !directory.value("name", nlohmann::json()).is_string() || directory["name"].get<std::string>().empty()) {
            return c.error(422, 422, "Name and parent folder are required", "directory");
        }
        const auto parentId = directory["parent_id"].get<std::int64_t>();
        const auto parent = c.firm->directories.find(parentId);
        if (parent == c.firm->directories.end()) return c.error(404, 404, "Directory not found", "not_found");
        const auto name = directory["name"].get<std::string>();
        for (const auto& [id, other] : c.firm->directories) {
            // Only folders under the same parent compete for a name, and case counts. Top-level
            // folders have a null parent, which never equals an integer id.
            if (other.value("parent_id", nlohmann::json()) == parentId && textOf(other, "name") == name) {
                return c.error(422, 422, "Name has already been taken", "name");
            }
        }
        const auto id = c.state.newId();
        const auto now = portalNow();
        // The client and kind come from the parent folder, not from the request, so a folder
        // always belongs to the same client as its parent.
        nlohmann::json created = {{"id", id},
                                  {"name", name},
                                  {"parent_id", parentId},
                                  {"client_id", parent->second["client_id"]},
                                  {"kind", textOf(parent->second, "kind", "own")},
                                  {"created_at", now},
                                  {"updated_at", now}};
        c.firm->directories[id] = created;
        c.json(201, {{"directory", created}});
    });
}

// Blobs: one multipart part "file"; the signed id names it in a batch create.
// The part streams to disk; only a part small enough is also held in memory.
void registerBlobs(FakePortal& portal) {
    portal.addUploadRoute("/api/v1/blobs", [](RouteContext& c, const std::vector<UploadedPart>& parts) {
        if (!c.user()) return c.unauthorized();
        // The first part of that name is taken; further parts are ignored.
        const auto file =
            std::find_if(parts.begin(), parts.end(), [](const auto& part) { return part.name == "file"; });
        if (file == parts.end()) return c.error(422, 422, "File is missing", "file");
        // Uses the same counter as the records, so an id of 100000 gives "blob-100000" and no
        // other blob gets that name.
        const std::string signedId = "blob-" + std::to_string(c.state.newId());
        nlohmann::json blob = {{"signed_id", signedId},
                               {"filename", file->filename},
                               {"content_type", file->contentType},
                               {"byte_size", file->size}};
        c.firm->blobs[signedId] = blob;
        if (file->content) {
            c.firm->blobContents[signedId] = *file->content;
        } else {
            // Creates the entry with empty contents, and the path stored next leads to the real
            // bytes. Batch create relies on this pairing to tell large blobs from small ones.
            c.firm->blobContents[signedId].clear();
            c.firm->blobFiles[signedId] = file->file;
        }
        c.json(201, {{"blob", blob}});
    });
}

// Documents from blobs, several at once. A document that cannot be made gets
// "errors" in its entry; the others are made all the same.
void registerBatchCreate(FakePortal& portal) {
    portal.addRoute("POST", R"(/api/v1/clients/(\d+)/documents/batch_create)", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        // Looked up before the body is parsed, so an unknown client answers 404 even if the body
        // is malformed.
        const auto* client = clientOr404(c, c.request.matches[1]);
        if (!client) return;
        auto body = parseBody(c);
        if (!body) return;
        const auto clientId = (*client)["id"].get<std::int64_t>();
        auto answer = nlohmann::json::array();
        // A body without "documents" is no error: it gives a 200 with an empty list.
        for (const auto& entry : body->value("documents", nlohmann::json::array())) {
            const auto signedId = entry.value("blob_signed_id", nlohmann::json());
            // The signed id is echoed as it was sent, even if invalid, so the caller can match
            // each result to its entry. Results also keep the order of the request.
            nlohmann::json result = {{"blob_signed_id", signedId}};
            nlohmann::json errors = nlohmann::json::object();
            if (!signedId.is_string() || !c.firm->blobs.count(signedId.get<std::string>())) {
                errors["blob_signed_id"] = {"is invalid"};
            }
            const auto dirId = entry.value("doc_dir_id", nlohmann::json());
            const auto dir = dirId.is_number_integer() ? c.firm->directories.find(dirId.get<std::int64_t>())
                                                       : c.firm->directories.end();
            // The folder must belong to the client in the path; one of another client counts as
            // invalid, just like one that does not exist.
            if (dir == c.firm->directories.end() || dir->second.value("client_id", nlohmann::json()) != clientId) {
                errors["doc_dir_id"] = {"is invalid"};
            }
            const auto name = entry.value("name", nlohmann::json());
            if (!name.is_string() || name.get<std::string>().empty()) {
                errors["name"] = {"can't be blank"};
            }
            // The three checks above run independently, so one entry can report several wrong
            // fields at once. A refused entry uses up no id and stores nothing.
            if (!errors.empty()) {
                result["id"] = nullptr;
                result["errors"] = errors;
                answer.push_back(result);
                continue;
            }
            const auto id = c.state.newId();
            const auto key = signedId.get<std::string>();
            // The size comes from the blob record, not from its contents, because the contents of
            // a large blob are empty in memory.
            nlohmann::json document = {{"id", id},
                                       {"name", name},
                                       {"client_id", clientId},
                                       {"doc_dir_id", dirId},
                                       {"file_size", c.firm->blobs[key]["byte_size"]},
                                       {"uploaded_at", portalNow()},
                                       {"blob_signed_id", key}};
            // Kept as sent: the drive never sends it, the app sends true.
            if (body->contains("notify_client")) document["notify_client"] = (*body)["notify_client"];
            // Optional fields are stored only if sent, so a test can tell a field left out from
            // one sent as null or false.
            for (const char* extra : {"notes", "need_approval", "lock_bill", "bill_ids"}) {
                if (entry.contains(extra)) document[extra] = entry[extra];
            }
            c.firm->documents[id] = document;
            // Copied rather than moved, so the blob stays usable and a later entry can make
            // another document from it.
            c.firm->documentContents[id] = c.firm->blobContents[key];
            if (const auto onDisk = c.firm->blobFiles.find(key); onDisk != c.firm->blobFiles.end()) {
                // The document points at the blob's own file; the bytes on disk are not copied.
                c.firm->documentFiles[id] = onDisk->second;
            }
            result["id"] = id;
            result["name"] = name;
            answer.push_back(result);
        }
        // The status is 200 even when every entry failed, so callers have to look at each entry's
        // "errors".
        c.json(200, {{"documents", answer}});
    });
}

}  // namespace

// Adds the routes above to the given portal, followed by those of the drive and the app.
void registerPortalRoutes(FakePortal& portal) {
    registerCurrentActor(portal);
    registerClients(portal);
    registerDirectoryCreate(portal);
    registerBlobs(portal);
    registerBatchCreate(portal);
    registerDriveRoutes(portal);
    registerAppRoutes(portal);
}

}  // namespace vellora::portal
