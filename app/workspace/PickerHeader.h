#pragma once

// The top of the folder and bill pickers: a "< Back" text button at the
// left, the picker's own outlined button at the right, and under them the
// picker's title in rich text, wrapped.

#include <functional>

#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;

namespace vellora {

class VLButton;

struct PickerHeader {
    VLButton* backButton = nullptr;
    VLButton* actionButton = nullptr;
    QLabel* titleLabel = nullptr;
};

// Adds the header to the picker's `column`; a click on the back button calls
// `back`, one on the button titled `actionTitle` calls `action`.
PickerHeader addPickerHeader(QWidget* picker, QBoxLayout* column, std::function<void()> back,
                             const QString& actionTitle, std::function<void()> action);

}  // namespace vellora
