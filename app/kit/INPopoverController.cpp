#include "kit/INPopoverController.h"

#include "kit/Compositing.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace vellora {

namespace {
constexpr qreal kCornerRadius = 6;

bool isInside(QWidget* widget, QWidget* window) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == window) return true;
    }
    return false;
}
}  // namespace

bool INPopoverControllerDelegate::popoverShouldClose(INPopoverController*) {
    return true;
}
void INPopoverControllerDelegate::popoverDidShow(INPopoverController*) {}
void INPopoverControllerDelegate::popoverDidClose(INPopoverController*) {}

INPopoverWindow::INPopoverWindow(INPopoverController* controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      controller_(controller),
      opaque_(!compositing::screenHasCompositor()) {
    // Without a compositing manager the transparent corners and the band
    // beside the arrow would show black: the window is then opaque and cut
    // to the shape of its body and arrow.
    if (!opaque_) setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("INPopoverWindow"));
}

void INPopoverWindow::setArrowOffset(QPointF offset) {
    arrowOffset_ = offset;
    updateShape();
    update();
}

void INPopoverWindow::setArrowTipOverride(std::optional<qreal> x) {
    if (arrowTipOverride_ == x) return;
    arrowTipOverride_ = x;
    updateShape();
    update();
}

void INPopoverWindow::setArrowDirection(INPopoverArrowDirection direction) {
    direction_ = direction;
    updateShape();
    update();
}

qreal INPopoverWindow::offsetArrowTipX() const {
    return width() / 2.0 + arrowOffset_.x();
}

qreal INPopoverWindow::arrowTipX() const {
    const qreal half = controller_->arrowSize().width() / 2;
    const qreal lo = kCornerRadius + half;
    const qreal hi = std::max(lo, width() - kCornerRadius - half);
    return std::clamp(arrowTipOverride_.value_or(offsetArrowTipX()), lo, hi);
}

QPainterPath INPopoverWindow::outline() const {
    const QSizeF arrow = controller_->arrowSize();
    const bool below = direction_ == INPopoverArrowDirectionUp;
    const QRectF body = below ? QRectF(0.5, arrow.height() + 0.5, width() - 1, height() - arrow.height() - 1)
                              : QRectF(0.5, 0.5, width() - 1, height() - arrow.height() - 1);
    QPainterPath path;
    path.addRoundedRect(body, kCornerRadius, kCornerRadius);
    const qreal tip = arrowTipX();
    QPainterPath triangle;
    if (below) {
        triangle.moveTo(tip - arrow.width() / 2, body.top() + 1);
        triangle.lineTo(tip, 0.5);
        triangle.lineTo(tip + arrow.width() / 2, body.top() + 1);
    } else {
        triangle.moveTo(tip - arrow.width() / 2, body.bottom() - 1);
        triangle.lineTo(tip, height() - 0.5);
        triangle.lineTo(tip + arrow.width() / 2, body.bottom() - 1);
    }
    triangle.closeSubpath();
    return path.united(triangle);
}

void INPopoverWindow::updateShape() {
    if (!opaque_) return;
    // Slightly larger than the outline, so its anti-aliased edge is kept.
    QPainterPathStroker stroker;
    stroker.setWidth(1.5);
    const QPainterPath path = outline();
    setMask(QRegion(path.united(stroker.createStroke(path)).toFillPolygon().toPolygon()));
}

void INPopoverWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
}

void INPopoverWindow::paintEvent(QPaintEvent*) {
    const QPainterPath path = outline();
    QPainter painter(this);
    if (opaque_) painter.fillRect(rect(), controller_->color());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, controller_->color());
    painter.setPen(QPen(controller_->borderColor(), 1));
    painter.drawPath(path);
}

INPopoverController::INPopoverController(QWidget* contentViewController, QObject* parent)
    : QObject(parent), window_(new INPopoverWindow(this)), content_(contentViewController) {
    if (content_) {
        content_->setParent(window_);
        contentSize_ = content_->size();
        content_->show();
    }
    layoutWindow();
}

INPopoverController::~INPopoverController() {
    delegate_ = nullptr;
    watchAnchor(false);
    qApp->removeEventFilter(this);
    const bool hadKeyboard = visible_ && hasKeyboard();
    delete window_.data();
    if (hadKeyboard) giveKeyboardBack(true);
}

void INPopoverController::setBorderColor(const QColor& color) {
    borderColor_ = color;
    if (window_) window_->update();
}

void INPopoverController::setColor(const QColor& color) {
    color_ = color;
    if (window_) window_->update();
}

void INPopoverController::setArrowSize(QSizeF size) {
    arrowSize_ = size;
    layoutWindow();
}

