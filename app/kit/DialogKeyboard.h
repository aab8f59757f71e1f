#pragma once

// The keyboard after a dialog: when a dialog window the app opens (a file
// dialog, a message box, a dialog Qt opens over another) closes, accepted or
// cancelled, the window and the control that had the keyboard when it opened
// take it back. On a desktop without a window manager nothing else does: the
// X server hands the keyboard of a closed window to the root window, and no
// key reaches the app until a click. Pop-overs give it back themselves
// (`INPopoverController`); dialogs drawn inside the main window never take it
// out of the window.

namespace vellora::dialogkeyboard {

// Watches every dialog of the application from now on (GUI thread; once per
// application, later calls do nothing).
void install();

}  // namespace vellora::dialogkeyboard
