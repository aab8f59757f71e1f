#pragma once

// The bar across the top of a screen that fills the window (the files list,
// the upload history, the bulk upload): the content background, a light
// line under it, and a row with the screens' margins for its buttons and
// title.

class QHBoxLayout;
class QLabel;
class QString;
class QWidget;

namespace vellora {

class VLView;

struct ScreenHeader {
    VLView* view = nullptr;
    QHBoxLayout* row = nullptr;
};

// A header made a child of `parent`; the caller adds it to its layout and
// fills its row.
ScreenHeader makeScreenHeader(QWidget* parent);

// Adds the screen's title to the header's row, centred in the room its
// buttons leave, as plain text.
QLabel* addScreenHeaderTitle(const ScreenHeader& header, const QString& title);

}  // namespace vellora
