// The app's requests under a portal that misbehaves, each one run by
// app-request-probe in a process of its own: every request ends with an
// error the user can read, and the process never holds more than 200 MB on
// the way there, also while its GUI thread gets little of the machine.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdint>
#include <string>

#include "PortalFixture.h"
#include "services/network/ApiErrors.h"

namespace vellora::test {
namespace {

using portal::Fault;

struct ProbeResult {
    bool ended = false;
    QString error;
    qint64 clients = -1;
    qint64 elapsedMs = -1;
    qint64 peakKiB = -1;
    QString output;
};

constexpr qint64 kPeakLimitKiB = 200 * 1024;
constexpr std::uint64_t kHugeBody = 100 * 1024 * 1024;
// The idle time of a probe whose request is to end in a time-out: short, so
// that the test waits little for it.
constexpr auto kTimeOutIdle = std::chrono::milliseconds(1000);
// The idle time of every other probe. A loaded machine can keep the portal
// from starting a large answer for well over a second, and a request must
// not be taken for a silent one then: what is tested is how it ends.
constexpr auto kIdle = std::chrono::milliseconds(10000);

const QString& timedOutText() {
    static const QString text = QString::fromLatin1(VLNoConnectionErrorMessage);
    return text;
}

const QString& tooLargeText() {
    static const QString text =
        QStringLiteral("Network exception code: The server's answer is too large (over 16 MB).");
    return text;
}

class HostileAnswers : public PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        ASSERT_TRUE(scratch.isValid());
        uploadFile = scratch.filePath(QStringLiteral("upload.pdf"));
        QFile file(uploadFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'p'));
    }

    // Runs one request of the app in a process of its own and reads what it
    // printed. The wait is bounded well past the probe's own give-up time
    // (ten idle times and 30 s). A GUI thread held up for longer than the
    // idle time would find the request idle for its own delay: `idle`
    // outlasts any `stall`.
    ProbeResult probe(const QString& request, qint64 perPage = 0, std::chrono::milliseconds stall = {},
                      std::chrono::milliseconds idle = kIdle) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VL_REQUEST_PROBE),
                      {QStringLiteral("--server"), QStringLiteral("http://portal.test:%1").arg(port),
                       QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                       QStringLiteral("--request"), request, QStringLiteral("--idle-ms"), QString::number(idle.count()),
                       QStringLiteral("--upload"), uploadFile, QStringLiteral("--per"), QString::number(perPage),
                       QStringLiteral("--stall-ms"), QString::number(stall.count())});
        ProbeResult result;
        if (!process.waitForFinished(static_cast<int>((idle * 10 + std::chrono::seconds(60)).count()))) {
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        result.ended = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        for (const QString& line : result.output.split(QLatin1Char('\n'))) {
            const QString key = line.section(QLatin1Char('='), 0, 0);
            const QString value = line.section(QLatin1Char('='), 1);
            if (key == QLatin1String("error")) result.error = value;
            if (key == QLatin1String("clients")) result.clients = value.toLongLong();
            if (key == QLatin1String("elapsed_ms")) result.elapsedMs = value.toLongLong();
            if (key == QLatin1String("peak_kib")) result.peakKiB = value.toLongLong();
        }
        return result;
    }

    QTemporaryDir scratch;
    QString uploadFile;
};

struct Request {
    const char* name;
    const char* method;
    const char* path;
    // Trickled instead of the real answer, which may be too short to
    // outlast the idle time at 50 bytes a second.
    const char* trickled = nullptr;
};

constexpr char kLongAnswer[] =
    R"({"note": "an answer long enough to take several seconds at fifty bytes a second, )"
    R"(so that it is still coming when the idle time has passed", "padding": "........................"})";

// Every way the app sends a request: JSON bodies, multipart bodies held in
// memory and streamed from disk, and each method.
const Request kRequests[] = {
    {"sign-in", "POST", "/api/v1/auth_tokens"},
    {"clients-page", "GET", "/api/v1/clients"},
    {"folders", "GET", "/api/v1/clients/101/directories"},
    {"upload", "POST", "/api/v1/blobs"},
    {"upload-data", "POST", "/api/v1/blobs"},
    {"documents", "POST", "/api/v1/clients/101/documents/batch_create", kLongAnswer},
    {"signature", "PUT", "/api/v1/clients/101/documents/1/signature_request", kLongAnswer},
    {"sign-out", "DELETE", "/api/v1/sessions", kLongAnswer},
};

// Every request of the method and path gets the fault (not only the first):
// an earlier probe's request that reaches a loaded portal only after that
// probe gave up must not take the fault meant for the next one.
Fault hostile(const Request& request, Fault::Kind kind) {
    Fault fault{request.method, request.path, 0, kind, 200, ""};
    switch (kind) {
        case Fault::Kind::trickle:
            // The real answer, a byte every 20 ms: never silent for the idle
            // time, as a byte a second never is for 60 s.
            fault.bytesPerSecond = 50;
            if (request.trickled) fault.body = request.trickled;
            break;
        case Fault::Kind::huge:  // a 100 MB client name
        case Fault::Kind::endless:
            fault.body = R"({"clients": [{"id": 101, "account_name": "{{fill}}"}], "meta": {"total_pages": 1}})";
            fault.size = kHugeBody;
            break;
        default:
            break;
    }
    return fault;
}

