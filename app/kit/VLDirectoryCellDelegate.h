#pragma once

// Paints folder rows as VLDirectoryCellView lays them out: disclosure
// triangle, folder picture, name and, on the row that offers it, the "+"
// button that starts a sub-folder. Rows are painted, never made of widgets:
// thousands of folders cost nothing until they are on screen. The view
// that owns the delegate turns clicks on the two buttons into actions
// (disclosureRect and createSubDirRect tell where they are).

#include "kit/Palette.h"

#include <QFont>
#include <QFontMetrics>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>

class QTreeView;

namespace vellora {

class VLDirectoryCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `nameRole`: the model role holding the folder's name (plain text).
    VLDirectoryCellDelegate(QTreeView* view, int nameRole = Qt::DisplayRole);

    // Which row shows its "+" button (none: no row does).
    void setCreateSubDirButtonIndex(const QModelIndex& index) { createButtonRow_ = index; }
    QModelIndex createSubDirButtonIndex() const { return createButtonRow_; }

    // Where a cell's buttons are, given the cell's rectangle.
    static QRect disclosureRect(const QRect& cell);
    static QRect createSubDirRect(const QRect& cell);
    // Only a folder with sub-folders shows its disclosure triangle.
    bool showsDisclosure(const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QTreeView* view_;
    int nameRole_;
    // Looked up once: every row paints with them.
    QFont titleFont_;
    QFont buttonFont_;
    QFontMetrics titleMetrics_;
    QColor titleColor_ = color::vl_popoverItemTextColor();
    QColor buttonColor_ = color::vl_blueFilledButtonNormalColor();  // a text button's blue
    QPersistentModelIndex createButtonRow_;
};

}  // namespace vellora
