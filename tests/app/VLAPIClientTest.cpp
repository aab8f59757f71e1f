/*
 * Runs VLAPIClient against a portal inside the test process and checks both ends of each call:
 * what the portal recorded and what the completion was handed. A typical test adds a route or a
 * fault, starts a call whose completion fills an Answer, and turns the event loop with waitUntil
 * until done is set. Firm name, server URL, connect target, token and network manager are shared
 * by the clients, so a test that changes them affects the calls made after it. The later tests
 * fill the connections with held calls to check queueing, cancelling, destruction and the move to
 * a fresh manager.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PortalFixture.h"
#include "SelfSignedIdentity.h"
#include "services/network/ApiErrors.h"
#include "services/network/PortalOutage.h"
#include "services/support/NotificationCenter.h"

namespace vellora::test {
namespace {

using portal::Fault;
using portal::RouteContext;

// What one completion delivered, copied out so that it can be checked after the callback has
// returned. The tests wait on done; until it is set the other fields are still at their defaults
// and say nothing about the call.
struct Answer {
    bool done = false;
    std::optional<qint64> status;
    QJsonValue json;
    std::optional<Error> error;
};

// A TLS portal on 127.0.0.1 with a certificate for "demo.portal.test", that
// the clients reach as the firm host; it listens while the object lives.
// trust() adds its certificate to Qt's default TLS configuration for as long:
// certificates are still verified, against one more authority.
class TlsPortal {
public:
    // The initialisers depend on the order of the members below: identity_ is declared before
    // server_, so the certificate and key exist when the server is built from them. Swapping the
    // two declarations would pass it an identity that is not yet constructed.
    TlsPortal() : identity_("demo.portal.test"), server_(identity_.certificate.get(), identity_.key.get()) {}
    // Undoes things in a fixed order. The default TLS configuration comes back first, then the
    // clients drop the connections they keep open, and only then is the server stopped and its
    // thread joined, so that a connection kept alive by a client does not hold up the join.
    ~TlsPortal() {
        if (trusted_) QSslConfiguration::setDefaultConfiguration(*trusted_);
        VLAPIClient::clearConnectionCaches();
        // Not joinable when start() was not called or gave up before making the thread; there is
        // nothing to stop then.
        if (listening_.joinable()) {
            server_.stop();
            listening_.join();
        }
    }
    // Gives access for adding routes. The tests here register their handlers before start(), so no
    // request can arrive ahead of its route.
    httplib::SSLServer& server() { return server_; }
    // Listens and points the clients at it; answers the port, or 0.
    int start() {
        if (!server_.is_valid()) return 0;
        // Binding happens on the calling thread and lets the system pick a free port, so the port
        // is known before the thread starts and can go into the URL below.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return 0;
        listening_ = std::thread([this] { server_.listen_after_bind(); });
        ServerConfiguration::setServerUrl(QUrl(QStringLiteral("https://portal.test:%1").arg(port_)));
        ServerConfiguration::setConnectTarget(ConnectTarget{QStringLiteral("127.0.0.1"), port_});
        return port_;
    }
    // Adds the authority to a copy of the current defaults, so what Qt trusted before stays
    // trusted. It needs only the identity made in the constructor and may therefore be called
    // before or after start().
    void trust() {
        const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previous;
        trusting.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(identity_.pem), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(trusting);
        // Kept from the first call only. A second trust() would otherwise save a configuration
        // that already holds the certificate, and the destructor would leave it trusted for the
        // tests that follow.
        if (!trusted_) trusted_ = previous;
    }

private:
    const portal::SelfSignedIdentity identity_;
    httplib::SSLServer server_;
    std::thread listening_;
    int port_ = 0;
    std::optional<QSslConfiguration> trusted_;  // the configuration before trust()
};

// Builds the completion that most tests pass to a call. It holds a reference, so the Answer has to
// stay in place until the call has ended or its client is destroyed; a vector of answers must be
// sized before the calls are made, since growing it would move them.
VLAPIClient::Completion recordInto(Answer& answer) {
    return [&answer](const VLHTTPResponse& response) {
        answer.done = true;
        answer.status = response.statusCode();
        answer.json = response.JSON();
        answer.error = response.error();
    };
}

// The fixture supplies the names used without declaration in the tests: the fake portal and its
// port, the recording services, requests() for what the portal received, and waitUntil(), which
// gives up after a time limit and returns false.
class VLAPIClientTest : public PortalFixture {};

// Uses no fixture, as composing a URL sends nothing. It therefore installs its own services and
// server URL, and has to take both away again at the end.
TEST(VLAPIClientURLTest, ComposesTheFirmHostVersionedPathAndToken) {
    RecordingApplicationServices services;
    // The shared pointer refers to a local object, which is why it is set back to nullptr before
    // the test returns.
    ApplicationServices::setShared(&services);
    ServerConfiguration::setServerUrl(QUrl(QStringLiteral("https://vellora.com:443")));
    struct Case {
        std::optional<QString> firm;
        bool api;
        QString token;
        bool useToken;
        QString path;
        // An empty string means that no URL may be built.
        QString expected;
    } cases[] = {
        {QStringLiteral("acme"), true, QStringLiteral("t0k"), true, QStringLiteral("clients/12/bills"),
         QStringLiteral("https://acme.vellora.com:443/api/v1/clients/12/bills?auth_token=t0k")},
        {QStringLiteral("acme"), false, QStringLiteral("t0k"), true, QStringLiteral("documents/5/signature/new"),
         QStringLiteral("https://acme.vellora.com:443/app/documents/5/signature/new?auth_token=t0k")},
        {QStringLiteral("acme"), true, QString(), true, QStringLiteral("clients"),
         QStringLiteral("https://acme.vellora.com:443/api/v1/clients")},
        {std::nullopt, true, QStringLiteral("t0k"), false, QStringLiteral("subdomains"),
         QStringLiteral("https://vellora.com:443/api/v1/subdomains")},
        {QStringLiteral("Acme-Tax"), true, QStringLiteral("a+b/c="), true, QStringLiteral("firm"),
         QStringLiteral("https://acme-tax.vellora.com:443/api/v1/firm?auth_token=a%2Bb%2Fc%3D")},
        // A firm name that is not one DNS label builds no URL at all, so the
        // password can never be sent to a host of the user's typing.
        {QStringLiteral("evil.com/x?"), true, QString(), true, QStringLiteral("auth_tokens"), QString()},
        {QStringLiteral("evil.com#"), true, QString(), true, QStringLiteral("auth_tokens"), QString()},
        {QStringLiteral("a.b"), true, QString(), true, QStringLiteral("auth_tokens"), QString()},
        {QStringLiteral("user@host"), true, QString(), true, QStringLiteral("auth_tokens"), QString()},
        {QStringLiteral("-acme"), true, QString(), true, QStringLiteral("auth_tokens"), QString()},
        {QString(), true, QString(), true, QStringLiteral("auth_tokens"), QString()},
        {QStringLiteral("a\r\nb"), true, QString(), true, QStringLiteral("auth_tokens"), QString()},
    };
    // The table covers the choices made in composing: api picks /api/v1/ or /app/, an empty token
    // or useToken false leaves out auth_token, and the firm name is lower-cased (Acme-Tax becomes
    // acme-tax). The token is percent-encoded, so a+b/c= goes out as a%2Bb%2Fc%3D.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firm.value_or(QStringLiteral("<none>")).toStdString());
        // The firm name belongs to the class and not to one client, so it is set before the client
        // is made and cleared after the loop.
        VLAPIClient::setFirmName(c.firm);
        services.setToken(c.token);
        VLAPIClient client;
        client.setIsAPIRequest(c.api);
        client.setShouldUseAuthToken(c.useToken);
        EXPECT_EQ(client.URLStringFromPath(c.path).toStdString(), c.expected.toStdString());
    }
    VLAPIClient::setFirmName(std::nullopt);
    ServerConfiguration::reset();
    ApplicationServices::setShared(nullptr);
}

// The mask has to stop where the value stops: at the & before page=2 in the first text, and at the
// # before top in the second. The text around it, including words that are not part of a URL, must
// come through unchanged.
TEST(VLAPIClientURLTest, MasksTheTokenInAnyText) {
    EXPECT_EQ(VLAPIClient::maskingAuthToken(QStringLiteral("https://a.b/c?auth_token=secret&page=2")),
              QStringLiteral("https://a.b/c?auth_token=******&page=2"));
    EXPECT_EQ(VLAPIClient::maskingAuthToken(QStringLiteral("GET /x?page=1&auth_token=s3cr3t#top failed")),
              QStringLiteral("GET /x?page=1&auth_token=******#top failed"));
}

TEST_F(VLAPIClientTest, SendsTheJSONHeadersToTheFirmHost) {
    VLAPIClient client;
    Answer answer;
    client.GET(QStringLiteral("current_actor"), {}, recordInto(answer));
    // An ASSERT rather than an EXPECT: after a time-out the checks below would read an Answer that
    // was never filled.
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.json.toObject().value(QStringLiteral("actor_id")).toInt(), 21);

    const auto recorded = requests();
    // Stops the test before recorded[0] is touched if nothing arrived, and also catches a request
    // that was sent twice.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].firm, "demo");
    // The Host header must name the firm's host and the port although the connection itself goes
    // to the loopback address; the portal reads the firm from it.
    EXPECT_EQ(recorded[0].header("host"), "demo.portal.test:" + std::to_string(port));
    EXPECT_EQ(recorded[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(recorded[0].header("accept"), "application/json");
    EXPECT_EQ(recorded[0].header("user-agent"), "Vellora OS X Application v.1.0");
    EXPECT_EQ(recorded[0].rawQuery, "auth_token=demo-token");
    // The token travels in the query alone, so an authorization header must not appear beside it.
    EXPECT_FALSE(recorded[0].header("authorization"));
    // Every answer re-arms the sign-out timer, after the completion.
    EXPECT_TRUE(waitUntil([&] { return services.autologoutUpdates == 1; }));
}

TEST_F(VLAPIClientTest, PercentEncodesEveryQueryKeyAndValue) {
    // This route exists just to give the call a successful answer; the test looks at the recorded
    // query.
    portal->addRoute("GET", "/api/v1/echo", [](RouteContext& c) { c.json(200, nlohmann::json::object()); });
    VLAPIClient client;
    Answer answer;
    // The keys are given out of order on purpose. QJsonObject keeps them sorted, so the expected
    // query runs includes[], name, page, per, q[...], with auth_token put in front of them.
    QJsonObject parameters{
        {QStringLiteral("q[updated_at_gt]"), QStringLiteral("2024-03-01T09:30:00.000+02:00")},
        {QStringLiteral("q[account_name_or_code_cont]"), QStringLiteral("Smith & Sons=1;x")},
        {QStringLiteral("includes[]"), QJsonArray{QStringLiteral("owner"), QStringLiteral("primary_domain")}},
        {QStringLiteral("page"), 2},
        {QStringLiteral("per"), 25},
        {QStringLiteral("name"), QStringLiteral("Jos\u00e9 #1 100%")},
    };
    client.GET(QStringLiteral("echo"), parameters, recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_FALSE(answer.error);
    const auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    // The raw text is compared first, because a decoded value could hide a character sent bare.
    // The + of +02:00 must go out as %2B, since form decoding reads a bare + as a space. An array
    // repeats its key once for each element, and a space becomes %20.
    EXPECT_EQ(recorded[0].rawQuery,
              "auth_token=demo-token"
              "&includes%5B%5D=owner&includes%5B%5D=primary_domain"
              "&name=Jos%C3%A9%20%231%20100%25"
              "&page=2&per=25"
              "&q%5Baccount_name_or_code_cont%5D=Smith%20%26%20Sons%3D1%3Bx"
              "&q%5Bupdated_at_gt%5D=2024-03-01T09%3A30%3A00.000%2B02%3A00");
    EXPECT_EQ(recorded[0].queryValue("q[updated_at_gt]"), "2024-03-01T09:30:00.000+02:00");
    EXPECT_EQ(recorded[0].queryValue("q[account_name_or_code_cont]"), "Smith & Sons=1;x");
    EXPECT_EQ(recorded[0].queryValues("includes[]"), (std::vector<std::string>{"owner", "primary_domain"}));
    // The value "Smith & Sons=1;x" contains characters that separate parameters. Had the ; been
    // sent bare, a server that splits on it would have found a parameter called x.
    EXPECT_FALSE(recorded[0].queryValue("x"));
}

TEST_F(VLAPIClientTest, SendsPostAndPutParametersAsCompactJSON) {
    VLAPIClient client;
    Answer answer;
    // Nested objects must arrive as nested JSON and the number 1003 without quotes. The token is
    // kept out of the body and stays in the query, as it does for a GET.
    client.POST(QStringLiteral("directories"),
                QJsonObject{{QStringLiteral("directory"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Q1")},
                                                                      {QStringLiteral("parent_id"), 1003}}}},
                recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(answer.status, 201);
    const auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, R"({"directory":{"name":"Q1","parent_id":1003}})");
    EXPECT_EQ(recorded[0].rawQuery, "auth_token=demo-token");
}

// Sends the same bytes under four file names and compares the name as it stands on the wire.
// Quotes and backslashes get a backslash in front, while carriage returns and line feeds are
// removed, so the third name arrives as one harmless line of text.
TEST_F(VLAPIClientTest, EscapesTheFileNameInTheMultipartPartHeader) {
    struct Case {
        QString fileName;
        std::string wireName;  // the file name as it stands between the quotes of the part header
    } cases[] = {
        {QStringLiteral("report.pdf"), "report.pdf"},
        {QStringLiteral("say \"hi\".pdf"), R"(say \"hi\".pdf)"},
        // A line break would start a header of its own (a second Content-Type).
        {QStringLiteral("a\r\nContent-Type: text/html\r\n.pdf"), "aContent-Type: text/html.pdf"},
        {QStringLiteral("back\\slash.pdf"), R"(back\\slash.pdf)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wireName);
        // The portal keeps its record across the loop; without this the second turn would find two
        // requests and fail the count below.
        portal->clearRequests();
        VLAPIClient client;
        Answer answer;
        std::vector<double> fractions;
        const auto task = client.POSTMultipart(
            QStringLiteral("blobs"), QByteArray("%PDF-1.4 data"), QStringLiteral("file"), c.fileName,
            QStringLiteral("application/pdf"), [&](double f) { fractions.push_back(f); }, recordInto(answer));
        ASSERT_TRUE(task);
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        // gtest evaluates the streamed message only when the assertion fails, which here means
        // when error holds a value. That is what makes dereferencing it in the message valid, in
        // this and the other tests.
        ASSERT_FALSE(answer.error) << answer.error->localizedDescription().toStdString();
        EXPECT_EQ(answer.status, 201);
        const auto recorded = requests();
        ASSERT_EQ(recorded.size(), 1u);
        ASSERT_EQ(recorded[0].files.size(), 1u);
        const auto& part = recorded[0].files[0];
        EXPECT_EQ(part.name, "file");
        EXPECT_EQ(part.filename, c.wireName);
        EXPECT_EQ(part.contentType, "application/pdf");
        EXPECT_EQ(part.content, "%PDF-1.4 data");
        // rfind with position 0 can match only at the start, so this is a test for the prefix; the
        // boundary after it is left open.
        EXPECT_EQ(recorded[0].header("content-type")->rfind("multipart/form-data; boundary=", 0), 0u);
        EXPECT_EQ(recorded[0].header("user-agent"), "Vellora OS X Application v.1.0");
        // Unlike the JSON calls, an upload sends no accept header.
        EXPECT_FALSE(recorded[0].header("accept"));
        EXPECT_EQ(recorded[0].rawQuery, "auth_token=demo-token");
        // The last progress report may come after the completion, so it is waited for. fractions
        // must also still exist when it comes, since the progress callback writes to it by
        // reference.
        ASSERT_TRUE(waitUntil([&] { return !fractions.empty() && fractions.back() == 1.0; }));
    }
}

// A file is streamed from disk in large pieces by a thread of its own: the
// portal gets every byte under the firm's host, whatever proxy the
// environment names (the app's other calls use none either).
TEST_F(VLAPIClientTest, StreamsAFileBodyToTheFirmHostWithoutAProxyFromTheEnvironment) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("big.pdf"));
    // The 17 extra bytes give 3,145,745 in all, so the file does not divide into pieces of a round
    // size and the last piece has to be a short one.
    QByteArray content(3 * 1024 * 1024 + 17, '\0');
    // Gives neighbouring bytes different values so that a piece lost, repeated or sent out of
    // order shows up in the comparison. The product is shifted down by 24 bits and cut to a byte:
    // i = 0 gives 0, i = 1 gives 158 and i = 2 gives 60.
    for (qsizetype i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 24);
    {
        // The inner block closes the file, which flushes it to disk, before the upload opens it by
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    // The limit is set one byte above the file's size because the test later compares the whole
    // recorded part with the original.
    portal->setUploadMemoryLimit(static_cast<std::uint64_t>(content.size()) + 1);
    // Names a proxy in both the lower and upper case spellings that network libraries look for. A
    // client that obeyed one would connect to port 9 instead of the portal, and the upload would
    // not arrive as expected.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        qputenv(name, "http://127.0.0.1:9");
    }
    VLAPIClient client;
    Answer answer;
    std::vector<double> fractions;
    const auto task = client.POSTMultipartFile(
        QStringLiteral("blobs"), path, QStringLiteral("file"), QStringLiteral("big.pdf"),
        QStringLiteral("application/pdf"), [&](double f) { fractions.push_back(f); }, recordInto(answer));
    ASSERT_TRUE(task);
    // The result is kept and not asserted at once: an ASSERT here would leave the test with the
    // proxy variables still set for the tests after it.
    const bool done = waitUntil([&] { return answer.done; });
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        qunsetenv(name);
    }
    ASSERT_TRUE(done);
    ASSERT_FALSE(answer.error) << answer.error->localizedDescription().toStdString();
    EXPECT_EQ(answer.status, 201);
    const auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("host"), "demo.portal.test:" + std::to_string(port));
    EXPECT_EQ(recorded[0].header("user-agent"), "Vellora OS X Application v.1.0");
    EXPECT_EQ(recorded[0].rawQuery, "auth_token=demo-token");
    ASSERT_EQ(recorded[0].files.size(), 1u);
    const auto& part = recorded[0].files[0];
    EXPECT_EQ(part.name, "file");
    EXPECT_EQ(part.filename, "big.pdf");
    EXPECT_EQ(part.contentType, "application/pdf");
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not three
    // megabytes of binary data twice.
    EXPECT_TRUE(part.content == content.toStdString()) << "the part holds the file's bytes";
    ASSERT_TRUE(waitUntil([&] { return !fractions.empty() && fractions.back() == 1.0; }));
    // Progress must not go backwards; equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // The sign-out timer's re-arming is queued: let it run in this test.
    QCoreApplication::processEvents();
}

// Over TLS the streamed body goes to the connect target while the
// certificate must name the portal's host, checked against what Qt trusts.
TEST_F(VLAPIClientTest, StreamsAFileBodyOverTLSOnlyToAServerItTrusts) {
    TlsPortal tls;
    // The handler runs on a thread of the server while the test reads the count on its own, hence
    // the atomic.
    std::atomic<int> received{0};
    tls.server().Post("/api/v1/blobs", [&](const httplib::Request& request, httplib::Response& response) {
        // Counts an upload only if the part named file has the exact content, so received also
        // vouches for the body and not just for the connection.
        if (request.has_file("file") && request.get_file_value("file").content == "streamed over TLS") ++received;
        response.status = 201;
        response.set_content(R"({"blob":{"signed_id":"s1"}})", "application/json");
    });
    ASSERT_GT(tls.start(), 0);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("a.pdf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("streamed over TLS");
    }
    // Sends the same file with a new client each time. It checks the wait with EXPECT_TRUE because
    // ASSERT_TRUE returns without a value, which does not compile in a lambda that returns an
    // Answer.
    const auto send = [&] {
        VLAPIClient client;
        Answer answer;
        client.POSTMultipartFile(QStringLiteral("blobs"), path, QStringLiteral("file"), QStringLiteral("a.pdf"),
                                 QStringLiteral("application/pdf"), nullptr, recordInto(answer));
        EXPECT_TRUE(waitUntil([&] { return answer.done; }));
        return answer;
    };

    // First try, with the server's own certificate unknown to Qt: the upload must end during the
    // TLS handshake, so the handler's count stays at 0.
    const auto untrusted = send();
    ASSERT_TRUE(untrusted.error);
    EXPECT_EQ(untrusted.error->code(), URLErrorServerCertificateUntrusted);
    EXPECT_EQ(received, 0);

    // Trust is the one thing that changes between the two sends. Server, host name and file stay
    // the same, so the second result can be put down to the certificate.
    tls.trust();
    const auto trusted = send();
    EXPECT_FALSE(trusted.error) << trusted.error->localizedDescription().toStdString();
    EXPECT_EQ(trusted.status, 201);
    EXPECT_EQ(received, 1);
    // The sign-out timer's re-arming is queued: let it run in this test.
    QCoreApplication::processEvents();
}

TEST_F(VLAPIClientTest, UploadProgressReArmsTheSignOutTimerWhileTheBodyIsStillGoingOut) {
    // The portal holds the request before reading its body, so the upload
    // stalls part way once the socket's buffers are full.
    portal->addFault(Fault{"POST", "/api/v1/blobs", 1, Fault::Kind::delay, 0, "", std::chrono::milliseconds(1500)});
    // 16 MiB, meant to be far more than the socket buffers take while the portal waits 1.5 seconds
    // before reading. Smaller data could be handed over whole at once, and there would be no
    // moment with the body still partly unsent.
    const QByteArray data(16 * 1024 * 1024, 'x');
    VLAPIClient client;
    Answer answer;
    std::vector<double> fractions;
    // Stays at -1 if the completion never runs, which the later check for at least 1 would catch.
    int updatesAtAnswer = -1;
    const auto task = client.POSTMultipart(
        QStringLiteral("blobs"), data, QStringLiteral("file"), QStringLiteral("big.pdf"),
        QStringLiteral("application/pdf"), [&](double f) { fractions.push_back(f); },
        [&](const VLHTTPResponse& response) {
            // Read inside the completion, before the re-arming that the answer itself causes, so
            // the updates counted here come from upload progress.
            updatesAtAnswer = services.autologoutUpdates;
            recordInto(answer)(response);
        });
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitUntil([&] { return services.autologoutUpdates >= 1; }));
    // An update has been seen while no answer has come and the last fraction is below 1, so it can
    // only have come from progress. Waiting for the answer first would make that impossible to
    // tell.
    EXPECT_FALSE(answer.done);
    ASSERT_FALSE(fractions.empty());
    EXPECT_LT(fractions.back(), 1.0);

    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_FALSE(answer.error) << answer.error->localizedDescription().toStdString();
    EXPECT_EQ(answer.status, 201);
    ASSERT_EQ(requests().size(), 1u);
    ASSERT_EQ(requests()[0].files.size(), 1u);
    EXPECT_EQ(requests()[0].files[0].content.size(), static_cast<std::size_t>(data.size()));
    // Every progress step re-armed the timer once, and the answer once more.
    ASSERT_TRUE(waitUntil([&] { return !fractions.empty() && fractions.back() == 1.0; }));
    EXPECT_GE(updatesAtAnswer, 1);
    // Both sides can still change while the loop runs, so the equality is polled: with 5 progress
    // steps, for example, the timer must settle at 6 updates.
    ASSERT_TRUE(waitUntil([&] { return services.autologoutUpdates == static_cast<int>(fractions.size()) + 1; }))
        << services.autologoutUpdates << " updates for " << fractions.size() << " progress steps";
}

// Runs the same 401 twice, with the session-expired notification switched on and then off. The
// completion and its error must be identical in both turns; the flag decides only whether
// observers hear of it first.
TEST_F(VLAPIClientTest, PostsTheUnauthorizedNotificationOnceBeforeTheCompletion) {
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        services.setToken(QStringLiteral("expired-token"));
        // Observer and completion append to the same list, which makes their relative order
        // visible as well as how often each one ran.
        std::vector<std::string> order;
        QObject context;
        QObject* sender = nullptr;
        NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VLAPIClientUnauthorizedNotification), &context, [&](const Notification& n) {
                order.push_back("notification");
                // The object carried under this key is expected to be the client that made the
                // call, as the comparison with &client shows; an observer can use it to tell
                // clients apart.
                sender = n.userInfo.value(QString::fromLatin1(VLHTTPResponseKey)).value<QObject*>();
            });
        VLAPIClient client;
        client.setShouldTriggerSessionExpiredNotification(notify);
        Answer answer;
        client.GET(QStringLiteral("current_actor"), {}, [&](const VLHTTPResponse& response) {
            order.push_back("completion");
            recordInto(answer)(response);
        });
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.error->localizedDescription(), QString::fromLatin1(VLInvalidLoginErrorMessage));
        if (notify) {
            EXPECT_EQ(order, (std::vector<std::string>{"notification", "completion"}));
            EXPECT_EQ(sender, &client);
        } else {
            EXPECT_EQ(order, (std::vector<std::string>{"completion"}));
        }
    }
    // Failed answers count as activity too.
    EXPECT_TRUE(waitUntil([&] { return services.autologoutUpdates == 2; }));
}

// A redirect to "/" makes the client repeat its original request and not fetch the root. The route
// redirects each time, so the loop ends only through the client's own limit: the first request and
// 16 repeats make the 17 recorded below.
TEST_F(VLAPIClientTest, RedirectToTheRootResendsTheRequestAndStopsAfterSixteen) {
    portal->addRoute("POST", "/api/v1/loop", [](RouteContext& c) { c.response.set_redirect("/", 302); });
    VLAPIClient client;
    Answer answer;
    client.POST(QStringLiteral("loop"), QJsonObject{{QStringLiteral("a"), 1}}, recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), URLErrorHTTPTooManyRedirects);
    EXPECT_EQ(answer.error->localizedDescription(),
              QStringLiteral("Network exception code: The server redirected the request too many times."));
    const auto recorded = requests();
    ASSERT_EQ(recorded.size(), 17u);
    // HTTP clients commonly turn a POST into a GET after a 302. Here method, path and body must be
    // unchanged in each of the repeats.
    for (const auto& request : recorded) {
        EXPECT_EQ(request.method, "POST");  // always the request as it started
        EXPECT_EQ(request.path, "/api/v1/loop");
        EXPECT_EQ(request.body, R"({"a":1})");
    }
}

// The counterpart of the redirect to the root: a location with a path of its own is fetched as
// given, so the portal records two different requests and the answer is that of the second.
TEST_F(VLAPIClientTest, FollowsARedirectToAnotherPath) {
    portal->addRoute("GET", "/api/v1/moved", [](RouteContext& c) {
        c.response.set_redirect("/api/v1/current_actor?auth_token=demo-token", 301);
    });
    VLAPIClient client;
    Answer answer;
    client.GET(QStringLiteral("moved"), {}, recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(answer.json.toObject().value(QStringLiteral("full_name")).toString(), QStringLiteral("Dana Demo"));
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].path, "/api/v1/current_actor");
}

TEST_F(VLAPIClientTest, TellsATimeOutFromACancel) {
    // The count of 0 applies the fault to each matching request, so both clients are left without
    // an answer for five seconds, much longer than the 200 ms after which the first one gives up.
    portal->addFault(Fault{"GET", "/api/v1/current_actor", 0, Fault::Kind::stall, 503, "", std::chrono::seconds(5)});
    VLAPIClient slow;
    slow.setTimeoutInterval(std::chrono::milliseconds(200));
    Answer timedOut;
    slow.GET(QStringLiteral("current_actor"), {}, recordInto(timedOut));

    VLAPIClient cancelled;
    Answer cancelledAnswer;
    cancelled.GET(QStringLiteral("current_actor"), {}, recordInto(cancelledAnswer));
    // Cancelling waits until the portal has both requests, so that it ends a call already on the
    // wire and not one still queued in the app.
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 2; }));
    cancelled.cancelDataTasks();

    ASSERT_TRUE(waitUntil([&] { return timedOut.done && cancelledAnswer.done; }));
    ASSERT_TRUE(timedOut.error);
    EXPECT_EQ(timedOut.error->localizedDescription(), QString::fromLatin1(VLNoConnectionErrorMessage));
    // No usable answer came, and the response says so with kNoStatusCode; the status is not left
    // empty.
    EXPECT_EQ(timedOut.status, VLHTTPResponse::kNoStatusCode);
    // An outage error says when its request was asked for.
    EXPECT_GT(timedOut.error->userInfo().value(QString::fromLatin1(VLPortalOutageAskedUserInfoKey)).toULongLong(), 0u);
    ASSERT_TRUE(cancelledAnswer.error);
    EXPECT_EQ(cancelledAnswer.error->code(), URLErrorCancelled);
    EXPECT_EQ(cancelledAnswer.error->localizedDescription(), QStringLiteral("Network exception code: cancelled"));
}

// A request asked for while an outage already told went on, and failing only
// after the portal has answered again (a time-out), belongs to that outage:
// it opens no second dialog. One asked for after that answer is a new outage.
TEST(PortalOutageTest, ARequestOfAToldOutageFailingLateOpensNoSecondDialog) {
    // Tests the bookkeeping alone, with no portal and no clock: the numbers handed out by
    // noteAskedFor() put requests and answers in order.
    PortalOutage outage;
    const QString kind = QStringLiteral("GET /api/v1/clients/*/directories");
    // Builds an error the way a failed request would report it, with the kind of request and the
    // number it got when it was asked for in the user info. shouldTell() has to decide from these.
    const auto failed = [&](quint64 asked) {
        return Error(QStringLiteral("NSURLErrorDomain"), -1001,
                     {{QString::fromLatin1(VLPortalOutageUserInfoKey), kind},
                      {QString::fromLatin1(VLPortalOutageAskedUserInfoKey), asked}});
    };
    // Both numbers are taken before any answer is noted, so both requests belong to the same
    // outage although the second one fails much later.
    const quint64 first = outage.noteAskedFor();
    const quint64 late = outage.noteAskedFor();
    EXPECT_TRUE(outage.shouldTell(failed(first)).tell);  // told, read and closed
    outage.noteAskedFor();
    // The answer ends the outage. A failure whose number was taken before this point belongs to
    // the old outage and stays quiet; the number taken in the last line is newer, so its failure
    // is told again.
    outage.noteAnswered(kind);
    EXPECT_FALSE(outage.shouldTell(failed(late)).tell) << "a late failure of the outage told opened a dialog";
    EXPECT_TRUE(outage.shouldTell(failed(outage.noteAskedFor())).tell) << "a new outage was not told";
}

