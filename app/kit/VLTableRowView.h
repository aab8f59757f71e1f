#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <QPersistentModelIndex>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace vellora {

// The identifier under which tables make and reuse their row views.
inline const QString VLTableRowViewIdentifier = QStringLiteral("VLTableRowViewIdentifier");

// How one row of a kit table looks: the application's own selection (a
// full bar, or a bar ending in a half circle), a light green highlight and
// a separator line along the bottom.
class VLTableRowView {
public:
    bool drawAsSelected() const { return drawAsSelected_; }
    // Redraws only when the value changes.
    void setDrawAsSelected(bool draw);
    bool rounded() const { return rounded_; }
    void setRounded(bool rounded) { rounded_ = rounded; }
    qreal backgroundLeftOffset() const { return backgroundLeftOffset_; }
    void setBackgroundLeftOffset(qreal offset) { backgroundLeftOffset_ = offset; }
    QColor bottomLineColor() const { return bottomLineColor_; }
    void setBottomLineColor(const QColor& color) { bottomLineColor_ = color; }
    bool highlightGreen() const { return highlightGreen_; }
    void setHighlightGreen(bool highlight) { highlightGreen_ = highlight; }
    QString identifier() const { return VLTableRowViewIdentifier; }

    // Run when the row must be drawn again; set by the table.
    void setNeedsDisplayHandler(std::function<void()> handler) { needsDisplay_ = std::move(handler); }

    // The whole row in its bounds: background, selection when selected (or
    // drawn as selected), bottom line. No selection shows when the table's
    // highlight style is none.
    void draw(QPainter& painter, QRectF bounds, bool selected, bool highlightNone) const;
    void drawBackground(QPainter& painter, QRectF bounds) const;
    void drawSelection(QPainter& painter, QRectF bounds, bool highlightNone) const;

private:
    bool drawAsSelected_ = false;
    bool rounded_ = false;
    qreal backgroundLeftOffset_ = 0;
    QColor bottomLineColor_;
    bool highlightGreen_ = false;
    std::function<void()> needsDisplay_;
};

// The row views a table or an outline keeps, each with its row. A row is
// known by a persistent index, which the model carries along through sorts,
// moves, insertions and removals above it, so a view stays with its row.
// Such keys change under a sort: they are compared one by one, never kept
// ordered or hashed (there are only as many as rows on screen).
class RowViewStore {
public:
    // The view of the row of `index` (any column), or null.
    VLTableRowView* find(const QModelIndex& index) const;
    VLTableRowView* add(const QModelIndex& index, std::unique_ptr<VLTableRowView> rowView);
    void clear() { entries_.clear(); }
    // Drops the views of removed rows and those `drop` names.
    void dropIf(const std::function<bool(const QPersistentModelIndex& row)>& drop);

private:
    std::vector<std::pair<QPersistentModelIndex, std::unique_ptr<VLTableRowView>>> entries_;
};

}  // namespace vellora
