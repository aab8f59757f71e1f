/*
 * Builds each link by setting a path on a base address worked out anew per call from the server
 * configuration, the firm's primary domain and the firm name. An empty QUrl means "no link" and
 * passes from the base address through withPath to the caller.
 */
#include "services/support/VLLinksService.h"

#include <QRegularExpression>

#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/session/ApplicationServices.h"

namespace vellora {
namespace {

bool isHostName(const QString& host) {
    // The lookahead caps the whole name at 253 characters; each label has 1 to 63 and starts and
    // ends with a letter or digit, so "a..b" and "a.com:80" fail.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.match(host).hasMatch();
}

QUrl withPath(QString path) {
    QUrl url = VLLinksService::baseURLComponents();
    if (url.isEmpty()) return {};
    // The path arrives already percent-encoded. Strict mode keeps "%2F" as it is, where decoded
    // mode would turn it into "%252F".
    url.setPath(path, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// One path segment: a code with "/" or "?" stays inside its segment.
QString segment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace

QUrl VLLinksService::baseURLComponents() {
    QUrl url = ServerConfiguration::serverUrl();
    const auto primaryDomain = ApplicationServices::shared().firmPrimaryDomain();
    if (!primaryDomain.isEmpty() && isHostName(primaryDomain)) {
        url.setHost(primaryDomain);
    } else if (const auto firm = VLAPIClient::firmName()) {
        // An unusable firm name gives no link at all, rather than one to the bare server host.
        if (!VLAPIClient::isValidFirmName(*firm)) return {};
        url.setHost(*firm + QLatin1Char('.') + url.host());
    }
    url.setPort(-1);
    return url;
}

QUrl VLLinksService::paymentsProcessingURL() {
    return withPath(QStringLiteral("/app/settings/payments_processing"));
}

QUrl VLLinksService::bulkDocumentsURLForClientByCode(const QString& code) {
    if (code.isEmpty()) return {};
    return withPath(QStringLiteral("/app/clients/%1").arg(segment(code)));
}

QUrl VLLinksService::documentsURLForClientByCode(const QString& code, const QVariant& docId) {
    if (code.isEmpty() || !docId.isValid() || docId.isNull() || docId.toString().isEmpty()) return {};
    // Both values go into one arg call on purpose: code "A/1" is encoded as "A%2F1", and a second,
    // chained arg would take its "%2" for the document's place.
    return withPath(QStringLiteral("/app/clients/%1/documents/%2").arg(segment(code), segment(docId.toString())));
}

}  // namespace vellora
