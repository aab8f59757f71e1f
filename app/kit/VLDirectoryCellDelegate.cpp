/*
 * Draws a folder row in one pass from left to right: triangle, folder picture, name and, on one
 * chosen row, the plus sign. Each piece is placed from the edge of the one before it, so moving
 * one shifts what follows. paint takes the two button areas from the same static functions that
 * tell callers where they are, which keeps drawn and clickable places together.
 */
#include "kit/VLDirectoryCellDelegate.h"

#include "kit/Fonts.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"
#include "kit/VLTableView.h"

#include <QPainter>
#include <QTreeView>

namespace vellora {

namespace {

// VLDirectoryCellView's layout: margins 4 and 8, spacing 6, buttons 24
// square, the picture 20 by 16.
constexpr int kLeftMargin = 4;
constexpr int kRightMargin = 8;
constexpr int kSpacing = 6;
constexpr int kButtonSize = 24;
constexpr QSize kFolderSize(20, 16);

struct Pictures {
    QPixmap collapsed;
    QPixmap expanded;
    QPixmap folder;
};

// Made once: every row paints the same three pictures.
const Pictures& pictures() {
    // Built on the first call rather than at start-up, because a QPixmap needs a running GUI
    // application.
    static const Pictures made{QPixmap::fromImage(kitImageNamed(QStringLiteral("TriangleRight"))),
                               QPixmap::fromImage(kitImageNamed(QStringLiteral("TriangleDown"))),
                               QPixmap::fromImage(kitImageNamed(QStringLiteral("Folder")))};
    return made;
}

// A picture centred in `box`, scaled down (never up) to fit.
void drawCentred(QPainter* painter, const QRect& box, const QPixmap& picture) {
    if (picture.isNull()) return;
    QSize size = picture.deviceIndependentSize().toSize();
    if (size.width() > box.width() || size.height() > box.height()) size.scale(box.size(), Qt::KeepAspectRatio);
    // center() rounds down in an even-sized box, and the + 1 makes up for it: in a box covering 4
    // to 27 the centre is 15, so a picture 10 wide covers 11 to 20, with 7 pixels free on both
    // sides.
    const QRect target(QPoint(box.center().x() - size.width() / 2 + 1, box.center().y() - size.height() / 2 + 1), size);
    painter->drawPixmap(target, picture);
}

}  // namespace

VLDirectoryCellDelegate::VLDirectoryCellDelegate(QTreeView* view, int nameRole)
    : QStyledItemDelegate(view),
      view_(view),
      nameRole_(nameRole),
      titleFont_(font::vl_regularFontWithSize(14)),
      buttonFont_(font::vl_boldFontWithSize(16)),
      titleMetrics_(titleFont_) {}

QRect VLDirectoryCellDelegate::disclosureRect(const QRect& cell) {
    return QRect(cell.left() + kLeftMargin, cell.center().y() - kButtonSize / 2 + 1, kButtonSize, kButtonSize);
}

// right() is the last pixel inside the cell, hence the + 1: a cell covering 0 to 299 puts the
// button at 268 to 291, with the 8-pixel margin after it.
QRect VLDirectoryCellDelegate::createSubDirRect(const QRect& cell) {
    return QRect(cell.right() - kRightMargin - kButtonSize + 1, cell.center().y() - kButtonSize / 2 + 1, kButtonSize,
                 kButtonSize);
}

bool VLDirectoryCellDelegate::showsDisclosure(const QModelIndex& index) const {
    return index.isValid() && index.model()->hasChildren(index);
}

void VLDirectoryCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const QRect cell = option.rect;
    const Pictures& drawn = pictures();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    const QRect disclosure = disclosureRect(cell);
    if (showsDisclosure(index))
        drawCentred(painter, disclosure, view_ && view_->isExpanded(index) ? drawn.expanded : drawn.collapsed);

    // Placed from the triangle's area even when no triangle is drawn, so names line up: in a cell
    // starting at 0 the folder starts at 34 and the name at 60.
    const QRect folder(disclosure.right() + 1 + kSpacing, cell.center().y() - kFolderSize.height() / 2 + 1,
                       kFolderSize.width(), kFolderSize.height());
    drawCentred(painter, folder, drawn.folder);

    // The persistent index follows its row as others come and go, and turns invalid when that row
    // is removed, so the button does not pass to a neighbour.
    const bool offersButton = createButtonRow_.isValid() && createButtonRow_ == index;
    const QRect button = createSubDirRect(cell);
    QRect title(folder.right() + 1 + kSpacing, cell.top(), 0, cell.height());
    title.setRight((offersButton ? button.left() - kSpacing : cell.right() - kRightMargin));
    painter->setFont(titleFont_);
    painter->setPen(titleColor_);
    // Folder names come from the portal: drawn as plain text, elided.
    painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                      titleMetrics_.elidedText(index.data(nameRole_).toString(), Qt::ElideRight, title.width()));

    if (offersButton) {
        painter->setFont(buttonFont_);
        painter->setPen(buttonColor_);
        painter->drawText(button, Qt::AlignCenter, QStringLiteral("+"));
    }
    painter->restore();
}

QSize VLDirectoryCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kVLRowHeight);
}

}  // namespace vellora
