#pragma once

// The app's in-process notification hub: named notifications with an object
// and user info, delivered synchronously to every observer on the posting
// thread (the GUI thread).

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace vellora {

// Posted when the portal answers 401; user info "VLHTTPResponseKey" holds the
// VLAPIClient that received it.
inline constexpr char VLAPIClientUnauthorizedNotification[] = "VLAPIClientUnauthorizedNotification";
inline constexpr char VLHTTPResponseKey[] = "VLHTTPResponseKey";

struct Notification {
    QString name;
    QObject* object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Calls `handler` for every notification of that name until the token is
    // removed or `context` is destroyed. Returns the token.
    int addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(int token);

    void post(const QString& name, QObject* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct Observer {
        int token = 0;
        QString name;
        QPointer<QObject> context;
        bool hasContext = false;
        Handler handler;
    };
    std::vector<Observer> observers_;
    int nextToken_ = 1;
};

}  // namespace vellora