TEST_F(VLAPIClientTest, AnswerCrawlingBelowTheMinimumSpeedTimesOutAsASilentOneWould) {
    // A byte every 25 ms comes well within the idle time, so only the pace
    // tells these answers from live ones. Every request of a case crawls: the
    // request of the case before, given up by its client, may reach a loaded
    // portal only now, and must not leave this case's request a live answer.
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"the real answer, 40 bytes a second", {"GET", "/api/v1/current_actor", 0, Fault::Kind::trickle, 0, ""}},
        {"a long chunked answer, 40 bytes a second",
         {"GET", "/api/v1/current_actor", 0, Fault::Kind::trickle, 200,
          R"({"full_name": ")" + std::string(4000, 'x') + R"("})"}},
    };
    // 40 bytes a second is one byte every 25 ms. At that pace the 4,000 characters of the second
    // body would need more than 100 seconds, so the call can end early only by being given up.
    cases[0].fault.bytesPerSecond = 40;
    cases[1].fault.bytesPerSecond = 40;
    cases[1].fault.chunked = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults of a case have no limit on their use, so the one before must be removed or it
        // could answer this case's request too.
        portal->clearFaults();
        portal->addFault(c.fault);
        VLAPIClient client;
        // Twelve times the gap between two bytes, so a check for silence alone would never fire.
        // No minimum speed is set here, which leaves the client's default to find the answer too
        // slow.
        client.setTimeoutInterval(std::chrono::milliseconds(300));
        Answer answer;
        QElapsedTimer waited;
        waited.start();
        client.GET(QStringLiteral("current_actor"), {}, recordInto(answer));
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        ASSERT_TRUE(answer.error) << "answered without an error after " << waited.elapsed() << " ms: status "
                                  << answer.status.value_or(-1) << ", "
                                  << QJsonDocument(answer.json.toObject()).toJson(QJsonDocument::Compact).size()
                                  << " bytes of JSON, " << requests().size() << " requests on the portal";
        // A crawling answer must look to the user like a lost connection: same message, no status
        // code and none of the partly read JSON.
        EXPECT_EQ(answer.error->localizedDescription(), QString::fromLatin1(VLNoConnectionErrorMessage));
        EXPECT_EQ(answer.status, VLHTTPResponse::kNoStatusCode);
        EXPECT_FALSE(answer.json.isObject());
    }
}

