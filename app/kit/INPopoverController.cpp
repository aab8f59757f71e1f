#include "kit/INPopoverController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace vellora {

namespace {
constexpr qreal kCornerRadius = 6;

bool isInside(QWidget* widget, QWidget* window)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == window)
            return true;
    }
    return false;
}
} // namespace

bool INPopoverControllerDelegate::popoverShouldClose(INPopoverController*) { return true; }
void INPopoverControllerDelegate::popoverDidShow(INPopoverController*) {}
void INPopoverControllerDelegate::popoverDidClose(INPopoverController*) {}

INPopoverWindow::INPopoverWindow(INPopoverController* controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    , m_controller(controller)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("INPopoverWindow"));
}

void INPopoverWindow::setArrowOffset(QPointF offset)
{
    m_arrowOffset = offset;
    update();
}

void INPopoverWindow::setArrowDirection(INPopoverArrowDirection direction)
{
    m_direction = direction;
    update();
}

qreal INPopoverWindow::arrowTipX() const
{
    const qreal half = m_controller->arrowSize().width() / 2;
    const qreal lo = kCornerRadius + half;
    const qreal hi = std::max(lo, width() - kCornerRadius - half);
    return std::clamp(width() / 2.0 + m_arrowOffset.x(), lo, hi);
}

void INPopoverWindow::paintEvent(QPaintEvent*)
{
    const QSizeF arrow = m_controller->arrowSize();
    const bool below = m_direction == INPopoverArrowDirectionUp;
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
    path = path.united(triangle);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, m_controller->color());
    painter.setPen(QPen(m_controller->borderColor(), 1));
    painter.drawPath(path);
}

INPopoverController::INPopoverController(QWidget* contentViewController, QObject* parent)
    : QObject(parent)
    , m_window(new INPopoverWindow(this))
    , m_content(contentViewController)
{
    if (m_content) {
        m_content->setParent(m_window);
        m_contentSize = m_content->size();
        m_content->show();
    }
    layoutWindow();
}

INPopoverController::~INPopoverController()
{
    m_delegate = nullptr;
    watchAnchor(false);
    qApp->removeEventFilter(this);
    delete m_window.data();
}

void INPopoverController::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    if (m_window)
        m_window->update();
}

void INPopoverController::setColor(const QColor& color)
{
    m_color = color;
    if (m_window)
        m_window->update();
}

void INPopoverController::setArrowSize(QSizeF size)
{
    m_arrowSize = size;
    layoutWindow();
}

void INPopoverController::setContentSize(QSizeF size)
{
    m_contentSize = size;
    layoutWindow();
}

bool INPopoverController::popoverIsVisible() const { return m_visible && m_window && m_window->isVisible(); }

void INPopoverController::layoutWindow()
{
    if (!m_window)
        return;
    const QSize content = m_contentSize.toSize();
    const int arrow = qRound(m_arrowSize.height());
    m_window->setArrowDirection(m_direction);
    m_window->resize(content.width(), content.height() + arrow);
    if (m_content) {
        const int top = m_direction == INPopoverArrowDirectionUp ? arrow : 0;
        m_content->setGeometry(0, top, content.width(), content.height());
    }
    if (!m_anchorView || !popoverIsVisible())
        return;

    const QPoint topLeft = m_anchorView->mapToGlobal(m_anchorRect.topLeft().toPoint());
    const QRect anchor(topLeft, m_anchorRect.size().toSize().expandedTo(QSize(0, 0)));
    const int height = m_window->height();
    INPopoverArrowDirection direction = m_direction;
    int y = direction == INPopoverArrowDirectionUp ? anchor.bottom() + 1 : anchor.top() - height;
    // Flip to the other side when the asked side runs off the screen.
    if (QScreen* screen = m_anchorView->screen()) {
        const QRect area = screen->availableGeometry();
        if (direction == INPopoverArrowDirectionUp && y + height > area.bottom() && anchor.top() - height >= area.top()) {
            direction = INPopoverArrowDirectionDown;
            y = anchor.top() - height;
        } else if (direction == INPopoverArrowDirectionDown && y < area.top()
                   && anchor.bottom() + 1 + height <= area.bottom()) {
            direction = INPopoverArrowDirectionUp;
            y = anchor.bottom() + 1;
        }
    }
    if (direction != m_window->arrowDirection()) {
        m_window->setArrowDirection(direction);
        if (m_content)
            m_content->move(0, direction == INPopoverArrowDirectionUp ? arrow : 0);
    }
    const int x = qRound(anchor.x() + anchor.width() / 2.0 - m_window->width() / 2.0);
    m_window->move(x, y);
}

