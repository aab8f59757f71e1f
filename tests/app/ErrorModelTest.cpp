/*
 * Pins down how replies of the HTTP client become Error values: their domain, text, code and user
 * info. A VLHTTPResponse is built from a status, a decoded body and an optional transport error,
 * and the result is read back through error() and JSON(); the remaining tests call the helpers of
 * the error namespace directly. parse() and transport() turn the literal cells of the tables into
 * those inputs. Nothing goes over a network and the tests share no changing state, so their order
 * does not matter.
 */
#include "QtPrinters.h"

#include "services/network/ApiErrors.h"
#include "services/network/VLHTTPResponse.h"

#include "foundation/Constants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vellora;

namespace {

// A null text gives Undefined, which stands for "no body at all". Text whose top level is not an
// object comes out as an empty object, because QJsonDocument::object() returns one then; arrays
// and bare values are therefore built directly where a test needs them.
QJsonValue parse(const char* text) {
    if (!text) return QJsonValue(QJsonValue::Undefined);
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A transport error as the HTTP client hands it over, with the raw body of
// the failed reply attached when there is one.
std::optional<Error> transport(qint64 code, const char* description, const char* body = nullptr) {
    // Code 0 means that there was no transport error, so the description and body of such a table
    // row are ignored.
    if (code == 0) return std::nullopt;
    QVariantMap info{{NSLocalizedDescriptionKey, QString::fromLatin1(description)}};
    // The bytes go in undecoded, which lets a row carry text that is not JSON. Without a body the
    // key is left out altogether instead of holding an empty array.
    if (body) info.insert(AFNetworkingOperationFailingURLResponseDataErrorKey, QByteArray(body));
    return Error(QStringLiteral("QtNetwork"), code, info);
}

// The row that uses this body has the HTTP status 422, so the 404 in the expected "Client not
// found[404]." can only have come from the body.
const char* const kGeneral404 =
    R"({"errors":{"general":[{"code":404,"message":"Client not found","reason":"client_not_found"}]}})";

}  // namespace

// The suffixes are spelled out so that a changed domain string fails here. Note that the last one
// ends in "ActionForbidden", without the "Error" that closes the other four.
TEST(ErrorModel, DomainsFollowTheBundleIdentifier) {
    const QString id = QString::fromUtf8(VLVelloraBundleId);
    EXPECT_EQ(VLAppErrorDomain(), id + ".AppError");
    EXPECT_EQ(VLPersistenceErrorDomain(), id + ".PersistenceError");
    EXPECT_EQ(VLParsingErrorDomain(), id + ".ParsingError");
    EXPECT_EQ(VLNetworkErrorDomain(), id + ".NetworkError");
    EXPECT_EQ(VLActionForbiddenErrorDomain(), id + ".ActionForbidden");
}

// Status x transport error x body shape -> the one error a caller sees.
TEST(ErrorModel, CompositionTable) {
    // One row is one reply. A null text means that no error is expected, and then code and
    // responseMsg are not looked at.
    struct Case {
        const char* name;
        std::optional<qint64> status;
        qint64 transportCode;  // 0: none
        const char* transportText;
        const char* failedBody;  // raw body attached to the transport error
        const char* body;        // decoded body handed over on success
        const char* text;        // nullptr: success
        // Stays 0 for texts taken from a body and for the fixed messages. Only the rows whose text
        // starts with "Network exception code:" keep the transport code, for example -999 for
        // "cancelled".
        qint64 code;
        // Can differ from text: the 401 row shows the fixed login message to the user while the
        // body's own "Bad password" is kept under this key.
        const char* responseMsg;  // VLResponseMsgUserInfoKey, nullptr: absent
    } cases[] = {
        {"plain success", 200, 0, "", nullptr, R"({"id":1})", nullptr, 0, nullptr},
        {"no response, no error", std::nullopt, 0, "", nullptr, nullptr, nullptr, 0, nullptr},
        {"200 with status string", 200, 0, "", nullptr, R"({"status":"locked"})", "Status: locked", 0,
         "Status: locked"},
        {"200 with error string", 200, 0, "", nullptr, R"({"error":"Nope"})", "Nope", 0, "Nope"},
        {"error and status", 200, 0, "", nullptr, R"({"error":"Nope","status":"bad"})", "Nope\nStatus: bad", 0,
         "Nope\nStatus: bad"},
        {"errors array of two strings", 200, 0, "", nullptr, R"({"errors":["Name taken","Too long"]})",
         "Name taken. Too long. ", 0, "Name taken. Too long. "},
        {"errors array without strings", 200, 0, "", nullptr, R"({"errors":[1,{}]})", VLInvalidServerResponseMessage, 0,
         VLInvalidServerResponseMessage},
        {"empty errors array succeeds", 200, 0, "", nullptr, R"({"errors":[]})", nullptr, 0, nullptr},
        {"errors object of lists", 422, 0, "", nullptr, R"({"errors":{"email":["is invalid"],"name":"is blank"}})",
         "is invalid. is blank. ", 0, "is invalid. is blank. "},
        {"error object with reasons", 422, 0, "", nullptr,
         R"({"error":{"a":{"message":"","reason":"locked"},"b":{"message":"Gone","reason":""}}})", "locked. Gone. ", 0,
         "locked. Gone. "},
        {"error object without text", 422, 0, "", nullptr, R"({"error":{"a":{"message":1}}})",
         VLInvalidServerResponseMessage, 0, VLInvalidServerResponseMessage},
        {"general shape on a failed reply", 422, -1011, "Request failed: unprocessable entity", kGeneral404, nullptr,
         "Client not found[404].", 0, "Client not found[404]."},
        {"general shape without code", 422, -1011, "Request failed",
         R"({"errors":{"general":{"message":"Client not found","reason":"x"}}})", nullptr, "Client not found[0].", 0,
         "Client not found[0]."},
        {"general shape with names", 422, -1011, "Request failed",
         R"({"errors":{"general":[{"code":422,"message":"Invalid","reason":"invalid"}],"invalid":[{"name":["a","b"]}]}})",
         nullptr, "Invalid[422]: a, b.", 0, "Invalid[422]: a, b."},
        {"general entry without reason", 422, -1011, "Request failed",
         R"({"errors":{"general":[{"code":0,"message":"Please, provide 2FA code"}]}})", nullptr,
         "Please, provide 2FA code[0].", 0, "Please, provide 2FA code[0]."},
        {"401 with a message body", 401, -1011, "Request failed: unauthorized", R"({"error":"Bad password"})", nullptr,
         VLInvalidLoginErrorMessage, 0, "Bad password"},
        {"401 without body", 401, -1011, "Request failed: unauthorized", nullptr, nullptr, VLInvalidLoginErrorMessage,
         0, nullptr},
        {"time-out without body", std::nullopt, -1001, "The request timed out.", nullptr, nullptr,
         VLNoConnectionErrorMessage, 0, nullptr},
        {"time-out with a message body", std::nullopt, -1001, "The request timed out.", R"({"error":"Busy"})", nullptr,
         "Internet is unavailable or server is offline\nError: Busy", 0, "Busy"},
        {"cannot connect beats status 500", 500, -1004, "Could not connect", nullptr, nullptr,
         VLNoConnectionErrorMessage, 0, nullptr},
        {"500 with any body", 500, -1011, "Request failed: internal server error", R"({"error":"Boom"})", nullptr,
         VLServerInternalErrorMessage, 0, "Boom"},
        {"cancelled", std::nullopt, -999, "cancelled", nullptr, nullptr, "Network exception code: cancelled", -999,
         nullptr},
        {"-1002 is not a connection error", std::nullopt, -1002, "unsupported URL", nullptr, nullptr,
         "Network exception code: unsupported URL", -1002, nullptr},
        {"failed body of unknown keys", 404, -1011, "Request failed: not found", R"({"what":1})", nullptr,
         "Request failed: not found", 0, nullptr},
        {"failed body is a bare string", 404, -1011, "Request failed: not found", R"("No such client")", nullptr,
         "No such client", 0, nullptr},
        {"failed body is not JSON", 404, -1011, "Request failed: not found", "<html>oops</html>", nullptr,
         "Network exception code: Request failed: not found", -1011, nullptr},
        {"failed body is a number", 404, -1011, "Request failed: not found", "42", nullptr,
         "Network exception code: Request failed: not found", -1011, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The decoded body and the raw failed body are separate inputs. In the rows with a
        // transport error c.body is null, so any server text in the result has to be read out of
        // the transport error's user info.
        const VLHTTPResponse response(QNetworkRequest(), c.status, parse(c.body),
                                      transport(c.transportCode, c.transportText, c.failedBody));
        // A reply without a status must report the named constant, so callers can tell it from a
        // real HTTP status.
        EXPECT_EQ(response.statusCode(), c.status.value_or(VLHTTPResponse::kNoStatusCode));
        if (!c.text) {
            EXPECT_FALSE(response.error().has_value());
            continue;
        }
        // Has to be fatal, since the next line dereferences the optional. It also ends the whole
        // table, so the rows after a failing one are not run.
        ASSERT_TRUE(response.error().has_value());
        const Error& error = *response.error();
        EXPECT_EQ(error.domain(), VLNetworkErrorDomain());
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.text));
        EXPECT_EQ(error.code(), c.code);
        if (c.responseMsg) {
            EXPECT_EQ(error.userInfo().value(VLResponseMsgUserInfoKey).toString(), QString::fromUtf8(c.responseMsg));
        } else {
            // Checks for the key itself, because toString() on a missing entry gives an empty
            // string and would hide the difference between an absent message and an empty one.
            EXPECT_FALSE(error.userInfo().contains(VLResponseMsgUserInfoKey));
        }
    }
}

