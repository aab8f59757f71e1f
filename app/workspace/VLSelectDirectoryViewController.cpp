/*
 * Shows the folder tree below an upload's remote root folder and tracks the folder picked, with
 * null standing for the root. Tree items hold an object id and a name, not a record pointer, so
 * the model can be thrown away and rebuilt while expansion and choice are put back by id. Setting
 * an upload draws what the store has, then draws again when the download answers; store changes
 * are gathered into queued redraws. A new folder starts as a local record with a name popover over
 * its row, and while aNewDir_ is set no second one starts. rebuilding_ mutes the selection handler
 * during the code's own changes.
 */
#include "workspace/VLSelectDirectoryViewController.h"

#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLDirectoryCellDelegate.h"
#include "kit/VLOutlineView.h"
#include "kit/VLTextInputView.h"
#include "services/data/VLDocumentsController.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"
#include "workspace/PickerHeader.h"
#include "workspace/VLAddDirectoryViewController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSet>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

namespace {

// The id leads from a row back to its record; the name is the text the cell delegate is told to
// read.
constexpr int kObjectIdRole = Qt::UserRole + 1;
constexpr int kNameRole = Qt::UserRole + 2;
// Bounds each walk through parent and child links, so that folders linked in a circle cannot keep
// it going for ever.
constexpr int kMaximumDepth = 128;

// The upload's fields that decide the tree or the choice; a change to one of them calls for a full
// reload, not just a redraw. The set is built once, on first use.
const QSet<QString>& reloadKeys() {
    static const QSet<QString> keys{QStringLiteral("client"), QStringLiteral("remoteDir"),
                                    QStringLiteral("remoteRootDir")};
    return keys;
}

}  // namespace

VLSelectDirectoryViewController::VLSelectDirectoryViewController(VLPersistenceController* persistenceController,
                                                                 DetailPanesEnvironment environment, QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController),
      environment_(std::move(environment)),
      documentsController_(std::make_unique<VLDocumentsController>(persistenceController)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    const PickerHeader header = addPickerHeader(
        this, column,
        [this] {
            if (backHandler_) backHandler_();
        },
        tr("NEW FOLDER"),
        [this] {
            // The target is worked out at the press: the current row's folder or, when that gives
            // none, the root. The Insert key clicks this same button and so follows the same rule.
            Directory* under = directoryAtIndex(outlineView_->currentIndex());
            if (!under && fileUpload_) under = fileUpload_->remoteRootDir();
            startNewDirectoryUnder(under);
        });
    backButton_ = header.backButton;
    createSubDirButton_ = header.actionButton;
    createSubDirButton_->setToolTip(tr("Add a folder inside the selected one (Insert)"));
    titleLabel_ = header.titleLabel;

    outlineView_ = new VLOutlineView(this);
    model_ = new QStandardItemModel(this);
    outlineView_->setModel(model_);
    outlineView_->setHeaderHidden(true);
    outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The row background starts at the same indentation that mouseMovedTo uses for hovering, so
    // the painted area and the area that reacts agree.
    outlineView_->setRowViewConfigurator([this](VLTableRowView& rowView, const QModelIndex& index) {
        rowView.setRounded(true);
        rowView.setBackgroundLeftOffset(identationForItem(index));
    });
    // Must come after setModel(), which gives the view a new selection model. Rebuilds clear this
    // same model instead of replacing it, so the connection lasts.
    connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDidChange(); });
    connect(outlineView_, &QAbstractItemView::doubleClicked, this, [this] {
        if (doubleClickHandler_) doubleClickHandler_();
    });
    // Folder rows are painted: thousands of folders cost nothing until they
    // are on screen.
    cellDelegate_ = new VLDirectoryCellDelegate(outlineView_, kNameRole);
    // setItemDelegate() does not delete the delegate it replaces. The old one is removed only if
    // the view is its parent, since otherwise it belongs to someone else.
    QAbstractItemDelegate* plain = outlineView_->itemDelegate();
    outlineView_->setItemDelegate(cellDelegate_);
    if (plain && plain->parent() == outlineView_) plain->deleteLater();
    outlineView_->installEventFilter(this);
    // Hover highlighting needs moves without a pressed button, and those are delivered to the
    // viewport.
    outlineView_->viewport()->setMouseTracking(true);
    outlineView_->viewport()->installEventFilter(this);
    column->addWidget(outlineView_, 1);
    setFocusProxy(outlineView_);

    if (ManagedObjectContext* store = context()) {
        connect(store, &ManagedObjectContext::objectsDidChange, this,
                [this](const ContextChanges& changes) { storeChanged(changes); });
    }
}

