#pragma once

#include <QColor>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace vellora {

class INPopoverController;

// Where the pop-over goes relative to its anchor rectangle. The values are
// the ones the kit's callers pass: 3 puts the pop-over under the anchor with
// its arrow pointing up at it, 4 above the anchor with the arrow pointing down.
enum INPopoverArrowDirection : int {
    INPopoverArrowDirectionUp = 3,
    INPopoverArrowDirectionDown = 4,
};

// Told when a pop-over shows and closes, and asked before it closes on its
// own (outside click, Escape, the application going inactive).
class INPopoverControllerDelegate {
public:
    virtual ~INPopoverControllerDelegate() = default;
    virtual bool popoverShouldClose(INPopoverController* popover);
    virtual void popoverDidShow(INPopoverController* popover);
    virtual void popoverDidClose(INPopoverController* popover);
};

// The frameless window that holds a pop-over's content: a rounded body with
// an arrow toward the anchor, drawn in code.
class INPopoverWindow : public QWidget {
    Q_OBJECT
public:
    explicit INPopoverWindow(INPopoverController* controller);

    void setArrowOffset(QPointF offset);
    QPointF arrowOffset() const { return m_arrowOffset; }
    // The arrow's tip x in window coordinates.
    qreal arrowTipX() const;
    INPopoverArrowDirection arrowDirection() const { return m_direction; }
    void setArrowDirection(INPopoverArrowDirection direction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    INPopoverController* m_controller;
    QPointF m_arrowOffset;
    INPopoverArrowDirection m_direction = INPopoverArrowDirectionUp;
};

// Shows a content widget in a pop-over window anchored to a rectangle of a
// view. Owns the content widget and the window. An outside click, Escape or
// the application going inactive close it only when the delegate agrees;
// forceClosePopover always closes. It never outlives its anchor on screen:
// when the anchor view is hidden or destroyed, the pop-over force-closes.
class INPopoverController : public QObject {
    Q_OBJECT
public:
    explicit INPopoverController(QWidget* contentViewController, QObject* parent = nullptr);
    ~INPopoverController() override;

    QWidget* contentViewController() const { return m_content; }
    INPopoverWindow* popoverWindow() const { return m_window; }

    void setDelegate(INPopoverControllerDelegate* delegate) { m_delegate = delegate; }
    INPopoverControllerDelegate* delegate() const { return m_delegate; }

    void setClosesWhenApplicationBecomesInactive(bool closes) { m_closesWhenInactive = closes; }
    bool closesWhenApplicationBecomesInactive() const { return m_closesWhenInactive; }
    void setClosesWhenEscapeKeyPressed(bool closes) { m_closesOnEscape = closes; }
    bool closesWhenEscapeKeyPressed() const { return m_closesOnEscape; }
    // Pop-overs here never animate; kept so callers read as they configure.
    void setAnimates(bool animates) { m_animates = animates; }
    bool animates() const { return m_animates; }
    // NO keeps the main window key while the pop-over shows (hints).
    void setActivatesOnShow(bool activates) { m_activatesOnShow = activates; }

    void setBorderColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    void setArrowSize(QSizeF size);
    QSizeF arrowSize() const { return m_arrowSize; }

    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(QSizeF size);

    bool popoverIsVisible() const;
    QWidget* positionView() const { return m_anchorView; }
    QRectF anchorRect() const { return m_anchorRect; }

    void presentPopoverFromRect(QRectF rect, QWidget* positionView, INPopoverArrowDirection direction,
                                bool anchorsToPositionView);
    // Closes when the delegate agrees.
    void closePopover(QObject* sender = nullptr);
    // Closes without asking.
    void forceClosePopover(QObject* sender = nullptr);

    // Escape reached the pop-over window unhandled by its content.
    void escapePressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutWindow();
    void watchAnchor(bool watch);

    QPointer<INPopoverWindow> m_window;
    QPointer<QWidget> m_content;
    INPopoverControllerDelegate* m_delegate = nullptr;
    QPointer<QWidget> m_anchorView;
    QPointer<QWidget> m_anchorWindow;
    QRectF m_anchorRect;
    INPopoverArrowDirection m_direction = INPopoverArrowDirectionUp;
    QSizeF m_contentSize;
    QSizeF m_arrowSize{16, 8};
    QColor m_borderColor{Qt::white};
    QColor m_color{Qt::white};
    bool m_closesWhenInactive = false;
    bool m_closesOnEscape = true;
    bool m_animates = false;
    bool m_activatesOnShow = true;
    bool m_closing = false;
    bool m_visible = false;
    struct PressKey {
        QEvent::Type type = QEvent::None;
        quint64 timestamp = 0;
        QPointF position;
        bool operator==(const PressKey&) const = default;
    };
    PressKey m_lastPress;
    QMetaObject::Connection m_anchorDestroyed;
    QMetaObject::Connection m_appState;
};

} // namespace vellora