// A body that produces an error is still readable through JSON(), and the request stays attached,
// so a caller can inspect both after a failure.
TEST(ErrorModel, FailingAnswerKeepsItsJsonAndRejectsBareValues) {
    const VLHTTPResponse failing(QNetworkRequest(QUrl("https://a.example/x")), 200, parse(R"({"status":"locked"})"),
                                 std::nullopt);
    ASSERT_TRUE(failing.error().has_value());
    EXPECT_EQ(failing.JSON().toObject().value("status").toString(), QString("locked"));
    EXPECT_EQ(failing.request().url(), QUrl("https://a.example/x"));

    const VLHTTPResponse array(QNetworkRequest(), 200, QJsonArray{1, 2}, std::nullopt);
    EXPECT_TRUE(array.JSON().isArray());
    // A bare string under status 200 is dropped to Undefined without counting as an error, whereas
    // the array above is kept as it is.
    const VLHTTPResponse bare(QNetworkRequest(), 200, QJsonValue(QStringLiteral("ok")), std::nullopt);
    EXPECT_TRUE(bare.JSON().isUndefined());
    EXPECT_FALSE(bare.error().has_value());
}

// Only the non-empty reason of entry "a" is collected; the empty one of "b" adds nothing to the
// list. An error made without any reasons answers with an empty list.
TEST(ErrorModel, ReasonsTravelInTheUserInfo) {
    const auto error = VLHTTPResponse::errorFromResponse(
        parse(R"({"error":{"a":{"message":"Locked","reason":"bill_locked"},"b":{"message":"x","reason":""}}})"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->responseErrorReasons(), QStringList{"bill_locked"});
    EXPECT_TRUE(error::vl_errorWithDomain("d", "t").responseErrorReasons().isEmpty());
}

TEST(ErrorModel, GeneralShapeReaders) {
    // A flat list of strings is a different shape from {"errors":{"general":...}}, so the readers
    // turn it down and compose an empty text instead of failing.
    const QJsonValue array = parse(R"({"errors":["a","b"]})");
    EXPECT_FALSE(error::isValidAPIErrorResponse(array));
    EXPECT_EQ(error::compositedErrorMessageForResponse(array), QString(""));
    EXPECT_FALSE(error::isValidAPIErrorResponse(parse(R"({"errors":{"general":null}})")));
    EXPECT_FALSE(error::isValidAPIErrorResponse(QJsonArray{}));

    // Three usable general entries share two reasons, and the bare 7 among them is skipped. The
    // details sit beside "general" under the reason's own name, once as a single object ("r") and
    // once as a list ("s"), and both forms must be read.
    const QJsonValue body =
        parse(R"({"errors":{"general":[{"code":1,"message":"A","reason":"r"},{"code":2,"message":"B","reason":"r"},)"
              R"({"code":3,"message":"C","reason":"s"},7],"r":{"name":"n1"},"s":[{"name":["m1",5,"m2"]},"x"]}})");
    ASSERT_TRUE(error::isValidAPIErrorResponse(body));
    const auto reasons = error::errorReasonsFromResponse(body);
    EXPECT_EQ(reasons.size(), 2);
    // Entries with the same reason overwrite each other: "A" with code 1 comes first and is
    // replaced by "B" with code 2.
    EXPECT_EQ(reasons.value("r"), QString("B[2]"));
    EXPECT_EQ(reasons.value("s"), QString("C[3]"));
    EXPECT_EQ(error::errorHashesForReason("r", body), QStringList{"n1"});
    // The number 5 inside the names and the string "x" beside the object are passed over, which
    // leaves m1 and m2.
    EXPECT_EQ(error::errorHashesForReason("s", body), (QStringList{"m1", "m2"}));
    // Each reason gives "message[code]: names." and the parts are joined by one space with none at
    // the end, unlike the flat lists in the table above, whose texts end in a space.
    EXPECT_EQ(error::compositedErrorMessageForResponse(body), QString("B[2]: n1. C[3]: m1, m2."));
}

TEST(ErrorModel, Constructors) {
    // A null text falls back to a sentence that names the domain, so an error never shows up blank
    // here.
    const Error unknown = error::vl_errorWithDomain("my.domain", QString());
    EXPECT_EQ(unknown.localizedDescription(), QString("Unknown error in domain my.domain"));
    EXPECT_EQ(unknown.code(), 0);

    // The text argument replaces a description already present in the given info, while the other
    // entries, such as "extra", are carried over.
    const Error withInfo =
        error::vl_errorWithDomain("d", "new text", 7, {{NSLocalizedDescriptionKey, "old"}, {"extra", 1}});
    EXPECT_EQ(withInfo.localizedDescription(), QString("new text"));
    EXPECT_EQ(withInfo.code(), 7);
    EXPECT_EQ(withInfo.userInfo().value("extra").toInt(), 1);

    // Undefined and an empty string both read as "Empty response"; a string is quoted as it is and
    // an object is printed as compact JSON.
    struct Case {
        QJsonValue value;
        const char* text;
    } cases[] = {
        {QJsonValue(QJsonValue::Undefined), "Invalid server response:Empty response"},
        {QJsonValue(QString()), "Invalid server response:Empty response"},
        {QJsonValue(QStringLiteral("garbage")), "Invalid server response:garbage"},
        {QJsonObject{{"a", 1}}, "Invalid server response:{\"a\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Error e = error::vl_errorForInvalidServerResponse(c.value);
        EXPECT_EQ(e.domain(), VLParsingErrorDomain());
        EXPECT_EQ(e.localizedDescription(), QString(c.text));
    }
}
