#include "kit/VLPopoverViewController.h"

#include "kit/KitImages.h"
#include "kit/VLButton.h"
#include "kit/VLProgressIndicator.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "kit/Palette.h"
#include "kit/Fonts.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

namespace vellora {

std::int64_t VLPopoverViewControllerDelegate::numberOfRowsInPopoverViewController(VLPopoverViewController*) { return 0; }
void VLPopoverViewControllerDelegate::popoverViewControllerWouldInitializeCellView(VLPopoverViewController*,
                                                                                   VLPopoverCellView&, std::int64_t)
{
}
void VLPopoverViewControllerDelegate::popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t) {}
std::int64_t VLPopoverViewControllerDelegate::initiallySelectedRowForPopoverViewController(VLPopoverViewController*)
{
    return -1;
}
void VLPopoverViewControllerDelegate::popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController*,
                                                                                     const QString&)
{
}
void VLPopoverViewControllerDelegate::didClosePopoverViewController(VLPopoverViewController*) {}
void VLPopoverViewControllerDelegate::popoverViewControllerDidReachTopScrollView(VLPopoverViewController*,
                                                                                 QAbstractScrollArea*)
{
}
void VLPopoverViewControllerDelegate::popoverViewControllerDidReachBottomScrollView(VLPopoverViewController*,
                                                                                    QAbstractScrollArea*)
{
}

// The rows as the delegate gives them, each asked for once per reload.
class VLPopoverViewController::ListModel : public QAbstractListModel {
public:
    explicit ListModel(VLPopoverViewController* owner)
        : QAbstractListModel(owner)
        , m_owner(owner)
    {
    }

    void reload()
    {
        beginResetModel();
        m_cells.clear();
        m_count = 0;
        if (VLPopoverViewControllerDelegate* delegate = m_owner->delegate())
            m_count = std::clamp<std::int64_t>(delegate->numberOfRowsInPopoverViewController(m_owner), 0,
                                               std::numeric_limits<int>::max());
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_count);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_count)
            return {};
        const VLPopoverCellView& cell = cellAt(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return cell.titleLabel.text;
        case Qt::ForegroundRole:
            return cell.titleLabel.textColor.isValid() ? cell.titleLabel.textColor : color::vl_popoverItemTextColor();
        default:
            return {};
        }
    }

private:
    const VLPopoverCellView& cellAt(int row) const
    {
        auto it = m_cells.find(row);
        if (it == m_cells.end()) {
            VLPopoverCellView cell;
            if (VLPopoverViewControllerDelegate* delegate = m_owner->delegate())
                delegate->popoverViewControllerWouldInitializeCellView(m_owner, cell, row);
            it = m_cells.insert(row, cell);
        }
        return it.value();
    }

    VLPopoverViewController* m_owner;
    std::int64_t m_count = 0;
    mutable QHash<int, VLPopoverCellView> m_cells;
};

VLPopoverViewController::VLPopoverViewController(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    m_searchTextInputView = new VLTextInputView(1, this);
    m_searchTextInputView->setPlaceholderValueString(QStringLiteral("Quick Search"));
    m_searchTextInputView->setIconInactiveState(kitImageNamed(QStringLiteral("SearchIcon")));
    QPointer<VLPopoverViewController> self(this);
    m_searchTextInputView->setValueDidChangeHandler([self](const QString& text) {
        if (!self)
            return;
        // A change typed into the input is the term itself: stored as it is
        // and told once, never written back (the caret stays where it is).
        self->m_searchTerm = text;
        if (self->m_delegate)
            self->m_delegate->popoverViewControllerSearchFieldDidChangeValue(self, text);
    });
    m_searchTextInputView->hide();

    m_model = new ListModel(this);
    m_tableView = new VLTableView(this);
    m_tableView->setModel(m_model);
    m_tableView->setRowViewConfigurator([this](VLTableRowView& rowView, int) {
        rowView.setRounded(m_verticalScrollerEnabled);
    });
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setItemDelegate(new VLTableCellDelegate(m_tableView, 16));
    m_tableView->viewport()->setMouseTracking(true);
    m_tableView->viewport()->installEventFilter(this);
    connect(m_tableView, &QAbstractItemView::clicked, this, [this] { tableViewDidSelect(); });
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &VLPopoverViewController::scrollPositionChanged);

    m_progressIndicator = new VLProgressIndicator(this);
    m_progressIndicator->hide();

    m_actionButtonContainerView = new QWidget(this);
    m_actionButton = new VLButton(m_actionButtonContainerView);
    m_actionButton->setFont(font::vl_regularFontWithSize(13));
    m_actionButtonContainerView->hide();

    qApp->installEventFilter(this);
}

