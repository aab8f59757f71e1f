#include "kit/VLOutlineView.h"

#include "kit/VLTableView.h"

#include <QPainter>

namespace vellora {

VLOutlineView::VLOutlineView(QWidget* parent) : QTreeView(parent) {
    applyKitItemViewLook(this);
    setRootIsDecorated(false);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    new VLRowPressSelector(this);
}

void VLOutlineView::setModel(QAbstractItemModel* model) {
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
    const QPersistentModelIndex key(index.siblingAtColumn(0));
    auto it = rowViews_.find(key);
    if (it != rowViews_.end()) return it->second.get();
    if (!makeIfNecessary) return nullptr;
    auto rowView = std::make_unique<VLTableRowView>();
    rowView->setNeedsDisplayHandler([this, key] {
        if (key.isValid()) viewport()->update(visualRect(key));
    });
    if (configurator_) configurator_(*rowView, key);
    return rowViews_.emplace(key, std::move(rowView)).first->second.get();
}

void VLOutlineView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    // Rows scrolled away, collapsed or removed give up their views.
    const QRect onScreen = viewport()->rect();
    std::erase_if(rowViews_, [this, onScreen](const auto& entry) {
        return !entry.first.isValid() || !visualRect(entry.first).intersects(onScreen);
    });
}

QRect VLOutlineView::frameOfOutlineCellAtRow(int) const {
    return QRect();
}

void VLOutlineView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

void VLOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* self = const_cast<VLOutlineView*>(this);
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    const QRectF bounds(0, option.rect.y(), viewport()->width(), option.rect.height());
    if (VLTableRowView* rowView = self->rowViewForIndex(index))
        rowView->draw(*painter, bounds, selected, selectionMode() == QAbstractItemView::NoSelection);
    QTreeView::drawRow(painter, option, index);
}

}  // namespace vellora
