#pragma once

#include <QString>

class QWidget;

namespace vellora {

// Where the keyboard is, as one line on standard error each time it moves
// ("vellora: keyboard in <window> > <control>", or "nothing" when the app
// has it nowhere), when the environment sets VELLORA_TRACE_KEYBOARD. For
// following a keyboard-only session in the log, and for the tests that
// drive the real program: they wait for the keyboard to be where their
// next key must land instead of sleeping.
void installKeyboardTraceIfAsked();
bool keyboardTraceAsked();

// With the trace on, a line each time a chooser's list is filled anew
// ("vellora: choices 3 in <list>"), so that a key meant for a row waits for
// the rows.
void traceChoices(const QWidget* list, int rows);

// The line's description of a control: its class, its object name and its
// text or placeholder, e.g. `VLButton#submit "SUBMIT"`.
QString describeForKeyboardTrace(const QWidget* widget);

}  // namespace vellora
