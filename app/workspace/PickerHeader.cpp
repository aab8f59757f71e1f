/*
 * Builds a button row with a wrapped title below it, appends both to the picker's column and
 * returns the widgets, so that the caller can fill in the title, which starts empty.
 */
#include "workspace/PickerHeader.h"

#include "kit/VLButton.h"

#include <QBoxLayout>
#include <QLabel>

namespace vellora {

PickerHeader addPickerHeader(QWidget* picker, QBoxLayout* column, std::function<void()> back,
                             const QString& actionTitle, std::function<void()> action) {
    // The pointers do not own: the widgets are children of the picker and are deleted with it.
    PickerHeader header;
    auto* buttons = new QHBoxLayout();
    header.backButton = new VLButton(picker);
    header.backButton->setVl_type(VLButtonTypeText);
    header.backButton->setText(QObject::tr("< Back"));
    header.backButton->setButtonDidClickHandler(std::move(back));
    buttons->addWidget(header.backButton);
    buttons->addStretch(1);
    header.actionButton = new VLButton(picker);
    header.actionButton->setVl_type(VLButtonTypeOutlined);
    header.actionButton->setText(actionTitle);
    header.actionButton->setButtonDidClickHandler(std::move(action));
    buttons->addWidget(header.actionButton);
    column->addLayout(buttons);

    header.titleLabel = new QLabel(picker);
    // Titles are read as markup, so a name containing "<" or "&" has to be escaped before it is
    // set.
    header.titleLabel->setTextFormat(Qt::RichText);
    header.titleLabel->setWordWrap(true);
    column->addWidget(header.titleLabel);
    return header;
}

}  // namespace vellora
