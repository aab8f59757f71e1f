/*
 * Calls the API providers against the fake portal and checks both ends: the request the portal
 * recorded and the outcome the caller got. Tables of Case rows go through ProvidersTest::run,
 * which plays them in order, one request per row, and passes the outcome to the row's own check.
 * Rows share the portal, the firm name and the signed-in token, so a row may rely on what an
 * earlier one left behind. Calls that need injected 401s, a different completion or two requests
 * in flight are written out by hand with the same wait-then-compare steps.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>

#include "PortalFixture.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIBillProvider.h"
#include "services/network/VLAPIClientsProvider.h"
#include "services/network/VLAPIDirectoriesProvider.h"
#include "services/network/VLAPIEmployeesProvider.h"
#include "services/network/VLAPIFileUploadProvider.h"
#include "services/network/VLAPILoginProvider.h"
#include "services/network/VLAPISignatureRequestProvider.h"
#include "services/support/DateFormats.h"
#include "services/support/NotificationCenter.h"

namespace vellora::test {
namespace {

using portal::Fault;

// `done` is kept apart from the results because a call may succeed with neither a body nor an
// error. `json` starts as null, so a check for undefined passes only if the completion delivered
// undefined.
struct Outcome {
    bool done = false;
    QJsonValue json;
    std::optional<Error> error;
};

// The completion writes through a reference, so the outcome has to outlive the call.
VLAPIProvider::Completion into(Outcome& outcome) {
    return [&outcome](const QJsonValue& json, const std::optional<Error>& error) {
        outcome.done = true;
        outcome.json = json;
        outcome.error = error;
    };
}

// Each provider gets a VLAPIClient of its own; only calls made on the same provider share one.
template <typename Provider>
std::unique_ptr<Provider> make() {
    return std::make_unique<Provider>(std::make_unique<VLAPIClient>());
}

// A missing key or a value of another type gives an empty object, so a wrong answer shows up in
// the caller's comparison and not here.
QJsonObject object(const QJsonValue& value, const char* key) {
    return value.toObject().value(QLatin1String(key)).toObject();
}
// As above, a missing key reads like an empty list; callers check the size before they index.
QJsonArray array(const QJsonValue& value, const char* key) {
    return value.toObject().value(QLatin1String(key)).toArray();
}

// One provider call: what it must send and what its caller must get.
struct Case {
    const char* name;
    // Runs after the recorded requests are cleared, so a row can also prepare state here, such as
    // the firm name or a fault, just before its call.
    std::function<void(VLAPIProvider::Completion)> call;
    std::string method;
    std::string path;
    std::string rawQuery;  // exactly, as sent
    // When empty, the body is not compared at all: the row with the wrong password leaves it empty
    // although its sign-in posts one.
    std::string body;      // the JSON body as sent; "" for none
    // Runs while requests() still holds this row's request, so it can look at more of it.
    std::function<void(const Outcome&)> check;
};

class ProvidersTest : public PortalFixture {
protected:
    // An ASSERT here leaves only this function: the remaining rows are skipped, and the test body
    // goes on after its call to run.
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Without this the count below would include the requests of earlier rows.
            portal->clearRequests();
            Outcome outcome;
            c.call(into(outcome));
            ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
            const auto recorded = requests();
            // Guards the index below and also catches a call that is sent twice or not at all.
            ASSERT_EQ(recorded.size(), 1u);
            EXPECT_EQ(recorded[0].method, c.method);
            EXPECT_EQ(recorded[0].path, c.path);
            EXPECT_EQ(recorded[0].rawQuery, c.rawQuery);
            if (!c.body.empty()) {
                // Parsed before comparing, so key order and spacing do not matter, but an extra or
                // missing key fails.
                EXPECT_EQ(nlohmann::json::parse(recorded[0].body), nlohmann::json::parse(c.body));
            }
            c.check(outcome);
        }
    }
    // Providers are kept alive for the whole table, as screens keep theirs.
    std::unique_ptr<VLAPIClientsProvider> clients = make<VLAPIClientsProvider>();
    std::unique_ptr<VLAPIEmployeesProvider> employees = make<VLAPIEmployeesProvider>();
    std::unique_ptr<VLAPIDirectoriesProvider> directories = make<VLAPIDirectoriesProvider>();
    std::unique_ptr<VLAPIBillProvider> bills = make<VLAPIBillProvider>();
    std::unique_ptr<VLAPIFileUploadProvider> uploads = make<VLAPIFileUploadProvider>();
    std::unique_ptr<VLAPISignatureRequestProvider> signatures = make<VLAPISignatureRequestProvider>();
    std::unique_ptr<VLAPILoginProvider> login = make<VLAPILoginProvider>();
};

// The message is built only when the check fails, and then there is an error to read.
const auto succeeds = [](const Outcome& o) { EXPECT_FALSE(o.error) << o.error->localizedDescription().toStdString(); };
// Keeps the pointer, not a copy of the text, so it takes literals and constants that outlive the
// table.
const auto failsWith = [](const char* text) {
    return [text](const Outcome& o) {
        // Returns before the next line would read an absent error.
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->localizedDescription().toStdString(), text);
        // A failed call hands over undefined, not null and not the error's body.
        EXPECT_TRUE(o.json.isUndefined());
    };
};

TEST_F(ProvidersTest, SignInCallsSendWhatThePortalExpects) {
    run({
        {"firm check on the bare host, without the token",
         [&](auto done) {
             // The fixture has set "demo"; clearing it sends the check to the host without a firm.
             // It stays cleared for the next row too, until the sign-in row sets it again.
             VLAPIClient::setFirmName(std::nullopt);
             login->checkFirmName(QStringLiteral("demo"), done);
         },
         "GET", "/api/v1/subdomains", "value_eq=demo", "",
         [&](const Outcome& o) {
             succeeds(o);
             EXPECT_EQ(array(o.json, "subdomains").size(), 1);
             // The portal saw no firm in the request. The exact query above shows likewise that
             // the fixture's token was not added.
             EXPECT_EQ(requests()[0].firm, "");
         }},
        {"unknown firm", [&](auto done) { login->checkFirmName(QStringLiteral("nosuch"), done); }, "GET",
         "/api/v1/subdomains", "value_eq=nosuch", "",
         [](const Outcome& o) {
             // An unknown firm is not an error: the call succeeds with an empty list, and it is
             // for the caller to look at the size.
             succeeds(o);
             EXPECT_TRUE(array(o.json, "subdomains").isEmpty());
         }},
        {"sign-in without a code sends e-mail and password only",
         [&](auto done) {
             VLAPIClient::setFirmName(QStringLiteral("demo"));
             // With no code given, the body has no "code" key at all. The exact comparison shows
             // that the 3600 is not sent either.
             login->loginWithUserName(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), std::nullopt,
                                      3600, done);
         },
         "POST", "/api/v1/auth_tokens", "", R"({"user":{"email":"demo@example.com","password":"demo-password"}})",
         [](const Outcome& o) {
             succeeds(o);
             EXPECT_EQ(object(o.json, "user").value(QStringLiteral("auth_token")).toString(),
                       QStringLiteral("demo-token"));
             EXPECT_EQ(object(o.json, "user").value(QStringLiteral("actor_type")).toString(),
                       QStringLiteral("Employee"));
         }},
        {"wrong password",
         [&](auto done) {
             // The portal's refusal reaches the caller as the fixed text for a failed login.
             login->loginWithUserName(QStringLiteral("demo@example.com"), QStringLiteral("nope"), std::nullopt, 0,
                                      done);
         },
         "POST", "/api/v1/auth_tokens", "", "", failsWith(VLInvalidLoginErrorMessage)},
        {"2-step account without a code",
         [&](auto done) {
             // Right password, but the account wants a code: the caller gets the message asking
             // for one, which differs from that for a wrong code.
             login->loginWithUserName(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"), std::nullopt,
                                      0, done);
         },
         "POST", "/api/v1/auth_tokens", "", R"({"user":{"email":"otp@example.com","password":"otp-password"}})",
         failsWith("Please, provide 2FA code[0].")},
        {"2-step account with a wrong code",
         [&](auto done) {
             // Only the code differs from the row before; it travels as text beside e-mail and
             // password.
             login->loginWithUserName(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"),
                                      QStringLiteral("111111"), 0, done);
         },
         "POST", "/api/v1/auth_tokens", "",
         R"({"user":{"email":"otp@example.com","password":"otp-password","code":"111111"}})",
         failsWith("Invalid 2FA code[0].")},
        {"2-step account with its code",
         [&](auto done) {
             login->loginWithUserName(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"),
                                      QStringLiteral("246810"), 0, done);
         },
         "POST", "/api/v1/auth_tokens", "", "",
         [](const Outcome& o) {
             // The provider only hands this token over. The next rows still send demo-token, the
             // one the fixture stored.
             succeeds(o);
             EXPECT_EQ(object(o.json, "user").value(QStringLiteral("auth_token")).toString(),
                       QStringLiteral("otp-token"));
         }},
        {"current actor with its policy", [&](auto done) { login->currentActorWithCompletion(done); }, "GET",
         "/api/v1/current_actor", "auth_token=demo-token&includes%5B%5D=policy", "",
         [](const Outcome& o) {
             // The actor's fields sit at the top level of the answer, with the policy nested
             // beside them.
             succeeds(o);
             EXPECT_EQ(o.json.toObject().value(QStringLiteral("actor_id")).toInt(), 21);
             EXPECT_TRUE(object(o.json, "policy").value(QStringLiteral("can_create_document")).toBool());
         }},
        {"firm with owner and primary domain", [&](auto done) { login->firmWithCompletion(done); }, "GET",
         "/api/v1/firm", "auth_token=demo-token&includes%5B%5D=owner&includes%5B%5D=primary_domain", "",
         [](const Outcome& o) {
             // %5B%5D is "[]" encoded: the key includes[] is sent twice, once for each record the
             // answer must embed in the firm.
             succeeds(o);
             const auto firm = object(o.json, "firm");
             EXPECT_EQ(firm.value(QStringLiteral("owner")).toObject().value(QStringLiteral("id")).toInt(), 11);
             EXPECT_EQ(firm.value(QStringLiteral("primary_domain")).toObject().value(QStringLiteral("name")).toString(),
                       QStringLiteral("demo.portal.test"));
         }},
    });
}

// Unlike the sign-out, a 401 on the firm check or the sign-in does post the
// session-expired notification, once, and the call fails with the 401 text.
TEST_F(ProvidersTest, A401OnTheFirmCheckOrSignInPostsTheNotification) {
    // Hides the table's Case: these rows need only the call and the method and path at which the
    // fault is aimed.
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::function<void(VLAPIProvider::Completion)> call;
    } cases[] = {
        {"firm check", "GET", "/api/v1/subdomains",
         [&](VLAPIProvider::Completion done) { login->checkFirmName("demo", std::move(done)); }},
        {"sign-in", "POST", "/api/v1/auth_tokens",
         [&](VLAPIProvider::Completion done) {
             login->loginWithUserName("demo@example.com", "demo-password", std::nullopt, 0, std::move(done));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each row, so the second must post its own notification.
        int notifications = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(VLAPIClientUnauthorizedNotification),
                                                        &context, [&](const Notification&) { ++notifications; });
        // Drops what an earlier row may have left, so only the fault added next is in force.
        portal->clearFaults();
        // The credentials and the firm are valid, so the 401 comes from this fault alone.
        portal->addFault(Fault{c.method, c.path, 1, Fault::Kind::status, 401, "{}", {}});
        bool done = false;
        std::optional<Error> error;
        c.call([&](const QJsonValue&, const std::optional<Error>& e) {
            done = true;
            error = e;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // The text is read from the error next, so a call that succeeded has to stop here.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription().toStdString(), "Invalid login (email) or password");
        // Read right after the completion was seen, so the notification must have been posted by
        // then, and not twice.
        EXPECT_EQ(notifications, 1);
    }
}

TEST_F(ProvidersTest, SignOutTakesA401AsSuccessWithoutTheNotification) {
    int notifications = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(VLAPIClientUnauthorizedNotification), &context,
                                                    [&](const Notification&) { ++notifications; });
    // The steps build on each other: the first ends the session, which is why the second meets a
    // 401 without any fault.
    struct Step {
        std::function<void()> arrange;
        std::optional<std::string> error;
    } steps[] = {
        {[] {}, std::nullopt},  // ends the session
        {[] {}, std::nullopt},  // already over: 401
        {[&] {
             // Takes the place of the 401 that the ended session would give, and shows that only a
             // 401 counts as success; a server error still reaches the caller.
             portal->addFault(Fault{"DELETE", "/api/v1/sessions", 1, Fault::Kind::status, 500, "{}", {}});
         },
         VLServerInternalErrorMessage},
    };
    for (auto& step : steps) {
        step.arrange();
        bool done = false;
        std::optional<Error> error;
        // This completion gets an error only and no JSON, so into() does not fit it.
        login->logoutWithCompletion([&](const std::optional<Error>& e) {
            done = true;
            error = e;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // Turns the error into optional text, so success and the expected message are compared in
        // one line.
        EXPECT_EQ(error ? std::optional(error->localizedDescription().toStdString()) : std::nullopt, step.error);
    }
    EXPECT_EQ(notifications, 0);
    const auto recorded = requests();
    // The second sign-out was sent as well: the client does not skip the request because the
    // session is already over.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].method, "DELETE");
    EXPECT_EQ(recorded[0].path, "/api/v1/sessions");
    EXPECT_EQ(recorded[0].rawQuery, "auth_token=demo-token");
    // Without a completion nothing is sent.
    login->logoutWithCompletion(nullptr);
    // Gives a request that was merely queued the chance to go out before the count is read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(ProvidersTest, ClientCallsSendWhatThePortalExpects) {
    // The expected queries format this date with dateformatter themselves, so the rows check its
    // key, place and percent-encoding, not the format.
    const QDateTime after(QDate(2024, 2, 20), QTime(0, 0), QTimeZone(QByteArrayLiteral("UTC")));
    run({
        {"first page without search or date",
         [&](auto done) { clients->downloadClientsPage(1, 25, QString(), QDateTime(), done); }, "GET",
         "/api/v1/clients", "auth_token=demo-token&page=1&per=25", "",
         [](const Outcome& o) {
             // The null search text and the invalid date left no q[...] keys in the query.
             succeeds(o);
             EXPECT_EQ(array(o.json, "clients").size(), 3);
             EXPECT_EQ(object(o.json, "meta").value(QStringLiteral("total_pages")).toInt(), 1);
         }},
        {"search text and updated-after date",
         [&](auto done) { clients->downloadClientsPage(1, 2, QStringLiteral("Smith & co"), after, done); }, "GET",
         "/api/v1/clients",
         "auth_token=demo-token&page=1&per=2&q%5Baccount_name_or_code_cont%5D=Smith%20%26%20co"
         "&q%5Bupdated_at_gt%5D=" +
             QUrl::toPercentEncoding(dateformatter::vl_backendUtcWithFractionStringFromDate(after)).toStdString(),
         "",
         [](const Outcome& o) {
             // The ampersand has to travel as %26; sent bare, it would end the search value at
             // "Smith ".
             succeeds(o);
             EXPECT_TRUE(array(o.json, "clients").isEmpty());
         }},
        {"updated after a date", [&](auto done) { clients->downloadClientsPage(1, 25, QString(), after, done); }, "GET",
         "/api/v1/clients",
         "auth_token=demo-token&page=1&per=25&q%5Bupdated_at_gt%5D=" +
             QUrl::toPercentEncoding(dateformatter::vl_backendUtcWithFractionStringFromDate(after)).toStdString(),
         "",
         [](const Outcome& o) {
             succeeds(o);
             // Of the three clients on the unfiltered page, only one was updated after the date.
             ASSERT_EQ(array(o.json, "clients").size(), 1);
             EXPECT_EQ(array(o.json, "clients")[0].toObject().value(QStringLiteral("id")).toInt(), 101);
         }},
        {"new client",
         [&](auto done) {
             // The e-mail is an explicit null. The body comparison fails if the key is dropped or
             // turned into an empty string.
             clients->addClient(QJsonObject{{QStringLiteral("account_name"), QStringLiteral("Zed Corp")},
                                            {QStringLiteral("tag_ids"), QJsonArray()},
                                            {QStringLiteral("users_attributes"),
                                             QJsonArray{QJsonObject{{QStringLiteral("email"), QJsonValue::Null}}}}},
                                done);
         },
         "POST", "/api/v1/clients", "auth_token=demo-token",
         R"({"account_name":"Zed Corp","tag_ids":[],"users_attributes":[{"email":null}]})",
         [](const Outcome& o) {
             succeeds(o);
             EXPECT_EQ(object(o.json, "client").value(QStringLiteral("account_name")).toString(),
                       QStringLiteral("Zed Corp"));
         }},
        {"client users", [&](auto done) { clients->downloadUsersByIdClient(101, done); }, "GET",
         "/api/v1/clients/101/users", "auth_token=demo-token", "",
         [](const Outcome& o) {
             succeeds(o);
             // The first user is read next, so a wrong size must end the check here.
             ASSERT_EQ(array(o.json, "users").size(), 2);
             EXPECT_EQ(array(o.json, "users")[0].toObject().value(QStringLiteral("email")).toString(),
                       QStringLiteral("alice@example.com"));
         }},
        {"users of a client the portal does not know", [&](auto done) { clients->downloadUsersByIdClient(999, done); },
         "GET", "/api/v1/clients/999/users", "auth_token=demo-token", "", failsWith("Client not found[404].")},
        {"employees", [&](auto done) { employees->downloadEmployeesByIdClient(101, done); }, "GET",
         "/api/v1/clients/101/employees", "auth_token=demo-token", "",
         [](const Outcome& o) {
             succeeds(o);
             EXPECT_EQ(array(o.json, "employees").size(), 2);
         }},
        {"bills", [&](auto done) { bills->downloadBillsByIdClient(101, done); }, "GET", "/api/v1/clients/101/bills",
         "auth_token=demo-token", "",
         [](const Outcome& o) {
             succeeds(o);
             EXPECT_EQ(array(o.json, "bills").size(), 2);
         }},
        {"new bill",
         [&](auto done) {
             // The caller supplies the "bill" wrapper itself and the provider sends the object as
             // given; for a new folder the provider builds the wrapper.
             bills->addBill(QJsonObject{{QStringLiteral("bill"),
                                         QJsonObject{{QStringLiteral("base_amount"), 120.5},
                                                     {QStringLiteral("description"), QStringLiteral("Review")},
                                                     {QStringLiteral("tax"), 0}}}},
                            101, done);
         },
         "POST", "/api/v1/clients/101/bills", "auth_token=demo-token",
         R"({"bill":{"base_amount":120.5,"description":"Review","tax":0}})",
         [](const Outcome& o) {
             succeeds(o);
             // The status was not in the request; the portal adds it to the bill it returns.
             EXPECT_EQ(object(o.json, "bill").value(QStringLiteral("status")).toString(), QStringLiteral("unpaid"));
         }},
        {"folders of a client, at the path without a trailing slash",
         [&](auto done) { directories->downloadAllDirsByIdClient(101, done); }, "GET",
         "/api/v1/clients/101/directories", "auth_token=demo-token", "",
         [](const Outcome& o) {
             succeeds(o);
             const auto list = array(o.json, "directories");
             ASSERT_EQ(list.size(), 4);
             // The folder is looked up by id, so the order of the list does not matter, and the
             // flag makes sure that the loop's checks ran at all.
             bool sawChild = false;
             for (const auto& entry : list) {
                 const auto dir = entry.toObject();
                 if (dir.value(QStringLiteral("id")).toInt() != 1002) continue;
                 sawChild = true;
                 EXPECT_EQ(dir.value(QStringLiteral("parent_id")).toInt(), 1001);
                 EXPECT_EQ(dir.value(QStringLiteral("kind")).toString(), QStringLiteral("we_prepared"));
                 EXPECT_EQ(dir.value(QStringLiteral("path")).toString(), QStringLiteral("/Tax Returns/2022"));
             }
             EXPECT_TRUE(sawChild);
         }},
        {"new folder", [&](auto done) { directories->addDirectoryName(QStringLiteral("Receipts 2024"), 1003, done); },
         "POST", "/api/v1/directories", "auth_token=demo-token",
         R"({"directory":{"name":"Receipts 2024","parent_id":1003}})",
         [](const Outcome& o) {
             succeeds(o);
             // The new folder keeps the parent that was passed as a separate argument.
             EXPECT_EQ(object(o.json, "directory").value(QStringLiteral("parent_id")).toInt(), 1003);
         }},
        {"a success whose body names a failure",
         [&](auto done) {
             // Added inside the call, so it exists only from this row on. The status is 200, yet
             // the top-level "status" makes the call fail, unlike the "unpaid" nested in the bill
             // above.
             portal->addFault(Fault{
                 "GET", "/api/v1/clients/102/bills", 1, Fault::Kind::status, 200, R"({"status":"archived"})", {}});
             bills->downloadBillsByIdClient(102, done);
         },
         "GET", "/api/v1/clients/102/bills", "auth_token=demo-token", "", failsWith("Status: archived")},
    });
}

TEST_F(ProvidersTest, UploadsABlobThenFilesItsDocumentAndAsksForSignature) {
    Outcome blob;
    double lastFraction = 0;
    // The return value tells whether the upload was started; without that there is nothing to wait
    // for.
    ASSERT_TRUE(uploads->uploadFileData(
        "%PDF-1.4 ...", QStringLiteral("Return.pdf"), QStringLiteral("application/pdf"),
        [&](double f) { lastFraction = f; }, into(blob)));
    ASSERT_TRUE(waitUntil([&] { return blob.done; }));
    succeeds(blob);
    const auto signedId = object(blob.json, "blob").value(QStringLiteral("signed_id")).toString();
    // Both documents below refer to the blob by this id, so an empty one would make their checks
    // meaningless.
    ASSERT_FALSE(signedId.isEmpty());
    // Waited for separately, so the last progress report may also come after the completion.
    EXPECT_TRUE(waitUntil([&] { return lastFraction == 1.0; }));

    // Both documents use the same blob and differ in name and folder, so a refusal of the second
    // can only come from those.
    const QJsonArray documents{
        QJsonObject{{QStringLiteral("blob_signed_id"), signedId},
                    {QStringLiteral("name"), QStringLiteral("Return.pdf")},
                    {QStringLiteral("doc_dir_id"), 1001}},
        QJsonObject{{QStringLiteral("blob_signed_id"), signedId},
                    {QStringLiteral("name"), QStringLiteral("Elsewhere.pdf")},
                    {QStringLiteral("doc_dir_id"), 1011}},  // another client's folder
    };
    // Filled by the first table's check. The second table builds its paths from it while the rows
    // are being constructed, so it has to be a separate run: in one table those paths would
    // contain 0.
    qint64 documentId = 0;
    run({
        {"batch that may notify the client", [&](auto done) { uploads->addDocuments(documents, 101, false, done); },
         "POST", "/api/v1/clients/101/documents/batch_create", "auth_token=demo-token", "",
         [&](const Outcome& o) {
             // The batch succeeds as a whole although one document is refused; the refusal stands
             // in that document's own "errors", and a caller has to look there.
             succeeds(o);
             const auto answer = array(o.json, "documents");
             ASSERT_EQ(answer.size(), 2);
             documentId = answer[0].toObject().value(QStringLiteral("id")).toInteger();
             // The rows of the next table address this document, so the portal must have given it
             // a real id.
             EXPECT_GT(documentId, 0);
             EXPECT_FALSE(answer[0].toObject().contains(QStringLiteral("errors")));
             EXPECT_EQ(
                 answer[1].toObject().value(QStringLiteral("errors")).toObject().value(QStringLiteral("doc_dir_id")),
                 QJsonArray{QStringLiteral("is invalid")});
             const auto body = nlohmann::json::parse(requests()[0].body);
             // The argument has the opposite sense: false sends notify_client as true, while true,
             // in the next row, leaves the key out.
             EXPECT_EQ(body["notify_client"], true);
             EXPECT_EQ(body["documents"].size(), 2u);
         }},
        {"batch with notifications disabled sends the documents only",
         [&](auto done) { uploads->addDocuments(QJsonArray{}, 101, true, done); }, "POST",
         "/api/v1/clients/101/documents/batch_create", "auth_token=demo-token", R"({"documents":[]})", succeeds},
    });
    // The document exists now: ask for its signature.
    run({
        {"signing page preparation gives no body",
         [&](auto done) { signatures->prepareForSignatureRequestDocumentWithId(documentId, done); }, "GET",
         "/app/documents/" + std::to_string(documentId) + "/signature/new", "auth_token=demo-token", "",
         [](const Outcome& o) {
             // No error together with undefined JSON is this call's success; the page itself is
             // not passed on.
             EXPECT_FALSE(o.error);
             EXPECT_TRUE(o.json.isUndefined());
         }},
        {"signature request, client first then document",
         [&](auto done) {
             // The arguments name the document first and the client second, the reverse of the
             // path, so swapped ids would show in the comparison. The provider adds the
             // "signature_request" wrapper.
             signatures->addSignatureRequest(QJsonObject{{QStringLiteral("state"), QStringLiteral("created")},
                                                         {QStringLiteral("kba_required"), false}},
                                             documentId, 101, done);
         },
         "PUT", "/api/v1/clients/101/documents/" + std::to_string(documentId) + "/signature_request",
         "auth_token=demo-token", R"({"signature_request":{"state":"created","kba_required":false}})", succeeds},
    });
}

TEST_F(ProvidersTest, SigningPageAndSignatureRequestSentTogetherKeepTheirOwnURLsAndBodies) {
    // Both calls leave one provider's client before either is answered, in
    // either order: each goes to its own URL with its own headers and body.
    const std::string page = "/app/documents/5001/signature/new";
    const std::string put = "/api/v1/clients/101/documents/5001/signature_request";
    // Both lambdas use the same provider and so the same client, which is what could mix up the
    // two requests.
    const auto sendPage = [&](Outcome& o) { signatures->prepareForSignatureRequestDocumentWithId(5001, into(o)); };
    const auto sendRequest = [&](Outcome& o) {
        signatures->addSignatureRequest(
            QJsonObject{{QStringLiteral("state"), QStringLiteral("created")}, {QStringLiteral("kba_required"), true}},
            5001, 101, into(o));
    };
    for (const bool pageFirst : {true, false}) {
        SCOPED_TRACE(pageFirst ? "page first" : "request first");
        // Each order is judged by its own two requests.
        portal->clearRequests();
        Outcome pageOutcome;
        Outcome requestOutcome;
        if (pageFirst) {
            sendPage(pageOutcome);
            sendRequest(requestOutcome);
        } else {
            sendRequest(requestOutcome);
            sendPage(pageOutcome);
        }
        // Waits for both, since the answers may come in either order and both outcomes are written
        // by reference.
        ASSERT_TRUE(waitUntil([&] { return pageOutcome.done && requestOutcome.done; }));

        const auto recorded = requests();
        ASSERT_EQ(recorded.size(), 2u);
        // The portal may record the two in either order, so they are told apart by method. On a
        // miss an empty request is returned, and the checks below fail without reading past the
        // end.
        const auto byMethod = [&](const std::string& method) {
            const auto found =
                std::find_if(recorded.begin(), recorded.end(), [&](const auto& r) { return r.method == method; });
            EXPECT_NE(found, recorded.end()) << method;
            return found == recorded.end() ? portal::RecordedRequest{} : *found;
        };
        const auto get = byMethod("GET");
        EXPECT_EQ(get.path, page);
        EXPECT_EQ(get.rawQuery, "auth_token=demo-token");
        EXPECT_TRUE(get.body.empty());
        // The page request must carry none of the JSON headers that belong to the other call.
        EXPECT_FALSE(get.header("accept"));
        EXPECT_FALSE(get.header("content-type"));
        const auto sent = byMethod("PUT");
        EXPECT_EQ(sent.path, put);
        EXPECT_EQ(sent.rawQuery, "auth_token=demo-token");
        EXPECT_EQ(sent.header("accept"), "application/json");
        // Parsing an empty text would throw, so a lost body has to stop here.
        ASSERT_FALSE(sent.body.empty());
        EXPECT_EQ(nlohmann::json::parse(sent.body),
                  nlohmann::json::parse(R"({"signature_request":{"state":"created","kba_required":true}})"));

        EXPECT_FALSE(pageOutcome.error);
        EXPECT_TRUE(pageOutcome.json.isUndefined());
        succeeds(requestOutcome);
        const auto stored = object(requestOutcome.json, "signature_request");
        // The answer names the document of the PUT, which shows that its outcome was not swapped
        // with the page's.
        EXPECT_EQ(stored.value(QStringLiteral("document_id")).toInteger(), 5001);
        EXPECT_EQ(stored.value(QStringLiteral("kba_required")).toBool(), true);
    }
}

}  // namespace
}  // namespace vellora::test
