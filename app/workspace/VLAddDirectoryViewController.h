#pragma once

// The new-folder dialog: one name input with Cancel and Submit in a white
// pop-over without an arrow, laid over the empty row the folder picker has
// added for a local folder (`tempDir`). Submit creates the folder on the
// portal under the local folder's parent, first creating the client's
// "Unsorted" folder when the parent is its placeholder. The dialog reports
// through two handlers: when it has closed (with whether a creation is on
// its way) and when the portal has answered the creation. GUI thread only.

#include "kit/INPopoverController.h"
#include "services/data/VLDocumentsController.h"
#include "services/records/Directory.h"
#include "services/store/VLPersistenceController.h"
#include "workspace/DetailPanesEnvironment.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

namespace vellora {

class Directory;
class VLButton;
class VLDocumentsController;
class VLTextInputView;

class VLAddDirectoryViewController : public QWidget, public INPopoverControllerDelegate {
    Q_OBJECT
public:
    using PopoverDidCloseHandler = std::function<void(VLAddDirectoryViewController* dialog, bool requestInProgress)>;
    using DidAddDirectoryHandler = std::function<void()>;
    // The portal refused the folder named `name`; run once its error dialog
    // has gone, to offer the name again.
    using DirectoryRefusedHandler = std::function<void(const QString& name)>;

    // `documentsController` outlives the dialog (the picker's), so that an
    // answer that comes after the dialog has gone still reaches the picker.
    VLAddDirectoryViewController(VLDocumentsController* documentsController, DetailPanesEnvironment environment,
                                 QWidget* parent = nullptr);
    ~VLAddDirectoryViewController() override;

    // The dialog in its pop-over for a row `size.width()` wide; the height
    // is always 48. The caller owns the pop-over, which owns the dialog.
    static VLAddDirectoryViewController* popoverControllerForParentTextInputWithSize(
        QSizeF size, VLDocumentsController* documentsController, DetailPanesEnvironment environment,
        std::unique_ptr<INPopoverController>* popoverController);

    Directory* tempDir() const { return tempDir_.data(); }
    void setTempDir(Directory* directory) { tempDir_ = directory; }
    QWidget* parentView() const { return parentView_.data(); }
    void setParentView(QWidget* view) { parentView_ = view; }
    INPopoverController* popoverController() const { return popoverController_.data(); }
    void setPopoverDidCloseHandler(PopoverDidCloseHandler handler) { popoverDidCloseHandler_ = std::move(handler); }
    void setDidAddDirectoryHandler(DidAddDirectoryHandler handler) { didAddDirectoryHandler_ = std::move(handler); }
    void setDirectoryRefusedHandler(DirectoryRefusedHandler handler) { directoryRefusedHandler_ = std::move(handler); }
    bool requestInProgress() const { return requestInProgress_; }
    double popoverWidth() const { return popoverWidth_; }

    VLTextInputView* directoryNameTextView() const { return directoryNameTextView_; }
    VLButton* cancelButton() const { return cancelButton_; }
    VLButton* submitButton() const { return submitButton_; }

    // Submit.
    void addDirectory();
    void setEnabled(bool enabled);

    void popoverDidShow(INPopoverController* popover) override;
    void popoverDidClose(INPopoverController* popover) override;

private:
    void createUnder(Directory* parent, qint64 parentId, const QString& name);
    void failWithMessage(const QString& message);

    QPointer<VLDocumentsController> documentsController_;
    DetailPanesEnvironment environment_;
    QPointer<Directory> tempDir_;
    QPointer<QWidget> parentView_;
    QPointer<INPopoverController> popoverController_;
    PopoverDidCloseHandler popoverDidCloseHandler_;
    DidAddDirectoryHandler didAddDirectoryHandler_;
    DirectoryRefusedHandler directoryRefusedHandler_;
    bool requestInProgress_ = false;
    // While the "Unsorted" folder is being made the dialog waits, disabled.
    bool waitingForUnsorted_ = false;
    // From the first step of a submit until it has failed: a second submit
    // meanwhile (a click and the field's own "move on", say) sends nothing.
    bool submitting_ = false;
    double popoverWidth_ = 0;
    VLTextInputView* directoryNameTextView_ = nullptr;
    VLButton* cancelButton_ = nullptr;
    VLButton* submitButton_ = nullptr;
};

}  // namespace vellora
