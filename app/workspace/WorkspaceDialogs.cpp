#include "workspace/WorkspaceDialogs.h"

#include "services/network/PortalOutage.h"

namespace vellora {

void WorkspaceDialogs::error(const Error& value) const {
    error(value, nullptr);
}

void WorkspaceDialogs::error(const Error& value, std::function<void()> dismissed) const {
    PortalOutage::Told told = PortalOutage::shared().shouldTell(value);
    if (!told.tell) {
        if (dismissed) dismissed();
        return;
    }
    if (presentModalErrorThen && (dismissed || told.open)) {
        // An outage's dialog counts as open for as long as the window holds
        // this (until it is dismissed, or dropped with the window).
        presentModalErrorThen(value, [open = std::move(told.open), dismissed = std::move(dismissed)]() mutable {
            open.reset();
            if (dismissed) dismissed();
        });
        return;
    }
    if (presentModalError) presentModalError(value);
    if (dismissed) dismissed();
}

}  // namespace vellora
