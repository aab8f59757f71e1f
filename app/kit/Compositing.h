#pragma once

// Whether the screen blends a window's transparent pixels with what lies
// under it. On X11 that takes a compositing manager (light desktops and Xvfb
// often run none); without one, transparent pixels show black, so windows
// with see-through parts (the pop-overs and hints) draw themselves opaque
// and shaped instead.

#include <optional>

namespace vellora::compositing {

// Asked again at each call: a compositing manager may start or stop. True
// on platforms other than X11 (Wayland always composites; tests run
// offscreen).
bool screenHasCompositor();

// Replaces the answer (none: ask the screen again).
void setScreenHasCompositorForTesting(std::optional<bool> answer);

}  // namespace vellora::compositing
