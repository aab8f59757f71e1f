/*
 * Stacks the request screen over a button bar and turns button clicks into one completion
 * callback. The screen holds the upload and the edited values; this class keeps no copy, so
 * submit() and cancel() both read the upload back from it, and both end in finish().
 */
#include "esign/VLSignatureRequestPane.h"

#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLView.h"
#include "services/records/FileUpload.h"
#include "services/records/SignatureRequest.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vellora {

VLSignatureRequestPane::VLSignatureRequestPane(VLPersistenceController* persistenceController, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A null controller is passed on as it is: the screen then takes the application's shared one.
    screen_ = new VLSignatureRequestViewController(persistenceController, this);
    layout->addWidget(screen_, 1);

    auto* bar = new VLView(this);
    bar->setBackgroundColor(color::vl_contentViewBackgroundColor());
    bar->setBorderColor(color::vl_lightBorderColor());
    bar->setBorderWidth(1);
    bar->setShouldDrawBorderTop(true);
    submitBar_ = bar;
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(20, 12, 20, 12);
    cancelButton_ = new VLButton(bar);
    cancelButton_->setVl_type(VLButtonTypeOutlined);
    cancelButton_->setText(QStringLiteral("CANCEL"));
    cancelButton_->setFocusPolicy(Qt::StrongFocus);
    submitButton_ = new VLButton(bar);
    submitButton_->setVl_type(VLButtonTypeFilled);
    submitButton_->setText(submitTitle());
    submitButton_->setFocusPolicy(Qt::StrongFocus);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(submitButton_);
    layout->addWidget(bar);

    cancelButton_->setButtonDidClickHandler([this] { cancel(); });
    submitButton_->setButtonDidClickHandler([this] { submit(); });
    screen_->setBackButtonDidClickHandler([this] { cancel(); });
}

VLSignatureRequestPane::~VLSignatureRequestPane() = default;

void VLSignatureRequestPane::setShowsSubmitBar(bool shows) {
    submitBar_->setVisible(shows);
}

// The order matters: signatureRequest() writes the controls into the record, creating one if the
// upload had none, so it runs only after validate() agrees. It returns null when no record could
// be created.
bool VLSignatureRequestPane::submit() {
    FileUpload* upload = screen_->fileUpload();
    if (!upload || !screen_->validate()) return false;
    SignatureRequest* request = screen_->signatureRequest();
    if (!request) return false;
    upload->setSignatureRequest(request);
    request->setFileUpload(upload);
    // The pane may be gone after this, so no member is touched below.
    finish(true);
    return true;
}

void VLSignatureRequestPane::cancel() {
    finish(false);
}

// With no handler set nothing is reported, yet submit() still links the records and returns true.
void VLSignatureRequestPane::finish(bool saved) {
    // The handler may drop this pane: call it last.
    if (didFinish_) didFinish_(screen_->fileUpload(), saved);
}

}  // namespace vellora