TEST_F(VLAPIClientTest, AnswerAboveTheMinimumSpeedIsReadHoweverLongItTakes) {
    // 12,000 bytes at 4,000 a second: longer than the idle time, never idle.
    // The idle time leaves a loaded machine a second and a half to start the
    // answer, which counts as idle as long as no byte has come.
    Fault fault{"GET", "/api/v1/current_actor",
                1,     Fault::Kind::trickle,
                200,   R"({"full_name": ")" + std::string(12000, 'x') + R"("})"};
    // The body is a little over 12,000 bytes, so it takes about three seconds, twice the idle
    // limit of 1.5 seconds set below. A limit on the total time would cut it off; one on silence
    // must not.
    fault.bytesPerSecond = 4000;
    portal->addFault(fault);
    VLAPIClient client;
    client.setTimeoutInterval(std::chrono::milliseconds(1500));
    // The portal sends 40 times faster than this minimum, which leaves room for a slow machine
    // without weakening what is tested.
    client.setMinimumSpeed(100);
    Answer answer;
    QElapsedTimer waited;
    waited.start();
    client.GET(QStringLiteral("current_actor"), {}, recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_FALSE(answer.error) << answer.error->localizedDescription().toStdString() << " after " << waited.elapsed()
                               << " ms";
    EXPECT_EQ(answer.json.toObject().value(QStringLiteral("full_name")).toString().size(), 12000);
}

TEST_F(VLAPIClientTest, AnswerPastTheSizeCapFailsAsItArrives) {
    constexpr auto cap = static_cast<std::uint64_t>(VLAPIClient::kMaximumAnswerSize);
    // The portal replaces {{fill}} with as much text as it takes to bring the whole body to the
    // size asked for in the fault.
    const std::string body = R"({"full_name": "{{fill}}"})";
    struct Case {
        const char* name;
        Fault::Kind kind;
        // The size of the whole body, JSON punctuation included; the endless case leaves it at 0
        // because its answer has no length.
        std::uint64_t size;
        bool chunked;
        bool accepted;
    } cases[] = {
        {"exactly the cap", Fault::Kind::huge, cap, false, true},
        {"a byte past the cap, announced", Fault::Kind::huge, cap + 1, false, false},
        {"a byte past the cap, chunked", Fault::Kind::huge, cap + 1, true, false},
        {"100 MB announced", Fault::Kind::huge, 100u << 20, false, false},
        {"without end", Fault::Kind::endless, 0, true, false},
    };
    // The limit is inclusive: an answer of exactly the cap is read, one byte more is refused. An
    // announced length can be judged from the headers, whereas a chunked or endless answer gives
    // no length and must be counted as it arrives.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearFaults();
        Fault fault{"GET", "/api/v1/current_actor", 1, c.kind, 200, body};
        fault.size = c.size;
        fault.chunked = c.chunked;
        portal->addFault(fault);
        VLAPIClient client;
        Answer answer;
        client.GET(QStringLiteral("current_actor"), {}, recordInto(answer));
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        if (c.accepted) {
            ASSERT_FALSE(answer.error) << answer.error->localizedDescription().toStdString();
            // The template has 25 characters, 8 of them the placeholder, so 17 belong to the JSON
            // around the value. The name read back must therefore be 17 characters shorter than
            // the cap.
            EXPECT_EQ(
                static_cast<std::uint64_t>(answer.json.toObject().value(QStringLiteral("full_name")).toString().size()),
                c.size - (body.size() - 8));
            continue;
        }
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->localizedDescription(),
                  QStringLiteral("Network exception code: The server's answer is too large (over 16 MB)."));
        EXPECT_EQ(answer.error->code(), URLErrorDataLengthExceedsMaximum);
        // The portal did send status 200, but an answer that was cut off must not pass for one, so
        // neither its status nor any JSON is handed on.
        EXPECT_EQ(answer.status, VLHTTPResponse::kNoStatusCode);
        EXPECT_FALSE(answer.json.isObject());
    }
}

