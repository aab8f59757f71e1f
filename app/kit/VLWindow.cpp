#include "kit/VLWindow.h"

#include "kit/VLQuickLookProtocol.h"

#include <QApplication>
#include <QKeyEvent>

namespace vellora {

namespace {
VLPreviewPanel* sharedPanel = nullptr;
}

VLPreviewPanel* VLPreviewPanel::shared() {
    return sharedPanel;
}
void VLPreviewPanel::setShared(VLPreviewPanel* panel) {
    sharedPanel = panel;
}

VLWindow::VLWindow(QWidget* parent) : QMainWindow(parent) {
    qApp->installEventFilter(this);
}

VLWindow::~VLWindow() {
    qApp->removeEventFilter(this);
}

void VLWindow::togglePreviewPanel() {
    VLPreviewPanel* panel = VLPreviewPanel::shared();
    if (panel && panel->isVisible()) {
        panel->orderOut();
        return;
    }
    if (!panel || !provider_) return;
    VLQuickLookProtocol* current = provider_();
    if (current && current->shouldDisplayQuickLook()) panel->makeKeyAndOrderFront(current);
}

bool VLWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this) return false;
    // A key press is offered to the focus widget first, then to its parents:
    // look at it once, at its first receiver.
    QWidget* first = QApplication::focusWidget();
    if (!first || first->window() != this) first = this;
    if (widget != first) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    constexpr Qt::KeyboardModifiers blocking =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (key->text() == QLatin1String(" ") && !(key->modifiers() & blocking)) togglePreviewPanel();
    return false;
}

}  // namespace vellora
