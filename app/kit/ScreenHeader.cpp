/*
 * Builds the bar in two steps: one call makes the view with an empty row, the other puts a
 * stretching title into it, so buttons added to the row before the title stand left of it and
 * later ones right.
 */
#include "kit/ScreenHeader.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLView.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vellora {

ScreenHeader makeScreenHeader(QWidget* parent) {
    auto* view = new VLView(parent);
    view->setBorderWidth(1);
    view->setBackgroundColor(color::vl_contentViewBackgroundColor());
    view->setBorderColor(color::vl_lightBorderColor());
    view->setShouldDrawBorderBottom(true);
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(16, 10, 16, 10);
    return {view, row};
}

QLabel* addScreenHeaderTitle(const ScreenHeader& header, const QString& title) {
    auto* label = new QLabel(title, header.view);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font::vl_boldFontWithSize(16));
    // The stretch of 1 gives the title's cell all spare width.
    header.row->addWidget(label, 1, Qt::AlignCenter);
    return label;
}

}  // namespace vellora
