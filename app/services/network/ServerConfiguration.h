#pragma once

// Where the app finds the portal. The server URL is VLServerUrl unless set
// otherwise (by a test, or by VELLORA_SERVER_URL for the demo). A connect
// target sends every request for the server's host and its firm sub-domains
// to one address instead of asking name resolution (VELLORA_CONNECT_TO
// "127.0.0.1:PORT"), keeping the host name in the Host header and in the TLS
// check. Plain http is accepted only when the connection goes to loopback.

#include <QString>
#include <QUrl>

#include <optional>

namespace vellora {

struct ConnectTarget {
    QString address;
    int port = 0;
};

class ServerConfiguration {
public:
    static QUrl serverUrl();
    static void setServerUrl(const QUrl& url);

    static void setConnectTarget(const std::optional<ConnectTarget>& target);
    // The target for requests to `host`: only the server's host and its
    // sub-domains are redirected.
    static std::optional<ConnectTarget> connectTargetForHost(const QString& host);

    static bool isLoopbackAddress(const QString& host);
    // "localhost" and its sub-domains ("demo.localhost", a firm's portal
    // served at http://localhost:PORT): this computer, whatever name
    // resolution would say, so requests for them go to 127.0.0.1.
    static bool isLocalhostName(const QString& host);
    // A host written as an address (IPv4, or IPv6 with or without brackets).
    static bool isAddressLiteral(const QString& host);

    // Back to VLServerUrl (or the environment) and no connect target.
    static void reset();
};

}  // namespace vellora
