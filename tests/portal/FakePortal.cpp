/*
 * Runs an HTTP server on the loopback address that plays a document portal for tests, where the
 * Host header picks the firm. Each request passes a pre-routing handler that records it, checks
 * the host, holds it if asked and applies faults; then a route handler works on the state, and a
 * post-routing handler completes the record and alters the answer. Thread-local values carry a
 * request's data from the first handler to the last. The state, the records with the faults, and
 * stopping with the holds each have their own mutex. Routes and handlers are set up in the
 * constructor, start opens the port, and stop wakes every waiting request before it joins the
 * server thread.
 */
#include "FakePortal.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vellora::portal {
namespace {

std::string lowerCase(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "demo.test:8080" becomes "demo.test" and "[::1]:8080" becomes "[::1]". The bracket is looked at
// first, because the last colon of a bare "[::1]" lies inside the address. A host with no closing
// bracket comes back unchanged.
std::string hostWithoutPort(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const auto colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*') {
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return pattern == path;
}

// Set by the pre-routing handler for a request whose real answer a fault
// changes once the route has made it (truncate, trickle, patch).
thread_local std::optional<Fault> answerFault;
// The parts a streamed upload stored, for the recorder of its request.
thread_local std::vector<RecordedRequest::File> streamedParts;
// The serial of the request this thread records; its body is read only after
// routing, so the post-routing handler adds it.
thread_local std::uint64_t recordingSerial = 0;

// The library listens with a backlog of five: connections opened side by
// side beyond that are dropped, and their clients try again a second later.
// Listening again on the bound socket widens the backlog.
class PortalServer final : public httplib::Server {
public:
    void widenBacklog() {
        // The socket is a protected member of the library's server, hence the subclass. It is
        // invalid until a port is bound, and then this does nothing.
        if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
    }
};

constexpr char kJsonType[] = "application/json; charset=utf-8";

// The body split at the filler marker; all of it is the head without one.
std::pair<std::string, std::string> splitAtFill(const std::string& body) {
    // Only the first marker splits the body; a second one would stay in the tail as plain text.
    const auto at = body.find(Fault::kFill);
    if (at == std::string::npos) return {body, {}};
    return {body.substr(0, at), body.substr(at + std::strlen(Fault::kFill))};
}

}  // namespace

// A body made while it is sent: `head`, then `fill` filler bytes (without
// end when there is no count), then `tail`.
struct GeneratedBody {
    std::string head;
    // Zero and absent differ: with zero the tail follows the head directly, while without a value
    // the filler never ends and the tail is never reached.
    std::optional<std::uint64_t> fill;
    std::string tail;

    std::optional<std::uint64_t> size() const {
        if (!fill) return std::nullopt;
        return head.size() + *fill + tail.size();
    }

