/*
 * Adds in-memory answers for firm lookup, sign-in and sign-out, client lists, bills, the folder
 * tree, document signing and the update feed to a FakePortal. Each handler works on the
 * RouteContext it is given: c.request comes in, c.firm holds the records, and the answer goes out
 * through c.json, c.error or c.response. Handlers that need a signed-in user test c.user() first,
 * then resolve the client, then read the body, and change records last. Sign-in writes auth_token
 * into the stored user and sign-out erases it, so the two share that field.
 */
#include "FakePortal.h"

#include <httplib.h>

#include "RouteHelpers.h"

namespace vellora::portal {
namespace {

using Json = nlohmann::json;

// The firm check: answered on any host, without a token.
void registerSubdomains(FakePortal& portal) {
    portal.addRoute("GET", "/api/v1/subdomains", [](RouteContext& c) {
        const auto value = lowered(c.request.get_param_value("value_eq"));
        auto list = Json::array();
        // An unknown name still answers 200 with an empty list, so the caller tells a missing firm
        // by the empty array and not by the status.
        if (const auto* firm = c.state.firm(value)) {
            list.push_back({{"id", firm->firm.value("id", Json())}, {"value", firm->name}});
        }
        c.json(200, {{"subdomains", list}});
    });
}

// Sign-in with e-mail and password, and a 2-step code for the accounts that
// have one. The demand for a code is a 422 in the general error shape: a 401
// would reach the user as the fixed wrong-password text.
void registerAuthTokens(FakePortal& portal) {
    portal.addRoute("POST", "/api/v1/auth_tokens", [](RouteContext& c) {
        // This has to come before the loop below, which reads c.firm->users.
        if (!c.firm) return c.error(404, 404, "Firm not found", "not_found");
        const auto body = parseBody(c);
        if (!body) return;
        const auto user = body->value("user", Json());
        // A missing user object, a missing key and a value that is not a string all read as an
        // empty string. The is_object test must stay first, because value() throws on JSON that is
        // not an object.
        const auto text = [&](const char* key) {
            return user.is_object() && user.value(key, Json()).is_string() ? user[key].get<std::string>()
                                                                           : std::string();
        };
        const auto email = lowered(text("email"));
        // The loop takes references, since a new token is written into the stored record itself.
        for (auto& staff : c.firm->users) {
            if (lowered(textOf(staff, "email")) != email) continue;
            // The first account with this e-mail decides, so a wrong password leaves the loop and
            // ends in the same 401 as an unknown address. An empty e-mail is refused too;
            // otherwise it would match a record whose own e-mail reads as empty.
            if (email.empty() || textOf(staff, "password") != text("password")) break;
            const auto expected = textOf(staff, "two_factor_code");
            // The code is looked at after the password, so a wrong password never brings up the
            // demand for a code. A request without the key is asked for one, while a code sent as
            // a number reads as an empty string and counts as invalid.
            if (!expected.empty()) {
                if (!user.contains("code")) {
                    return c.error(422, 0, "Please, provide 2FA code", "two_factor_required");
                }
                if (text("code") != expected) return c.error(422, 0, "Invalid 2FA code", "two_factor_invalid");
            }
            // A token that is still stored is handed out again, so a second sign-in does not end
            // the first session. A new one is built from the next id: id 7 gives "token-7".
            if (textOf(staff, "auth_token").empty()) {
                staff["auth_token"] = "token-" + std::to_string(c.state.newId());
            }
            return c.json(201, {{"user",
                                 {{"id", staff["id"]},
                                  {"email", staff["email"]},
                                  {"actor_type", textOf(staff, "actor_type", "Employee")},
                                  {"auth_token", staff["auth_token"]}}}});
        }
        c.error(401, 401, "Invalid email or password", "invalid_credentials");
    });
}

void registerFirm(FakePortal& portal) {
    portal.addRoute("GET", "/api/v1/firm", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        // This is a copy, so the erasing below trims the answer and leaves the stored firm whole.
        Json firm = c.firm->firm;
        // These two parts are sent on request: asking for "owner" alone keeps the owner and drops
        // primary_domain.
        for (const char* part : {"owner", "primary_domain"}) {
            if (!includes(c.request, part)) firm.erase(part);
        }
        c.json(200, {{"firm", firm}});
    });
}

// Sign-out ends the token: a later call with it is refused.
void registerSessions(FakePortal& portal) {
    portal.addRoute("DELETE", "/api/v1/sessions", [](RouteContext& c) {
        auto* user = c.user();
        if (!user) return c.unauthorized();
        // The next sign-in finds no token on the record and makes a new one.
        user->erase("auth_token");
        c.response.status = 204;
    });
}

// A client's lists: its users, its team and its bills.
void registerClientLists(FakePortal& portal) {
    portal.addRoute("GET", R"(/api/v1/clients/(\d+)/users)", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        // matches[1] is the first group of digits in the path; index 0 would be the whole path.
        const auto* client = clientOr404(c, c.request.matches[1]);
        if (!client) return;
        c.json(200, {{"users", c.firm->clientUsers[(*client)["id"].get<std::int64_t>()]}});
    });
    portal.addRoute("GET", R"(/api/v1/clients/(\d+)/employees)", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        const auto* client = clientOr404(c, c.request.matches[1]);
        if (!client) return;
        c.json(200, {{"employees", c.firm->clientEmployees[(*client)["id"].get<std::int64_t>()]}});
    });
    portal.addRoute("GET", R"(/api/v1/clients/(\d+)/bills)", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        const auto* client = clientOr404(c, c.request.matches[1]);
        if (!client) return;
        auto list = Json::array();
        // Bills are kept for the whole firm under their own ids, so the client's share is picked
        // out by client_id.
        for (const auto& [id, bill] : c.firm->bills) {
            if (bill.value("client_id", Json()) == (*client)["id"]) list.push_back(bill);
        }
        c.json(200, {{"bills", list}});
    });
    portal.addRoute("POST", R"(/api/v1/clients/(\d+)/bills)", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        const auto* client = clientOr404(c, c.request.matches[1]);
        if (!client) return;
        const auto body = parseBody(c);
        if (!body) return;
        const auto bill = body->value("bill", Json());
        // The amount must be a JSON number: 100 passes, while "100" in quotes is refused. A
        // missing bill reads as null and fails the first test, which also keeps value() from being
        // called on it.
        if (!bill.is_object() || !bill.value("base_amount", Json()).is_number()) {
            return c.error(422, 422, "Amount can't be blank", "base_amount");
        }
        // Tax and the paid flag may come as null: no tax, not paid.
        const auto tax = bill.value("tax", Json());
        // The id is taken after the checks, so a refused bill uses none up.
        const auto id = c.state.newId();
        // The amount is base plus tax: 100 with a tax of 8.5 gives 108.5, and a tax that is not a
        // number adds nothing. Only a JSON true makes the bill "paid". The default for posted_at
        // applies when the key is absent; a null that was sent stays null.
        Json created = {{"id", id},
                        {"client_id", (*client)["id"]},
                        {"posted_at", bill.value("posted_at", Json(portalNow()))},
                        {"amount", bill["base_amount"].get<double>() + (tax.is_number() ? tax.get<double>() : 0.0)},
                        {"description", bill.value("description", Json())},
                        {"paid_at", nullptr},
                        {"status", bill.value("is_paid", Json()) == true ? "paid" : "unpaid"},
                        {"creator_id", bill.value("creator_id", Json())},
                        {"creator_type", bill.value("creator_type", Json())}};
        c.firm->bills[id] = created;
        c.json(201, {{"bill", created}});
    });
}