// The popover goes before the members do, because its name dialog was given a raw pointer to
// documentsController_.
VLSelectDirectoryViewController::~VLSelectDirectoryViewController() {
    addDirectoryPopover_.reset();
}

ManagedObjectContext* VLSelectDirectoryViewController::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

// Null means the root or no choice; a deleted folder reads the same way, so callers need no check
// of their own.
Directory* VLSelectDirectoryViewController::selectedDirectory() const {
    Directory* folder = selectedDirectory_.data();
    return folder && !folder->isDeleted() ? folder : nullptr;
}

// Decides which folders may become the choice. A local folder is refused before its id is looked
// at; after that, id 57 passes, 0 does not, and -1 passes only when the folder is the unsorted
// one.
bool VLSelectDirectoryViewController::canBeChosen(const Directory& folder) {
    if (folder.isLocal()) return false;
    const std::optional<qint64> id = folder.id_();
    if (!id) return false;
    // The "Unsorted" placeholder is made on the portal before it applies.
    return *id > 0 || (*id == -1 && folder.isUnsorted());
}

// The order matters: the half-made folder is dropped before the redraw so that it gets no row, and
// reloadData reads the choice from the upload before updateSelectedDir reveals it.
void VLSelectDirectoryViewController::setFileUpload(FileUpload* fileUpload) {
    fileUpload_ = fileUpload;
    expandAllOnRebuild_ = true;
    dropNewDirectory();
    reloadData();
    updateSelectedDir();
}

void VLSelectDirectoryViewController::dropNewDirectory() {
    if (addDirectoryPopover_) {
        // Closing reports no request, which clears the local folders.
        INPopoverController* popover = addDirectoryPopover_.release();
        popover->forceClosePopover();
        popover->deleteLater();
    }
    aNewDir_ = nullptr;
    // Also runs when no popover was open, so local folders are cleared in either case.
    documentsController_->cleanupLocalDirectories();
}

// Goes from row to record through the id, so a row whose record has gone gives null. The entity
// name is checked first because the static_cast below has no check of its own.
Directory* VLSelectDirectoryViewController::directoryAtIndex(const QModelIndex& index) const {
    if (!index.isValid() || !context()) return nullptr;
    const auto objectId = index.data(kObjectIdRole).value<ManagedObject::ObjectID>();
    ManagedObject* object = context()->existingObject(objectId);
    if (!object || object->entityName() != QLatin1String(Directory::kEntityName)) return nullptr;
    return static_cast<Directory*>(object);
}

