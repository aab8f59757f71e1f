#pragma once

// NSView+Extension
// Finding an enclosing view of a type.

#include <QWidget>

namespace vellora::view {

// The nearest ancestor of the view (not the view itself) that is a T, or
// null when there is none.
template <typename T>
T* vl_superviewOfClass(const QWidget* view) {
    for (QWidget* parent = view ? view->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto* match = qobject_cast<T*>(parent)) return match;
    }
    return nullptr;
}

template <typename T>
bool vl_hasSuperviewOfClass(const QWidget* view) {
    return vl_superviewOfClass<T>(view) != nullptr;
}

}  // namespace vellora::view
