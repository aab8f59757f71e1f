#include "kit/VLPopoverViewController.h"

#include "kit/Fonts.h"
#include "kit/KeyboardTrace.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLProgressIndicator.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace vellora {

std::int64_t VLPopoverViewControllerDelegate::numberOfRowsInPopoverViewController(VLPopoverViewController*) {
    return 0;
}
void VLPopoverViewControllerDelegate::popoverViewControllerWouldInitializeCellView(VLPopoverViewController*,
                                                                                   VLPopoverCellView&, std::int64_t) {}
void VLPopoverViewControllerDelegate::popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t) {}
std::int64_t VLPopoverViewControllerDelegate::initiallySelectedRowForPopoverViewController(VLPopoverViewController*) {
    return -1;
}
void VLPopoverViewControllerDelegate::popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController*,
                                                                                     const QString&) {}
void VLPopoverViewControllerDelegate::didClosePopoverViewController(VLPopoverViewController*) {}
void VLPopoverViewControllerDelegate::popoverViewControllerDidReachTopScrollView(VLPopoverViewController*,
                                                                                 QAbstractScrollArea*) {}
void VLPopoverViewControllerDelegate::popoverViewControllerDidReachBottomScrollView(VLPopoverViewController*,
                                                                                    QAbstractScrollArea*) {}
QVariant VLPopoverViewControllerDelegate::identityOfRowInPopoverViewController(VLPopoverViewController*, std::int64_t) {
    return {};
}

// The rows as the delegate gives them, each asked for once per reload.
class VLPopoverViewController::ListModel : public QAbstractListModel {
public:
    explicit ListModel(VLPopoverViewController* owner) : QAbstractListModel(owner), owner_(owner) {}

    void reload() {
        beginResetModel();
        cells_.clear();
        count_ = 0;
        if (VLPopoverViewControllerDelegate* delegate = owner_->delegate())
            count_ = std::clamp<std::int64_t>(delegate->numberOfRowsInPopoverViewController(owner_), 0,
                                              std::numeric_limits<int>::max());
        endResetModel();
    }

    void insert(int first, int count) {
        if (count <= 0 || first < 0 || first > count_) return;
        beginInsertRows(QModelIndex(), first, first + count - 1);
        // Rows below moved: their cells are asked for again when shown.
        cells_.clear();
        count_ += count;
        endInsertRows();
    }

    void remove(int first, int count) {
        if (count <= 0 || first < 0 || first + count > count_) return;
        beginRemoveRows(QModelIndex(), first, first + count - 1);
        cells_.clear();
        count_ -= count;
        endRemoveRows();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(count_);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= count_) return {};
        const VLPopoverCellView& cell = cellAt(index.row());
        switch (role) {
            case Qt::DisplayRole:
                return cell.titleLabel.text;
            case Qt::ForegroundRole:
                return cell.titleLabel.textColor.isValid() ? cell.titleLabel.textColor
                                                           : color::vl_popoverItemTextColor();
            default:
                return {};
        }
    }

private:
    const VLPopoverCellView& cellAt(int row) const {
        auto it = cells_.find(row);
        if (it == cells_.end()) {
            VLPopoverCellView cell;
            if (VLPopoverViewControllerDelegate* delegate = owner_->delegate())
                delegate->popoverViewControllerWouldInitializeCellView(owner_, cell, row);
            it = cells_.insert(row, cell);
        }
        return it.value();
    }

    VLPopoverViewController* owner_;
    std::int64_t count_ = 0;
    mutable QHash<int, VLPopoverCellView> cells_;
};