QModelIndex VLSelectDirectoryViewController::indexOfDirectory(const Directory* directory) const {
    if (!directory) return {};
    // Searches the whole tree from the first top row and stops at the first hit. Comparing ids
    // keeps it working after a rebuild; an empty model gives an invalid index.
    const QModelIndexList found =
        model_->match(model_->index(0, 0), kObjectIdRole, QVariant::fromValue(directory->objectID()), 1,
                      Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

double VLSelectDirectoryViewController::identationForItem(const QModelIndex& index) const {
    int level = 0;
    // Counts the parents of the row. With a view indentation of 16, the root starts at 40 and a
    // folder two levels down at 2 * 16 + 40 = 72.
    for (QModelIndex at = index.parent(); at.isValid(); at = at.parent()) ++level;
    return level * outlineView_->indentation() + 40;
}

void VLSelectDirectoryViewController::appendChildren(QStandardItem* item, const Directory* folder, int depth) {
    // The root's children are added at depth 0 and the last level at depth 128; anything deeper
    // gets no row.
    if (depth > kMaximumDepth) return;
    for (Directory* child : folder->children()) {
        // Skipping a deleted folder leaves out everything below it too.
        if (!child || child->isDeleted()) continue;
        auto* childItem = new QStandardItem();
        childItem->setData(QVariant::fromValue(child->objectID()), kObjectIdRole);
        childItem->setData(child->name(), kNameRole);
        childItem->setToolTip(child->name());
        // The parent item takes ownership here, so clearing the model later frees the whole tree.
        item->appendRow(childItem);
        appendChildren(childItem, child, depth + 1);
    }
}

void VLSelectDirectoryViewController::rebuildModel() {
    // clear() and setCurrentIndex() below change the selection; without this flag
    // selectionDidChange would take that for the user's doing and overwrite the choice.
    rebuilding_ = true;
    QSet<ManagedObject::ObjectID> expanded;
    const std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, 0, parent);
            if (outlineView_->isExpanded(index))
                expanded.insert(index.data(kObjectIdRole).value<ManagedObject::ObjectID>());
            // Goes into folded rows as well, so the state of folders inside a folded one is
            // remembered too.
            collect(index);
        }
    };
    collect({});
    const QModelIndex current = outlineView_->currentIndex();
    // The id is copied out now because clear() makes the index useless.
    const std::optional<ManagedObject::ObjectID> currentId =
        current.isValid() ? std::optional(current.data(kObjectIdRole).value<ManagedObject::ObjectID>()) : std::nullopt;
    model_->clear();
    FileUpload* upload = fileUpload_.data();
    Directory* root = upload && !upload->isDeleted() ? upload->remoteRootDir() : nullptr;
    if (root) {
        auto* rootItem = new QStandardItem();
        rootItem->setData(QVariant::fromValue(root->objectID()), kObjectIdRole);
        rootItem->setData(root->name(), kNameRole);
        appendChildren(rootItem, root, 0);
        // The tree is filled before it joins the model, so the view sees one insertion instead of
        // one for each folder.
        model_->appendRow(rootItem);
        const std::function<void(const QModelIndex&)> restore = [&](const QModelIndex& parent) {
            for (int row = 0; row < model_->rowCount(parent); ++row) {
                const QModelIndex index = model_->index(row, 0, parent);
                if (expanded.contains(index.data(kObjectIdRole).value<ManagedObject::ObjectID>()))
                    outlineView_->expand(index);
                restore(index);
            }
        };
        restore({});
        // A new record opens with its whole tree shown; Left and Right
        // fold and unfold a row from then on.
        if (expandAllOnRebuild_) outlineView_->expandAll();
        // Lowered only when there was a root to expand. If the tree arrives with the download,
        // that later rebuild still opens it in full.
        expandAllOnRebuild_ = false;
        outlineView_->expand(model_->index(0, 0));
    }
    // The selection follows the choice, never another folder in its row;
    // without a choice the keyboard keeps its row, else starts at the root.
    if (const QModelIndex chosen = indexOfDirectory(selectedDirectory()); chosen.isValid()) {
        outlineView_->setCurrentIndex(chosen);
    } else if (model_->rowCount() > 0) {
        QModelIndex kept;
        if (currentId) {
            const QModelIndexList found =
                model_->match(model_->index(0, 0), kObjectIdRole, QVariant::fromValue(*currentId), 1,
                              Qt::MatchExactly | Qt::MatchRecursive);
            if (!found.isEmpty()) kept = found.first();
        }
        // With no choice, a highlighted sub-folder would suggest one that is not made, so such a
        // row gives way to the root.
        if (!kept.isValid() || kept.parent().isValid()) kept = model_->index(0, 0);  // only the root stands for none
        outlineView_->setCurrentIndex(kept);
    }
    // No return lies between raising the flag and this line; one added later would leave the
    // selection handler switched off.
    rebuilding_ = false;
}

