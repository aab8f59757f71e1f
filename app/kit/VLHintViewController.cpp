/*
 * Shows a short message in a pop-over tied to a view. hintViewControllerForView builds the hint,
 * sizes it to its text and makes it both content and delegate of a new pop-over. With managed
 * visibility an event filter on the view drives it: Enter starts a delay, after which showPopover
 * runs if the pointer is still there, and Leave calls closePopover. View and pop-over are held
 * weakly, so they are checked before use.
 */
#include "kit/VLHintViewController.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

namespace {
constexpr int kMaximumMessageWidth = 280;
}

VLHintViewController::VLHintViewController(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    messageTextField_ = new QLabel(this);
    messageTextField_->setTextFormat(Qt::PlainText);  // file names and portal errors, never markup
    messageTextField_->setWordWrap(true);
    messageTextField_->setFont(font::vl_regularFontWithSize(12));
    QPalette palette = messageTextField_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    messageTextField_->setPalette(palette);
    layout->addWidget(messageTextField_);
}

VLHintViewController::~VLHintViewController() {
    // The view's filter goes with the hint, but only while the view is there.
    if (parentView_ && tracking_) parentView_->removeEventFilter(this);
}

VLHintViewController* VLHintViewController::hintViewControllerForView(
    QWidget* view, double leftOffset, const QString& message, bool manageVisibility,
    std::unique_ptr<INPopoverController>* popoverController) {
    auto* hint = new VLHintViewController;
    hint->resize(view ? view->size() : QSize());
    hint->messageTextField_->setText(message);
    // As wide as the message needs, up to a readable line length.
    const int textWidth =
        std::min(kMaximumMessageWidth, QFontMetrics(hint->messageTextField_->font()).horizontalAdvance(message) + 1);
    // The label wraps, so the height follows from the width: a message 100 wide gives 101 + 24 =
    // 125, while one 1000 wide stops at 280 + 24 = 304 and takes more lines instead. The size hint
    // stands in when the layout gives no height for a width.
    const QMargins margins = hint->layout()->contentsMargins();
    const int width = textWidth + margins.left() + margins.right();
    const int height = hint->layout()->heightForWidth(width);
    hint->popoverWidth_ = width;
    hint->resize(width, height > 0 ? height : hint->sizeHint().height());

    auto popover = std::make_unique<INPopoverController>(hint);
    popover->setDelegate(hint);
    popover->setAnimates(false);
    popover->setActivatesOnShow(false);
    // A hint on hover stands over the top of its own view: were its window
    // to take the pointer, the view would lose it, the hint close, the view
    // get it back and the hint open again, over and over.
    popover->setIgnoresMouseEvents(true);
    const QColor dark = color::vl_colorWithRGBHex(0x323755);
    popover->setBorderColor(dark);
    popover->setColor(dark);
    popover->setArrowSize(QSizeF(16, 8));
    popover->popoverWindow()->setArrowOffset(QPointF(28 - hint->popoverWidth_ / 2, 0));
    hint->popoverController_ = popover.get();
    hint->parentView_ = view;
    // Needs popoverController_ and parentView_ already set: it passes settings to the one, puts
    // the event filter on the other, and skips whichever is null.
    hint->setManageVisibility(manageVisibility);
    hint->leftOffset_ = leftOffset;
    if (popoverController) *popoverController = std::move(popover);
    return hint;
}

void VLHintViewController::setManageVisibility(bool manage) {
    manageVisibility_ = manage;
    if (popoverController_) {
        popoverController_->setClosesWhenApplicationBecomesInactive(manage);
        popoverController_->setClosesWhenEscapeKeyPressed(manage);
    }
    // The old filter comes off first, so tracking_ stays true to whether one is installed, however
    // often this is called.
    if (tracking_ && parentView_) parentView_->removeEventFilter(this);
    tracking_ = false;
    if (manage && parentView_) {
        parentView_->installEventFilter(this);
        tracking_ = true;
    }
}

QRectF VLHintViewController::anchorRect() const {
    if (!parentView_) return {};
    // As a QRectF, bottom() is the full height: for a view 40 high the anchor's y is 14 with
    // managed visibility and 34 without.
    const QRectF bounds = parentView_->rect();
    const qreal x = bounds.left() - 20 + leftOffset_;
    // Near the view's top edge, the hint above it; or near its bottom edge,
    // the hint below it.
    const qreal y = manageVisibility_ ? bounds.top() + 15 - 1 : bounds.bottom() - 5 - 1;
    return QRectF(x, y, popoverWidth_, 1);
}

INPopoverArrowDirection VLHintViewController::arrowDirection() const {
    return manageVisibility_ ? INPopoverArrowDirectionDown : INPopoverArrowDirectionUp;
}

void VLHintViewController::showPopover() {
    if (!popoverController_ || !parentView_ || popoverController_->popoverIsVisible()) return;
    // Noted before the pop-over appears, since showing a window can change the active one.
    QWidget* mainWindow = QApplication::activeWindow();
    popoverController_->presentPopoverFromRect(anchorRect(), parentView_, arrowDirection(), true);
    if (mainWindow && QApplication::activeWindow() != mainWindow) mainWindow->activateWindow();
}

void VLHintViewController::closePopover() {
    if (popoverController_ && popoverController_->popoverIsVisible()) popoverController_->forceClosePopover(this);
}

// As the answer is always no, closePopover has to force the close.
bool VLHintViewController::popoverShouldClose(INPopoverController*) {
    return false;
}

// Leave does not stop the timer. The pointer's place is looked at again when it fires, so a
// pointer that only crossed the view shows nothing; of two timers running at once, the later finds
// the hint already up and changes nothing.
void VLHintViewController::mouseEnteredParent() {
    QPointer<VLHintViewController> self(this);
    QTimer::singleShot(hoverDelay_, this, [self] {
        if (!self || !self->parentView_ || !self->manageVisibility_) return;
        const QPoint pointer = self->parentView_->mapFromGlobal(QCursor::pos());
        if (self->parentView_->rect().contains(pointer)) self->showPopover();
    });
}

bool VLHintViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parentView_ || !manageVisibility_) return false;
    if (event->type() == QEvent::Enter)
        mouseEnteredParent();
    else if (event->type() == QEvent::Leave)
        closePopover();
    // Not consumed, so the view still gets its own Enter and Leave.
    return false;
}

}  // namespace vellora