// The folder list as the app asks for it: the whole tree of a client, flat,
// with parent ids, at the path without a trailing slash.
void registerDirectoryList(FakePortal& portal) {
    portal.addRoute("GET", R"(/api/v1/clients/(\d+)/directories)", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        const auto* client = clientOr404(c, c.request.matches[1]);
        if (!client) return;
        // Climbs from the folder to its top parent and puts each name in front. For "2022" inside
        // "Tax Returns" the path is first "/2022", then "/Tax Returns/2022".
        const auto pathOf = [&](const Json& directory) {
            std::string path;
            const Json* at = &directory;
            // The limit of 64 levels ends the climb even if parent ids form a circle.
            for (int depth = 0; at && depth < 64; ++depth) {
                path = "/" + textOf(*at, "name") + path;
                const auto parent = at->value("parent_id", Json());
                // A null parent and an id that is not stored both give end(), which turns `at`
                // into a null pointer and stops the loop.
                const auto it = parent.is_number_integer() ? c.firm->directories.find(parent.get<std::int64_t>())
                                                           : c.firm->directories.end();
                at = it == c.firm->directories.end() ? nullptr : &it->second;
            }
            return path;
        };
        auto list = Json::array();
        const auto clientId = client->value("id", Json());
        // A client record without an integer id gives an empty list instead of an exception from
        // get.
        for (const auto id :
             clientId.is_number_integer() ? c.foldersOf(clientId.get<std::int64_t>()) : std::vector<std::int64_t>{}) {
            const auto& directory = c.firm->directories.at(id);
            list.push_back({{"id", id},
                            {"name", textOf(directory, "name")},
                            {"parent_id", directory.value("parent_id", Json())},
                            {"kind", directory.value("kind", Json())},
                            {"path", pathOf(directory)}});
        }
        c.json(200, {{"directories", list}});
    });
}