void VLSelectDirectoryViewController::reloadData() {
    // Cleared first, so that when this runs directly, a reload already queued by storeChanged
    // finds the flag down and does nothing.
    reloadScheduled_ = false;
    FileUpload* upload = fileUpload_.data();
    if (!upload || upload->isDeleted()) return;
    Directory* chosen = upload->remoteDir();
    // The upload's own folder replaces whatever was picked here before. The root is stored as
    // null, the form the other methods expect.
    selectedDirectory_ = chosen == upload->remoteRootDir() ? nullptr : chosen;

    const QString colour = color::vl_colorWithRGBHex(0x191E41).name();
    // One arg() call fills all markers at once, so percent signs in the file name stay as they
    // are; escaping does the same for markup.
    titleLabel_->setText(QStringLiteral("<span style=\"color:%1; font-family:'%2'; font-size:15pt\">%3</span>"
                                        "<span style=\"color:%1; font-family:'%4'; font-size:15pt\">%5</span>")
                             .arg(colour, font::vl_regularFontWithSize(15).family(),
                                  tr("Select directory for ").toHtmlEscaped(), font::vl_boldFontWithSize(15).family(),
                                  displayname::oneLine(upload->fileName()).toHtmlEscaped()));
    // Shows the folders the store already holds without waiting for the download.
    rebuildModel();

    const Client* client = upload->client();
    if (!client || !client->id_()) return;
    QPointer<VLSelectDirectoryViewController> self(this);
    documentsController_->downloadAllDirsIfNeededByIdClient(
        *client->id_(), [self](const std::optional<QList<Directory*>>&, const std::optional<Error>& error) {
            if (!self) return;
            if (error && error->code() != -999) self->environment_.dialogs.error(*error);  // not a dropped answer
            // The tree is read again from the records, not from the answer, and this also happens
            // after an error. The call is needed because updateSelectedDir returns before its own
            // rebuild when nothing is chosen.
            self->rebuildModel();
            self->updateSelectedDir();
        });
}

void VLSelectDirectoryViewController::updateSelectedDir() {
    Directory* chosen = selectedDirectory();
    if (!chosen) return;
    QList<const Directory*> ancestors;
    // Prepending gives the order from the top down: for root/A/B/C with C chosen, the list is
    // root, A, B. The size test ends the walk if the parent links form a circle.
    for (const Directory* at = chosen->parent(); at && ancestors.size() < kMaximumDepth; at = at->parent())
        ancestors.prepend(at);
    rebuildModel();
    for (const Directory* ancestor : std::as_const(ancestors)) {
        // A folder inside a folded parent has no visible row to scroll to, so each ancestor is
        // opened.
        if (const QModelIndex index = indexOfDirectory(ancestor); index.isValid()) outlineView_->expand(index);
    }
    QPointer<VLSelectDirectoryViewController> self(this);
    QPointer<Directory> wanted(chosen);
    // Once started, this ends in one chosenFolderRevealed signal unless the picker is destroyed
    // first: the folder if its row was found, null if the choice or the row has changed meanwhile.
    // With nothing chosen the method returned earlier and no signal comes.
    QTimer::singleShot(environment_.revealDelay, this, [self, wanted] {
        // The row is found now: a reload meanwhile may have moved it.
        if (!self) return;
        if (!wanted || wanted->isDeleted() || self->selectedDirectory() != wanted.data()) {
            emit self->chosenFolderRevealed(nullptr);
            return;
        }
        const QModelIndex index = self->indexOfDirectory(wanted);
        if (!index.isValid()) {
            emit self->chosenFolderRevealed(nullptr);
            return;
        }
        self->outlineView_->setCurrentIndex(index);
        self->outlineView_->scrollTo(index);
        emit self->chosenFolderRevealed(wanted.data());
    });
}

void VLSelectDirectoryViewController::selectionDidChange() {
    if (rebuilding_) return;
    const QModelIndexList rows = outlineView_->selectionModel()->selectedRows();
    // The root is the only top-level row, so a row without a parent, like an empty selection,
    // means no sub-folder.
    if (rows.isEmpty() || !rows.first().parent().isValid()) {
        selectedDirectory_ = nullptr;  // the root folder itself
        return;
    }
    Directory* folder = directoryAtIndex(rows.first());
    // A folder the portal does not have yet is never the choice: its
    // clean-up would leave the upload without a folder. Its row does not
    // stay highlighted either: the highlight always shows the folder that
    // "CHOOSE DIRECTORY" files into.
    if (folder && canBeChosen(*folder)) {
        selectedDirectory_ = folder;
        return;
    }
    // Puts the highlight back on the last valid choice, or on the root. The flag keeps
    // setCurrentIndex() from calling this method again from within itself.
    const QModelIndex chosen = indexOfDirectory(selectedDirectory());
    rebuilding_ = true;
    outlineView_->setCurrentIndex(chosen.isValid() ? chosen : model_->index(0, 0));
    rebuilding_ = false;
}

