/*
 * Holds one process-wide server URL and optional connect target, read from the environment on
 * first use and replaced by the setters. Lookups compare a request's host with the current URL, so
 * changing it also changes which hosts are redirected. The host tests work on the text alone and
 * ask no name resolution.
 */
#include "services/network/ServerConfiguration.h"

#include <QHostAddress>

#include "foundation/Constants.h"

namespace vellora {
namespace {

struct Settings {
    QUrl serverUrl;
    std::optional<ConnectTarget> target;
};

Settings fromEnvironment() {
    Settings settings;
    const auto url = qEnvironmentVariable("VELLORA_SERVER_URL");
    settings.serverUrl = QUrl(url.isEmpty() ? QString::fromUtf8(VLServerUrl) : url, QUrl::StrictMode);
    const auto connect = qEnvironmentVariable("VELLORA_CONNECT_TO");
    const auto colon = connect.lastIndexOf(QLatin1Char(':'));
    // The last colon splits off the port: "[::1]:8443" gives "[::1]" and 8443. With nothing before
    // the colon, or a port outside 1 to 65535, no target is set.
    if (colon > 0) {
        bool ok = false;
        const int port = connect.mid(colon + 1).toInt(&ok);
        if (ok && port > 0 && port < 65536) settings.target = ConnectTarget{connect.left(colon), port};
    }
    return settings;
}

Settings& settings() {
    static Settings current = fromEnvironment();
    return current;
}

}  // namespace

QUrl ServerConfiguration::serverUrl() {
    return settings().serverUrl;
}

void ServerConfiguration::setServerUrl(const QUrl& url) {
    settings().serverUrl = url;
}

void ServerConfiguration::setConnectTarget(const std::optional<ConnectTarget>& target) {
    settings().target = target;
}

std::optional<ConnectTarget> ServerConfiguration::connectTargetForHost(const QString& host) {
    const auto& current = settings();
    if (!current.target) return std::nullopt;
    const auto base = current.serverUrl.host().toLower();
    const auto asked = host.toLower();
    // The added dot keeps look-alikes out: for base "example.com", "firm.example.com" matches and
    // "notexample.com" does not.
    if (base.isEmpty() || (asked != base && !asked.endsWith(QLatin1Char('.') + base))) return std::nullopt;
    return current.target;
}

bool ServerConfiguration::isLoopbackAddress(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    // A name that is no address parses to null and counts as not loopback, "demo.localhost"
    // included.
    return !address.isNull() && address.isLoopback();
}

bool ServerConfiguration::isLocalhostName(const QString& host) {
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.'))) name.chop(1);
    // ".localhost" has 10 characters, so a longer name has something before the dot.
    return name == QLatin1String("localhost") || (name.endsWith(QLatin1String(".localhost")) && name.size() > 10);
}

bool ServerConfiguration::isAddressLiteral(const QString& host) {
    QString address = host;
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    return !QHostAddress(address).isNull();
}

void ServerConfiguration::reset() {
    settings() = fromEnvironment();
}

}  // namespace vellora
