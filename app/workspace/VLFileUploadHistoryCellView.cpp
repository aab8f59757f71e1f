#include "workspace/VLFileUploadHistoryCellView.h"

#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLHintViewController.h"
#include "kit/VLProgressIndicator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vellora {

VLFileUploadHistoryCellView::VLFileUploadHistoryCellView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    auto* names = new QVBoxLayout;
    nameField_ = new QLabel(this);
    nameField_->setTextFormat(Qt::PlainText);
    nameField_->setFont(font::vl_mediumFontWithSize(13));
    // One line high would cut the marks off capitals ("\u00dcber", "\u00c5sa").
    // The room is the label's own height, not its margins: a style sheet
    // anywhere above the label (the window's frame has one) resets those.
    const QMargins room = font::roomForMarks(nameField_->font());
    nameField_->setMinimumHeight(nameField_->fontMetrics().height() + 2 * std::max(room.top(), room.bottom()));
    nameField_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    nameField_->installEventFilter(this);
    names->addWidget(nameField_);
    clientNameButton_ = new QPushButton(this);
    clientNameButton_->setFlat(true);
    clientNameButton_->setCursor(Qt::PointingHandCursor);
    clientNameButton_->setFont(font::vl_regularFontWithSize(12));
    const QMargins linkRoom = font::roomForMarks(clientNameButton_->font());
    // The link is a Tab stop: with the keyboard on it, it is ringed as the
    // kit's buttons are; the ring's room is kept when it is not drawn, so
    // nothing moves.
    clientNameButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: #1A6DDB; text-decoration: underline; border: 1px solid transparent; "
                       "border-radius: 3px; text-align: left; padding: %1px 1px %2px 1px; }"
                       "QPushButton:focus { border-color: #1A6DDB; }")
            .arg(std::max(0, linkRoom.top() - 1))
            .arg(std::max(0, linkRoom.bottom() - 1)));
    names->addWidget(clientNameButton_);
    row->addLayout(names, 3);

    auto* state = new QVBoxLayout;
    statusTextField_ = new QLabel(this);
    statusTextField_->setTextFormat(Qt::PlainText);
    statusTextField_->setFont(font::vl_regularFontWithSize(12));
    statusTextField_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    state->addWidget(statusTextField_);
    progressIndicator_ = new VLProgressIndicator(this);
    progressIndicator_->setFixedHeight(4);
    state->addWidget(progressIndicator_);
    row->addLayout(state, 2);

    statusButton_ = new VLButton(this);
    statusButton_->setVl_type(VLButtonTypeText);
    statusButton_->setImagePosition(VLImageOnly);
    statusButton_->setFixedSize(24, 24);
    row->addWidget(statusButton_);

    connect(clientNameButton_, &QPushButton::clicked, this, [this] { clientNameButtonDidClick(); });
    statusButton_->setButtonDidClickHandler([this] { statusButtonDidClick(); });
}

VLFileUploadHistoryCellView::~VLFileUploadHistoryCellView() = default;

void VLFileUploadHistoryCellView::setRemoteFileName(const QString& name) {
    shownName_ = displayname::oneLine(name);
    nameField_->setToolTip(shownName_);
    nameField_->setAccessibleName(shownName_);
    elideRemoteFileName();
}

void VLFileUploadHistoryCellView::elideRemoteFileName() {
    const int width = nameField_->width() > 0 ? nameField_->width() : 200;
    nameField_->setText(nameField_->fontMetrics().elidedText(shownName_, Qt::ElideMiddle, width));
}

bool VLFileUploadHistoryCellView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameField_ && event->type() == QEvent::Resize) elideRemoteFileName();
    return QWidget::eventFilter(watched, event);
}

void VLFileUploadHistoryCellView::clientNameButtonDidClick() {
    if (clientHandler_) clientHandler_(this);
}

void VLFileUploadHistoryCellView::statusButtonDidClick() {
    if (statusHandler_) statusHandler_();
}

void VLFileUploadHistoryCellView::setErrorMessage(const QString& message) {
    if (message.isEmpty()) {
        if (errorPopover_) errorPopover_->forceClosePopover();
        errorPopover_.reset();
        errorMessage_.clear();
        return;
    }
    if (errorPopover_ && errorMessage_ == message) return;
    if (errorPopover_) errorPopover_->forceClosePopover();
    errorPopover_.reset();
    VLHintViewController::hintViewControllerForView(statusTextField_, 7.0, message, true, &errorPopover_);
    errorMessage_ = message;
}

}  // namespace vellora
