#include "kit/VLHintViewController.h"

#include "kit/Palette.h"
#include "kit/Fonts.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

namespace {
constexpr int kMaximumMessageWidth = 280;
}

VLHintViewController::VLHintViewController(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    m_messageTextField = new QLabel(this);
    m_messageTextField->setTextFormat(Qt::PlainText); // file names and portal errors, never markup
    m_messageTextField->setWordWrap(true);
    m_messageTextField->setFont(font::vl_regularFontWithSize(12));
    QPalette palette = m_messageTextField->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_messageTextField->setPalette(palette);
    layout->addWidget(m_messageTextField);
}

VLHintViewController::~VLHintViewController()
{
    // The view's filter goes with the hint, but only while the view is there.
    if (m_parentView && m_tracking)
        m_parentView->removeEventFilter(this);
}

VLHintViewController* VLHintViewController::hintViewControllerForView(
    QWidget* view, double leftOffset, const QString& message, bool manageVisibility,
    std::unique_ptr<INPopoverController>* popoverController)
{
    auto* hint = new VLHintViewController;
    hint->resize(view ? view->size() : QSize());
    hint->m_messageTextField->setText(message);
    // As wide as the message needs, up to a readable line length.
    const int textWidth = std::min(kMaximumMessageWidth,
                                   QFontMetrics(hint->m_messageTextField->font()).horizontalAdvance(message) + 1);
    const QMargins margins = hint->layout()->contentsMargins();
    const int width = textWidth + margins.left() + margins.right();
    const int height = hint->layout()->heightForWidth(width);
    hint->m_popoverWidth = width;
    hint->resize(width, height > 0 ? height : hint->sizeHint().height());

    auto popover = std::make_unique<INPopoverController>(hint);
    popover->setDelegate(hint);
    popover->setAnimates(false);
    popover->setActivatesOnShow(false);
    const QColor dark = color::vl_colorWithRGBHex(0x323755);
    popover->setBorderColor(dark);
    popover->setColor(dark);
    popover->setArrowSize(QSizeF(16, 8));
    popover->popoverWindow()->setArrowOffset(QPointF(28 - hint->m_popoverWidth / 2, 0));
    hint->m_popoverController = popover.get();
    hint->m_parentView = view;
    hint->setManageVisibility(manageVisibility);
    hint->m_leftOffset = leftOffset;
    if (popoverController)
        *popoverController = std::move(popover);
    return hint;
}

void VLHintViewController::setManageVisibility(bool manage)
{
    m_manageVisibility = manage;
    if (m_popoverController) {
        m_popoverController->setClosesWhenApplicationBecomesInactive(manage);
        m_popoverController->setClosesWhenEscapeKeyPressed(manage);
    }
    if (m_tracking && m_parentView)
        m_parentView->removeEventFilter(this);
    m_tracking = false;
    if (manage && m_parentView) {
        m_parentView->installEventFilter(this);
        m_tracking = true;
    }
}

QRectF VLHintViewController::anchorRect() const
{
    if (!m_parentView)
        return {};
    const QRectF bounds = m_parentView->rect();
    const qreal x = bounds.left() - 20 + m_leftOffset;
    // Near the view's top edge, the hint above it; or near its bottom edge,
    // the hint below it.
    const qreal y = m_manageVisibility ? bounds.top() + 15 - 1 : bounds.bottom() - 5 - 1;
    return QRectF(x, y, m_popoverWidth, 1);
}

INPopoverArrowDirection VLHintViewController::arrowDirection() const
{
    return m_manageVisibility ? INPopoverArrowDirectionDown : INPopoverArrowDirectionUp;
}

void VLHintViewController::showPopover()
{
    if (!m_popoverController || !m_parentView || m_popoverController->popoverIsVisible())
        return;
    QWidget* mainWindow = QApplication::activeWindow();
    m_popoverController->presentPopoverFromRect(anchorRect(), m_parentView, arrowDirection(), true);
    if (mainWindow && QApplication::activeWindow() != mainWindow)
        mainWindow->activateWindow();
}

void VLHintViewController::closePopover()
{
    if (m_popoverController && m_popoverController->popoverIsVisible())
        m_popoverController->forceClosePopover(this);
}

bool VLHintViewController::popoverShouldClose(INPopoverController*) { return false; }

void VLHintViewController::mouseEnteredParent()
{
    QPointer<VLHintViewController> self(this);
    QTimer::singleShot(m_hoverDelay, this, [self] {
        if (!self || !self->m_parentView || !self->m_manageVisibility)
            return;
        const QPoint pointer = self->m_parentView->mapFromGlobal(QCursor::pos());
        if (self->m_parentView->rect().contains(pointer))
            self->showPopover();
    });
}

bool VLHintViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_parentView || !m_manageVisibility)
        return false;
    if (event->type() == QEvent::Enter)
        mouseEnteredParent();
    else if (event->type() == QEvent::Leave)
        closePopover();
    return false;
}

} // namespace vellora