    // Copies at most `capacity` bytes from `offset` on into `out`; returns
    // how many, 0 at the end.
    std::size_t copy(std::uint64_t offset, char* out, std::size_t capacity) const {
        std::size_t copied = 0;
        // Each pass copies from one section and then works out the position again. With head "ab",
        // fill 3 and tail "c", a copy of 4 from offset 1 takes "b", then "xxx"; a copy from offset
        // 5 takes "c", and one from 6 returns 0.
        while (copied < capacity) {
            const std::uint64_t at = offset + copied;
            const std::size_t room = capacity - copied;
            if (at < head.size()) {
                const auto take = std::min<std::uint64_t>(room, head.size() - at);
                std::memcpy(out + copied, head.data() + at, take);
                copied += take;
                continue;
            }
            const std::uint64_t afterHead = at - head.size();
            // A body without a count always ends up in this branch, so the code below may read
            // *fill.
            if (!fill || afterHead < *fill) {
                const auto take = fill ? std::min<std::uint64_t>(room, *fill - afterHead) : room;
                std::memset(out + copied, 'x', take);
                copied += take;
                continue;
            }
            const std::uint64_t inTail = afterHead - *fill;
            if (inTail >= tail.size()) break;
            const auto take = std::min<std::uint64_t>(room, tail.size() - inTail);
            std::memcpy(out + copied, tail.data() + inTail, take);
            copied += take;
        }
        return copied;
    }
};

// A key that was sent more than once gives just one of its values here; queryValues gives them
// all.
std::optional<std::string> RecordedRequest::queryValue(const std::string& key) const {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

// Keys may repeat, as includes[] does in a folder read. The result is empty when the key was not
// sent.
std::vector<std::string> RecordedRequest::queryValues(const std::string& key) const {
    std::vector<std::string> values;
    auto [first, last] = query.equal_range(key);
    for (auto it = first; it != last; ++it) values.push_back(it->second);
    return values;
}

// The recorder stores header names in lower case, so ask for "content-type", not "Content-Type".
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// Only method and path are required, and at() throws without them. The rest has defaults: a bare
// method and path answer the first matching request with status 500. Contradictory input throws
// too, which the control route turns into a 400.
Fault Fault::fromJson(const nlohmann::json& json) {
    Fault fault;
    fault.method = json.at("method").get<std::string>();
    fault.path = json.at("path").get<std::string>();
    // One means the first matching request, two the second; zero means every one, as takeFault
    // reads it.
    fault.nth = json.value("nth", 1);
    const auto kind = json.value("kind", std::string("status"));
    if (kind == "status")
        fault.kind = Kind::status;
    else if (kind == "delay")
        fault.kind = Kind::delay;
    else if (kind == "stall")
        fault.kind = Kind::stall;
    else if (kind == "drop")
        fault.kind = Kind::drop;
    else if (kind == "truncate")
        fault.kind = Kind::truncate;
    else if (kind == "trickle")
        fault.kind = Kind::trickle;
    else if (kind == "huge")
        fault.kind = Kind::huge;
    else if (kind == "endless")
        fault.kind = Kind::endless;
    else if (kind == "patch")
        fault.kind = Kind::patch;
    else
        throw std::runtime_error("unknown fault kind: " + kind);
    fault.status = json.value("status", 500);
    if (json.contains("body")) {
        // A JSON string is sent as its own text, and any other value as its JSON text, so a caller
        // can write an object without escaping it.
        fault.body = json["body"].is_string() ? json["body"].get<std::string>() : json["body"].dump();
    }
    fault.delay = std::chrono::milliseconds(json.value("delay_ms", 0));
    fault.size = json.value("size", std::uint64_t{0});
    fault.bytesPerSecond = json.value("bytes_per_second", std::uint64_t{0});
    fault.chunked = json.value("chunked", false);
    // streamedBody takes a pace of zero as no limit, so such a trickle would arrive at full speed.
    if (fault.kind == Kind::trickle && fault.bytesPerSecond == 0)
        throw std::runtime_error("a trickle needs bytes_per_second");
    // A merge patch that is not an object would replace the whole answer. Unreadable text parses
    // here to a discarded value, which is no object either, so one check covers both.
    if (fault.kind == Kind::patch && !nlohmann::json::parse(fault.body, nullptr, false).is_object())
        throw std::runtime_error("a patch needs a JSON object body");
    return fault;
}

// A request to the bare host has no firm and therefore no user. The lookup reads the state, which
// addRoute has locked while the handler runs.
nlohmann::json* RouteContext::user() const {
    if (!firm) return nullptr;
    return state.userByToken(*firm, request.get_param_value("auth_token"));
}

void RouteContext::json(int status, const nlohmann::json& body) const {
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

void RouteContext::error(int status, int code, const std::string& message, const std::string& reason) const {
    // The innermost extra braces make a list of one, giving {"errors":{"general":[{"code":...}]}}.
    // The code in the body is separate from the HTTP status, though unauthorized sets both to 401.
    json(status, {{"errors", {{"general", {{{"code", code}, {"message", message}, {"reason", reason}}}}}}});
}

namespace {

// Records are free-form JSON, so a field that is missing, null, text or a fraction gives no value
// instead of throwing.
std::optional<std::int64_t> integerField(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

template <typename Records>
std::vector<std::int64_t> idsWhere(const Records& records, const char* key, std::int64_t value) {
    std::vector<std::int64_t> out;
    for (const auto& [id, record] : records) {
        // An empty optional never equals a number, so a record without the field does not match,
        // not even when 0 is asked for.
        if (integerField(record, key) == value) out.push_back(id);
    }
    return out;
}

}  // namespace

// One pass over the records replaces a scan for each lookup. Ids are added in record order, the
// same order idsWhere gives, so a handler gets equal lists with or without an index. Records
// without a usable field are left out of that list only.
FirmIndex FirmIndex::of(const FirmState& firm) {
    FirmIndex index;
    for (const auto& [id, folder] : firm.directories) {
        if (const auto client = integerField(folder, "client_id")) index.clientFolders[*client].push_back(id);
        if (const auto parent = integerField(folder, "parent_id")) index.folders[*parent].push_back(id);
    }
    for (const auto& [id, document] : firm.documents) {
        if (const auto folder = integerField(document, "doc_dir_id")) index.documents[*folder].push_back(id);
    }
    return index;
}

// Answers from the index when the request has one and scans the live records when not. Requests
// that may change the state get no index, so their handlers also see what they have changed so
// far. The ids are a copy, so a caller can change folders while walking them.
std::vector<std::int64_t> RouteContext::foldersOf(std::int64_t clientId) const {
    if (!firm) return {};
    if (!index) return idsWhere(firm->directories, "client_id", clientId);
    const auto it = index->clientFolders.find(clientId);
    return it == index->clientFolders.end() ? std::vector<std::int64_t>{} : it->second;
}

// Gives direct children only; a caller that wants a whole subtree has to ask again for each child.
std::vector<std::int64_t> RouteContext::foldersIn(std::int64_t parentId) const {
    if (!firm) return {};
    if (!index) return idsWhere(firm->directories, "parent_id", parentId);
    const auto it = index->folders.find(parentId);
    return it == index->folders.end() ? std::vector<std::int64_t>{} : it->second;
}

// Documents in subfolders are not included, because each one is listed under its own doc_dir_id
// alone.
std::vector<std::int64_t> RouteContext::documentsIn(std::int64_t folderId) const {
    if (!firm) return {};
    if (!index) return idsWhere(firm->documents, "doc_dir_id", folderId);
    const auto it = index->documents.find(folderId);
    return it == index->documents.end() ? std::vector<std::int64_t>{} : it->second;
}

void RouteContext::unauthorized() const {
    error(401, 401, "You need to sign in or sign up before continuing.", "unauthorized");
}

// Sets up the handlers but opens no port. They capture this object, so it has to stay in place
// until stop has joined the server thread.
FakePortal::FakePortal(PortalState state, std::string serverHost)
    : serverHost_(lowerCase(std::move(serverHost))),
      server_(std::make_unique<PortalServer>()),
      state_(std::move(state)) {
    // Answers go out at once instead of waiting on the client's delayed ACK.
    server_->set_tcp_nodelay(true);
    // As a real web server does, a connection serves many requests; closing
    // it after a few would make a client that sends side by side connect
    // over and over.
    server_->set_keep_alive_max_count(1000);
    // Clients keep idle connections open, and each one holds a worker while
    // it waits for its next request: enough workers that parallel requests
    // never queue behind idle connections. The app alone may hold 30 (six
    // for its calls, six for each of its four upload managers).
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Unhandled passes the request on to its route; Handled sends what is in the response already.
    // The order matters: a request is recorded before anything can refuse, hold or fault it.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Worker threads serve many requests, so a fault left over from an earlier one must not
        // change this answer.
        answerFault.reset();
        RecordedRequest record;
        record.method = req.method;
        record.path = req.path;
        const auto question = req.target.find('?');
        // The target is still encoded, so this keeps "includes%5B%5D=subtree" as sent, while the
        // parameters below are decoded.
        if (question != std::string::npos) record.rawQuery = req.target.substr(question + 1);
        for (const auto& [key, value] : req.params) record.query.emplace(key, value);
        for (const auto& [key, value] : req.headers) record.headers.emplace(lowerCase(key), value);
        record.body = req.body;
        record.host = lowerCase(hostWithoutPort(req.get_header_value("Host")));

        bool served = record.host == serverHost_;
        const std::string suffix = "." + serverHost_;
        // With the server host "portal.test", the host "demo.portal.test" has 16 characters and
        // the suffix 12, which leaves "demo". The strict comparison refuses a host that is the
        // suffix alone, with no firm name in front.
        if (!served && record.host.size() > suffix.size() &&
            record.host.compare(record.host.size() - suffix.size(), suffix.size(), suffix) == 0) {
            record.firm = record.host.substr(0, record.host.size() - suffix.size());
            // This lock ends with the block, before the record lock is taken, so the two are not
            // held together here.
            std::lock_guard lock(stateMutex_);
            served = state_.firm(record.firm) != nullptr;
        }
        // The control routes steer the portal; they are not portal traffic.
        const bool control = req.path.rfind("/__portal/", 0) == 0;
        // Zero tells the post-routing handler that there is no record to complete. Without the
        // reset, a control request would carry on with a serial from this thread's past.
        recordingSerial = 0;
        if (!control) {
            std::lock_guard lock(recordMutex_);
            // Records and serials lie side by side at the same positions, so both change under one
            // lock. The serial finds the record again even when clearRequests has moved the
            // positions meanwhile.
            requests_.push_back(record);
            recordingSerial = nextSerial_++;
            requestSerials_.push_back(recordingSerial);
        }
        // An answer given here is given before the request's body is read,
        // and that body would be taken for the next request on the
        // connection: such answers close their connection.
        const auto answered = [&res] {
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        };
        if (!served) {
            res.status = 421;
            res.set_content("unknown host: " + record.host + "\n", "text/plain");
            return answered();
        }
        // Control requests skip holds and faults, so a portal that holds or fails everything can
        // still be steered.
        if (control) return httplib::Server::HandlerResponse::Unhandled;

        // The hold comes before the fault, so a fault added while a request waits still applies to
        // it, and the request is counted only once it is let go.
        waitWhileHeld(req.method, req.path);
        const auto fault = takeFault(req.method, req.path);
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        switch (fault->kind) {
            case Fault::Kind::status:
                res.status = fault->status;
                // A 204 or 304 answer has no body on the wire; bytes sent anyway
                // would be read as the start of the next answer on the connection.
                if (fault->status != 204 && fault->status != 304) {
                    res.set_content(fault->body, "application/json; charset=utf-8");
                }
                return answered();
            case Fault::Kind::delay:
                // Only the time changes: the real route answers afterwards, or at once when the
                // portal stops.
                waitUnlessStopped(fault->delay);
                return httplib::Server::HandlerResponse::Unhandled;
            case Fault::Kind::stall:
                // Without a delay the request hangs for an hour, longer than a client is likely to
                // wait; stopping the portal ends it early.
                waitUnlessStopped(fault->delay.count() > 0 ? fault->delay : std::chrono::hours(1));
                res.status = 503;
                res.set_content("stalled\n", "text/plain");
                return answered();
            case Fault::Kind::drop:
                res.status = fault->status;
                // The headers promise 1024 bytes and the provider fails on its first call, so the
                // client gets a status and headers, then a closed connection.
                res.set_content_provider(1024, "application/octet-stream",
                                         [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return answered();
            case Fault::Kind::truncate:
            case Fault::Kind::patch:
                // These two change the real answer, which does not exist yet; the post-routing
                // handler picks the fault up on the same thread.
                answerFault = fault;
                return httplib::Server::HandlerResponse::Unhandled;
            case Fault::Kind::trickle:
                // Without a body of its own, the fault slows down the real answer instead.
                if (fault->body.empty()) {
                    answerFault = fault;
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                res.status = fault->status;
                // The fill must be an explicit zero here, since leaving it out would make the body
                // endless.
                answerStreamed(res, *fault, {fault->body, 0, {}}, fault->chunked, kJsonType);
                return answered();
            case Fault::Kind::huge: {
                auto [head, tail] = splitAtFill(fault->body);
                const std::uint64_t around = head.size() + tail.size();
                // A size of 100 around a head of 10 and a tail of 5 needs 85 filler bytes. A size
                // of 12 is smaller than those 15, so there is no filler and all 15 go out; the
                // unsigned subtraction would otherwise wrap to a huge number.
                const std::uint64_t fill = fault->size > around ? fault->size - around : 0;
                res.status = fault->status;
                answerStreamed(res, *fault, {std::move(head), fill, std::move(tail)}, fault->chunked, kJsonType);
                return answered();
            }
            case Fault::Kind::endless: {
                res.status = fault->status;
                // The tail is dropped because no end is ever reached, and with no length to
                // announce the answer has to be chunked.
                answerStreamed(res, *fault, {splitAtFill(fault->body).first, std::nullopt, {}}, true, kJsonType);
                return answered();
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Runs on the thread that ran the pre-routing handler, when the answer is made but its headers
    // have not gone out, so the thread-local values still belong to this request.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (recordingSerial != 0) {
            std::lock_guard lock(recordMutex_);
            // The search goes backwards because the record is usually near the end; testing before
            // the decrement lets the unsigned index stop at zero. If clearRequests has removed the
            // record, nothing matches and the body is not kept.
            for (std::size_t i = requestSerials_.size(); i-- > 0;) {
                if (requestSerials_[i] != recordingSerial) continue;
                requests_[i].body = req.body;
                for (const auto& [name, file] : req.files) {
                    requests_[i].files.push_back({file.name, file.filename, file.content_type, file.content});
                }
                // Upload routes read their body piece by piece, so their parts are not in
                // req.files and come from here.
                for (auto& part : streamedParts) requests_[i].files.push_back(std::move(part));
                break;
            }
            recordingSerial = 0;
        }
        // Cleared even when no record was found, or the parts would show up in the next request of
        // this thread.
        streamedParts.clear();
        if (!answerFault) return;
        const Fault fault = std::move(*answerFault);
        answerFault.reset();
        const auto type = res.get_header_value("Content-Type");
        switch (fault.kind) {
            case Fault::Kind::truncate: {
                // Announce the whole body, send half of it, then close.
                auto body = std::make_shared<std::string>(std::move(res.body));
                res.body.clear();
                res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                                         [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             const std::size_t half = body->size() / 2;
                                             // Of 11 bytes the first call sends 5. The second
                                             // starts at offset 5 and fails, so the connection
                                             // ends short of the announced 11.
                                             if (offset >= half) return false;
                                             sink.write(body->data() + offset, half - offset);
                                             return true;
                                         });
                break;
            }
            case Fault::Kind::trickle: {
                std::string body = std::move(res.body);
                res.body.clear();
                answerStreamed(res, fault, {std::move(body), 0, {}}, fault.chunked,
                               type.empty() ? "application/octet-stream" : type);
                // The framing of the real answer is set by now.
                if (fault.chunked) {
                    // An answer must not carry both a length and chunked framing. Without chunking
                    // the body keeps its size, so the old length stays right.
                    res.headers.erase("Content-Length");
                    res.set_header("Transfer-Encoding", "chunked");
                }
                break;
            }
            case Fault::Kind::patch: {
                auto answer = nlohmann::json::parse(res.body, nullptr, false);
                // An answer that is not JSON goes out unchanged.
                if (answer.is_discarded()) break;
                // Merging replaces the given keys and removes those set to null: {"a":null,"b":2}
                // on {"a":1,"c":3} gives {"b":2,"c":3}.
                answer.merge_patch(nlohmann::json::parse(fault.body));
                res.set_content(answer.dump(), type.empty() ? kJsonType : type);
                // The real answer's length is set by now.
                res.headers.erase("Content-Length");
                res.set_header("Content-Length", std::to_string(res.body.size()));
                break;
            }
            default:
                break;
        }
    });

    server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            // An exception pointer does not show its content, so it is thrown again to reach the
            // message. Anything that is not a std::exception keeps the default text.
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content(nlohmann::json{{"error", what}}.dump(), "application/json; charset=utf-8");
    });

    registerControlRoutes();
    registerPortalRoutes(*this);
}

FakePortal::~FakePortal() {
    // Workers may still be writing parts, so the server has to end before the folder is removed.
    stop();
    if (const std::filesystem::path folder = uploadFolder(); !folder.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// Throws when the file cannot be opened, and the JSON parser throws when its content is malformed.
std::unique_ptr<FakePortal> FakePortal::fromFixtureFile(const std::filesystem::path& fixture, std::string serverHost) {
    std::ifstream in(fixture);
    if (!in) throw std::runtime_error("cannot read fixture " + fixture.string());
    const auto json = nlohmann::json::parse(in);
    return std::make_unique<FakePortal>(PortalState::fromFixture(json, fixture.parent_path()), std::move(serverHost));
}

// Port 0 takes any free port. Returns the port in use, or -1 when binding failed, in which case no
// thread is started.
int FakePortal::start(int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ < 0) return -1;
    // The socket exists only after binding. The cast holds because the constructor makes a
    // PortalServer.
    static_cast<PortalServer&>(*server_).widenBacklog();
    {
        std::lock_guard lock(stopMutex_);
        // An earlier stop leaves this set, and every delay, stall and paced body would then end at
        // once.
        stopping_ = false;
    }
    // Returning only once the server runs means that clients can connect and that a stop right
    // after this finds something to stop.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

// The flag and the wake-up come first: a worker in a stall could otherwise keep the join waiting
// for up to an hour. A second call does no harm, because the thread is joined only while it is
// joinable.
void FakePortal::stop() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopCondition_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

// The Host header picks the firm, not the address, so a client that connects here must still send
// the server's host name or a firm's.
std::string FakePortal::address() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakePortal::firmUrl(const std::string& firm) const {
    return "http://" + firm + "." + serverHost_ + ":" + std::to_string(port_);
}

// Wraps a handler so that it runs with the state locked for its whole length: handlers see and
// change the state one at a time. On the bare host the firm is null, and the handler has to cope
// with that.
void FakePortal::addRoute(const std::string& method, const std::string& pattern, RouteHandler handler) {
    auto wrapped = [this, method, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        const auto host = lowerCase(hostWithoutPort(req.get_header_value("Host")));
        std::string firmName;
        const std::string suffix = "." + serverHost_;
        if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
            firmName = host.substr(0, host.size() - suffix.size());
        }
        std::lock_guard lock(stateMutex_);
        RouteContext context{req, res, state_, firmName.empty() ? nullptr : state_.firm(firmName)};
        // A GET reads through the index, so its handler must not change the state, or later reads
        // would use outdated lists. Other methods count as a change before their handler runs,
        // even if it then refuses; that way a handler that throws halfway still outdates the
        // index.
        if (method == "GET") {
            if (context.firm) context.index = indexOf(firmName);
        } else {
            ++stateVersion_;
        }
        handler(context);
    };
    if (method == "GET")
        server_->Get(pattern, wrapped);
    else if (method == "POST")
        server_->Post(pattern, wrapped);
    else if (method == "PUT")
        server_->Put(pattern, wrapped);
    else if (method == "PATCH")
        server_->Patch(pattern, wrapped);
    else if (method == "DELETE")
        server_->Delete(pattern, wrapped);
    else
        throw std::invalid_argument("unsupported method " + method);
}

std::filesystem::path FakePortal::uploadFolder() const {
    std::lock_guard<std::mutex> lock(uploadFolderMutex_);
    return uploadFolder_;
}

// Makes the folder on the first upload, so a portal without uploads leaves nothing on disk. An
// empty path means it could not be made, and the upload route then answers 500.
std::filesystem::path FakePortal::ensureUploadFolder() {
    std::lock_guard<std::mutex> lock(uploadFolderMutex_);
    if (uploadFolder_.empty()) {
        // mkdtemp writes the final name over the X characters, so it needs a string it may change.
        std::string folder = (std::filesystem::temp_directory_path() / "vellora-portal-uploads-XXXXXX").string();
        if (::mkdtemp(folder.data())) uploadFolder_ = folder;
    }
    return uploadFolder_;
}

// Receives the body in pieces and writes each part to its own file. The state is locked only once
// everything has arrived, so a slow upload does not hold up other requests.
void FakePortal::addUploadRoute(const std::string& pattern, UploadHandler handler) {
    server_->Post(pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                                const httplib::ContentReader& reader) {
        std::vector<UploadedPart> parts;
        std::FILE* out = nullptr;
        bool stored = true;
        const auto closeCurrent = [&] {
            // Closing writes out buffered bytes, so a failure here also means that the part is not
            // fully stored.
            if (out && std::fclose(out) != 0) stored = false;
            out = nullptr;
        };
        // Read once, so that all parts of a request are held to the same limit.
        const std::uint64_t memoryLimit = uploadMemoryLimit_;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& header) {
                    // A new part header is the sign that the part before it is complete.
                    closeCurrent();
                    const std::filesystem::path folder = ensureUploadFolder();
                    if (folder.empty()) {
                        stored = false;
                        return false;
                    }
                    std::string path = (folder / "part-XXXXXX").string();
                    // mkstemp picks an unused name and opens the file in one step, so uploads side
                    // by side cannot take the same one.
                    const int fd = ::mkstemp(path.data());
                    out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
                    if (!out) {
                        stored = false;
                        return false;
                    }
                    parts.push_back({header.name, header.filename, header.content_type, path, 0, std::string()});
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    auto& part = parts.back();
                    if (!out || std::fwrite(data, 1, length, out) != length) {
                        stored = false;
                        return false;
                    }
                    part.size += length;
                    // With a limit of 10, a first piece of 6 is kept in memory; a second of 6
                    // brings the size to 12 and drops the copy. It stays dropped, since later
                    // pieces find no content to add to, while the file still gets every byte.
                    if (part.content && part.size <= memoryLimit) {
                        part.content->append(data, length);
                    } else {
                        part.content.reset();
                    }
                    return true;
                });
        } else {
            // Any other body is read and thrown away so that its bytes do not stay on the
            // connection; the handler then gets no parts.
            reader([](const char*, std::size_t) { return true; });
        }
        // No header follows the last part, so it is closed here, before the result is checked.
        closeCurrent();
        for (const auto& part : parts) {
            // A part over the memory limit is recorded with its names and type but with empty
            // content.
            streamedParts.push_back({part.name, part.filename, part.contentType, part.content.value_or("")});
        }
        // A failed upload returns before the handler runs, so neither the state nor its version
        // changes.
        if (!stored) {
            res.status = 500;
            res.set_content(R"({"error":"the upload could not be stored"})", "application/json; charset=utf-8");
            return;
        }
        const auto host = lowerCase(hostWithoutPort(req.get_header_value("Host")));
        std::string firmName;
        const std::string suffix = "." + serverHost_;
        if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
            firmName = host.substr(0, host.size() - suffix.size());
        }
        std::lock_guard lock(stateMutex_);
        ++stateVersion_;
        RouteContext context{req, res, state_, firmName.empty() ? nullptr : state_.firm(firmName)};
        handler(context, parts);
    });
}