TEST_F(VLAPIClientTest, PlainGetOfAnAnswerWithoutEndEnds) {
    // The size cap must hold for httpGET as well, although its callback never sees the body;
    // without it this call would read for as long as the portal sends.
    portal->addFault(Fault{"GET", "/app/documents/5/signature/new", 1, Fault::Kind::endless, 200, ""});
    VLAPIClient client;
    client.setIsAPIRequest(false);
    bool done = false;
    std::optional<Error> error;
    client.httpGET(QStringLiteral("documents/5/signature/new"),
                   [&](std::optional<qint64>, const std::optional<Error>& e) {
                       done = true;
                       error = e;
                   });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLErrorDataLengthExceedsMaximum);
}

// An upload is ended through the task returned for it. The call to cancelDataTasks() comes first
// to show that the client-wide cancel and the task's own cancel are separate paths.
TEST_F(VLAPIClientTest, CancellingAnUploadEndsItAsCancelled) {
    portal->addFault(Fault{"POST", "/api/v1/blobs", 1, Fault::Kind::stall, 503, "", std::chrono::seconds(5)});
    VLAPIClient client;
    Answer answer;
    const auto task =
        client.POSTMultipart(QStringLiteral("blobs"), QByteArray(1024, 'x'), QStringLiteral("file"),
                             QStringLiteral("big.pdf"), QStringLiteral("application/pdf"), nullptr, recordInto(answer));
    ASSERT_TRUE(task);
    // The stalled request has to be at the portal before it is cancelled, so that an upload in
    // progress is ended and not one that has yet to be sent.
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 1; }));
    client.cancelDataTasks();  // JSON calls only: the upload goes on
    task->cancel();
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), URLErrorCancelled);
}