// The signing page of a document: the app only loads it so that the portal
// prepares the document for signing.
void registerSignature(FakePortal& portal) {
    portal.addRoute("GET", R"(/app/documents/(\d+)/signature/new)", [](RouteContext& c) {
        // The refusals here are HTML, as this path serves a page and not an API answer.
        if (!c.user()) {
            c.response.status = 401;
            c.response.set_content("<html><body>Please sign in.</body></html>", "text/html");
            return;
        }
        const auto document = c.firm->documents.find(std::stoll(c.request.matches[1]));
        if (document == c.firm->documents.end()) {
            c.response.status = 404;
            c.response.set_content("<html><body>Not found.</body></html>", "text/html");
            return;
        }
        // Loading the page changes state: the flag stays on the stored document. The search above
        // must have succeeded, because end() cannot be dereferenced.
        document->second["signature_prepared"] = true;
        c.response.status = 200;
        c.response.set_content("<html><body>Place the signature fields.</body></html>", "text/html");
    });
    portal.addRoute("PUT", R"(/api/v1/clients/(\d+)/documents/(\d+)/signature_request)", [](RouteContext& c) {
        if (!c.user()) return c.unauthorized();
        const auto* client = clientOr404(c, c.request.matches[1]);
        if (!client) return;
        const auto documentId = std::stoll(c.request.matches[2]);
        const auto document = c.firm->documents.find(documentId);
        // A document of another client gets the same 404 as one that does not exist.
        if (document == c.firm->documents.end() || document->second.value("client_id", Json()) != (*client)["id"]) {
            return c.error(404, 404, "Document not found", "not_found");
        }
        const auto body = parseBody(c);
        if (!body) return;
        const auto request = body->value("signature_request", Json());
        if (!request.is_object()) return c.error(422, 422, "Signature request is missing", "signature_request");
        // The request's fields are kept as sent, but id and document_id are set afterwards and
        // replace any values the body had for them.
        Json stored = request;
        stored["id"] = c.state.newId();
        stored["document_id"] = documentId;
        // Other events leave the state as the body gave it.
        if (textOf(stored, "state_event") == "request") stored["state"] = "requested";
        // The key is the document, so a second request for it replaces the first.
        c.firm->signatureRequests[documentId] = stored;
        c.json(200, {{"signature_request", stored}});
    });
}

}  // namespace

// The app's update feed: one release, 1.0, with its notes inline.
void registerAppcast(FakePortal& portal) {
    // This handler looks at neither the firm nor the user, so the feed can be read before sign-in.
    // The function stands outside the unnamed namespace and can therefore be called from other
    // source files.
    portal.addRoute("GET", "/appcast.xml", [](RouteContext& c) {
        c.response.status = 200;
        c.response.set_content(
            R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Vellora</title>
    <item>
      <title>Vellora 1.0</title>
      <sparkle:version>100</sparkle:version>
      <sparkle:shortVersionString>1.0</sparkle:shortVersionString>
      <description><![CDATA[<h3>What's new in 1.0</h3><ul><li>Sign in with a 2-step verification code.</li><li>Files printed, opened with Vellora or dropped on its window wait in one list.</li><li>The Vellora drive shows your clients' portal folders in the file manager.</li></ul>]]></description>
    </item>
  </channel>
</rss>
)",
            "application/rss+xml");
    });
}

// The one call that adds all the routes above. No two of them share both method and pattern, so
// the order of the calls carries no meaning.
void registerAppRoutes(FakePortal& portal) {
    registerAppcast(portal);
    registerSubdomains(portal);
    registerAuthTokens(portal);
    registerFirm(portal);
    registerSessions(portal);
    registerClientLists(portal);
    registerDirectoryList(portal);
    registerSignature(portal);
}

}  // namespace vellora::portal
