/*
 * Checks the web links built for a firm's pages and the detection and set-up of the printer
 * driver. The links depend on process-wide state: the shared application services, the firm name
 * and the server address, which the fixture sets and puts back around each test. The driver tests
 * replace the list of printers with a made-up one, so they do not depend on the printers of the
 * machine.
 */
#include <gtest/gtest.h>

#include "PortalFixture.h"
#include "services/support/VLLinksService.h"
#include "services/support/VLPrinterDriverUtils.h"

namespace vellora::test {
namespace {

class LinksTest : public ::testing::Test {
protected:
    // The address names port 443 on purpose. QUrl keeps a port that was given even when it is the
    // scheme's default, so the links come out without one only if the service drops it.
    void SetUp() override {
        ApplicationServices::setShared(&services);
        ServerConfiguration::setServerUrl(QUrl(QStringLiteral("https://vellora.com:443")));
    }
    // The shared pointer leads to a member of this fixture and must be cleared before the fixture
    // is destroyed. The firm name and server address are static and would otherwise leak into
    // later tests.
    void TearDown() override {
        ApplicationServices::setShared(nullptr);
        VLAPIClient::setFirmName(std::nullopt);
        ServerConfiguration::reset();
    }
    RecordingApplicationServices services;
};

// The host is chosen in steps: a usable primary domain such as tax.example.com wins, otherwise the
// firm becomes a subdomain as in acme.vellora.com, and without a firm the server's own host is
// used.
TEST_F(LinksTest, BuildsTheFirmsPagesWithoutAPort) {
    struct Case {
        QString primaryDomain;
        std::optional<QString> firm;
        QString payments;
        QString client;    // for the code "AS 1/2"
        QString document;  // for the code "AS" and document 5001
    } cases[] = {
        {QStringLiteral("tax.example.com"), QStringLiteral("acme"),
         QStringLiteral("https://tax.example.com/app/settings/payments_processing"),
         QStringLiteral("https://tax.example.com/app/clients/AS%201%2F2"),
         QStringLiteral("https://tax.example.com/app/clients/AS/documents/5001")},
        {QString(), QStringLiteral("acme"), QStringLiteral("https://acme.vellora.com/app/settings/payments_processing"),
         QStringLiteral("https://acme.vellora.com/app/clients/AS%201%2F2"),
         QStringLiteral("https://acme.vellora.com/app/clients/AS/documents/5001")},
        {QString(), std::nullopt, QStringLiteral("https://vellora.com/app/settings/payments_processing"),
         QStringLiteral("https://vellora.com/app/clients/AS%201%2F2"),
         QStringLiteral("https://vellora.com/app/clients/AS/documents/5001")},
        // A primary domain that is no host name is not trusted as one.
        {QStringLiteral("evil.com/phish?"), QStringLiteral("acme"),
         QStringLiteral("https://acme.vellora.com/app/settings/payments_processing"),
         QStringLiteral("https://acme.vellora.com/app/clients/AS%201%2F2"),
         QStringLiteral("https://acme.vellora.com/app/clients/AS/documents/5001")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payments.toStdString());
        services.setPrimaryDomain(c.primaryDomain);
        VLAPIClient::setFirmName(c.firm);
        // FullyEncoded keeps the escapes visible. In the code "AS 1/2" the slash has to become
        // %2F, since a bare one would split the code into two path segments.
        EXPECT_EQ(VLLinksService::paymentsProcessingURL().toString(QUrl::FullyEncoded), c.payments);
        EXPECT_EQ(
            VLLinksService::bulkDocumentsURLForClientByCode(QStringLiteral("AS 1/2")).toString(QUrl::FullyEncoded),
            c.client);
        EXPECT_EQ(VLLinksService::documentsURLForClientByCode(QStringLiteral("AS"), 5001).toString(QUrl::FullyEncoded),
                  c.document);
    }
}

TEST_F(LinksTest, MakesNoLinkWithoutACodeOrDocumentId) {
    VLAPIClient::setFirmName(QStringLiteral("acme"));
    EXPECT_TRUE(VLLinksService::bulkDocumentsURLForClientByCode(QString()).isEmpty());
    EXPECT_TRUE(VLLinksService::documentsURLForClientByCode(QString(), 5).isEmpty());
    // An invalid QVariant stands for a document without an id; the result is an empty URL, not a
    // link to the client's page.
    EXPECT_TRUE(VLLinksService::documentsURLForClientByCode(QStringLiteral("AS"), QVariant()).isEmpty());
    // A slash cannot be part of a host name, so even the page that needs no client code gets no
    // link.
    VLAPIClient::setFirmName(QStringLiteral("bad/firm"));
    EXPECT_TRUE(VLLinksService::paymentsProcessingURL().isEmpty());
}

// Both the driver's name and its major number count: another printer with 2.0 does not pass, nor
// does the driver at 1.9 or 3.0. A bare "2" is enough, and an empty second string means not
// installed.
TEST(PrinterDriverTest, ReportsInstalledOnlyForMajorRevisionTwo) {
    struct Case {
        std::vector<VLPrinterDriverUtils::Destination> destinations;
        bool installed;
    } cases[] = {
        {{}, false},
        {{{QStringLiteral("Office_Laser"), QStringLiteral("HP LaserJet 2.0")}}, false},
        {{{QStringLiteral("Vellora_Printer_Driver"), QStringLiteral("Vellora Printer Driver 2.3.1")}}, true},
        {{{QStringLiteral("Vellora Printer Driver"), QStringLiteral("Vellora Printer Driver 2")}}, true},
        {{{QStringLiteral("Vellora_Printer_Driver"), QStringLiteral("Vellora Printer Driver 1.9")}}, false},
        {{{QStringLiteral("Vellora_Printer_Driver"), QStringLiteral("Vellora Printer Driver 3.0")}}, false},
        {{{QStringLiteral("Vellora_Printer_Driver"), QString()}}, false},
    };
    for (const auto& c : cases) {
        VLPrinterDriverUtils::setDestinationSource([&c] { return c.destinations; });
        EXPECT_EQ(VLPrinterDriverUtils::isPrinterDriverInstalled(), c.installed);
    }
    // The last source still refers to a row of the local array, so it has to be dropped before the
    // array goes out of scope.
    VLPrinterDriverUtils::setDestinationSource(nullptr);
}

TEST(PrinterDriverTest, SetUpReportsAndNeverStaysInProgress) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int calls = 0;
        // The completion has to run before this call returns: the count is checked right
        // afterwards, and the callback refers to local variables.
        VLPrinterDriverUtils::initiatePrinterDriverSetupWithCompletion([&](const Error& error) {
            ++calls;
            EXPECT_FALSE(error.localizedDescription().isEmpty());
        });
        EXPECT_EQ(calls, 1);  // a failed set-up does not block the next one
        EXPECT_FALSE(VLPrinterDriverUtils::isSetupInProgress());
    }
}

}  // namespace
}  // namespace vellora::test