// The caller must hold the state lock. One version counts changes to the whole state, so a rebuild
// covers all firms: if the index is from version 4 and a PATCH makes it 5, the next GET rebuilds
// once and the GETs after it reuse the result. The pointer is good until the next rebuild.
const FirmIndex* FakePortal::indexOf(const std::string& firm) {
    if (indexVersion_ != stateVersion_) {
        index_.clear();
        for (const auto& [name, state] : state_.firms) index_.emplace(name, FirmIndex::of(state));
        indexVersion_ = stateVersion_;
    }
    const auto it = index_.find(firm);
    return it == index_.end() ? nullptr : &it->second;
}

// Returns a copy, so the caller can read it while more requests arrive. A request still being
// served may be listed without its body, which is added after routing.
std::vector<RecordedRequest> FakePortal::requests() const {
    std::lock_guard lock(recordMutex_);
    return requests_;
}

void FakePortal::clearRequests() {
    std::lock_guard lock(recordMutex_);
    requests_.clear();
    requestSerials_.clear();
}

void FakePortal::addFault(Fault fault) {
    std::lock_guard lock(recordMutex_);
    faults_.push_back(std::move(fault));
}

void FakePortal::clearFaults() {
    std::lock_guard lock(recordMutex_);
    faults_.clear();
    // The counts belong to positions in the fault list, so they have to go with it; a new fault
    // would otherwise start with an old one's count.
    faultMatches_.clear();
}

