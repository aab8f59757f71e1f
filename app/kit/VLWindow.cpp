#include "kit/VLWindow.h"

#include "kit/VLQuickLookProtocol.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>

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

QRect VLWindow::fittedFrame(const QRect& available, const QRect& frame, const QMargins& margins, const QSize& minimum) {
    if (available.isEmpty() || frame.isEmpty()) return frame;
    const QSize smallest = minimum.grownBy(margins);
    const QSize size = frame.size().boundedTo(available.size()).expandedTo(smallest);
    // A window larger than the area (its minimum is) keeps its top left on
    // it: the title bar and the menus stay within reach.
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

QMargins VLWindow::frameMargins() const {
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

void VLWindow::fitToScreen() {
    QScreen* screen = this->screen();
    if (!screen || !isVisible() || isMaximized() || isFullScreen()) return;
    const QMargins margins = frameMargins();
    fittedWithFrame_ = margins;
    const QRect frame = frameGeometry();
    const QRect fitted = fittedFrame(screen->availableGeometry(), frame, margins, minimumSize());
    if (fitted == frame) return;
    fitting_ = true;
    resize(fitted.size().shrunkBy(margins));
    move(fitted.topLeft());
    fitting_ = false;
}

void VLWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QMetaObject::invokeMethod(this, &VLWindow::fitToScreen, Qt::QueuedConnection);
}

void VLWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Framed (or framed anew) by the window manager after it was shown: its
    // frame may now reach past the screen's edge.
    if (!fitting_ && isVisible() && frameMargins() != fittedWithFrame_)
        QMetaObject::invokeMethod(this, &VLWindow::fitToScreen, Qt::QueuedConnection);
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