void VLSelectDirectoryViewController::startNewDirectoryUnder(Directory* parent) {
    // aNewDir_ also serves as the lock: while one new folder is being named or sent, a further
    // request is ignored.
    if (!parent || parent->isDeleted() || aNewDir_) return;
    aNewDir_ = documentsController_->addLocalDirectoryForParentDir(parent);
    if (!aNewDir_) return;
    // The delegate holds an index into the model that rebuildModel is about to clear, so it is
    // reset first.
    cellDelegate_->setCreateSubDirButtonIndex({});
    rebuildModel();
    // The new row must be visible before the popover is placed, because a row inside a folded
    // parent has no rectangle to place it by.
    if (const QModelIndex parentIndex = indexOfDirectory(parent); parentIndex.isValid())
        outlineView_->expand(parentIndex);
    const QModelIndex index = indexOfDirectory(aNewDir_);
    if (index.isValid()) showAddDirectoryViewControllerForRow(index, aNewDir_);
}

void VLSelectDirectoryViewController::showAddDirectoryViewControllerForRow(const QModelIndex& index,
                                                                           Directory* folder) {
    if (!index.isValid() || !folder) return;
    // Scrolling comes first, since visualRect() depends on the scroll position.
    outlineView_->scrollTo(index);
    const QRect row = outlineView_->visualRect(index);
    const double indentation = identationForItem(index);
    const double left = row.x() + indentation - 6;
    // The name box takes what the indentation leaves, but at least 120: a viewport of 400 with
    // indentation 72 gives 328, while one of 150 would leave 78 and gets 120.
    const double width = std::max(120.0, outlineView_->viewport()->width() - indentation);

    addDirectoryPopover_.reset();
    // The dialog is returned and its popover is handed over through addDirectoryPopover_, which
    // the last call of this method uses.
    addDirectory_ = VLAddDirectoryViewController::popoverControllerForParentTextInputWithSize(
        QSizeF(width, row.height()), documentsController_.get(), environment_, &addDirectoryPopover_);
    addDirectory_->setParentView(outlineView_->viewport());
    addDirectory_->setTempDir(folder);
    QPointer<VLSelectDirectoryViewController> self(this);
    addDirectory_->setPopoverDidCloseHandler([self](VLAddDirectoryViewController*, bool requestInProgress) {
        if (!self) return;
        // With a request under way the local folder stays and aNewDir_ remains set, which holds
        // off a second new folder and redraws by storeChanged. Otherwise the naming was given up,
        // and its row goes.
        if (!requestInProgress) {
            self->aNewDir_ = nullptr;
            self->documentsController_->cleanupLocalDirectories();
            self->rebuildModel();
        }
        self->outlineView_->setFocus();
    });
    // Taken now and held weakly: the handlers run later, when the local folder may have been
    // cleaned up and the parent deleted.
    QPointer<Directory> parent(folder->parent());
    // The folders already under the parent: the one the portal makes is
    // the one not among them.
    QSet<ManagedObject::ObjectID> siblings;
    if (parent) {
        for (const Directory* sibling : parent->children()) siblings.insert(sibling->objectID());
    }
    addDirectory_->setDirectoryRefusedHandler([self, parent](const QString& name) {
        if (!self || !self->isVisible() || !parent || parent->isDeleted()) return;
        // The same name offered again under the same folder, to be put
        // right; a dialog still open (never closed for the error) keeps it.
        if (!self->aNewDir_) self->startNewDirectoryUnder(parent);
        // Read only after startNewDirectoryUnder, which puts a new dialog into addDirectory_; a
        // pointer taken earlier would be the old one.
        VLAddDirectoryViewController* dialog = self->addDirectory_.data();
        if (!dialog || !self->aNewDir_) return;
        dialog->directoryNameTextView()->setValueString(name);
        dialog->directoryNameTextView()->becomeFirstResponder();
    });
    addDirectory_->setDidAddDirectoryHandler([self, parent, siblings] {
        if (!self) return;
        self->aNewDir_ = nullptr;
        self->documentsController_->cleanupLocalDirectories();
        self->rebuildModel();
        // The folder just made is selected, its row in view and the
        // keyboard on the list: CHOOSE DIRECTORY files into it.
        if (!parent || parent->isDeleted()) return;
        for (Directory* made : parent->children()) {
            // With A and B there before and A, B and C now, C is the first to pass. A folder that
            // could not be chosen is skipped, since selecting it would only throw the highlight
            // back.
            if (siblings.contains(made->objectID()) || made->isDeleted() || !canBeChosen(*made)) continue;
            const QModelIndex index = self->indexOfDirectory(made);
            if (!index.isValid()) break;
            // rebuilding_ is down at this point, so this call reaches selectionDidChange, and that
            // is what makes the new folder the choice.
            self->outlineView_->setCurrentIndex(index);
            self->outlineView_->scrollTo(index);
            if (self->isVisible()) self->outlineView_->setFocus(Qt::OtherFocusReason);
            break;
        }
    });
    addDirectoryPopover_->presentPopoverFromRect(QRectF(left, row.y() - 4, width, 1), outlineView_->viewport(),
                                                 INPopoverArrowDirectionUp, true);
}

