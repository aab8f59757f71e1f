/*
 * Paints the ground, selection and bottom line of table rows, and stores the row objects by model
 * row. draw() sets the layers: the green ground first, the selection over it, the line on top. The
 * store reduces an index to column 0, so every cell of a row leads to the same object.
 */
#include "kit/VLTableRowView.h"

#include "kit/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

void VLTableRowView::setDrawAsSelected(bool draw) {
    if (drawAsSelected_ == draw) return;
    drawAsSelected_ = draw;
    if (needsDisplay_) needsDisplay_();
}

void VLTableRowView::drawBackground(QPainter& painter, QRectF bounds) const {
    if (highlightGreen_) painter.fillRect(bounds, color::vl_colorWithRGBHex(0xEBFBF5));
}

void VLTableRowView::drawSelection(QPainter& painter, QRectF bounds, bool highlightNone) const {
    if (highlightNone) return;
    const QColor colour = color::vl_lightBorderColor();
    if (!rounded_) {
        painter.fillRect(bounds, colour);
        return;
    }
    // A bar from the left inset that ends in a half circle at the right edge.
    const qreal r = bounds.height() / 2;
    QPainterPath path;
    // The bar stops at the centre of the cap. In bounds 100 wide and 20 high with an offset of 4,
    // r is 10: the bar runs from 4 to 90 and the cap from 80 to 100.
    path.addRect(QRectF(bounds.x() + backgroundLeftOffset_, bounds.y(), bounds.width() - r - backgroundLeftOffset_,
                        bounds.height()));
    QPainterPath cap;
    cap.addRoundedRect(QRectF(bounds.x() + bounds.width() - 2 * r, bounds.y(), 2 * r, 2 * r), r, r);
    // United into one outline because the shapes overlap: merely added to one path, the overlap
    // would be left unfilled under the default odd-even rule.
    path = path.united(cap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, colour);
    painter.restore();
}

void VLTableRowView::draw(QPainter& painter, QRectF bounds, bool selected, bool highlightNone) const {
    drawBackground(painter, bounds);
    if (selected || drawAsSelected_) drawSelection(painter, bounds, highlightNone);
    if (bottomLineColor_.isValid()) {
        painter.save();
        painter.setPen(QPen(bottomLineColor_, 1));
        // Half a point up, so that the line stays inside the row: with a bottom of 20 it covers 19
        // to 20.
        painter.drawLine(QPointF(bounds.left(), bounds.bottom() - 0.5), QPointF(bounds.right(), bounds.bottom() - 0.5));
        painter.restore();
    }
}

VLTableRowView* RowViewStore::find(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const QModelIndex row = index.siblingAtColumn(0);
    for (const auto& [key, rowView] : entries_)
        if (key == row) return rowView.get();
    return nullptr;
}

VLTableRowView* RowViewStore::add(const QModelIndex& index, std::unique_ptr<VLTableRowView> rowView) {
    // A persistent index follows its row when others are inserted or removed, and turns invalid
    // when its own row goes. The store keeps ownership; the pointer returned lasts until the entry
    // is dropped.
    entries_.emplace_back(QPersistentModelIndex(index.siblingAtColumn(0)), std::move(rowView));
    return entries_.back().second.get();
}

void RowViewStore::dropIf(const std::function<bool(const QPersistentModelIndex& row)>& drop) {
    // Entries whose row is gone are dropped without asking, so the callback is only given valid
    // rows.
    std::erase_if(entries_, [&](const auto& entry) { return !entry.first.isValid() || drop(entry.first); });
}

}  // namespace vellora
