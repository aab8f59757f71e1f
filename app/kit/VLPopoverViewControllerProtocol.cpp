#include "VLPopoverViewControllerProtocol.h"

#include <QTimer>

namespace vellora {

bool VLPopoverViewControllerProtocol::popoverShouldClose(INPopoverController* popover)
{
    if (!m_keepKeyWindowOnResign)
        return true;
    QPointer<INPopoverWindow> window = popover->popoverWindow();
    QTimer::singleShot(0, window, [window] {
        if (window && window->isVisible())
            window->activateWindow();
    });
    return false;
}

void VLPopoverViewControllerProtocol::popoverDidClose(INPopoverController*)
{
    if (m_popoverDidCloseHandler)
        m_popoverDidCloseHandler(this);
    didClose();
}

QKeyEvent* VLPopoverViewControllerProtocol::keyPressForShownPopover(QObject* watched, QEvent* event) const
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return nullptr;
    if (!m_popoverController || !m_popoverController->popoverIsVisible())
        return nullptr;
    QWidget* window = m_popoverController->popoverWindow();
    if (!window || !window->isAncestorOf(static_cast<QWidget*>(watched)))
        return nullptr;
    return static_cast<QKeyEvent*>(event);
}

} // namespace vellora
