#pragma once

#include <QColor>
#include <QEvent>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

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
    QPointF arrowOffset() const { return arrowOffset_; }
    // The arrow's tip x in window coordinates: where the offset puts it,
    // unless the pop-over was placed so that the tip must move to point at
    // its anchor.
    qreal arrowTipX() const;
    // The tip x that the offset alone gives.
    qreal offsetArrowTipX() const;
    void setArrowTipOverride(std::optional<qreal> x);
    // Drawn opaque and shaped, for a screen that cannot blend (no
    // compositing manager); decided when the window is made.
    bool isOpaque() const { return opaque_; }
    INPopoverArrowDirection arrowDirection() const { return direction_; }
    INPopoverController* controller() const { return controller_; }
    void setArrowDirection(INPopoverArrowDirection direction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPainterPath outline() const;
    void updateShape();

    INPopoverController* controller_;
    QPointF arrowOffset_;
    std::optional<qreal> arrowTipOverride_;
    bool opaque_ = false;
    INPopoverArrowDirection direction_ = INPopoverArrowDirectionUp;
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

    QWidget* contentViewController() const { return content_; }
    INPopoverWindow* popoverWindow() const { return window_; }

    void setDelegate(INPopoverControllerDelegate* delegate) { delegate_ = delegate; }
    INPopoverControllerDelegate* delegate() const { return delegate_; }

    void setClosesWhenApplicationBecomesInactive(bool closes) { closesWhenInactive_ = closes; }
    bool closesWhenApplicationBecomesInactive() const { return closesWhenInactive_; }
    void setClosesWhenEscapeKeyPressed(bool closes) { closesOnEscape_ = closes; }
    bool closesWhenEscapeKeyPressed() const { return closesOnEscape_; }
    // Pop-overs here never animate; kept so callers read as they configure.
    void setAnimates(bool animates) { animates_ = animates; }
    bool animates() const { return animates_; }
    // NO keeps the main window key while the pop-over shows (hints).
    void setActivatesOnShow(bool activates) { activatesOnShow_ = activates; }
    // YES lets the pointer through the pop-over window to what lies under
    // it (a hint over its own view never takes the pointer from the view).
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }

    void setBorderColor(const QColor& color);
    QColor borderColor() const { return borderColor_; }
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    void setArrowSize(QSizeF size);
    QSizeF arrowSize() const { return arrowSize_; }

    QSizeF contentSize() const { return contentSize_; }
    void setContentSize(QSizeF size);

    bool popoverIsVisible() const;
    QWidget* positionView() const { return anchorView_; }
    QRectF anchorRect() const { return anchorRect_; }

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
    // Gives the keyboard back to the window (and the control in it) that
    // had it when the pop-over opened, when the pop-over window had it.
    void giveKeyboardBack(bool hadKeyboard);
    bool hasKeyboard() const;
    // Where the pop-over should stay when it fits: the inside of the window
    // it was opened from, in screen coordinates; empty when there is none.
    QRect hostWindowArea() const;

    QPointer<INPopoverWindow> window_;
    QPointer<QWidget> content_;
    INPopoverControllerDelegate* delegate_ = nullptr;
    QPointer<QWidget> anchorView_;
    QPointer<QWidget> anchorWindow_;
    // Where the keyboard was when the pop-over opened.
    QPointer<QWidget> keyboardWindow_;
    QPointer<QWidget> keyboardWidget_;
    QRectF anchorRect_;
    INPopoverArrowDirection direction_ = INPopoverArrowDirectionUp;
    QSizeF contentSize_;
    QSizeF arrowSize_{16, 8};
    QColor borderColor_{Qt::white};
    QColor color_{Qt::white};
    bool closesWhenInactive_ = false;
    bool closesOnEscape_ = true;
    bool animates_ = false;
    bool activatesOnShow_ = true;
    bool ignoresMouseEvents_ = false;
    bool closing_ = false;
    bool visible_ = false;
    struct PressKey {
        QEvent::Type type = QEvent::None;
        quint64 timestamp = 0;
        QPointF position;
        bool operator==(const PressKey&) const = default;
    };
    PressKey lastPress_;
    QMetaObject::Connection anchorDestroyed_;
    QMetaObject::Connection appState_;
};

}  // namespace vellora
