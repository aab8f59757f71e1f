#pragma once

// Tab in reading order for a screen whose controls move between parents
// (panes swapped in and out, rows handed from record to record): Qt's own
// focus chain follows the order in which widgets were made and re-parented,
// and a screen with a focus proxy leaves its Tab-only controls (buttons,
// choosers) out of it. A screen calls focusNextInReadingOrder from its
// focusNextPrevChild.

#include <QList>
#include <QWidget>

#include <functional>

namespace vellora::focuschain {

// The controls of `screen` that Tab stops at: enabled, shown, taking focus
// from Tab, and not handing it to a proxy; `regions` in their order (a
// control outside every region comes first), then top to bottom by lines
// (controls whose middle lies within the height of the line's first),
// left to right within a line. `skip` leaves out more.
QList<QWidget*> readingOrder(QWidget* screen, const QList<QWidget*>& regions,
                             const std::function<bool(QWidget*)>& skip = {});

// Moves the keyboard to the next (or previous) stop after the one that holds
// it, going round; the first (or last) stop when none does. Returns whether
// a stop took it.
bool focusNextInReadingOrder(QWidget* screen, bool next, const QList<QWidget*>& regions,
                             const std::function<bool(QWidget*)>& skip = {});

}  // namespace vellora::focuschain
