#pragma once

#include <QVariant>
#include <QWidget>

namespace vellora {

// Where the keyboard starts on a screen the main window shows: the widget a
// screen names in this property, else its focus proxy. A property rather
// than a focus proxy, since Qt leaves the controls that take focus from Tab
// alone (choosers, buttons) out of the Tab chain of a screen with a proxy.
inline constexpr const char* kInitialFocusProperty = "vlInitialFocus";

inline QWidget* initialFocusOf(QWidget* screen) {
    if (!screen) return nullptr;
    if (auto* named = qobject_cast<QWidget*>(screen->property(kInitialFocusProperty).value<QObject*>())) return named;
    return screen->focusProxy();
}

}  // namespace vellora
