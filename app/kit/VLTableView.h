#pragma once

#include "kit/VLTableRowView.h"

#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace vellora {

// The kit's rows: 36 high, their text standing 16 in from the row's edge.
constexpr int kVLRowHeight = 36;
constexpr int kVLRowTextInset = 16;

// Lets a click into a widget placed in a row (an input in a files-list row)
// select that row alone while the widget still takes the keyboard: a press
// on any widget inside the view's viewport selects the row under it first.
class VLRowPressSelector : public QObject {
    Q_OBJECT
public:
    explicit VLRowPressSelector(QAbstractItemView* view);
    ~VLRowPressSelector() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* view_;
};

// The kit's table: rows drawn by `VLTableRowView`s (the application's own
// selection, highlight and separator), cells painted by item delegates, no
// grid or headers, the kit's scroll bar.
class VLTableView : public QTableView {
    Q_OBJECT
public:
    explicit VLTableView(QWidget* parent = nullptr);
    ~VLTableView() override;

    void setModel(QAbstractItemModel* model) override;

    // The row's view, made (and configured) on first use. It stays with its
    // row through sorts and moves. Views are kept for the rows on screen
    // only: one scrolled away is dropped at the next paint.
    VLTableRowView* rowViewAtRow(int row, bool makeIfNecessary = true);
    using RowViewConfigurator = std::function<void(VLTableRowView& rowView, int row)>;
    void setRowViewConfigurator(RowViewConfigurator configurator);

    // No selection drawn at all.
    bool selectionHighlightStyleNone() const { return highlightNone_; }
    void setSelectionHighlightStyleNone(bool none);

    // While set, wheel events go to the parent and the list does not scroll.
    bool disableScrolling() const { return disableScrolling_; }
    void setDisableScrolling(bool disable) { disableScrolling_ = disable; }

    // The selected row, or -1.
    int selectedRow() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void forgetRowViews();

    RowViewStore rowViews_;
    RowViewConfigurator configurator_;
    bool highlightNone_ = false;
    bool disableScrolling_ = false;
    VLRowPressSelector* pressSelector_ = nullptr;
};

// Paints a cell's text and icon only: the row view has drawn the row's
// background and selection already. Cells are at least `rowHeight` high.
class VLTableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VLTableCellDelegate(QObject* parent = nullptr, int leftInset = 0, int rowHeight = 0);
    void setLeftInset(int inset) { leftInset_ = inset; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int leftInset_;
    int rowHeight_;
};

// The kit's look for item views: the row view draws the selection, so the
// style's own highlight is made invisible.
void applyKitItemViewLook(QAbstractItemView* view);

}  // namespace vellora
