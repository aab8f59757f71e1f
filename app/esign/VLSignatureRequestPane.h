#pragma once

// The e-signature pane of the files list's details area: the request screen
// over a submit bar ("CANCEL", "SAVE"). "SAVE" asks the screen to validate;
// when it agrees, the screen's request becomes the upload's and the upload
// the request's, and the pane reports back as saved. Cancel, and the
// screen's own back button, report back with nothing changed. A refused
// validation keeps the pane open; the screen shows why.
//
// The files list embeds it like this:
//
//     auto* pane = new VLSignatureRequestPane(persistenceController, host);
//     pane->setPresentModalError([window](const Error& e) { window->presentModalError(e); });
//     pane->setDidFinishHandler([list](FileUpload* upload, bool saved) { list->showForm(upload); });
//     pane->setFileUpload(form->fileUpload());
//
// A files list with a submit bar of its own hides this one
// (`setShowsSubmitBar(false)`) and calls `submit()` and `cancel()` from its
// buttons.

#include "esign/VLSignatureRequestViewController.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace vellora {

class FileUpload;
class VLButton;
class VLPersistenceController;

class VLSignatureRequestPane : public QWidget {
    Q_OBJECT
public:
    explicit VLSignatureRequestPane(VLPersistenceController* persistenceController = nullptr,
                                    QWidget* parent = nullptr);
    ~VLSignatureRequestPane() override;

    static QString submitTitle() { return QStringLiteral("SAVE"); }

    FileUpload* fileUpload() const { return screen_->fileUpload(); }
    void setFileUpload(FileUpload* fileUpload) { screen_->setFileUpload(fileUpload); }

    void setPresentModalError(VLSignatureRequestViewController::ErrorPresenter presenter) {
        screen_->setPresentModalError(std::move(presenter));
    }

    // Called with the upload and whether the request was saved.
    using DidFinishHandler = std::function<void(FileUpload*, bool saved)>;
    void setDidFinishHandler(DidFinishHandler handler) { didFinish_ = std::move(handler); }

    // "SAVE": false (pane stays) when the screen refuses.
    bool submit();
    void cancel();

    void setShowsSubmitBar(bool shows);

    VLSignatureRequestViewController* signatureRequestViewController() const { return screen_; }
    VLButton* submitButton() const { return submitButton_; }
    VLButton* cancelButton() const { return cancelButton_; }

private:
    void finish(bool saved);

    VLSignatureRequestViewController* screen_ = nullptr;
    QWidget* submitBar_ = nullptr;
    VLButton* submitButton_ = nullptr;
    VLButton* cancelButton_ = nullptr;
    DidFinishHandler didFinish_;
};

}  // namespace vellora
