#include "kit/VLOutlineView.h"

#include "kit/VLTableView.h"

#include <QPainter>

namespace vellora {

VLOutlineView::VLOutlineView(QWidget* parent)
    : QTreeView(parent)
{
    applyKitItemViewLook(this);
    setRootIsDecorated(false);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    new VLRowPressSelector(this);
}

void VLOutlineView::setModel(QAbstractItemModel* model)
{
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTreeView::setModel(model);
    m_rowViews.clear();
    if (model)
        connect(model, &QAbstractItemModel::modelReset, this, [this] { m_rowViews.clear(); });
}

void VLOutlineView::setRowViewConfigurator(RowViewConfigurator configurator)
{
    m_configurator = std::move(configurator);
    m_rowViews.clear();
    viewport()->update();
}

VLTableRowView* VLOutlineView::rowViewForIndex(const QModelIndex& index, bool makeIfNecessary)
{
    if (!index.isValid())
        return nullptr;
    const QPersistentModelIndex key(index.siblingAtColumn(0));
    auto it = m_rowViews.find(key);
    if (it != m_rowViews.end())
        return it->second.get();
    if (!makeIfNecessary)
        return nullptr;
    auto rowView = std::make_unique<VLTableRowView>();
    rowView->setNeedsDisplayHandler([this, key] {
        if (key.isValid())
            viewport()->update(visualRect(key));
    });
    if (m_configurator)
        m_configurator(*rowView, key);
    return m_rowViews.emplace(key, std::move(rowView)).first->second.get();
}

void VLOutlineView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // Rows scrolled away, collapsed or removed give up their views.
    const QRect onScreen = viewport()->rect();
    std::erase_if(m_rowViews, [this, onScreen](const auto& entry) {
        return !entry.first.isValid() || !visualRect(entry.first).intersects(onScreen);
    });
}

QRect VLOutlineView::frameOfOutlineCellAtRow(int) const { return QRect(); }

void VLOutlineView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

void VLOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    auto* self = const_cast<VLOutlineView*>(this);
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    const QRectF bounds(0, option.rect.y(), viewport()->width(), option.rect.height());
    if (VLTableRowView* rowView = self->rowViewForIndex(index))
        rowView->draw(*painter, bounds, selected, selectionMode() == QAbstractItemView::NoSelection);
    QTreeView::drawRow(painter, option, index);
}

} // namespace vellora