void VLSelectDirectoryViewController::storeChanged(const ContextChanges& changes) {
    FileUpload* upload = fileUpload_.data();
    // One queued reload covers all changes that arrive before it runs.
    if (!upload || upload->isDeleted() || reloadScheduled_) return;
    for (const ManagedObject* object : changes.updated) {
        if (object != upload || !changes.changedKeysOf(object).intersects(reloadKeys())) continue;
        reloadScheduled_ = true;
        // Queued so that the tree is not rebuilt while the store is still sending its notice. The
        // timer is tied to the picker and does not fire once it is destroyed.
        QTimer::singleShot(0, this, [this] {
            if (reloadScheduled_) reloadData();
        });
        // The full reload also redraws the folders, so folder changes in the same notice need no
        // rebuild of their own.
        return;
    }
    // The client's tree came again (a refresh, another screen's download):
    // the outline shows it as it now is. Not while a new folder is being
    // named: its dialog sits over its row, and its own handlers redraw.
    if (rebuildScheduled_ || aNewDir_ || !isVisible()) return;
    const auto isFolder = [](const ManagedObject* object) {
        return object->entityName() == QLatin1String(Directory::kEntityName);
    };
    // Unlike a change of the upload, a change of folders only redraws the tree and leaves the
    // current choice alone.
    if (std::none_of(changes.inserted.cbegin(), changes.inserted.cend(), isFolder) &&
        std::none_of(changes.updated.cbegin(), changes.updated.cend(), isFolder) &&
        std::none_of(changes.deleted.cbegin(), changes.deleted.cend(), isFolder))
        return;
    rebuildScheduled_ = true;
    QPointer<VLSelectDirectoryViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->rebuildScheduled_ = false;
        // Checked again because a new folder may have been started, or the upload deleted, since
        // this was queued.
        if (!self->aNewDir_ && self->fileUpload_ && !self->fileUpload_->isDeleted()) self->rebuildModel();
    });
}

bool VLSelectDirectoryViewController::showsCreateSubDirButton(const QModelIndex& index) const {
    return index.isValid() && cellDelegate_->createSubDirButtonIndex() == index;
}

// Reports the row even when no button is hit, so row and return value are to be read separately.
// The sub-folder button counts only on the row where the delegate currently shows it.
VLSelectDirectoryViewController::RowButton VLSelectDirectoryViewController::rowButtonAt(const QPoint& position,
                                                                                        QModelIndex* row) const {
    const QModelIndex index = outlineView_->indexAt(position);
    if (row) *row = index;
    if (!index.isValid()) return RowButton::none;
    const QRect cell = outlineView_->visualRect(index);
    if (cellDelegate_->showsDisclosure(index) && VLDirectoryCellDelegate::disclosureRect(cell).contains(position))
        return RowButton::disclosure;
    if (showsCreateSubDirButton(index) && VLDirectoryCellDelegate::createSubDirRect(cell).contains(position))
        return RowButton::createSubDir;
    return RowButton::none;
}