void INPopoverController::watchAnchor(bool watch)
{
    if (m_anchorView)
        m_anchorView->removeEventFilter(this);
    if (m_anchorWindow)
        m_anchorWindow->removeEventFilter(this);
    disconnect(m_anchorDestroyed);
    disconnect(m_appState);
    if (!watch || !m_anchorView)
        return;
    m_anchorView->installEventFilter(this);
    m_anchorWindow = m_anchorView->window();
    if (m_anchorWindow && m_anchorWindow != m_anchorView)
        m_anchorWindow->installEventFilter(this);
    // A pop-over never stays on screen for a view that is gone.
    m_anchorDestroyed = connect(m_anchorView, &QObject::destroyed, this, [this] { forceClosePopover(); });
    m_appState = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && m_closesWhenInactive)
            closePopover();
    });
}

void INPopoverController::presentPopoverFromRect(QRectF rect, QWidget* positionView,
                                                 INPopoverArrowDirection direction, bool)
{
    if (!m_window || !positionView)
        return;
    m_anchorView = positionView;
    m_anchorRect = rect;
    m_direction = direction;
    m_visible = true;
    watchAnchor(true);
    if (!m_activatesOnShow) {
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        m_window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    }
    layoutWindow();
    m_window->show();
    layoutWindow();
    m_window->raise();
    if (m_activatesOnShow)
        m_window->activateWindow();
    qApp->installEventFilter(this);
    if (m_delegate)
        m_delegate->popoverDidShow(this);
}

void INPopoverController::closePopover(QObject* sender)
{
    if (!popoverIsVisible() || m_closing)
        return;
    if (m_delegate && !m_delegate->popoverShouldClose(this))
        return;
    forceClosePopover(sender);
}

void INPopoverController::forceClosePopover(QObject*)
{
    if (!m_visible || m_closing)
        return;
    m_closing = true;
    m_visible = false;
    qApp->removeEventFilter(this);
    watchAnchor(false);
    if (m_window)
        m_window->hide();
    m_closing = false;
    if (m_delegate)
        m_delegate->popoverDidClose(this);
}

bool INPopoverController::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_visible)
        return false;
    if (watched == m_anchorView || (watched == m_anchorWindow && watched != m_window)) {
        if (event->type() == QEvent::Hide) {
            forceClosePopover();
            return false;
        }
        if (watched == m_anchorWindow && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            layoutWindow();
        if (watched == m_anchorView && event->type() == QEvent::Resize)
            layoutWindow();
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::NonClientAreaMouseButtonPress) {
        if (!watched->isWidgetType())
            return false;
        // A press travels up the parent chain as a fresh copy each time:
        // judge each press once, by its time and place.
        auto* press = static_cast<QMouseEvent*>(event);
        const PressKey key{press->type(), press->timestamp(), press->globalPosition()};
        if (key == m_lastPress)
            return false;
        m_lastPress = key;
        if (!isInside(static_cast<QWidget*>(watched), m_window))
            closePopover();
    }
    return false;
}

void INPopoverController::escapePressed()
{
    if (m_closesOnEscape)
        closePopover();
}

void INPopoverWindow::keyPressEvent(QKeyEvent* event)
{
    // Reached only when the content left Escape alone.
    if (event->key() == Qt::Key_Escape) {
        m_controller->escapePressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vellora
