#pragma once

// The app's desktop notifications (a finished bulk upload): shown through
// the freedesktop notification service on the session bus, each replacing
// the last; a click on one runs the activated handler. Without the service
// nothing is shown and nothing fails. Tests put a fake in its place.

#include <QString>

#include <functional>
#include <memory>

namespace vellora {

class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;

    // Shows a notification with a title and a plain-text body.
    virtual void deliver(const QString& title, const QString& body) = 0;
    // Removes every notification of the app still shown.
    virtual void removeAllDelivered() = 0;

    void setActivatedHandler(std::function<void()> handler) { activated_ = std::move(handler); }
    // A click on one of ours.
    void activated() {
        if (activated_) activated_();
    }

    static std::shared_ptr<DesktopNotifications> makeFreedesktop();

private:
    std::function<void()> activated_;
};

}  // namespace vellora
