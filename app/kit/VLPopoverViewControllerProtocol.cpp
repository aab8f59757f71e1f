/*
 * Shared close rules, window set-up and key filtering for pop-overs: the controller made here
 * becomes the window's delegate, so close requests and close notices come back to it.
 */
#include "kit/VLPopoverViewControllerProtocol.h"

#include <QTimer>

namespace vellora {

bool VLPopoverViewControllerProtocol::popoverShouldClose(INPopoverController* popover) {
    if (!keepKeyWindowOnResign_) return true;
    QPointer<INPopoverWindow> window = popover->popoverWindow();
    // Activation waits for the event loop, after the current focus change is handled; the window
    // as context cancels the call if it is destroyed first.
    QTimer::singleShot(0, window, [window] {
        if (window && window->isVisible()) window->activateWindow();
    });
    return false;
}

void VLPopoverViewControllerProtocol::popoverDidClose(INPopoverController*) {
    // The handler runs before didClose(), so the input hears of the close ahead of the concrete
    // pop-over's owner.
    if (popoverDidCloseHandler_) popoverDidCloseHandler_(this);
    didClose();
}

void VLPopoverViewControllerProtocol::makeWhitePopover(QWidget* content, VLPopoverViewControllerProtocol* controller,
                                                       double width,
                                                       std::unique_ptr<INPopoverController>* popoverController) {
    auto popover = std::make_unique<INPopoverController>(content);
    popover->setDelegate(controller);
    popover->setClosesWhenApplicationBecomesInactive(true);
    popover->setAnimates(false);
    popover->setBorderColor(Qt::white);
    popover->setColor(Qt::white);
    popover->setArrowSize(QSizeF(16, 8));
    // The offset grows with half the width: 300 gives 122.
    popover->popoverWindow()->setArrowOffset(QPointF(width / 2 - 28, 0));
    controller->setPopoverController(popover.get());
    // The move passes ownership only, so the pointer the controller stored stays valid.
    if (popoverController) *popoverController = std::move(popover);
}

QKeyEvent* VLPopoverViewControllerProtocol::keyPressForShownPopover(QObject* watched, QEvent* event) const {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return nullptr;
    if (!popoverController_ || !popoverController_->popoverIsVisible()) return nullptr;
    QWidget* window = popoverController_->popoverWindow();
    // Keys typed in another window, even one parented to this pop-over, give null.
    if (!window || !window->isAncestorOf(static_cast<QWidget*>(watched))) return nullptr;
    return static_cast<QKeyEvent*>(event);
}

}  // namespace vellora