TEST_F(VLAPIClientTest, UploadsGoOutSideBySideWithoutHoldingUpOtherCalls) {
    // More uploads than one manager has connections for a host, all held by
    // the portal: every one of them still reaches it, and a call made
    // meanwhile is answered.
    portal->addFault(Fault{"POST", "/api/v1/blobs", 0, Fault::Kind::stall, 503, "", std::chrono::seconds(10)});
    VLAPIClient client;
    // Sized up front because each completion keeps a reference to its element; adding elements one
    // at a time could move them while uploads are running.
    std::vector<Answer> uploads(12);
    // Guarded pointers, since a task may be deleted when its upload ends; the loop that cancels
    // them skips those that are gone.
    std::vector<QPointer<VLAPITask>> tasks;
    for (auto& upload : uploads) {
        tasks.push_back(client.POSTMultipart(QStringLiteral("blobs"), QByteArray(1024, 'x'), QStringLiteral("file"),
                                             QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), nullptr,
                                             recordInto(upload)));
    }
    // Counts by path because requests() also returns the GET made later on.
    auto blobsReceived = [&] {
        std::size_t count = 0;
        for (const auto& request : requests()) count += request.path == "/api/v1/blobs" ? 1 : 0;
        return count;
    };
    // All twelve must be at the portal together. If uploads shared the few connections of one
    // manager, the rest would wait behind those held and the count would stop short of 12.
    EXPECT_TRUE(waitUntil([&] { return blobsReceived() == uploads.size(); })) << blobsReceived();

    Answer call;
    client.GET(QStringLiteral("current_actor"), {}, recordInto(call));
    ASSERT_TRUE(waitUntil([&] { return call.done; }));
    EXPECT_FALSE(call.error);
    // Shows that the GET was answered while the uploads were still held, and not because one of
    // them had finished and made room.
    for (const auto& upload : uploads) EXPECT_FALSE(upload.done);

    for (const auto& task : tasks) {
        if (task) task->cancel();
    }
    // Waits for the cancelled uploads to report, so that their completions run while the vector
    // they write to still exists.
    ASSERT_TRUE(
        waitUntil([&] { return std::all_of(uploads.begin(), uploads.end(), [](const Answer& a) { return a.done; }); }));
}

// Puts https in front of a port that speaks plain http, so the handshake itself breaks. The code
// therefore differs from the one for a certificate that is merely not trusted, and the call must
// fail without falling back to http.
TEST_F(VLAPIClientTest, NeverAcceptsAServerThatFailsTheTLSCheck) {
    // The fake portal speaks plain http: a TLS client must refuse it.
    ServerConfiguration::setServerUrl(QUrl(QStringLiteral("https://portal.test:%1").arg(port)));
    VLAPIClient client;
    Answer answer;
    client.GET(QStringLiteral("current_actor"), {}, recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), URLErrorSecureConnectionFailed);
    EXPECT_EQ(answer.error->localizedDescription(),
              QStringLiteral("Network exception code: An SSL error has occurred and a secure connection to the server "
                             "cannot be made."));
    EXPECT_FALSE(answer.json.isObject());
}