void VLSelectDirectoryViewController::mouseMovedTo(const QPoint& position) {
    // A negative x stands for the pointer having left the view; it clears the highlight and the
    // row's button.
    const QModelIndex hovered = position.x() < 0 ? QModelIndex() : outlineView_->indexAt(position);
    // With a row that starts at 72, x = 71 does not highlight it and x = 72 does.
    const bool highlight = hovered.isValid() && position.x() >= identationForItem(hovered);
    const std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, 0, parent);
            const bool on = highlight && index == hovered;
            // Each row reached is set, not only the hovered one, so the previous highlight goes
            // out in the same pass. Rows without a view object are skipped, and folded branches
            // are not visited.
            if (VLTableRowView* rowView = outlineView_->rowViewForIndex(index, on)) rowView->setDrawAsSelected(on);
            if (outlineView_->isExpanded(index)) visit(index);
        }
    };
    visit({});
    // A sub-folder can be started on the hovered row, one at a time.
    cellDelegate_->setCreateSubDirButtonIndex(highlight && !aNewDir_ ? hovered : QModelIndex());
    // A persistent index follows its row when others are inserted or removed, and turns invalid
    // when the model is cleared.
    hoveredRow_ = highlight ? QPersistentModelIndex(hovered) : QPersistentModelIndex();
    // The sub-folder button is painted by the delegate, not a widget, so moving it needs a
    // repaint.
    outlineView_->viewport()->update();
}

bool VLSelectDirectoryViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == outlineView_->viewport()) {
        // The row under the pointer is highlighted from where its content
        // starts; left of its indentation it is not.
        if (event->type() == QEvent::MouseMove) {
            mouseMovedTo(static_cast<QMouseEvent*>(event)->position().toPoint());
        } else if (event->type() == QEvent::Leave) {
            mouseMovedTo(QPoint(-1, -1));
        } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick ||
                   event->type() == QEvent::MouseButtonRelease) {
            // The painted buttons take their clicks whole: the row under
            // them is neither selected nor chosen by them.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            QModelIndex index;
            const RowButton button = rowButtonAt(mouse->position().toPoint(), &index);
            // Only the press acts; the release and the double click are swallowed, so two quick
            // clicks on a button do not choose the folder. Other mouse buttons go on to the view.
            if (button != RowButton::none && mouse->button() == Qt::LeftButton) {
                if (event->type() == QEvent::MouseButtonPress && button == RowButton::disclosure)
                    outlineView_->setExpanded(index, !outlineView_->isExpanded(index));
                if (event->type() == QEvent::MouseButtonPress && button == RowButton::createSubDir)
                    startNewDirectoryUnder(directoryAtIndex(index));
                return true;
            }
        }
    }
    if (watched == outlineView_ && event->type() == QEvent::FocusIn && !outlineView_->currentIndex().isValid() &&
        model_->rowCount() > 0) {
        // The keyboard starts on the chosen folder, else on the root.
        const QModelIndex chosen = indexOfDirectory(selectedDirectory());
        outlineView_->setCurrentIndex(chosen.isValid() ? chosen : model_->index(0, 0));
    }
    if (watched == outlineView_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Insert) {
            createSubDirButton_->click();
            return true;
        }
        // Nothing has to be marked first, because moving the highlight has already set the choice.
        // Without a handler the key goes on to the view.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && doubleClickHandler_) {
            // Return chooses, like a double click.
            doubleClickHandler_();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            escapeKeyPressed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VLSelectDirectoryViewController::keyPressEvent(QKeyEvent* event) {
    // Reached by the keys the header's buttons leave alone.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepted so that the parent widgets do not get the same Escape and act on it a second
        // time.
        event->accept();
        escapeKeyPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VLSelectDirectoryViewController::escapeKeyPressed() {
    // The new folder's name closes first (its empty row goes with it); the
    // name box has the keyboard while it shows, but a click may have put
    // the keyboard back on the picker meanwhile.
    if (addDirectoryPopover_ && addDirectoryPopover_->popoverIsVisible()) {
        // Only the popover closes on this press; its close handler clears up and returns the focus
        // to the outline, and the next Escape leaves the picker.
        addDirectoryPopover_->closePopover();
        return;
    }
    if (backHandler_) backHandler_();
}

}  // namespace vellora