VLPopoverViewController::VLPopoverViewController(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    searchTextInputView_ = new VLTextInputView(1, this);
    searchTextInputView_->setPlaceholderValueString(QStringLiteral("Quick Search"));
    searchTextInputView_->setIconInactiveState(kitImageNamed(QStringLiteral("SearchIcon")));
    QPointer<VLPopoverViewController> self(this);
    searchTextInputView_->setValueDidChangeHandler([self](const QString& text) {
        if (!self) return;
        // A change typed into the input is the term itself: stored as it is
        // and told once, never written back (the caret stays where it is).
        self->searchTerm_ = text;
        // The rows the typing leaves are the person's own doing: a selected
        // row their text no longer finds is no choice taken from them.
        self->typing_ = true;
        if (self->delegate_) self->delegate_->popoverViewControllerSearchFieldDidChangeValue(self, text);
        if (!self) return;
        self->typing_ = false;
        self->choiceDisplaced_ = false;
    });
    searchTextInputView_->hide();

    model_ = new ListModel(this);
    tableView_ = new VLTableView(this);
    tableView_->setModel(model_);
    // Tab leaves the list for the next control (the arrow keys move within
    // it), and an empty list is no stop at all.
    tableView_->setTabKeyNavigation(false);
    tableView_->setFocusPolicy(Qt::NoFocus);
    auto listIsAStopWhenItHasRows = [this] {
        tableView_->setFocusPolicy(model_->rowCount() > 0 ? Qt::StrongFocus : Qt::NoFocus);
    };
    connect(model_, &QAbstractItemModel::modelReset, this, listIsAStopWhenItHasRows);
    connect(model_, &QAbstractItemModel::rowsInserted, this, listIsAStopWhenItHasRows);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, listIsAStopWhenItHasRows);
    tableView_->setRowViewConfigurator(
        [this](VLTableRowView& rowView, int) { rowView.setRounded(verticalScrollerEnabled_); });
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setItemDelegate(new VLTableCellDelegate(tableView_, kVLRowTextInset));
    tableView_->viewport()->setMouseTracking(true);
    tableView_->viewport()->installEventFilter(this);
    connect(tableView_, &QAbstractItemView::clicked, this, [this] { tableViewDidSelect(); });
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VLPopoverViewController::selectionChanged);
    connect(tableView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &VLPopoverViewController::scrollPositionChanged);

    progressIndicator_ = new VLProgressIndicator(this);
    progressIndicator_->hide();

    actionButtonContainerView_ = new QWidget(this);
    actionButton_ = new VLButton(actionButtonContainerView_);
    actionButton_->setFont(font::vl_regularFontWithSize(13));
    actionButtonContainerView_->hide();

    qApp->installEventFilter(this);
}

VLPopoverViewController::~VLPopoverViewController() {
    qApp->removeEventFilter(this);
    delegate_ = nullptr;
}

VLPopoverViewControllerProtocol* VLPopoverViewController::popoverControllerForParentTextInputWithSize(
    QSizeF size, std::unique_ptr<INPopoverController>* popoverController) {
    auto* controller = new VLPopoverViewController;
    controller->popoverWidth_ = size.width() + 16 + 16;
    controller->resize(int(controller->popoverWidth_), 200);
    makeWhitePopover(controller, controller, controller->popoverWidth_, popoverController);
    return controller;
}

QAbstractScrollArea* VLPopoverViewController::scrollView() const {
    return tableView_;
}

void VLPopoverViewController::setDelegate(VLPopoverViewControllerDelegate* delegate) {
    delegate_ = delegate;
    forgetChoice();
    reloadData();
}

void VLPopoverViewController::forgetChoice() {
    tableView_->clearSelection();
    selectedIdentity_ = QVariant();
    choiceDisplaced_ = false;
}

void VLPopoverViewController::selectionChanged() {
    // What the selected row stands for is asked for now, while the owner's
    // rows and this list's are in step: by the time a reload is asked for,
    // the owner's rows have already changed.
    if (listChanging_) return;
    const int row = tableView_->selectedRow();
    selectedIdentity_ = row >= 0 && delegate_ ? delegate_->identityOfRowInPopoverViewController(this, row) : QVariant();
}