TEST_F(VLAPIClientTest, NeverFollowsARedirectFromHttpsToPlainHttp) {
    // A TLS portal whose certificate this test alone trusts.
    TlsPortal tls;
    tls.trust();
    std::atomic<int> moved{0};
    std::atomic<int> answered{0};
    // The handler reads this on a server thread. The loop changes it before it starts the next
    // call, when the previous one has been answered, so the two do not overlap.
    std::string location;
    tls.server().Get("/api/v1/moved", [&](const httplib::Request&, httplib::Response& response) {
        ++moved;
        response.set_redirect(location, 302);
    });
    tls.server().Get("/api/v1/current_actor", [&](const httplib::Request&, httplib::Response& response) {
        ++answered;
        response.set_content(R"({"actor_id":21})", "application/json");
    });
    const int tlsPort = tls.start();
    ASSERT_GT(tlsPort, 0);

    // Builds the same host, path and token for either scheme. The http target uses the port of the
    // fixture's own portal, which is really listening, so the second case fails because of the
    // scheme and not for want of a server.
    const auto target = [](const char* scheme, int to) {
        return std::string(scheme) + "://demo.portal.test:" + std::to_string(to) +
               "/api/v1/current_actor?auth_token=demo-token";
    };
    struct Case {
        const char* name;
        std::string location;
        std::optional<qint64> errorCode;  // none: the redirect is followed
        int answered;                     // requests the redirect's target got
    } cases[] = {
        {"https to https is followed", target("https", tlsPort), std::nullopt, 1},
        {"https to http is refused", target("http", port), URLErrorAppTransportSecurityRequiresSecureConnection, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        location = c.location;
        moved = 0;
        answered = 0;
        VLAPIClient client;
        Answer answer;
        client.GET(QStringLiteral("moved"), {}, recordInto(answer));
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        // The first request must have reached the TLS portal in both cases; otherwise the refusal
        // below could come from a failed connection and not from the redirect.
        EXPECT_EQ(moved.load(), 1);
        EXPECT_EQ(answered.load(), c.answered);
        if (c.errorCode) {
            ASSERT_TRUE(answer.error);
            EXPECT_EQ(answer.error->code(), *c.errorCode);
            EXPECT_EQ(answer.status, VLHTTPResponse::kNoStatusCode);
            EXPECT_FALSE(answer.json.isObject());
        } else {
            ASSERT_FALSE(answer.error) << answer.error->localizedDescription().toStdString();
            EXPECT_EQ(answer.json.toObject().value(QStringLiteral("actor_id")).toInt(), 21);
        }
    }
}

// The two clients share the network manager, so this guards against a cancel that sweeps up
// whatever is on it. The 300 ms delay keeps the other client's call open while this one cancels
// its own.
TEST_F(VLAPIClientTest, CancelTouchesOnlyItsOwnClientsCalls) {
    portal->addFault(
        Fault{"GET", "/api/v1/current_actor", 1, Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});
    VLAPIClient mine;
    VLAPIClient theirs;
    Answer myAnswer;
    Answer theirAnswer;
    theirs.GET(QStringLiteral("current_actor"), {}, recordInto(theirAnswer));
    mine.GET(QStringLiteral("firm"), {}, recordInto(myAnswer));
    // Called before the event loop has run again. The cancelled call must still get its
    // completion, as the wait below needs both answers.
    mine.cancelDataTasks();
    ASSERT_TRUE(waitUntil([&] { return myAnswer.done && theirAnswer.done; }));
    ASSERT_TRUE(myAnswer.error);
    EXPECT_EQ(myAnswer.error->code(), URLErrorCancelled);
    EXPECT_FALSE(theirAnswer.error);
}

TEST_F(VLAPIClientTest, TransportFailuresGetTheirTextsWithoutTheToken) {
    // A token that is easy to recognise, so that the search through the error texts further down
    // means something.
    services.setToken(QStringLiteral("very-secret-token"));
    struct Case {
        const char* name;
        // Runs at the start of its case and changes the portal for it. The case that stops the
        // portal has to be last, because nothing after it could get an answer.
        std::function<void()> arrange;
        qint64 code;
        QString text;
    } cases[] = {
        {"dropped",
         [&] {
             portal->addFault(Fault{"GET", "/api/v1/firm", 0, Fault::Kind::drop, 200, "", {}});
         },
         URLErrorNetworkConnectionLost, QString::fromLatin1(VLNoConnectionErrorMessage)},
        {"status",
         [&] {
             portal->addFault(Fault{"GET", "/api/v1/firm", 0, Fault::Kind::status, 503, "<html>", {}});
         },
         URLErrorBadServerResponse,
         QStringLiteral("Network exception code: Request failed: service unavailable (503)")},
        {"connection refused",
         [&] {
             // Drops the connections kept from the earlier cases, so the next call must open a new
             // one and meets the refusal instead of a broken old connection.
             VLAPIClient::sharedManager().clearConnectionCache();
             portal->stop();
         },
         URLErrorCannotConnectToHost, QString::fromLatin1(VLNoConnectionErrorMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        VLAPIClient client;
        Answer answer;
        client.GET(QStringLiteral("firm"), {}, recordInto(answer));
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        ASSERT_TRUE(answer.error);
        const auto text = answer.error->localizedDescription();
        // The status failure keeps its own code. The two connection failures are shown with the
        // general no-connection message, and their error is expected to carry code 0.
        EXPECT_EQ(answer.error->code(), c.code == URLErrorBadServerResponse ? c.code : 0);
        EXPECT_EQ(text.toStdString(), c.text.toStdString());
        EXPECT_FALSE(text.contains(QStringLiteral("very-secret-token"))) << text.toStdString();
        // The host is looked for as well as the token, because the network library's own error
        // texts usually quote the URL.
        EXPECT_FALSE(text.contains(QStringLiteral("portal.test"))) << text.toStdString();
        portal->clearFaults();
    }
}

TEST_F(VLAPIClientTest, RefusesPlainHttpToAnotherHostAndBadFirmNames) {
    struct Case {
        const char* name;
        // What one case arranges is still in force in the next. The second case thus runs with the
        // connect target already removed and must still report URLErrorBadURL, so the firm name is
        // judged before the transport.
        std::function<void()> arrange;
        qint64 code;
    } cases[] = {
        {"plain http without loopback", [] { ServerConfiguration::setConnectTarget(std::nullopt); },
         URLErrorAppTransportSecurityRequiresSecureConnection},
        {"firm name with a path", [] { VLAPIClient::setFirmName(QStringLiteral("demo.evil.test/")); }, URLErrorBadURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        VLAPIClient client;
        Answer answer;
        client.POST(QStringLiteral("auth_tokens"), QJsonObject{{QStringLiteral("password"), QStringLiteral("pw")}},
                    recordInto(answer));
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->code(), c.code);
        Answer upload;
        // The condition bears on the bad URL alone: no task may be returned for it. For plain http
        // either result is accepted, and the completion has to report the error.
        EXPECT_FALSE(client.POSTMultipart(QStringLiteral("blobs"), "x", QStringLiteral("file"), QStringLiteral("a"),
                                          QStringLiteral("text/plain"), nullptr, recordInto(upload)) &&
                     c.code == URLErrorBadURL);
        // Even an upload that was refused at the start must run its completion, so a caller can
        // rely on being told in one place.
        ASSERT_TRUE(waitUntil([&] { return upload.done; }));
        EXPECT_TRUE(upload.error);
    }
    // Checked after both cases: neither the password nor the upload may have left the app.
    EXPECT_TRUE(requests().empty());
}

// "localhost" and its sub-domains are this computer: a portal served at
// http://localhost:PORT is reached over plain http at the firm's
// demo.localhost, at 127.0.0.1 without name resolution, by JSON calls and
// streamed uploads alike. A server given as an address has no sub-domain
// for the firm: refused, saying so, with nothing sent.
TEST_F(VLAPIClientTest, PlainHttpReachesTheFirmSubDomainOfLocalhostAndAddressesSayWhyNot) {
    // A second portal beside the fixture's, with localhost as its base name, so that it takes
    // demo.localhost for the firm demo.
    auto local = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json", "localhost");
    const int localPort = local->start();
    ASSERT_GT(localPort, 0);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString file = scratch.filePath(QStringLiteral("return.pdf"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("%PDF-1.4 return");
    }
    const QString addressText = QStringLiteral(
        "Network exception code: The firm domain cannot be added to a server given as an address (%1): give the server "
        "by its name (this "
        "computer is localhost).");
    struct Case {
        const char* name;
        QString serverUrl;
        // Both the JSON call and the streamed upload must give this text, so that the rule cannot
        // differ between the two ways of sending.
        QString error;  // empty: both requests succeed
    } cases[] = {
        {"the firm's sub-domain of localhost", QStringLiteral("http://localhost:%1").arg(localPort), {}},
        {"IPv6 loopback", QStringLiteral("http://[::1]:1"), addressText.arg(QStringLiteral("http://[::1]:1"))},
        {"IPv4 loopback", QStringLiteral("http://127.0.0.1:1"), addressText.arg(QStringLiteral("http://127.0.0.1:1"))},
        {"a name that only ends like localhost", QStringLiteral("http://notlocalhost:1"),
         QStringLiteral("Network exception code: A secure connection is required: plain http goes only to this "
                        "computer.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local->clearRequests();
        ServerConfiguration::setServerUrl(QUrl(c.serverUrl));
        // Without a connect target the client has to decide by itself where localhost is, which is
        // what this test is about.
        ServerConfiguration::setConnectTarget(std::nullopt);
        VLAPIClient client;
        Answer answer;
        client.GET(QStringLiteral("current_actor"), {}, recordInto(answer));
        Answer upload;
        client.POSTMultipartFile(QStringLiteral("blobs"), file, QStringLiteral("file"), QStringLiteral("return.pdf"),
                                 QStringLiteral("application/pdf"), nullptr, recordInto(upload));
        ASSERT_TRUE(waitUntil([&] { return answer.done && upload.done; }));
        if (c.error.isEmpty()) {
            EXPECT_FALSE(answer.error) << answer.error->localizedDescription().toStdString();
            EXPECT_FALSE(upload.error) << upload.error->localizedDescription().toStdString();
            const auto received = local->requests();
            // One GET and one upload. Both must name demo.localhost as host, although no such name
            // has to exist in the system's name service.
            ASSERT_EQ(received.size(), 2u);
            for (const auto& request : received) {
                EXPECT_EQ(request.host, "demo.localhost");
                EXPECT_EQ(request.firm, "demo");
            }
        } else {
            ASSERT_TRUE(answer.error);
            ASSERT_TRUE(upload.error);
            EXPECT_EQ(answer.error->localizedDescription().toStdString(), c.error.toStdString());
            EXPECT_EQ(upload.error->localizedDescription().toStdString(), c.error.toStdString());
            // The refused addresses use port 1, not this portal's port, so the error texts carry
            // the main proof; this confirms that the calls did not fall back to the portal of the
            // first case.
            EXPECT_TRUE(local->requests().empty());
        }
    }
    EXPECT_TRUE(requests().empty());
    // The clients let go of their kept connections before the portal they lead to is stopped.
    VLAPIClient::clearConnectionCaches();
    local->stop();
}

// The cases fall into three groups. Accepted are an empty 204 and a bare JSON string. Refused for
// their form are a content type that is not JSON and text that does not parse. Refused for their
// meaning are a status string in a 200 answer, a 500, and a list of errors, whose message and code
// are joined as "Client not found[404]."
TEST_F(VLAPIClientTest, ReadsBodiesAsTheJSONSerializerWould) {
    struct Case {
        const char* name;
        int status;
        std::string contentType;
        std::string body;
        bool fails;
        QString text;
    } cases[] = {
        {"empty 204", 204, "application/json", "", false, {}},
        {"fragment", 200, "application/json", "\"just text\"", false, {}},
        {"html", 200, "text/html", "<html></html>", true,
         QStringLiteral("Network exception code: Request failed: unacceptable content-type: text/html")},
        {"broken json", 200, "application/json", "{\"a\":", true,
         QStringLiteral(
             "Network exception code: The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
        {"status string", 200, "application/json", R"({"status":"locked"})", true, QStringLiteral("Status: locked")},
        {"server error", 500, "application/json", R"({"error":"boom"})", true,
         QString::fromLatin1(VLServerInternalErrorMessage)},
        {"not found", 404, "application/json",
         R"({"errors":{"general":[{"code":404,"message":"Client not found","reason":"not_found"}]}})", true,
         QStringLiteral("Client not found[404].")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The route takes a copy of the case because it is stored in the portal and runs later,
        // independently of the loop variable.
        portal->addRoute("GET", "/api/v1/shape", [c](RouteContext& rc) {
            rc.response.status = c.status;
            // The 204 case leaves the content unset, so no body and no content type are sent with
            // it.
            if (!c.body.empty()) rc.response.set_content(c.body, c.contentType);
        });
        VLAPIClient client;
        Answer answer;
        client.GET(QStringLiteral("shape"), {}, recordInto(answer));
        ASSERT_TRUE(waitUntil([&] { return answer.done; }));
        EXPECT_EQ(answer.error.has_value(), c.fails);
        if (answer.error) {
            EXPECT_EQ(answer.error->localizedDescription().toStdString(), c.text.toStdString());
        }
        // The order matters: connections to the old portal are dropped, the portal is destroyed,
        // and SetUp() makes the next one. The call after the last case leaves a working portal for
        // the fixture to take down.
        VLAPIClient::sharedManager().clearConnectionCache();
        portal = nullptr;  // each case gets a fresh portal with a fresh route
        SetUp();
    }
}

TEST_F(VLAPIClientTest, PlainGetReportsOnlyTransportErrors) {
    VLAPIClient client;
    client.setIsAPIRequest(false);
    bool done = false;
    std::optional<qint64> status;
    // Starts out holding an error, so the final check can pass only if the callback really
    // delivered none.
    std::optional<Error> error{Error(QStringLiteral("x"), 1)};
    client.httpGET(QStringLiteral("documents/999999/signature/new"),
                   [&](std::optional<qint64> s, const std::optional<Error>& e) {
                       done = true;
                       status = s;
                       error = e;
                   });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // For a plain GET the 404 is a result and not a failure: the caller gets the status and an
    // empty error. An API call with the same status would report an error.
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(error);
    const auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, "/app/documents/999999/signature/new");
    EXPECT_FALSE(recorded[0].header("accept"));
    EXPECT_EQ(services.autologoutUpdates, 0);
}

TEST_F(VLAPIClientTest, AStormOfCancelledCallsLeavesTheAppAbleToSend) {
    // A screen that asks again on every turn of the event loop, cancelling
    // the call still out each time: tens of thousands of calls in a few
    // seconds. Qt's connection to the portal can stop sending after such a
    // run; the app's later calls must still go out and be answered.
    VLAPIClient storm;
    constexpr int kCalls = 30000;
    int sent = 0;
    int ended = 0;
    // The function refers to itself so that it can schedule its next turn, which is why it is
    // declared before it is assigned. It must outlive the timers, as their copies still refer to
    // it and to the counters by reference.
    std::function<void()> next;
    next = [&] {
        if (sent == kCalls) return;
        // Cancels the call before sending the next, so at most one call of this client is meant to
        // be open at a time.
        storm.cancelDataTasks();
        ++sent;
        storm.GET(QStringLiteral("clients"), {{QStringLiteral("page"), sent}}, [&](const VLHTTPResponse&) { ++ended; });
        // A zero timer runs on the next turn of the event loop, which lets Qt handle the call just
        // made before it is cancelled. Calling next directly would instead nest 30,000 deep.
        QTimer::singleShot(0, &storm, next);
    };
    next();
    // The storm itself takes a loaded machine well over the usual bound.
    ASSERT_TRUE(waitUntil([&] { return sent == kCalls; }, 180000)) << sent << " calls of " << kCalls << " sent";
    // Nothing follows the last call to cancel it, so it is done here. After that each of the
    // 30,000 calls must have run its completion once, whether cancelled or answered.
    storm.cancelDataTasks();
    ASSERT_TRUE(waitUntil([&] { return ended == kCalls; }, 180000)) << ended << " calls of " << kCalls << " ended";

    // Two clients are tried afterwards, one that took no part and the one that caused the storm,
    // since both depend on the same connections.
    VLAPIClient other;
    Answer theirs;
    Answer mine;
    other.GET(QStringLiteral("firm"), {}, recordInto(theirs));
    storm.GET(QStringLiteral("current_actor"), {}, recordInto(mine));
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(waitUntil([&] { return theirs.done && mine.done; }));
    std::printf("[ figures  ] after the storm: answered in %lld ms, %zu requests recorded\n",
                static_cast<long long>(waited.elapsed()), requests().size());
    EXPECT_FALSE(theirs.error) << theirs.error->localizedDescription().toStdString() << " (code "
                               << theirs.error->code() << ")";
    EXPECT_FALSE(mine.error) << mine.error->localizedDescription().toStdString() << " (code " << mine.error->code()
                             << ")";
    // Both answers came from the portal itself (a cancelled call of the
    // storm may still reach it late, so the requests are counted by path).
    int firm = 0;
    int actor = 0;
    for (const auto& request : requests()) {
        if (request.path == "/api/v1/firm") ++firm;
        if (request.path == "/api/v1/current_actor") ++actor;
    }
    EXPECT_EQ(firm, 1);
    EXPECT_EQ(actor, 1);
}

// Six requests of the test's own, made straight on the shared manager (so
// the clients' queue does not know them) and held by the portal without an
// answer: they take every connection the manager opens to the host, and a
// call the manager takes after them never starts, as calls do behind
// connections that stopped sending.
class StuckManager {
public:
    // Remembers which manager was shared at this moment. The clients may replace it later, and a
    // test can compare the two to see whether they did.
    explicit StuckManager(int port) : manager(&VLAPIClient::sharedManager()) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/clients").arg(port)));
        // As the clients send theirs, so that Qt counts them on the same
        // connections.
        request.setRawHeader("Host", QStringLiteral("demo.portal.test:%1").arg(port).toLatin1());
        // The name expected in the peer's certificate is part of what Qt uses to tell connections
        // apart, so it has to match even for plain http.
        request.setPeerVerifyName(QStringLiteral("demo.portal.test"));
        // With HTTP/2 many requests could share one connection, and holding a few would not use up
        // the manager's places.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        for (int i = 0; i < VLAPIClient::kCallsOnTheWire; ++i) held.emplace_back(manager->get(request));
    }
    ~StuckManager() { release(); }
    // Ends the held requests: the manager's connections are free again.
    void release() {
        // The destructor calls this again after an explicit release(). By then a reply is either
        // gone, and its guarded pointer null, or finished, and aborting a finished reply has no
        // effect.
        for (const auto& reply : held) {
            if (!reply) continue;
            reply->abort();
            reply->deleteLater();
        }
    }
    // A reply that was deleted counts as ended too. The tests use this to show that an answer did
    // not come by way of a connection that had become free.
    bool anyEnded() const {
        return std::any_of(held.begin(), held.end(), [](const auto& reply) { return !reply || reply->isFinished(); });
    }

    // A guarded pointer, because the clients may retire and delete this manager while the helper
    // still exists.
    QPointer<QNetworkAccessManager> manager;
    std::vector<QPointer<QNetworkReply>> held;
};

// Counts the exact method and path, so the held requests and other calls on the same portal do not
// disturb the number.
int requestsOf(const std::vector<portal::RecordedRequest>& requests, const std::string& method,
               const std::string& path) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
        return request.method == method && request.path == path;
    }));
}

TEST_F(VLAPIClientTest, ACallThatNeverStartsGoesOutAgainOnAFreshManager) {
    portal->addFault(Fault{"GET", "/api/v1/clients", 0, Fault::Kind::stall, 503, ""});
    // All connections must be taken before the client's call is made, hence the wait for six
    // requests at the portal. A call made sooner could still find one free and be answered in the
    // ordinary way.
    StuckManager stuck(port);
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 6; }))
        << requests().size() << " of the 6 held requests reached the portal";

    VLAPIClient client;
    Answer answer;
    QElapsedTimer waited;
    waited.start();
    client.GET(QStringLiteral("firm"), {}, recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_FALSE(answer.error) << answer.error->localizedDescription().toStdString() << " (code "
                               << answer.error->code() << ") after " << waited.elapsed() << " ms";
    EXPECT_EQ(answer.status, 200);
    // The six held requests are still open, so no connection of the old manager became free; the
    // answer must have come through another one.
    EXPECT_FALSE(stuck.anyEnded()) << "held requests ended before the call was answered";
    // The first attempt never left the app, so sending again is no repeat for the portal: it sees
    // the call once.
    EXPECT_EQ(requestsOf(requests(), "GET", "/api/v1/firm"), 1) << "requests of /api/v1/firm on the portal";
}

TEST_F(VLAPIClientTest, APostInAStuckManagerIsSentOnceThereNeverOnAFreshOne) {
    // A POST may make a document or a bill: one that has not started in time
    // stays where it is (its manager is still retired for later calls) and
    // reaches the portal once, when the connections are free again.
    portal->addFault(Fault{"GET", "/api/v1/clients", 0, Fault::Kind::stall, 503, ""});
    StuckManager stuck(port);
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 6; }))
        << requests().size() << " of the 6 held requests reached the portal";

    VLAPIClient client;
    // Long enough that the waiting POST is not ended by its own time-out while the rest of the
    // test runs.
    client.setTimeoutInterval(std::chrono::minutes(5));
    Answer posted;
    const QJsonObject folder{{QStringLiteral("name"), QStringLiteral("Receipts")}, {QStringLiteral("parent_id"), 1}};
    client.POST(QStringLiteral("directories"), {{QStringLiteral("directory"), folder}}, recordInto(posted));
    // The start-overdue rule finds the manager stuck and retires it.
    ASSERT_TRUE(waitUntil([&] { return &VLAPIClient::sharedManager() != stuck.manager.data(); }))
        << "the stuck manager was never retired";
    QNetworkAccessManager* fresh = &VLAPIClient::sharedManager();
    // Qt makes each reply a child of the manager that created it, so a manager without reply
    // children has been given no request yet.
    EXPECT_TRUE(fresh->findChildren<QNetworkReply*>().isEmpty()) << "the POST went out again on a fresh manager";

    // Later calls go out on the fresh manager while the POST still waits.
    VLAPIClient other;
    Answer firm;
    other.GET(QStringLiteral("firm"), {}, recordInto(firm));
    ASSERT_TRUE(waitUntil([&] { return firm.done; }));
    EXPECT_FALSE(firm.error);
    // Checked after the other client's answer: the fresh manager works, and the POST is still
    // waiting in the old one without having reached the portal.
    EXPECT_FALSE(posted.done);
    EXPECT_EQ(requestsOf(requests(), "POST", "/api/v1/directories"), 0) << "the POST reached the portal early";

    // Frees the connections of the retired manager, which must still be alive to send the request
    // it holds. Deleting it at retirement would lose the POST.
    stuck.release();
    ASSERT_TRUE(waitUntil([&] { return posted.done; }));
    EXPECT_TRUE(posted.status) << "the POST got no answer from the portal";
    EXPECT_EQ(requestsOf(requests(), "POST", "/api/v1/directories"), 1);
}

