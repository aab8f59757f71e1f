#pragma once

// A small pop-over form with one input, the new client's name. Confirming a
// name (Return or Tab) asks the portal to create the client, closes the
// form at once, and reports the new client (none after a failure) through
// the handler, which the form captured when the request went out.

#include "kit/INPopoverController.h"
#include "workspace/WorkspaceDialogs.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vellora {

class Client;
class INPopoverController;
class VLClientsController;
class VLHintViewController;
class VLPersistenceController;
class VLTextInputView;
class VLView;

class VLCreateNewClientViewController : public QWidget {
    Q_OBJECT
public:
    // A new form inside a new pop-over (no arrow, white), handed back
    // through `popoverController`; present it with present().
    static VLCreateNewClientViewController* popoverController(VLPersistenceController* persistenceController,
                                                              WorkspaceDialogs dialogs,
                                                              std::unique_ptr<INPopoverController>* popoverController);

    VLCreateNewClientViewController(VLPersistenceController* persistenceController, WorkspaceDialogs dialogs);
    ~VLCreateNewClientViewController() override;

    QString clientName() const { return clientName_; }
    void setClientName(const QString& name) { clientName_ = name; }
    QWidget* parentView() const { return parentView_.data(); }
    void setParentView(QWidget* view) { parentView_ = view; }
    INPopoverController* popoverControllerObject() const { return popover_.data(); }
    void setPopoverDidCloseHandler(std::function<void(VLCreateNewClientViewController*)> handler) {
        didCloseHandler_ = std::move(handler);
    }
    void setDidCreateNewClientHandler(std::function<void(Client*)> handler) { didCreateHandler_ = std::move(handler); }

    // Shows the form in its pop-over (which owns the form) beside `view`.
    void present(QWidget* view);

    VLTextInputView* createNewClientInputTextView() const { return input_; }
    VLView* createNewClientInputTextContainerView() const { return container_; }
    bool preventFromClosing() const { return preventFromClosing_; }
    VLClientsController* clientsController() const { return clientsController_.get(); }

    // Leaving the input with Tab or Return.
    void nextResponder();
    void validateClientName();
    void createNewClient(const QString& name);
    // Shows the form again with `name`, the keyboard in it: the portal
    // refused it and its error has been read.
    void presentAgain(const QString& name);
    void updateAppearance();

private:
    class PopoverDelegate;
    void popoverDidClose();

    QPointer<VLPersistenceController> persistenceController_;
    WorkspaceDialogs dialogs_;
    std::unique_ptr<VLClientsController> clientsController_;
    std::unique_ptr<PopoverDelegate> delegate_;
    QPointer<INPopoverController> popover_;
    QString clientName_;
    QPointer<QWidget> parentView_;
    std::function<void(VLCreateNewClientViewController*)> didCloseHandler_;
    std::function<void(Client*)> didCreateHandler_;
    VLView* container_ = nullptr;
    VLTextInputView* input_ = nullptr;
    VLHintViewController* errorHint_ = nullptr;
    std::unique_ptr<INPopoverController> errorHintPopover_;
    bool preventFromClosing_ = false;
};

}  // namespace vellora