void VLPopoverViewController::reloadData() {
    // The rows are asked for again, and a row number may now stand for
    // something else (a search's answer in its own order, a narrower
    // list): the selection stays with what the person selected, or goes.
    listChanging_ = true;
    model_->reload();
    listChanging_ = false;
    if (selectedIdentity_.isValid()) {
        if (const int row = rowWithIdentity(selectedIdentity_); row >= 0) {
            listChanging_ = true;
            selectRowAt(row);
            listChanging_ = false;
        } else {
            selectedIdentity_ = QVariant();
            choiceDisplaced_ = !typing_;
        }
    }
    sizeToFitIfNeeded();
    traceChoices(tableView_, model_->rowCount());
}

int VLPopoverViewController::rowWithIdentity(const QVariant& identity) const {
    if (!delegate_) return -1;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (delegate_->identityOfRowInPopoverViewController(const_cast<VLPopoverViewController*>(this), row) ==
            identity)
            return row;
    return -1;
}

void VLPopoverViewController::selectRowAt(int row) {
    const QModelIndex index = model_->index(row);
    tableView_->scrollTo(index);
    tableView_->selectionModel()->setCurrentIndex(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void VLPopoverViewController::insertRows(std::int64_t first, std::int64_t count) {
    // The selection moves down with its row.
    listChanging_ = true;
    model_->insert(int(first), int(count));
    listChanging_ = false;
    sizeToFitIfNeeded();
    traceChoices(tableView_, model_->rowCount());
}

void VLPopoverViewController::removeRows(std::int64_t first, std::int64_t count) {
    const int selected = tableView_->selectedRow();
    listChanging_ = true;
    model_->remove(int(first), int(count));
    listChanging_ = false;
    // The selected row itself went: the person's choice is gone. The table
    // puts the selection on a neighbour of its own accord, a row nobody
    // chose: taken off again, and Return picks nothing until the person
    // chooses anew.
    if (selected >= first && selected < first + count) {
        listChanging_ = true;
        tableView_->clearSelection();
        listChanging_ = false;
        selectedIdentity_ = QVariant();
        choiceDisplaced_ = true;
    }
    sizeToFitIfNeeded();
    traceChoices(tableView_, model_->rowCount());
}

void VLPopoverViewController::scrollPositionChanged(int value) {
    if (!delegate_) return;
    QScrollBar* bar = tableView_->verticalScrollBar();
    if (value == bar->minimum()) {
        delegate_->popoverViewControllerDidReachTopScrollView(this, tableView_);
        return;
    }
    // The bottom is told only when the user has scrolled a list that scrolls
    // down to its end, and once for each length of the list: the owner's next
    // page lengthens it, and a list that fits, or a reload that brings
    // nothing new, never asks again by itself (its answer reloads this list).
    const int rows = model_->rowCount();
    if (value != bar->maximum() || bar->maximum() <= 0 || rows == bottomReportedAtRows_) return;
    bottomReportedAtRows_ = rows;
    delegate_->popoverViewControllerDidReachBottomScrollView(this, tableView_);
}

void VLPopoverViewController::setSizeToFitContent(bool fit) {
    sizeToFitContent_ = fit;
    tableView_->setDisableScrolling(fit && !maximumFittingHeight_);
    sizeToFitIfNeeded();
}

void VLPopoverViewController::setMaximumFittingHeight(std::optional<qreal> height) {
    maximumFittingHeight_ = height;
    tableView_->setDisableScrolling(sizeToFitContent_ && !maximumFittingHeight_);
    sizeToFitIfNeeded();
}

void VLPopoverViewController::setVerticalScrollerEnabled(bool enabled) {
    verticalScrollerEnabled_ = enabled;
    tableView_->setVerticalScrollBarPolicy(enabled ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    tableView_->setRowViewConfigurator(
        [this](VLTableRowView& rowView, int) { rowView.setRounded(verticalScrollerEnabled_); });
}

void VLPopoverViewController::setShouldDisplaySearchView(bool display) {
    shouldDisplaySearchView_ = display;
    searchTextInputView_->setVisible(display);
    const int before = topConstraint_;
    topConstraint_ = display ? 64 : 16;
    growForBand(topConstraint_ - before);
    layoutSubviews();
}

void VLPopoverViewController::setShouldDisplayActionButton(bool display) {
    shouldDisplayActionButton_ = display;
    actionButtonContainerView_->setVisible(display);
    const int before = bottomConstraint_;
    bottomConstraint_ = display ? 57 : 16;
    growForBand(bottomConstraint_ - before);
    layoutSubviews();
}

void VLPopoverViewController::growForBand(int delta) {
    // A scrolling list keeps its height: the search and action bands make
    // the pop-over taller rather than leave two rows of a long list.
    if (delta == 0 || sizeToFitContent_ || !popoverController()) return;
    const QSizeF size = popoverController()->contentSize();
    popoverController()->setContentSize(QSizeF(size.width(), std::max<qreal>(0, size.height() + delta)));
}

void VLPopoverViewController::setSearchTerm(const QString& term) {
    if (!searchTerm_.isNull() && term == searchTerm_) return;
    searchTerm_ = term;
    // The input's change handler tells the delegate.
    searchTextInputView_->setValueString(term);
}

QSizeF VLPopoverViewController::fittingContentSize() const {
    const qreal arrowHeight = popoverController() ? popoverController()->arrowSize().height() : 8;
    const qreal extra = topConstraint_ + bottomConstraint_ - 2 * arrowHeight;
    const qreal fitting = qreal(model_->rowCount()) * tableView_->verticalHeader()->defaultSectionSize();
    return QSizeF(popoverWidth_, fitting + extra);
}

void VLPopoverViewController::sizeToFitIfNeeded() {
    if (!sizeToFitContent_ || !popoverController()) return;
    // The fitting size leaves out the arrow's height at both ends, which the
    // pop-over window here draws outside its content: given back, so the
    // last row shows whole.
    const qreal arrowHeight = popoverController()->arrowSize().height();
    QSizeF wanted = fittingContentSize() + QSizeF(0, 2 * arrowHeight);
    if (maximumFittingHeight_) wanted.setHeight(std::min(wanted.height(), *maximumFittingHeight_));
    if (wanted == popoverController()->contentSize()) return;
    QPointer<INPopoverController> popover = popoverController();
    QTimer::singleShot(0, this, [popover, wanted] {
        if (popover) popover->setContentSize(wanted);
    });
}

void VLPopoverViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void VLPopoverViewController::layoutSubviews() {
    const int W = width();
    const int H = height();
    // The input's own line sits 22 points above its bottom; place it so the
    // line lies within the 64-point band above the list.
    searchTextInputView_->setGeometry(16, -13, std::max(0, W - 32), 77);
    tableView_->setGeometry(0, topConstraint_, W, std::max(0, H - topConstraint_ - bottomConstraint_));
    actionButtonContainerView_->setGeometry(0, H - 57, W, 57);
    const QSize button = actionButton_->sizeHint();
    actionButton_->setGeometry((W - button.width()) / 2, (57 - 36) / 2 + 4, button.width(), 36);
    progressIndicator_->setGeometry(16, topConstraint_ - 6, std::max(0, W - 32), 6);
    sizeToFitIfNeeded();
}

void VLPopoverViewController::tableViewDidSelect() {
    const int row = tableView_->selectedRow();
    if (row < 0) return;
    QPointer<VLPopoverViewController> self(this);
    if (delegate_) delegate_->popoverViewControllerDidSelectRow(this, row);
    // The owner may have dropped the pop-over (and this list) on the pick.
    if (self && popoverController()) popoverController()->forceClosePopover(this);
}

void VLPopoverViewController::popoverDidShow(INPopoverController*) {
    // A list just shown holds no choice yet, and a pointer that rests where
    // it opened points at nothing until it moves.
    forgetChoice();
    lastPointerPosition_ = QCursor::pos();
    reloadData();
    QPointer<VLPopoverViewController> self(this);
    QTimer::singleShot(initialSelectionDelay_, this, [self] {
        if (!self) return;
        // The owner's row is marked only while none is: a row the person
        // already went to (an arrow key, the pointer) in the moment before
        // is theirs, and Return picks it, not the owner's.
        if (self->delegate_ && self->tableView_->selectedRow() < 0 && !self->choiceDisplaced_) {
            const std::int64_t row = self->delegate_->initiallySelectedRowForPopoverViewController(self);
            // A row past the end of a narrowed list is no row, like a negative one.
            if (row >= 0 && row < self->model_->rowCount()) {
                const QModelIndex index = self->model_->index(int(row));
                self->tableView_->scrollTo(index);
                self->tableView_->selectionModel()->select(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                self->tableView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            }
        }
        self->layoutSubviews();
    });
    if (shouldDisplaySearchView_)
        searchTextInputView_->becomeFirstResponder();
    else
        tableView_->setFocus();
}

void VLPopoverViewController::didClose() {
    if (delegate_) delegate_->didClosePopoverViewController(this);
}

bool VLPopoverViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tableView_->viewport() && event->type() == QEvent::MouseMove) {
        // Hovering highlights: the selection follows the pointer, when the
        // pointer moved. Moves also come with the pointer where it already
        // was (seen on X11 once it comes to rest), and the rows under a
        // resting pointer may have changed meanwhile: that row was never
        // pointed at.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        if (lastPointerPosition_ && *lastPointerPosition_ == global) return false;
        lastPointerPosition_ = global;
        const int row = tableView_->rowAt(mouse->position().toPoint().y());
        if (row >= 0 && row != tableView_->selectedRow()) {
            tableView_->selectRow(row);
            choiceDisplaced_ = false;
        }
        return false;
    }
    QKeyEvent* key = keyPressForShownPopover(watched, event);
    if (!key) return false;
    INPopoverController* popover = popoverController();
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (returnKey && tableView_->selectedRow() >= 0) {
        tableViewDidSelect();
        return true;
    }
    const bool inSearch =
        searchTextInputView_ && watched->isWidgetType() &&
        (watched == searchTextInputView_ || searchTextInputView_->isAncestorOf(static_cast<QWidget*>(watched)));
    if (returnKey && inSearch && model_->rowCount() == 1 && !choiceDisplaced_) {
        // A search that leaves one row has found it: Return picks it
        // without a Down first. Not when it took the place of a row the
        // person had selected: that one is gone, and this one they never
        // chose.
        tableView_->selectionModel()->setCurrentIndex(model_->index(0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tableViewDidSelect();
        return true;
    }
    // With no row chosen yet, the first arrow key goes to the first (or the
    // last) row, not to the one after the list's unmarked current row.
    const bool arrow = key->key() == Qt::Key_Down || key->key() == Qt::Key_Up;
    if (arrow) choiceDisplaced_ = false;
    if (arrow && tableView_->selectedRow() < 0 && model_->rowCount() > 0) {
        const QModelIndex index = model_->index(key->key() == Qt::Key_Down ? 0 : model_->rowCount() - 1);
        tableView_->scrollTo(index);
        tableView_->selectionModel()->setCurrentIndex(index,
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    // Up and Down in the search field move through the list (the field
    // keeps the keyboard, so typing goes on), and Return picks the row.
    if (arrow && inSearch && model_->rowCount() > 0) {
        const int step = key->key() == Qt::Key_Down ? 1 : -1;
        const int row = std::clamp(tableView_->selectedRow() + step, 0, int(model_->rowCount()) - 1);
        const QModelIndex index = model_->index(row);
        tableView_->scrollTo(index);
        tableView_->selectionModel()->setCurrentIndex(index,
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    if (key->key() == Qt::Key_Escape) popover->forceClosePopover();
    return false;
}

}  // namespace vellora