void INPopoverController::setIgnoresMouseEvents(bool ignores) {
    ignoresMouseEvents_ = ignores;
    if (!window_) return;
    window_->setWindowFlag(Qt::WindowTransparentForInput, ignores);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
}

void INPopoverController::setContentSize(QSizeF size) {
    contentSize_ = size;
    layoutWindow();
}

bool INPopoverController::popoverIsVisible() const {
    return visible_ && window_ && window_->isVisible();
}

void INPopoverController::layoutWindow() {
    if (!window_) return;
    const QSize content = contentSize_.toSize();
    const int arrow = qRound(arrowSize_.height());
    window_->setArrowDirection(direction_);
    window_->resize(content.width(), content.height() + arrow);
    if (content_) {
        const int top = direction_ == INPopoverArrowDirectionUp ? arrow : 0;
        content_->setGeometry(0, top, content.width(), content.height());
    }
    if (!anchorView_ || !popoverIsVisible()) return;

    const QPoint topLeft = anchorView_->mapToGlobal(anchorRect_.topLeft().toPoint());
    const QRect anchor(topLeft, anchorRect_.size().toSize().expandedTo(QSize(0, 0)));
    const int height = window_->height();
    INPopoverArrowDirection direction = direction_;
    int y = direction == INPopoverArrowDirectionUp ? anchor.bottom() + 1 : anchor.top() - height;
    // The window the pop-over belongs to (for a pop-over opened from
    // another, the window that one belongs to): a pop-over that fits in it
    // stays in it, so that nothing hangs out below a form or past the
    // window's edge, whoever placed the window.
    const QRect host = hostWindowArea();
    if (!host.isEmpty()) {
        if (direction == INPopoverArrowDirectionUp && y + height > host.bottom() + 1 &&
            anchor.top() - height >= host.top()) {
            direction = INPopoverArrowDirectionDown;
            y = anchor.top() - height;
        } else if (direction == INPopoverArrowDirectionDown && y < host.top() &&
                   anchor.bottom() + 1 + height <= host.bottom() + 1) {
            direction = INPopoverArrowDirectionUp;
            y = anchor.bottom() + 1;
        }
    }
    // Flip to the other side when the asked side runs off the screen.
    if (QScreen* screen = anchorView_->screen()) {
        const QRect area = screen->availableGeometry();
        if (direction == INPopoverArrowDirectionUp && y + height > area.bottom() &&
            anchor.top() - height >= area.top()) {
            direction = INPopoverArrowDirectionDown;
            y = anchor.top() - height;
        } else if (direction == INPopoverArrowDirectionDown && y < area.top() &&
                   anchor.bottom() + 1 + height <= area.bottom()) {
            direction = INPopoverArrowDirectionUp;
            y = anchor.bottom() + 1;
        }
    }
    if (direction != window_->arrowDirection()) {
        window_->setArrowDirection(direction);
        if (content_) content_->move(0, direction == INPopoverArrowDirectionUp ? arrow : 0);
    }
    // Centred on the anchor, then kept in its window where it fits there,
    // and on the screen.
    int x = qRound(anchor.x() + anchor.width() / 2.0 - window_->width() / 2.0);
    if (!host.isEmpty() && window_->width() <= host.width())
        x = std::clamp(x, host.left(), host.right() + 1 - window_->width());
    if (QScreen* screen = anchorView_->screen()) {
        const QRect area = screen->availableGeometry();
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - window_->width()));
    }
    window_->move(x, y);
    // The arrow keeps its offset while that points into the anchor; else it
    // moves to the anchor's centre (a pop-over wider than its button, or
    // one moved to stay on the screen).
    const qreal offsetTip = x + window_->offsetArrowTipX();
    const bool pointsIntoAnchor = offsetTip >= anchor.left() && offsetTip <= anchor.left() + anchor.width();
    window_->setArrowTipOverride(pointsIntoAnchor ? std::nullopt
                                                  : std::optional<qreal>(anchor.left() + anchor.width() / 2.0 - x));
}

QRect INPopoverController::hostWindowArea() const {
    QWidget* window = anchorView_ ? anchorView_->window() : nullptr;
    // A pop-over opened from a pop-over belongs to the window of the first.
    for (int depth = 0; depth < 8 && window; ++depth) {
        auto* popover = qobject_cast<INPopoverWindow*>(window);
        if (!popover) break;
        QWidget* anchor = popover->controller() ? popover->controller()->positionView() : nullptr;
        window = anchor ? anchor->window() : nullptr;
    }
    if (!window || window == window_ || !window->isVisible()) return {};
    // The inside of the window, in screen coordinates (its frame, drawn by
    // a window manager, is not room for a pop-over).
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

void INPopoverController::watchAnchor(bool watch) {
    if (anchorView_) anchorView_->removeEventFilter(this);
    if (anchorWindow_) anchorWindow_->removeEventFilter(this);
    disconnect(anchorDestroyed_);
    disconnect(appState_);
    if (!watch || !anchorView_) return;
    anchorView_->installEventFilter(this);
    anchorWindow_ = anchorView_->window();
    if (anchorWindow_ && anchorWindow_ != anchorView_) anchorWindow_->installEventFilter(this);
    // A pop-over never stays on screen for a view that is gone.
    anchorDestroyed_ = connect(anchorView_, &QObject::destroyed, this, [this] { forceClosePopover(); });
    appState_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && closesWhenInactive_) closePopover();
    });
}

