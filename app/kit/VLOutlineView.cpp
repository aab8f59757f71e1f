/*
 * A tree whose rows are painted in two layers. For each row painted, drawRow fetches or makes a
 * row view, lets it draw across the full width, then has QTreeView draw the cells on top. The row
 * views live in rowViews_, which is emptied when the model or configurator changes and trimmed
 * after each paint, so a returned pointer must not be kept.
 */
#include "kit/VLOutlineView.h"

#include "kit/VLTableView.h"

#include <QPainter>

namespace vellora {

VLOutlineView::VLOutlineView(QWidget* parent) : QTreeView(parent) {
    applyKitItemViewLook(this);
    // Rows as high as the table's, the text standing in as in the lists.
    QAbstractItemDelegate* plain = itemDelegate();
    // setItemDelegate neither owns nor deletes the delegate it replaces, so the old one is deleted
    // by hand, once it is out of use.
    setItemDelegate(new VLTableCellDelegate(this, kVLRowTextInset, kVLRowHeight));
    delete plain;
    setRootIsDecorated(false);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    new VLRowPressSelector(this);
}

void VLOutlineView::setModel(QAbstractItemModel* model) {
    // Done while model() still gives the old model; its modelReset connection would otherwise go
    // on clearing this view's rows.
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QTreeView::setModel(model);
    rowViews_.clear();
    if (model) connect(model, &QAbstractItemModel::modelReset, this, [this] { rowViews_.clear(); });
}

void VLOutlineView::setRowViewConfigurator(RowViewConfigurator configurator) {
    configurator_ = std::move(configurator);
    rowViews_.clear();
    viewport()->update();
}

VLTableRowView* VLOutlineView::rowViewForIndex(const QModelIndex& index, bool makeIfNecessary) {
    if (!index.isValid()) return nullptr;
    if (VLTableRowView* existing = rowViews_.find(index)) return existing;
    if (!makeIfNecessary) return nullptr;
    // Persistent, so the repaint handler follows the row when others are inserted above it and
    // does nothing once it is removed.
    const QPersistentModelIndex row(index.siblingAtColumn(0));
    auto rowView = std::make_unique<VLTableRowView>();
    rowView->setNeedsDisplayHandler([this, row] {
        if (row.isValid())
            viewport()->update(QRect(0, visualRect(row).y(), viewport()->width(), visualRect(row).height()));
    });
    if (configurator_) configurator_(*rowView, row);
    return rowViews_.add(row, std::move(rowView));
}

void VLOutlineView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    // Rows scrolled away, collapsed or removed give up their views.
    const QRect onScreen = viewport()->rect();
    // After the base paint, which may have made views. A collapsed row's visualRect is empty and
    // intersects nothing, so one test covers it and rows scrolled away.
    rowViews_.dropIf(
        [this, onScreen](const QPersistentModelIndex& row) { return !visualRect(row).intersects(onScreen); });
}

QRect VLOutlineView::frameOfOutlineCellAtRow(int) const {
    return QRect();
}

void VLOutlineView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

void VLOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // drawRow is const in Qt, but fetching a row view may add one to the store.
    auto* self = const_cast<VLOutlineView*>(this);
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    const QRectF bounds(0, option.rect.y(), viewport()->width(), option.rect.height());
    if (VLTableRowView* rowView = self->rowViewForIndex(index))
        rowView->draw(*painter, bounds, selected, selectionMode() == QAbstractItemView::NoSelection);
    QTreeView::drawRow(painter, option, index);
}

}  // namespace vellora