TEST_F(VLAPIClientTest, CallsWaitingForAConnectionAreNotIdleAndEachGoesOnce) {
    // Every answer takes a while, well within the idle limit, but there are
    // so many more calls than connections that the last ones wait longer
    // than the limit before a connection is free for them.
    constexpr int kCalls = 8 * VLAPIClient::kCallsOnTheWire;
    portal->addFault(Fault{"GET", "/api/v1/firm", 0, Fault::Kind::delay, 200, "", std::chrono::milliseconds(500)});
    VLAPIClient client;
    client.setTimeoutInterval(std::chrono::milliseconds(3000));
    std::vector<Answer> answers(kCalls);
    for (int i = 0; i < kCalls; ++i)
        client.GET(QStringLiteral("firm"), {{QStringLiteral("call"), i}}, recordInto(answers[i]));
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(answers.begin(), answers.end(), [](const Answer& a) { return a.done; }); }, 120000));
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_FALSE(answers[i].error) << answers[i].error->localizedDescription().toStdString();
    }
    const auto recorded = requests();
    // Each call carries its own number in the query, so a call sent twice cannot make up for one
    // that was lost, as it could in a plain total.
    for (int i = 0; i < kCalls; ++i) {
        const auto sent = std::count_if(recorded.begin(), recorded.end(), [i](const auto& request) {
            return request.path == "/api/v1/firm" && request.queryValue("call") == std::to_string(i);
        });
        EXPECT_EQ(sent, 1) << "requests of call " << i;
    }
}

