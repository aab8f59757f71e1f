#pragma once

// The folder picker: an outline of the upload's root folder and everything
// below it, where the user chooses the folder inside the root that the
// upload goes into, and may add a folder on the portal on the way (the
// new-folder dialog over a new, empty row). It only records the choice in
// `selectedDirectory`; the detail panes apply it. Only folders the portal
// has (or the client's "Unsorted" placeholder, which is made on the portal
// before it is applied) can be chosen. GUI thread only.

#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"
#include "workspace/DetailPanesEnvironment.h"
#include "workspace/VLAddDirectoryViewController.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QModelIndex;
class QStandardItem;
class QStandardItemModel;

namespace vellora {

class Directory;
class FileUpload;
class INPopoverController;
class ManagedObjectContext;
class VLAddDirectoryViewController;
class VLButton;
class VLDirectoryCellDelegate;
class VLDocumentsController;
class VLOutlineView;
class VLPersistenceController;
struct ContextChanges;

class VLSelectDirectoryViewController : public QWidget {
    Q_OBJECT
public:
    VLSelectDirectoryViewController(VLPersistenceController* persistenceController, DetailPanesEnvironment environment,
                                    QWidget* parent = nullptr);
    ~VLSelectDirectoryViewController() override;

    FileUpload* fileUpload() const { return fileUpload_.data(); }
    // Drops a pending new folder and every local folder, then shows the
    // record and reveals its folder.
    void setFileUpload(FileUpload* fileUpload);

    // The choice; none stands for the root folder itself.
    Directory* selectedDirectory() const;
    Directory* aNewDir() const { return aNewDir_.data(); }

    void setBackButtonDidClickHandler(std::function<void()> handler) { backHandler_ = std::move(handler); }
    void setTableViewDidDoubleClickHandler(std::function<void()> handler) { doubleClickHandler_ = std::move(handler); }

    void reloadData();
    // Expands the chosen folder's ancestors and, after the reveal delay,
    // selects and shows the row the chosen folder has then.
    void updateSelectedDir();
    // Adds a local folder under `parent` and opens the new-folder dialog
    // over its row.
    void startNewDirectoryUnder(Directory* parent);

    // The folder of an outline row, found anew in the store; null for none.
    Directory* directoryAtIndex(const QModelIndex& index) const;
    QModelIndex indexOfDirectory(const Directory* directory) const;
    // The row drawn as hovered; invalid for none.
    QModelIndex hoveredRow() const { return hoveredRow_; }
    // Hover: the row under the pointer is drawn as selected when the
    // pointer lies at or right of its indentation.
    void mouseMovedTo(const QPoint& position);
    // Paints the folder rows: disclosure triangle, folder picture, name and
    // the "+" button that starts a sub-folder on the hovered row.
    VLDirectoryCellDelegate* cellDelegate() const { return cellDelegate_; }
    // Whether a row offers its "+" button now.
    bool showsCreateSubDirButton(const QModelIndex& index) const;
    // The item's indentation: its outline level times the indentation per
    // level, plus 40.
    double identationForItem(const QModelIndex& index) const;

    QLabel* titleLabel() const { return titleLabel_; }
    VLOutlineView* outlineView() const { return outlineView_; }
    VLButton* backButton() const { return backButton_; }
    VLButton* createSubDirButton() const { return createSubDirButton_; }
    VLAddDirectoryViewController* addDirectoryViewController() const { return addDirectory_.data(); }
    VLDocumentsController* documentsController() const { return documentsController_.get(); }

signals:
    // The delayed reveal of the chosen folder ran (it selected and scrolled
    // to `folder`'s row, or found nothing to reveal: none).
    void chosenFolderRevealed(Directory* folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape goes back from wherever the keyboard is on the picker (its
    // list, "< Back", "NEW FOLDER"), as "< Back" does; while a new
    // folder's name is open it closes that first.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void escapeKeyPressed();
    ManagedObjectContext* context() const;
    void storeChanged(const ContextChanges& changes);
    void rebuildModel();
    void appendChildren(QStandardItem* item, const Directory* folder, int depth);
    // The painted button of a row under `position`, if any, and its row.
    enum class RowButton { none, disclosure, createSubDir };
    RowButton rowButtonAt(const QPoint& position, QModelIndex* row) const;
    void selectionDidChange();
    void showAddDirectoryViewControllerForRow(const QModelIndex& index, Directory* folder);
    void dropNewDirectory();
    static bool canBeChosen(const Directory& folder);

    QPointer<VLPersistenceController> persistenceController_;
    DetailPanesEnvironment environment_;
    std::unique_ptr<VLDocumentsController> documentsController_;
    QPointer<FileUpload> fileUpload_;
    QPointer<Directory> selectedDirectory_;
    QPointer<Directory> aNewDir_;
    std::function<void()> backHandler_;
    std::function<void()> doubleClickHandler_;
    VLDirectoryCellDelegate* cellDelegate_ = nullptr;
    bool reloadScheduled_ = false;
    // A store change to folders redraws the outline once, on a later turn.
    bool rebuildScheduled_ = false;
    bool rebuilding_ = false;
    bool expandAllOnRebuild_ = false;
    QPersistentModelIndex hoveredRow_;

    QLabel* titleLabel_ = nullptr;
    VLButton* backButton_ = nullptr;
    VLButton* createSubDirButton_ = nullptr;
    VLOutlineView* outlineView_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    std::unique_ptr<INPopoverController> addDirectoryPopover_;
    QPointer<VLAddDirectoryViewController> addDirectory_;
};

}  // namespace vellora
