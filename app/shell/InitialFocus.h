#pragma once

#include "kit/ReadingOrderFocus.h"

#include <QLayout>
#include <QVariant>
#include <QWidget>

namespace vellora {

// Where the keyboard starts on a screen the main window shows: the widget a
// screen names in this property, else its focus proxy, else its first
// control in reading order, so that every screen opens with Space and Return
// acting on something. A property rather than a focus proxy, since Qt leaves
// the controls that take focus from Tab alone (choosers, buttons) out of the
// Tab chain of a screen with a proxy.
inline constexpr const char* kInitialFocusProperty = "vlInitialFocus";

inline QWidget* initialFocusOf(QWidget* screen) {
    if (!screen) return nullptr;
    if (auto* named = qobject_cast<QWidget*>(screen->property(kInitialFocusProperty).value<QObject*>())) return named;
    if (QWidget* proxy = screen->focusProxy()) return proxy;
    // Laid out first: a screen just put in the window has its controls where
    // they will show only once its layouts have run.
    if (QWidget* holder = screen->parentWidget(); holder && holder->layout()) holder->layout()->activate();
    if (screen->layout()) screen->layout()->activate();
    const QList<QWidget*> stops = focuschain::readingOrder(screen, {});
    return stops.isEmpty() ? nullptr : stops.first();
}

}  // namespace vellora