// Faults stay in the list and are told apart by how many requests each has seen. The first that is
// due wins, and those after it do not count that request. Two faults on one route, both with nth
// 1, therefore hit in turn: the first takes request one, the second takes request two.
std::optional<Fault> FakePortal::takeFault(const std::string& method, const std::string& path) {
    std::lock_guard lock(recordMutex_);
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const auto& fault = faults_[i];
        if (fault.method != method || !pathMatches(fault.path, path)) continue;
        const int seen = ++faultMatches_[i];
        if (fault.nth == 0 || fault.nth == seen) return fault;
    }
    return std::nullopt;
}

// Returns true when the portal is stopping and false when the time has passed. Releasing held
// requests wakes this wait too, but the predicate sends it back to sleep. A delay of zero just
// asks whether the portal is stopping.
bool FakePortal::waitUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(stopMutex_);
    return stopCondition_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakePortal::holdRequests(const std::string& method, const std::string& path) {
    std::lock_guard lock(stopMutex_);
    // There is one hold at a time, and a new one replaces the last.
    hold_.emplace(method, path);
    // The peak starts again from the requests that are still waiting, not from zero.
    mostHeld_ = held_;
}

// Each held request counts itself out as it wakes, so heldRequests may still be above zero right
// after this returns.
void FakePortal::releaseHeldRequests() {
    {
        std::lock_guard lock(stopMutex_);
        hold_.reset();
    }
    stopCondition_.notify_all();
}

