/*
 * Feeds literal JSON answers to the record classes through vl_updateFromServerResponse and checks
 * what the getters then give, without any portal or network. Several tests update the same record
 * again, because what a later answer clears and what it leaves alone is part of what they pin
 * down. The bill test also goes the other way, from a record to the JSON body of a new bill, and
 * the last tests draw a client's badge and badged name and inspect the image and text. Records
 * live in the store of the test's own fixture.
 */
#include "QtPrinters.h"

#include "kit/ClientBadge.h"
#include "kit/Palette.h"
#include "services/records/Actor.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/Employee.h"
#include "services/records/Firm.h"
#include "services/records/User.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBlock>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace vellora;
using namespace vellora::managedobject;

namespace {

// Text that is not valid JSON gives a null document, which is not an object, so it comes out as an
// empty array and not as an error.
QJsonValue parse(const char* text) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// GoogleTest builds a new fixture for each test, so records made in one are not seen by another.
// The tests use the raw pointers from vl_newInContext only while this controller lives.
class PortalRecords : public ::testing::Test {
protected:
    ManagedObjectContext* context() { return controller.managedObjectContext(); }
    VLPersistenceController controller{{}};
};

// Colour distance small enough for antialiased fills.
bool near(QColor a, QColor b, int tolerance = 3) {
    // Each channel is compared on its own, limit included, and alpha is ignored: with tolerance 3,
    // a red of 227 matches 224 to 230.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST_F(PortalRecords, UserTakesItsIdTypeAndTokenFromTheSignInAnswer) {
    User* user = vl_newInContext<User>(context());
    // The answers below carry no firm name, so this one has to survive them.
    user->setFirmName("acme");
    user->vl_updateFromServerResponse(parse(R"({"user":{"id":5,"actor_type":"Employee","auth_token":"t0k"}})"));
    EXPECT_EQ(user->id_(), 5);
    EXPECT_EQ(user->actorType(), QString("Employee"));
    EXPECT_EQ(user->authToken(), QString("t0k"));
    EXPECT_EQ(user->firmName(), QString("acme"));

    // A "user" that is not an object, or an undefined answer, changes nothing: the token stays.
    user->vl_updateFromServerResponse(parse(R"({"user":"nope"})"));
    user->vl_updateFromServerResponse(QJsonValue(QJsonValue::Undefined));
    EXPECT_EQ(user->authToken(), QString("t0k"));

    // Once "user" is an object it is taken whole. The null actor_type and the missing auth_token
    // both end as null strings, and the old "t0k" does not linger.
    user->vl_updateFromServerResponse(parse(R"({"user":{"id":6,"actor_type":null}})"));
    EXPECT_EQ(user->id_(), 6);
    EXPECT_TRUE(user->actorType().isNull());
    EXPECT_TRUE(user->authToken().isNull());
}

TEST_F(PortalRecords, FirmKeepsOwnerAndDomainUnlessGivenAsObjects) {
    Firm* firm = vl_newInContext<Firm>(context());
    firm->vl_updateFromServerResponse(
        parse(R"({"firm":{"payments_provider":"stripe","is_united_states":true,"balance":12345,)"
              R"("owner":{"id":3,"full_name":"Olga Owner"},"primary_domain":{"name":"acme.example"}}})"));
    EXPECT_EQ(firm->paymentsProvider(), QString("stripe"));
    EXPECT_TRUE(firm->isUnitedStates());
    EXPECT_EQ(firm->balance(), 12345.0);
    EXPECT_EQ(firm->ownerId(), 3);
    EXPECT_EQ(firm->ownerFullName(), QString("Olga Owner"));
    EXPECT_EQ(firm->primaryDomain(), QString("acme.example"));

    // The rows update the same firm one after another, so their order counts. A number given as
    // text is converted, and "12.5 USD" yields its leading 12.5; a missing balance becomes 0.
    struct Case {
        const char* body;
        double balance;
        bool unitedStates;
    } cases[] = {
        {R"({"firm":{"balance":"12345","is_united_states":"true"}})", 12345.0, true},
        {R"({"firm":{"owner":null,"primary_domain":"x","is_united_states":0}})", 0.0, false},
        {R"({"firm":{"balance":"12.5 USD","is_united_states":1}})", 12.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        firm->vl_updateFromServerResponse(parse(c.body));
        EXPECT_EQ(firm->balance(), c.balance);
        EXPECT_EQ(firm->isUnitedStates(), c.unitedStates);
        // Owner and domain still come from the first answer: a missing key, a null owner or a
        // domain given as plain text does not replace them.
        EXPECT_EQ(firm->ownerId(), 3);
        EXPECT_EQ(firm->ownerFullName(), QString("Olga Owner"));
        EXPECT_EQ(firm->primaryDomain(), QString("acme.example"));
        // No row names a provider, so the first row already clears "stripe".
        EXPECT_TRUE(firm->paymentsProvider().isNull());
    }
    // Without a "firm" object the answer is ignored, so the balance is still the 12.5 of the last
    // row.
    firm->vl_updateFromServerResponse(parse(R"({"other":1})"));
    EXPECT_EQ(firm->balance(), 12.5);
}

TEST_F(PortalRecords, LockingToBillsDependsOnlyOnNotConnectedPayments) {
    User* user = vl_newInContext<User>(context());
    // A user without a firm may lock, and so may one whose firm has no provider set; only the
    // exact value "not_connected" forbids it.
    EXPECT_TRUE(user->canLockToBill());
    Firm* firm = vl_newInContext<Firm>(context());
    user->setFirm(firm);
    EXPECT_TRUE(user->canLockToBill());
    firm->setPaymentsProvider("stripe");
    EXPECT_TRUE(user->canLockToBill());
    firm->setPaymentsProvider("not_connected");
    EXPECT_FALSE(user->canLockToBill());
}

TEST_F(PortalRecords, ActorPolicyIsAbsentUnlessGiven) {
    Actor* actor = vl_newInContext<Actor>(context());
    actor->vl_updateFromServerResponse(parse(
        R"({"actor_id":8,"actor_type":"Owner","full_name":"Olga","policy":{"can_create_directory":true,"can_create_document":false}})"));
    // The id of an actor comes from "actor_id", not from "id" as with clients and employees.
    EXPECT_EQ(actor->id_(), 8);
    EXPECT_EQ(actor->actorType(), QString("Owner"));
    EXPECT_EQ(actor->fullName(), QString("Olga"));
    EXPECT_EQ(actor->policyCanCreateDirectory(), true);
    // The getter gives an optional, so comparing with false also proves that a value is present:
    // an empty optional would not be equal.
    EXPECT_EQ(actor->policyCanCreateDocument(), false);
    // The first answer set both permissions. A missing, null or non-object policy must empty them
    // again, so that absent is not mistaken for a refusal.
    for (const char* body :
         {R"({"actor_id":8})", R"({"actor_id":8,"policy":null})", R"({"actor_id":8,"policy":[1]})"}) {
        SCOPED_TRACE(body);
        actor->vl_updateFromServerResponse(parse(body));
        EXPECT_FALSE(actor->policyCanCreateDirectory().has_value());
        EXPECT_FALSE(actor->policyCanCreateDocument().has_value());
    }
}

TEST_F(PortalRecords, ClientAndEmployeeMapEveryListedKey) {
    Client* client = vl_newInContext<Client>(context());
    client->vl_updateFromServerResponse(parse(
        R"({"id":12,"account_name":"Acme","code":"AC","full_name":"Acme LLC","status":"online","url":"/c/12","email":"a@x"})"));
    EXPECT_EQ(client->id_(), 12);
    EXPECT_EQ(client->accountName(), QString("Acme"));
    EXPECT_EQ(client->code(), QString("AC"));
    EXPECT_EQ(client->fullName(), QString("Acme LLC"));
    EXPECT_EQ(client->status(), QString("online"));
    EXPECT_EQ(client->url(), QString("/c/12"));
    EXPECT_EQ(client->email(), QString("a@x"));
    // This follows the e-mail: "a@x" allows notifications, the empty string below does not.
    EXPECT_TRUE(client->canSendNotification());
    client->vl_updateFromServerResponse(parse(R"({"id":12,"email":""})"));
    EXPECT_FALSE(client->canSendNotification());
    EXPECT_TRUE(client->accountName().isNull());
    // A null id empties the optional; it does not turn into 0.
    client->vl_updateFromServerResponse(parse(R"({"id":null})"));
    EXPECT_FALSE(client->id_().has_value());

    Employee* member = vl_newInContext<Employee>(context());
    // Set beforehand to show that an answer without the flag resets it to false.
    member->setIsYou(true);
    member->vl_updateFromServerResponse(parse(R"({"id":4,"full_name":"Ed"})"));
    EXPECT_EQ(member->id_(), 4);
    EXPECT_EQ(member->fullName(), QString("Ed"));
    // The answer names no type, so "Employee" is the default.
    EXPECT_EQ(member->type(), QString("Employee"));
    EXPECT_EQ(member->isYou(), false);
}

TEST_F(PortalRecords, BillReadsPortalDatesAndWritesTheNewBillBody) {
    const char* oldZone = std::getenv("TZ");
    // Pins the process's zone for the date checks. Only EXPECT is used in this test, so a failed
    // check still reaches the restore at the end; an ASSERT would return with the zone changed.
    setenv("TZ", "UTC", 1);
    tzset();

    Bill* bill = vl_newInContext<Bill>(context());
    bill->vl_updateFromServerResponse(parse(
        R"({"id":3,"posted_at":"2021-03-03T14:05:06.000+02:00","paid_at":null,"amount":"99.5","description":"Tax prep","status":"paid"})"));
    EXPECT_EQ(bill->id_(), 3);
    // 14:05:06 at +02:00 is 12:05:06 UTC.
    EXPECT_EQ(bill->postedAt(), QDateTime(QDate(2021, 3, 3), QTime(12, 5, 6), QTimeZone::utc()));
    EXPECT_FALSE(bill->paidAt().isValid());
    EXPECT_EQ(bill->amount(), 99.5);
    EXPECT_EQ(bill->descriptionText(), QString("Tax prep"));
    EXPECT_TRUE(bill->isPaid());
    // An unreadable date gives an invalid QDateTime, and an amount that is neither number nor text
    // gives no value, replacing the 99.5.
    bill->vl_updateFromServerResponse(parse(R"({"id":3,"posted_at":"last week","amount":{},"status":"unpaid"})"));
    EXPECT_FALSE(bill->postedAt().isValid());
    EXPECT_FALSE(bill->amount().has_value());
    EXPECT_FALSE(bill->isPaid());

    // A new bill of nobody: no client, no creator, no date.
    Bill* fresh = vl_newInContext<Bill>(context());
    fresh->setAmount(150.0);
    // Without a client, description or date their keys are left out, while creator_id is sent as 0
    // and creator_type is dropped.
    EXPECT_EQ(fresh->vl_serializedToJson(), (QJsonObject{{"base_amount", 150},
                                                         {"creator_id", 0},
                                                         {"document_ids", QJsonArray()},
                                                         {"is_paid", false},
                                                         {"is_send_email", false},
                                                         {"tax", 0}}));

    Client* client = vl_newInContext<Client>(context());
    client->setId_(12);
    Employee* creator = vl_newInContext<Employee>(context());
    creator->setId_(4);
    creator->setType("Owner");
    fresh->setClient(client);
    fresh->setCreator(creator);
    fresh->setDescriptionText("Filing");
    fresh->setPostedAt(QDateTime(QDate(2021, 3, 3), QTime(14, 5), QTimeZone::utc()));
    EXPECT_EQ(fresh->vl_serializedToJson(), (QJsonObject{{"base_amount", 150},
                                                         {"client_id", 12},
                                                         {"creator_id", 4},
                                                         {"creator_type", "Owner"},
                                                         {"description", "Filing"},
                                                         {"document_ids", QJsonArray()},
                                                         {"is_paid", false},
                                                         {"is_send_email", false},
                                                         {"posted_at", "2021-03-03T14:05:00.000Z"},
                                                         {"tax", 0}}));

    // A creator without an id still sends 0.
    creator->setId_(std::nullopt);
    // A missing key would read as undefined, which differs from 0, so this also shows that the key
    // is still sent.
    EXPECT_EQ(fresh->vl_serializedToJson().value("creator_id"), QJsonValue(0));

    // A variable that was not set before is removed, not left behind as an empty one.
    if (oldZone)
        setenv("TZ", oldZone, 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(PortalRecords, CodeBadgeIsColouredByStatus) {
    struct Case {
        const char* status;
        const char* code;
        // Colours are 0xRRGGBB. A client without a status gets the colours of an archived one, and
        // a missing code changes only the ink.
        uint32_t fill, text, border;
    } cases[] = {
        {"online", "AC", 0xE3FBEF, 0x0D9B53, 0xA6DDC1},    {"offline", "AC", 0xFAF2D7, 0xDCA76C, 0xF7CFA2},
        {"archived", "AC", 0xE3E7EE, 0xB0B3C4, 0xD5D6E4},  {nullptr, "AC", 0xE3E7EE, 0xB0B3C4, 0xD5D6E4},
        {"online", nullptr, 0xE3FBEF, 0x0D9B53, 0xA6DDC1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status ? c.status : "(none)");
        Client* client = vl_newInContext<Client>(context());
        client->setStatus(c.status ? QString::fromLatin1(c.status) : QString());
        client->setCode(c.code ? QString::fromLatin1(c.code) : QString());
        const QImage badge = clientbadge::codeBadge(*client);
        // The pixel reads below rely on this size, hence ASSERT.
        ASSERT_EQ(badge.size(), QSize(32, 16));
        EXPECT_EQ(badge.pixelColor(0, 0).alpha(), 0) << "rounded corner";
        EXPECT_EQ(badge.pixelColor(31, 15).alpha(), 0) << "rounded corner";
        // Mid-height and just inside the border, left of the area searched for ink.
        EXPECT_TRUE(near(badge.pixelColor(2, 8), color::vl_colorWithRGBHex(c.fill)));
        EXPECT_TRUE(near(badge.pixelColor(0, 8), color::vl_colorWithRGBHex(c.border), 12));
        EXPECT_TRUE(near(badge.pixelColor(16, 0), color::vl_colorWithRGBHex(c.border), 12));
        // The code is inked in the middle, darkest in the text colour; no
        // code, no ink.
        int inked = 0;
        // Above the largest possible distance, 3 * 255 = 765, so the first pixel replaces it.
        int bestDistance = 1000;
        const QColor ink = color::vl_colorWithRGBHex(c.text);
        // Leaves out the border and the rounded corners, so a pixel that differs from the fill
        // here belongs to the code.
        for (int y = 2; y < 14; ++y) {
            for (int x = 3; x < 29; ++x) {
                const QColor pixel = badge.pixelColor(x, y);
                if (!near(pixel, color::vl_colorWithRGBHex(c.fill), 6)) ++inked;
                bestDistance =
                    std::min(bestDistance, std::abs(pixel.red() - ink.red()) + std::abs(pixel.green() - ink.green()) +
                                               std::abs(pixel.blue() - ink.blue()));
            }
        }
        if (c.code) {
            EXPECT_GT(inked, 15);
            // Bare fill cannot pass: even the closest pair, 0xE3E7EE and 0xB0B3C4, is 51 + 52 + 42
            // = 145 apart.
            EXPECT_LT(bestDistance, 30);
        } else {
            EXPECT_EQ(inked, 0);
        }
    }
    Client* client = vl_newInContext<Client>(context());
    // A scale of 2 doubles the pixels but also the device pixel ratio, so the badge takes the same
    // 32 by 16 in a layout.
    const QImage sharp = clientbadge::codeBadge(*client, 2.0);
    EXPECT_EQ(sharp.size(), QSize(64, 32));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(32, 16));
}

TEST_F(PortalRecords, BadgedNameIsPlainText) {
    Client* client = vl_newInContext<Client>(context());
    client->setCode("AC");
    client->setAccountName("<b>Acme</b> & Co");
    const auto document = clientbadge::badgeAndFullName(*client);
    // The image stands for one character, then three blanks and the name
    // exactly as given.
    EXPECT_EQ(document->toPlainText(), QString(QChar::ObjectReplacementCharacter) + "   <b>Acme</b> & Co");
    const auto link = clientbadge::badgeAndFullNameLink(*client);
    const QTextBlock block = link->begin();
    bool underlinedName = false;
    // Text of different formats lies in separate fragments, so the name is found by its content.
    // If no fragment holds it, the flag stays false and the test fails.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().contains("Acme")) underlinedName = it.fragment().charFormat().fontUnderline();
    }
    EXPECT_TRUE(underlinedName);
}