VLPopoverViewController::~VLPopoverViewController()
{
    qApp->removeEventFilter(this);
    m_delegate = nullptr;
}

VLPopoverViewControllerProtocol* VLPopoverViewController::popoverControllerForParentTextInputWithSize(
    QSizeF size, std::unique_ptr<INPopoverController>* popoverController)
{
    auto* controller = new VLPopoverViewController;
    controller->m_popoverWidth = size.width() + 16 + 16;
    controller->resize(int(controller->m_popoverWidth), 200);
    makeWhitePopover(controller, controller, controller->m_popoverWidth, popoverController);
    return controller;
}

QAbstractScrollArea* VLPopoverViewController::scrollView() const { return m_tableView; }

void VLPopoverViewController::setDelegate(VLPopoverViewControllerDelegate* delegate)
{
    m_delegate = delegate;
    reloadData();
}

void VLPopoverViewController::reloadData()
{
    m_model->reload();
    sizeToFitIfNeeded();
    // A list that fits its view never scrolls to its bottom: tell the owner
    // once it is showing, so the next page is still asked for.
    if (m_bottomCheckPending)
        return;
    m_bottomCheckPending = true;
    QPointer<VLPopoverViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_bottomCheckPending = false;
        self->reportBottomIfUnscrollable();
    });
}

void VLPopoverViewController::reportBottomIfUnscrollable()
{
    if (!m_delegate || !popoverController() || !popoverController()->popoverIsVisible())
        return;
    if (m_model->rowCount() == 0)
        return;
    const int listHeight = m_model->rowCount() * m_tableView->verticalHeader()->defaultSectionSize();
    if (m_sizeToFitContent || listHeight <= m_tableView->viewport()->height())
        m_delegate->popoverViewControllerDidReachBottomScrollView(this, m_tableView);
}

void VLPopoverViewController::scrollPositionChanged(int value)
{
    if (!m_delegate)
        return;
    QScrollBar* bar = m_tableView->verticalScrollBar();
    if (value == bar->minimum())
        m_delegate->popoverViewControllerDidReachTopScrollView(this, m_tableView);
    else if (value == bar->maximum())
        m_delegate->popoverViewControllerDidReachBottomScrollView(this, m_tableView);
}

void VLPopoverViewController::setSizeToFitContent(bool fit)
{
    m_sizeToFitContent = fit;
    m_tableView->setDisableScrolling(fit);
    sizeToFitIfNeeded();
}

