#pragma once

#include "kit/VLTableRowView.h"

#include <QTreeView>

#include <functional>

namespace vellora {

// The kit's outline: rows drawn by `VLTableRowView`s like the kit's table,
// as high as its rows and with their text inset the same, and no disclosure
// triangle of its own (folder rows bring their own button).
class VLOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit VLOutlineView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The row's view, made (and configured) on first use; kept for the rows
    // on screen only, like the table's.
    VLTableRowView* rowViewForIndex(const QModelIndex& index, bool makeIfNecessary = true);
    using RowViewConfigurator = std::function<void(VLTableRowView& rowView, const QModelIndex& index)>;
    void setRowViewConfigurator(RowViewConfigurator configurator);

    // Always empty: the outline draws no triangle.
    QRect frameOfOutlineCellAtRow(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    RowViewStore rowViews_;
    RowViewConfigurator configurator_;
};

}  // namespace vellora