TEST_F(VLAPIClientTest, ACallCancelledOrDroppedWhileItWaitsForAConnectionIsNeverSent) {
    // Six calls the portal holds take every place; the calls after them
    // wait in the app's queue.
    portal->addFault(Fault{"GET", "/api/v1/clients", 0, Fault::Kind::stall, 503, ""});
    VLAPIClient held;
    held.setTimeoutInterval(std::chrono::minutes(5));
    std::vector<Answer> heldAnswers(VLAPIClient::kCallsOnTheWire);
    for (auto& answer : heldAnswers) held.GET(QStringLiteral("clients"), {}, recordInto(answer));
    // The places are known to be taken only when the portal has all of these requests; the calls
    // made below must find none free.
    ASSERT_TRUE(waitUntil([&] { return requests().size() == heldAnswers.size(); }));

    VLAPIClient cancelled;
    Answer cancelledAnswer;
    cancelled.GET(QStringLiteral("firm"), {}, recordInto(cancelledAnswer));
    bool droppedCalled = false;
    {
        // Destroyed at the end of the block with its call still queued. The completion must not
        // run then, and the queue must not send the call later on behalf of a client that is gone.
        VLAPIClient dropped;
        dropped.GET(QStringLiteral("firm"), {}, [&](const VLHTTPResponse&) { droppedCalled = true; });
    }
    cancelled.cancelDataTasks();
    // There is no waitUntil before this: a call still in the queue has nothing to abort on the
    // network, so its completion runs inside cancelDataTasks().
    ASSERT_TRUE(cancelledAnswer.done) << "a waiting call ends at once when cancelled";
    ASSERT_TRUE(cancelledAnswer.error);
    EXPECT_EQ(cancelledAnswer.error->code(), URLErrorCancelled);

    // Once the places are free, a new call goes out and is answered; the
    // cancelled and the dropped call never reach the portal.
    held.cancelDataTasks();
    VLAPIClient later;
    Answer laterAnswer;
    later.GET(QStringLiteral("current_actor"), {}, recordInto(laterAnswer));
    ASSERT_TRUE(waitUntil([&] { return laterAnswer.done; }));
    EXPECT_FALSE(laterAnswer.error);
    EXPECT_FALSE(droppedCalled);
    EXPECT_EQ(requestsOf(requests(), "GET", "/api/v1/firm"), 0);
}

// A client destroyed with calls on the wire gives their places back as it
// goes: the next call goes out at once, whether or not a loop runs the
// replies' deferred deletes (the test's loop, like any that only processes
// events, never does).
TEST_F(VLAPIClientTest, ADestroyedClientsCallsOnTheWireGiveTheirPlacesBackAtOnce) {
    portal->addFault(Fault{"GET", "/api/v1/clients", 0, Fault::Kind::stall, 503, ""});
    // Held by pointer so that the client can be destroyed in the middle of the test, while its
    // calls are on the wire.
    auto held = std::make_unique<VLAPIClient>();
    held->setTimeoutInterval(std::chrono::minutes(5));
    bool heldCalled = false;
    for (int i = 0; i < VLAPIClient::kCallsOnTheWire; ++i)
        held->GET(QStringLiteral("clients"), {}, [&](const VLHTTPResponse&) { heldCalled = true; });
    ASSERT_TRUE(waitUntil([&] { return requests().size() == VLAPIClient::kCallsOnTheWire; }));
    // From here on the later client needs one of the places these calls held. Their own time-out
    // of five minutes would come much too late to free one for it.
    held.reset();

    VLAPIClient later;
    Answer laterAnswer;
    later.GET(QStringLiteral("current_actor"), {}, recordInto(laterAnswer));
    ASSERT_TRUE(waitUntil([&] { return laterAnswer.done; })) << "the next call waited for a place";
    EXPECT_FALSE(laterAnswer.error);
    // Giving back the places must not be done by completing the calls: the callbacks of a
    // destroyed client stay silent.
    EXPECT_FALSE(heldCalled);
}

TEST_F(VLAPIClientTest, ADestroyedClientNeverRunsItsCompletions) {
    // Gone while the portal holds its call: the answer then comes to no one.
    portal->holdRequests("GET", "/api/v1/firm");
    bool called = false;
    {
        VLAPIClient client;
        client.GET(QStringLiteral("firm"), {}, [&](const VLHTTPResponse&) { called = true; });
        // Makes sure that the call is at the portal when the client goes out of scope, so an
        // answer to it is really on its way later.
        ASSERT_TRUE(waitUntil([&] { return portal->heldRequests() == 1; }));
    }
    portal->releaseHeldRequests();
    // The portal has recorded the released request by now, but what it sends back may still need a
    // moment to reach the app.
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 1; }));
    QElapsedTimer settle;
    settle.start();
    // Keeps the event loop turning for 400 ms to give a late answer the chance to arrive. The
    // result is not used, as the wait serves only to let time pass; without it, called would be
    // checked too early to mean anything.
    waitUntil([&] { return settle.elapsed() > 400; });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vellora::test