// The answer's bound holds however fast the answer comes and however little
// of the machine the GUI thread gets: an endless answer is also sent while
// the probe's GUI thread stops for seconds once the answer has begun, as it
// may on a loaded machine.
TEST_F(HostileAnswers, EveryRequestEndsWithAClearErrorAndStaysUnder200MB) {
    struct Answer {
        const char* name;
        Fault::Kind kind;
        bool chunked;
        bool timesOut;
        std::chrono::milliseconds stall;
    };
    // Long enough for the portal to send far more than 200 MB meanwhile, and
    // shorter than the 5 s its server waits for a client that has stopped
    // reading (it then drops the connection).
    constexpr std::chrono::milliseconds kStall{3000};
    const Answer answers[] = {
        {"trickled", Fault::Kind::trickle, false, true, {}},
        {"100 MB announced", Fault::Kind::huge, false, false, {}},
        {"100 MB chunked", Fault::Kind::huge, true, false, {}},
        {"without end", Fault::Kind::endless, true, false, {}},
        {"without end while the GUI thread is held up", Fault::Kind::endless, true, false, kStall},
    };
    const ProbeResult plain = probe(QStringLiteral("clients-page"));
    ASSERT_TRUE(plain.ended) << plain.output.toStdString();
    EXPECT_EQ(plain.error, QString());
    std::printf("[ figures  ] a plain clients page: %lld ms, peak %lld KiB\n", static_cast<long long>(plain.elapsedMs),
                static_cast<long long>(plain.peakKiB));
    for (const Request& request : kRequests) {
        for (const Answer& answer : answers) {
            SCOPED_TRACE(std::string(request.name) + ", " + answer.name);
            portal->clearFaults();
            Fault fault = hostile(request, answer.kind);
            fault.chunked = answer.chunked;
            portal->addFault(fault);
            const ProbeResult result =
                probe(QString::fromLatin1(request.name), 0, answer.stall, answer.timesOut ? kTimeOutIdle : kIdle);
            ASSERT_TRUE(result.ended) << result.output.toStdString();
            EXPECT_EQ(result.error.toStdString(), (answer.timesOut ? timedOutText() : tooLargeText()).toStdString());
            EXPECT_GT(result.peakKiB, 0);
            EXPECT_LT(result.peakKiB, kPeakLimitKiB);
            std::printf("[ figures  ] %s, %s: %lld ms, peak %lld KiB\n", request.name, answer.name,
                        static_cast<long long>(result.elapsedMs), static_cast<long long>(result.peakKiB));
        }
    }
}

TEST_F(HostileAnswers, ClientsPagingWithoutEndStopsAndStaysUnder200MB) {
    struct Case {
        const char* name;
        Fault fault;
        qint64 clients;
    };
    const Case cases[] = {
        {"the same page over and over",
         {"GET", "/api/v1/clients", 0, Fault::Kind::status, 200,
          R"({"clients": [{"id": 101, "account_name": "Alice Smith"}], "meta": {"total_pages": 4611686018427387904}})"},
         1},
        {"empty pages after the real ones",
         {"GET", "/api/v1/clients", 0, Fault::Kind::patch, 0,
          R"({"meta": {"total_pages": 4611686018427387904, "total_count": 1e300}})"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearFaults();
        portal->clearRequests();
        portal->addFault(c.fault);
        const ProbeResult result = probe(QStringLiteral("all-clients"));
        ASSERT_TRUE(result.ended) << result.output.toStdString();
        EXPECT_EQ(result.error, QString());
        EXPECT_EQ(result.clients, c.clients);
        EXPECT_LT(result.peakKiB, kPeakLimitKiB);
        EXPECT_LE(portal->requests().size(), 5u);
        std::printf("[ figures  ] all clients, %s: %zu requests, %lld ms, peak %lld KiB\n", c.name,
                    portal->requests().size(), static_cast<long long>(result.elapsedMs),
                    static_cast<long long>(result.peakKiB));
    }
}

TEST_F(HostileAnswers, FiveThousandClientsInOnePageAreReadFarBelowTheCap) {
    portal->withState([](portal::PortalState& state) {
        auto& clients = state.firm("demo")->clients;
        for (int i = 0; i < 5000; ++i) {
            const std::int64_t id = 1001 + i;
            clients[id] = {{"id", id},
                           {"account_name", "Generated " + std::to_string(i)},
                           {"code", "G" + std::to_string(i)},
                           {"full_name", "Generated Client " + std::to_string(i)},
                           {"status", "online"},
                           {"updated_at", "2024-05-01T00:00:00.000Z"}};
        }
        return 0;
    });
    httplib::Client direct("127.0.0.1", port);
    const auto answer = direct.Get("/api/v1/clients?auth_token=demo-token&per=5003", {{"Host", "demo.portal.test"}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    const auto size = static_cast<qint64>(answer->body.size());
    EXPECT_LT(size * 10, VLAPIClient::kMaximumAnswerSize);

    const ProbeResult result = probe(QStringLiteral("clients-page"), 5003);
    ASSERT_TRUE(result.ended) << result.output.toStdString();
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(result.clients, 5003);
    EXPECT_LT(result.peakKiB, kPeakLimitKiB);
    std::printf("[ figures  ] 5,003 clients in one answer of %lld bytes: %lld ms, peak %lld KiB\n",
                static_cast<long long>(size), static_cast<long long>(result.elapsedMs),
                static_cast<long long>(result.peakKiB));
}

}  // namespace
}  // namespace vellora::test
