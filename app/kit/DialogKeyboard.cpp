#include "kit/DialogKeyboard.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace vellora::dialogkeyboard {
namespace {

const char kWatcherName[] = "vellora.dialogKeyboard";

// Where the keyboard was when a dialog opened; a child of the dialog, so it
// goes with it.
class Opener : public QObject {
public:
    explicit Opener(QWidget* dialog) : QObject(dialog) { setObjectName(QLatin1String(kWatcherName)); }
    QPointer<QWidget> window;
    QPointer<QWidget> widget;
};

bool isDialog(QObject* object) {
    if (!object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Dialog || type == Qt::Sheet;
}

// The window that opened the dialog: the active one, else (the keyboard was
// nowhere, or still with a window that has just closed, such as a pop-over
// that started the dialog) the dialog's parent window.
QWidget* openerWindow(QWidget* dialog) {
    QWidget* active = QApplication::activeWindow();
    if (active && active != dialog && active->isVisible()) return active;
    QWidget* parent = dialog->parentWidget();
    return parent ? parent->window() : nullptr;
}

class Watcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Hide) || event->spontaneous() || !isDialog(watched)) return false;
        auto* dialog = static_cast<QWidget*>(watched);
        if (type == QEvent::Show)
            remember(dialog);
        else
            giveBack(dialog);
        return false;
    }

private:
    static void remember(QWidget* dialog) {
        auto* opener = dialog->findChild<Opener*>(QLatin1String(kWatcherName), Qt::FindDirectChildrenOnly);
        if (!opener) opener = new Opener(dialog);
        opener->window = openerWindow(dialog);
        opener->widget = opener->window ? opener->window->focusWidget() : nullptr;
    }

    static void giveBack(QWidget* dialog) {
        auto* opener = dialog->findChild<Opener*>(QLatin1String(kWatcherName), Qt::FindDirectChildrenOnly);
        if (!opener) return;
        QWidget* target = opener->window.data();
        QWidget* widget = opener->widget.data();
        opener->window = nullptr;
        opener->widget = nullptr;
        if (!target || !target->isVisible()) {
            // The opener closed meanwhile: the dialog's parent window.
            target = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
            widget = target ? target->focusWidget() : nullptr;
        }
        if (!target || target == dialog || !target->isVisible()) return;
        // Another window that took the keyboard meanwhile keeps it.
        QWidget* active = QApplication::activeWindow();
        if (active && active != dialog && active != target && active->isVisible()) return;
        target->activateWindow();
        if (widget && widget->window() == target && widget->isVisible() && widget->isEnabled())
            widget->setFocus(Qt::OtherFocusReason);
    }
};

}  // namespace

void install() {
    if (!qApp || qApp->findChild<Watcher*>(QLatin1String(kWatcherName), Qt::FindDirectChildrenOnly)) return;
    auto* watcher = new Watcher(qApp);
    watcher->setObjectName(QLatin1String(kWatcherName));
    qApp->installEventFilter(watcher);
}

}  // namespace vellora::dialogkeyboard
