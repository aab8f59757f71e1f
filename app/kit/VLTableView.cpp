/*
 * Draws a table's rows in two layers: row views paint each visible row across the full width, then
 * Qt paints the cells on top with its own highlight taken away. Row views are made during painting
 * or on request, set up once by the configurator and dropped when their row leaves the screen, so
 * a look that must survive scrolling has to come from the configurator. A filter on the whole
 * application adds row selection for presses that land on widgets inside a row, which the view
 * itself would not handle.
 */
#include "kit/VLTableView.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLScroller.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace vellora {

VLRowPressSelector::VLRowPressSelector(QAbstractItemView* view) : QObject(view), view_(view) {
    qApp->installEventFilter(this);
}

VLRowPressSelector::~VLRowPressSelector() {
    qApp->removeEventFilter(this);
}

// Returns false on every path, so the press still reaches the widget it was meant for; selecting
// the row is only a side effect.
bool VLRowPressSelector::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton) return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* viewport = view_->viewport();
    // The viewport's own presses are left to the view, which selects by itself. The filter sees
    // presses from the whole application, so widgets outside this viewport are passed over here.
    if (widget == viewport || !viewport->isAncestorOf(widget)) return false;
    const QPoint point = viewport->mapFromGlobal(press->globalPosition().toPoint());
    const QModelIndex index = view_->indexAt(point);
    if (!index.isValid()) return false;
    view_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection just made.
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    return false;
}

VLTableCellDelegate::VLTableCellDelegate(QObject* parent, int leftInset, int rowHeight)
    : QStyledItemDelegate(parent), leftInset_(leftInset), rowHeight_(rowHeight) {}

// With an inset of 16 and a row height of 36, a base hint of 50 by 20 becomes 66 by 36. The
// defaults of 0 leave the hint as it was.
QSize VLTableCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += leftInset_;
    size.setHeight(std::max(size.height(), rowHeight_));
    return size;
}

void VLTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem plain(option);
    // Left in, these states would let the style paint its own selection, focus or hover look over
    // what the row view drew.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    plain.rect.adjust(leftInset_, 0, 0, 0);
    QStyledItemDelegate::paint(painter, plain, index);
}

void applyKitItemViewLook(QAbstractItemView* view) {
    // The view does not own its delegate; the parent passed here is what deletes it.
    view->setItemDelegate(new VLTableCellDelegate(view));
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setFont(font::vl_regularFontWithSize(14));
    QPalette palette = view->palette();
    palette.setColor(QPalette::Highlight, Qt::transparent);
    palette.setColor(QPalette::HighlightedText, color::vl_popoverItemTextColor());
    palette.setColor(QPalette::Text, color::vl_popoverItemTextColor());
    palette.setColor(QPalette::Base, Qt::white);
    view->setPalette(palette);
    view->setVerticalScrollBar(new VLScroller);
}

VLTableView::VLTableView(QWidget* parent) : QTableView(parent) {
    applyKitItemViewLook(this);
    setShowGrid(false);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kVLRowHeight);
    setWordWrap(false);
    pressSelector_ = new VLRowPressSelector(this);
}

VLTableView::~VLTableView() = default;

void VLTableView::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    // The kept views are keyed by indexes of the previous model.
    forgetRowViews();
    if (!model) return;
    // Sorts, moves, insertions and removals carry the views along with
    // their rows; a reset leaves no row to follow.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { forgetRowViews(); });
}

void VLTableView::forgetRowViews() {
    rowViews_.clear();
}

// The configurator runs only when a view is made, so the existing views are dropped and the
// repaint makes them anew.
void VLTableView::setRowViewConfigurator(RowViewConfigurator configurator) {
    configurator_ = std::move(configurator);
    forgetRowViews();
    viewport()->update();
}

// The store owns the returned view, and a paint after its row has scrolled away, or a model reset,
// destroys it: ask again rather than keep the pointer.
VLTableRowView* VLTableView::rowViewAtRow(int row, bool makeIfNecessary) {
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex())) return nullptr;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    if (VLTableRowView* existing = rowViews_.find(index)) return existing;
    if (!makeIfNecessary) return nullptr;
    // The handler holds a persistent index, not the row number, so after a sort it still repaints
    // the right strip.
    const QPersistentModelIndex key(index);
    auto rowView = std::make_unique<VLTableRowView>();
    rowView->setNeedsDisplayHandler([this, key] {
        if (key.isValid())
            viewport()->update(QRect(0, rowViewportPosition(key.row()), viewport()->width(), rowHeight(key.row())));
    });
    // The view is not in the store yet: a configurator must use the reference it is given, since
    // asking for the same row here would start making another.
    if (configurator_) configurator_(*rowView, row);
    return rowViews_.add(index, std::move(rowView));
}

void VLTableView::setSelectionHighlightStyleNone(bool none) {
    highlightNone_ = none;
    viewport()->update();
}

int VLTableView::selectedRow() const {
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void VLTableView::paintEvent(QPaintEvent* event) {
    if (model()) {
        // This painter ends with the block, before the base class opens its own on the same
        // viewport.
        QPainter painter(viewport());
        const int count = model()->rowCount(rootIndex());
        int first = rowAt(0);
        int last = rowAt(viewport()->height() - 1);
        if (first < 0) first = 0;
        // No row lies at the bottom edge when the list is shorter than the viewport: 3 rows of 36
        // in a height of 300 give -1, so last becomes 2. With no rows it stays -1 and the loop is
        // skipped.
        if (last < 0) last = count - 1;
        last = std::min(last, count - 1);
        for (int row = first; row <= last; ++row) {
            if (isRowHidden(row)) continue;
            const QRectF bounds(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
            const bool selected = selectionModel() && selectionModel()->isRowSelected(row, rootIndex());
            rowViewAtRow(row)->draw(painter, bounds, selected, highlightNone_);
        }
        // Row views live for the rows on screen only: a long list scrolled
        // through keeps a screenful, and a row that comes back is configured
        // afresh.
        rowViews_.dropIf(
            [first, last](const QPersistentModelIndex& row) { return row.row() < first || row.row() > last; });
    }
    // Cells come last, or the row backgrounds would cover their text.
    QTableView::paintEvent(event);
}

void VLTableView::wheelEvent(QWheelEvent* event) {
    // Only the wheel is held back; the scroll bar still moves the list.
    if (disableScrolling_) {
        event->ignore();  // on to the parent
        return;
    }
    QTableView::wheelEvent(event);
}

}  // namespace vellora