int FakePortal::heldRequests() const {
    std::lock_guard lock(stopMutex_);
    return held_;
}

// The peak outlasts the release: after three requests were held side by side it stays 3, though
// heldRequests is back to 0. This lets a test check how many a client sent at once.
int FakePortal::mostHeldRequests() const {
    std::lock_guard lock(stopMutex_);
    return mostHeld_;
}

void FakePortal::waitWhileHeld(const std::string& method, const std::string& path) {
    std::unique_lock lock(stopMutex_);
    // Checked again at each wake-up, so a request goes on when the hold is lifted, when it no
    // longer matches, or when the portal stops.
    const auto holds = [&] {
        return !stopping_ && hold_ && hold_->first == method && pathMatches(hold_->second, path);
    };
    if (!holds()) return;
    mostHeld_ = std::max(mostHeld_, ++held_);
    stopCondition_.wait(lock, [&] { return !holds(); });
    --held_;
}

// Builds the function the library calls again and again with a growing offset until the body is
// done. It runs after the handler has returned and may be copied, so the body and the start time
// are shared between copies. Returning false breaks the answer off.
std::function<bool(std::size_t, httplib::DataSink&)> FakePortal::streamedBody(const Fault& fault, GeneratedBody body) {
    // Pieces small enough that a slow pace still sends a little at a time,
    // and a client that stops reading holds them up at once.
    constexpr std::size_t kPiece = 64 * 1024;
    auto made = std::make_shared<GeneratedBody>(std::move(body));
    auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    const std::uint64_t pace = fault.bytesPerSecond;
    return [this, made, started, pace](std::size_t offset, httplib::DataSink& sink) {
        using namespace std::chrono;
        // The clock starts with the first call, so time spent before sending does not count as
        // pace.
        if (!*started) *started = steady_clock::now();
        std::size_t piece = kPiece;
        if (pace > 0) {
            // Send what the pace allows by now; wait for the next byte when
            // nothing is due yet.
            for (;;) {
                const double seconds = duration<double>(steady_clock::now() - **started).count();
                const double due = seconds * static_cast<double>(pace);
                // At 1000 bytes per second, after 0.25 seconds with 100 sent, 250 are due and the
                // piece is 150. At least one whole byte must be due, because an empty piece would
                // be taken for the end of the body.
                if (due >= static_cast<double>(offset) + 1.0) {
                    piece = static_cast<std::size_t>(
                        std::min<double>(static_cast<double>(kPiece), due - static_cast<double>(offset)));
                    break;
                }
                const double untilNext = (static_cast<double>(offset) + 1.0) / static_cast<double>(pace) - seconds;
                // The cast rounds down, so a millisecond is added to avoid waking just too early.
                // With 250 sent after 0.25 seconds the next byte is about 1 ms away, and the wait
                // is about 2 ms.
                const auto wait =
                    std::clamp(duration_cast<milliseconds>(duration<double>(untilNext)) + 1ms, 1ms, milliseconds(100));
                if (waitUnlessStopped(wait)) return false;
            }
        } else if (waitUnlessStopped(0ms)) {
            // Without this check an endless body at full speed would go on as long as the client
            // reads, and stop could not join.
            return false;
        }
        std::string buffer(piece, '\0');
        const std::size_t count = made->copy(offset, buffer.data(), piece);
        // Nothing copied means the end was reached; done() lets a chunked answer send its closing
        // chunk.
        if (count == 0) {
            sink.done();
            return true;
        }
        return sink.write(buffer.data(), count);
    };
}