void INPopoverController::presentPopoverFromRect(QRectF rect, QWidget* positionView, INPopoverArrowDirection direction,
                                                 bool) {
    if (!window_ || !positionView) return;
    anchorView_ = positionView;
    anchorRect_ = rect;
    direction_ = direction;
    visible_ = true;
    watchAnchor(true);
    if (!activatesOnShow_) {
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    }
    if (activatesOnShow_) {
        keyboardWindow_ = QApplication::activeWindow();
        keyboardWidget_ = QApplication::focusWidget();
        if (keyboardWindow_ == window_.data()) keyboardWindow_ = nullptr;
    }
    layoutWindow();
    window_->show();
    layoutWindow();
    window_->raise();
    if (activatesOnShow_) window_->activateWindow();
    qApp->installEventFilter(this);
    if (delegate_) delegate_->popoverDidShow(this);
}

void INPopoverController::closePopover(QObject* sender) {
    if (!popoverIsVisible() || closing_) return;
    if (delegate_ && !delegate_->popoverShouldClose(this)) return;
    forceClosePopover(sender);
}

void INPopoverController::forceClosePopover(QObject*) {
    if (!visible_ || closing_) return;
    closing_ = true;
    visible_ = false;
    qApp->removeEventFilter(this);
    watchAnchor(false);
    const bool hadKeyboard = hasKeyboard();
    if (window_) window_->hide();
    giveKeyboardBack(hadKeyboard);
    closing_ = false;
    if (delegate_) delegate_->popoverDidClose(this);
}

bool INPopoverController::hasKeyboard() const {
    if (!window_) return false;
    QWidget* focused = QApplication::focusWidget();
    return QApplication::activeWindow() == window_.data() || (focused && focused->window() == window_.data());
}

void INPopoverController::giveKeyboardBack(bool hadKeyboard) {
    if (!hadKeyboard) return;
    // The window the keyboard came from, else the anchor's; when that is a
    // pop-over that closed first (one opened from another), the window that
    // one came from.
    QWidget* target = keyboardWindow_ ? keyboardWindow_.data() : anchorWindow_.data();
    QWidget* widget = keyboardWidget_.data();
    for (int depth = 0; depth < 8 && target && !target->isVisible(); ++depth) {
        auto* popover = qobject_cast<INPopoverWindow*>(target);
        INPopoverController* controller = popover ? popover->controller() : nullptr;
        if (!controller) return;
        target = controller->keyboardWindow_ ? controller->keyboardWindow_.data() : controller->anchorWindow_.data();
        widget = controller->keyboardWidget_.data();
    }
    if (!target || target == window_.data() || !target->isVisible()) return;
    // Without a window manager nothing else gives it back: the keyboard of
    // a closed window goes nowhere until a click.
    target->activateWindow();
    if (widget && widget->window() == target && widget->isVisible() && widget->isEnabled())
        widget->setFocus(Qt::OtherFocusReason);
}

bool INPopoverController::eventFilter(QObject* watched, QEvent* event) {
    if (!visible_) return false;
    if (watched == anchorView_ || (watched == anchorWindow_ && watched != window_)) {
        if (event->type() == QEvent::Hide) {
            forceClosePopover();
            return false;
        }
        if (watched == anchorWindow_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            layoutWindow();
        if (watched == anchorView_ && event->type() == QEvent::Resize) layoutWindow();
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::NonClientAreaMouseButtonPress) {
        if (!watched->isWidgetType()) return false;
        // A press travels up the parent chain as a fresh copy each time:
        // judge each press once, by its time and place.
        auto* press = static_cast<QMouseEvent*>(event);
        const PressKey key{press->type(), press->timestamp(), press->globalPosition()};
        if (key == lastPress_) return false;
        lastPress_ = key;
        if (!isInside(static_cast<QWidget*>(watched), window_)) closePopover();
    }
    return false;
}

void INPopoverController::escapePressed() {
    if (closesOnEscape_) closePopover();
}

void INPopoverWindow::keyPressEvent(QKeyEvent* event) {
    // Reached only when the content left Escape alone.
    if (event->key() == Qt::Key_Escape) {
        controller_->escapePressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vellora