void VLPopoverViewController::setVerticalScrollerEnabled(bool enabled)
{
    m_verticalScrollerEnabled = enabled;
    m_tableView->setVerticalScrollBarPolicy(enabled ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_tableView->setRowViewConfigurator([this](VLTableRowView& rowView, int) {
        rowView.setRounded(m_verticalScrollerEnabled);
    });
}

void VLPopoverViewController::setShouldDisplaySearchView(bool display)
{
    m_shouldDisplaySearchView = display;
    m_searchTextInputView->setVisible(display);
    m_topConstraint = display ? 64 : 16;
    layoutSubviews();
}

void VLPopoverViewController::setShouldDisplayActionButton(bool display)
{
    m_shouldDisplayActionButton = display;
    m_actionButtonContainerView->setVisible(display);
    m_bottomConstraint = display ? 57 : 16;
    layoutSubviews();
}

void VLPopoverViewController::setSearchTerm(const QString& term)
{
    if (!m_searchTerm.isNull() && term == m_searchTerm)
        return;
    m_searchTerm = term;
    // The input's change handler tells the delegate.
    m_searchTextInputView->setValueString(term);
}

QSizeF VLPopoverViewController::fittingContentSize() const
{
    const qreal arrowHeight = popoverController() ? popoverController()->arrowSize().height() : 8;
    const qreal extra = m_topConstraint + m_bottomConstraint - 2 * arrowHeight;
    const qreal fitting = qreal(m_model->rowCount()) * m_tableView->verticalHeader()->defaultSectionSize();
    return QSizeF(m_popoverWidth, fitting + extra);
}

void VLPopoverViewController::sizeToFitIfNeeded()
{
    if (!m_sizeToFitContent || !popoverController())
        return;
    const QSizeF wanted = fittingContentSize();
    if (wanted == popoverController()->contentSize())
        return;
    QPointer<INPopoverController> popover = popoverController();
    QTimer::singleShot(0, this, [popover, wanted] {
        if (popover)
            popover->setContentSize(wanted);
    });
}

void VLPopoverViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void VLPopoverViewController::layoutSubviews()
{
    const int W = width();
    const int H = height();
    // The input's own line sits 22 points above its bottom; place it so the
    // line lies within the 64-point band above the list.
    m_searchTextInputView->setGeometry(16, -13, std::max(0, W - 32), 77);
    m_tableView->setGeometry(0, m_topConstraint, W, std::max(0, H - m_topConstraint - m_bottomConstraint));
    m_actionButtonContainerView->setGeometry(0, H - 57, W, 57);
    const QSize button = m_actionButton->sizeHint();
    m_actionButton->setGeometry((W - button.width()) / 2, (57 - 36) / 2 + 4, button.width(), 36);
    m_progressIndicator->setGeometry(16, m_topConstraint - 6, std::max(0, W - 32), 6);
    sizeToFitIfNeeded();
}

void VLPopoverViewController::tableViewDidSelect()
{
    const int row = m_tableView->selectedRow();
    if (row < 0)
        return;
    QPointer<VLPopoverViewController> self(this);
    if (m_delegate)
        m_delegate->popoverViewControllerDidSelectRow(this, row);
    // The owner may have dropped the pop-over (and this list) on the pick.
    if (self && popoverController())
        popoverController()->forceClosePopover(this);
}

void VLPopoverViewController::popoverDidShow(INPopoverController*)
{
    reloadData();
    QPointer<VLPopoverViewController> self(this);
    QTimer::singleShot(m_initialSelectionDelay, this, [self] {
        if (!self)
            return;
        if (self->m_delegate) {
            const std::int64_t row = self->m_delegate->initiallySelectedRowForPopoverViewController(self);
            // A row past the end of a narrowed list is no row, like a negative one.
            if (row >= 0 && row < self->m_model->rowCount()) {
                const QModelIndex index = self->m_model->index(int(row));
                self->m_tableView->scrollTo(index);
                self->m_tableView->selectionModel()->select(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                self->m_tableView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            }
        }
        self->layoutSubviews();
    });
    if (m_shouldDisplaySearchView)
        m_searchTextInputView->becomeFirstResponder();
    else
        m_tableView->setFocus();
}

void VLPopoverViewController::didClose()
{
    if (m_delegate)
        m_delegate->didClosePopoverViewController(this);
}

bool VLPopoverViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tableView->viewport() && event->type() == QEvent::MouseMove) {
        // Hovering highlights: the selection follows the pointer.
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        const int row = m_tableView->rowAt(point.y());
        if (row >= 0 && row != m_tableView->selectedRow())
            m_tableView->selectRow(row);
        return false;
    }
    QKeyEvent* key = keyPressForShownPopover(watched, event);
    if (!key)
        return false;
    INPopoverController* popover = popoverController();
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_tableView->selectedRow() >= 0) {
        tableViewDidSelect();
        return true;
    }
    if (key->key() == Qt::Key_Escape)
        popover->forceClosePopover();
    return false;
}

} // namespace vellora
