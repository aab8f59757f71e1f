/*
 * Decides whether transparent windows will be blended, by asking the X server who owns the
 * compositing manager's selection for the current screen. An answer set for testing comes first,
 * then platforms without an X11 connection answer true, and only then is the server asked.
 */
#include "kit/Compositing.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace vellora::compositing {
namespace {

std::optional<bool>& override() {
    static std::optional<bool> answer;
    return answer;
}

// The screen number of the X display ("host:display.screen"), 0 by default.
int screenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    // Searched from the colon on, so dots in the host name don't count: "my.host:1.2" gives 2, and
    // "my.host:1" gives 0.
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (colon < 0 || dot < 0) return 0;
    bool ok = false;
    const int number = display.mid(dot + 1).toInt(&ok);
    return ok ? number : 0;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen>.
bool x11HasCompositor(xcb_connection_t* connection) {
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber());
    // The 1 asks only for an existing atom, so the query itself doesn't create the name.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr);
    // A failed request counts as composited, here and for the owner below.
    if (!atom) return true;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;  // nobody ever claimed it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return true;
    const bool owned = owner->owner != XCB_NONE;
    free(owner);
    return owned;
}

}  // namespace

bool screenHasCompositor() {
    if (override()) return *override();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return true;
    return x11HasCompositor(x11->connection());
}

void setScreenHasCompositorForTesting(std::optional<bool> answer) {
    override() = answer;
}

}  // namespace vellora::compositing