void FakePortal::answerStreamed(httplib::Response& res, const Fault& fault, GeneratedBody body, bool chunked,
                                const std::string& contentType) {
    // Taken before the body is moved away on the next line.
    const auto size = body.size();
    auto provider = streamedBody(fault, std::move(body));
    // A body without a size cannot announce a length, so it is chunked whatever the caller asked
    // for.
    if (chunked || !size) {
        res.set_chunked_content_provider(contentType, std::move(provider));
    } else {
        res.set_content_provider(
            *size, contentType,
            [provider = std::move(provider)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return provider(offset, sink);
            });
    }
}

void FakePortal::registerControlRoutes() {
    // Out-of-process users (the demo, benchmarks, a drive runner) steer the
    // portal through these; they answer on the bare server host only.
    auto bareOnly = [this](const httplib::Request& req, httplib::Response& res) {
        // The pre-routing handler also lets control paths through on a known firm's host; those
        // get their 404 here.
        if (lowerCase(hostWithoutPort(req.get_header_value("Host"))) == serverHost_) return true;
        res.status = 404;
        return false;
    };
    server_->Get("/__portal/requests", [this, bareOnly](const httplib::Request& req, httplib::Response& res) {
        if (!bareOnly(req, res)) return;
        auto list = nlohmann::json::array();
        for (const auto& r : requests()) {
            list.push_back({{"method", r.method},
                            {"path", r.path},
                            {"query", r.rawQuery},
                            {"host", r.host},
                            {"firm", r.firm},
                            {"headers", r.headers},
                            {"body_size", r.body.size()}});
        }
        res.set_content(list.dump(2), "application/json");
    });
    server_->Delete("/__portal/requests", [this, bareOnly](const httplib::Request& req, httplib::Response& res) {
        if (!bareOnly(req, res)) return;
        clearRequests();
        res.status = 204;
    });
    server_->Post("/__portal/faults", [this, bareOnly](const httplib::Request& req, httplib::Response& res) {
        if (!bareOnly(req, res)) return;
        try {
            // Parsing happens inside the try, so unreadable JSON, a missing path or an unknown
            // kind gives a 400 with the reason, not the general 500 of the exception handler.
            addFault(Fault::fromJson(nlohmann::json::parse(req.body)));
            res.status = 204;
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(e.what(), "text/plain");
        }
    });
    server_->Delete("/__portal/faults", [this, bareOnly](const httplib::Request& req, httplib::Response& res) {
        if (!bareOnly(req, res)) return;
        clearFaults();
        res.status = 204;
    });
}

}  // namespace vellora::portal
