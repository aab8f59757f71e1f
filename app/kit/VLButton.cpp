/*
 * Paints push buttons and a check box by hand on top of Qt's button logic. For the push button,
 * type, scheme and state together pick the border, background and text colours, and the pointer
 * handlers change the state to get a repaint. While the button is enabled, each paint works the
 * state out again from the pointer, so the paint has the last word; only the disabled state is
 * kept as set. A default button also filters its window's key events and turns an unused Return
 * into a click.
 */
#include "kit/VLButton.h"

#include "kit/Fonts.h"
#include "kit/ImageHelpers.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>

namespace vellora {

namespace {
QColor clear() {
    return QColor(Qt::transparent);
}
QColor platformRed() {
    return QColor(255, 0, 0);
}

// The solid colour of the blue or the green scheme in a state; none for
// any other scheme or state.
std::optional<QColor> schemeColor(unsigned schema, unsigned state) {
    // The disabled colour is the one shade both schemes share; an unknown state gives none, and
    // each caller picks its own fallback.
    const bool green = schema == VLButtonColorSchemaGreen;
    if (!green && schema != VLButtonColorSchemaBlue) return std::nullopt;
    switch (state) {
        case VLButtonStateNormal:
            return green ? color::vl_greenDashedButtonNormalColor() : color::vl_blueFilledButtonNormalColor();
        case VLButtonStateFocused:
            return green ? color::vl_greenDashedButtonFocusedColor() : color::vl_blueFilledButtonFocusedColor();
        case VLButtonStatePressed:
            return green ? color::vl_greenDashedButtonPressedColor() : color::vl_blueFilledButtonPressedColor();
        case VLButtonStateDisabled:
            return color::vl_blueFilledButtonDisabledColor();
        default:
            return std::nullopt;
    }
}
}  // namespace

VLButton::VLButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(font::vl_boldFontWithSize(12));
    setMouseTracking(true);
    // Qt repaints a hover widget as the pointer enters and leaves, so paintEvent gets to derive
    // the state even where highlightOnMouseOver_ is off and the handlers below set nothing.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    // A click does not take the focus, so a text field keeps the keyboard while the button is
    // pressed with the mouse.
    setFocusPolicy(Qt::TabFocus);
    // Mouse, Space and the default button's Return all end in clicked, so the handler runs from
    // this one place.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (clickHandler_) clickHandler_();
    });
}

void VLButton::setVl_type(unsigned type) {
    type_ = type;
    // The dashed type has its own, lighter face.
    setFont(type == VLButtonTypeDashed ? font::vl_regularFontWithSize(14) : font::vl_boldFontWithSize(12));
}

void VLButton::setDefault(bool isDefault) {
    default_ = isDefault;
    watchWindowForReturn();
}

// Keeps the filter on at most one window. Clearing the default makes `wanted` null, which takes
// the filter off; a new parent moves it from the old window to the new one.
void VLButton::watchWindowForReturn() {
    QWidget* wanted = default_ ? window() : nullptr;
    if (wanted == this) wanted = nullptr;  // not in a window yet
    if (wanted == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = wanted;
    if (watchedWindow_) watchedWindow_->installEventFilter(this);
}

bool VLButton::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) watchWindowForReturn();
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // The ring shows for focus the keyboard (or the form) brought, not
        // for the first focus a window gives out when it opens; a window
        // coming back to the front brings back what it showed.
        switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
                break;
            default:
                // Tab into the button sets this to true, and leaving by Tab clears it. Switching
                // to another window and back passes through the cases above both times, so the
                // value survives.
                keyboardFocus_ = event->type() == QEvent::FocusIn &&
                                 static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason;
        }
    }
    return QAbstractButton::event(event);
}

bool VLButton::eventFilter(QObject* watched, QEvent* event) {
    // A Return reaches the window itself only when no control on the way
    // up from the keyboard focus has used it.
    if (watched == watchedWindow_ && event->type() == QEvent::KeyPress && default_) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier, so that bit is masked out; Shift+Return
        // or Ctrl+Return still fails the test and goes on to the window.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // The filter stays installed while the button is hidden or disabled, so both are checked
        // at each key press; otherwise Return would fire a button the user cannot see or use.
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && isEnabled() && isVisible()) {
            click();
            return true;
        }
    }
    return QAbstractButton::eventFilter(watched, event);
}

// On an enabled button a state set here lasts only until the next paint derives its own. The early
// return matters because mouse moves call this constantly, and an unchanged state should not cost
// a repaint.
void VLButton::setVl_state(unsigned state) {
    if (state_ == state) return;
    state_ = state;
    update();
}

void VLButton::setImage(const QImage& image) {
    image_ = image;
    update();
}

void VLButton::setAlternateImage(const QImage& image) {
    alternateImage_ = image;
    update();
}

void VLButton::setImagePosition(int position) {
    imagePosition_ = position;
    updateGeometry();
    update();
}

void VLButton::setState(int state) {
    // setChecked does nothing on a button that is not checkable, so this has to come first.
    setCheckable(true);
    setChecked(state != 0);
}

QColor VLButton::vl_borderColor() const {
    if (type_ != VLButtonTypeFilled && type_ != VLButtonTypeOutlined && type_ != VLButtonTypeDashed) return clear();
    if (schema_ != VLButtonColorSchemaBlue && schema_ != VLButtonColorSchemaGreen) return clear();
    return schemeColor(schema_, state_).value_or(clear());
}

QColor VLButton::vl_backgroundColor() const {
    // Filled buttons use one colour for face and edge, so the border does not show as a separate
    // line.
    if (type_ == VLButtonTypeFilled) return vl_borderColor();
    if (type_ != VLButtonTypeOutlined && type_ != VLButtonTypeDashed) return clear();
    switch (schema_) {
        case VLButtonColorSchemaBlue:
            switch (state_) {
                case VLButtonStateNormal:
                    return color::vl_blueOutlinedButtonNormalColor();
                case VLButtonStateFocused:
                    return color::vl_blueOutlinedButtonFocusedColor();
                case VLButtonStatePressed:
                    return color::vl_blueOutlinedButtonPressedColor();
                case VLButtonStateDisabled:
                    return color::vl_blueOutlinedButtonDisabledColor();
                default:
                    return clear();
            }
        // Green has no fill at rest: only the border and title show until the pointer arrives.
        // Focused and pressed share one fill, and disabled borrows the blue scheme's.
        case VLButtonColorSchemaGreen:
            switch (state_) {
                case VLButtonStateFocused:
                case VLButtonStatePressed:
                    return color::vl_greenDashedButtonFocusedBGColor();
                case VLButtonStateDisabled:
                    return color::vl_blueOutlinedButtonDisabledColor();
                default:
                    return clear();
            }
        default:
            return clear();
    }
}

QColor VLButton::vl_textColor() const {
    if (type_ == VLButtonTypeFilled) return QColor(Qt::white);
    if (type_ == VLButtonTypeOutlined) return vl_borderColor();
    if (type_ != VLButtonTypeText && type_ != VLButtonTypeDashed) return QColor(Qt::black);
    if (schema_ == VLButtonColorSchemaBlueRed && (state_ == VLButtonStateFocused || state_ == VLButtonStatePressed))
        return platformRed();
    // The blue-red scheme has no colours of its own in schemeColor, so outside the two red states
    // it is looked up as blue. Normal gives the blue normal colour, focused has already returned
    // red; without the swap the title would turn black.
    const unsigned schema = schema_ == VLButtonColorSchemaBlueRed ? unsigned(VLButtonColorSchemaBlue) : schema_;
    return schemeColor(schema, state_).value_or(QColor(Qt::black));
}

QSize VLButton::sizeHint() const {
    const int titleWidth = QFontMetrics(font()).horizontalAdvance(text());
    // A title 40 wide gives 72, raised to 80; one 60 wide gives 92. The height of 36 is twice the
    // corner radius used in paintEvent, which makes the ends round.
    return QSize(std::max(titleWidth + 32, 80), 36);
}

void VLButton::pointerOver() {
    if (!highlightOnMouseOver_ || !isEnabled()) return;
    setVl_state((QGuiApplication::mouseButtons() & Qt::LeftButton) ? VLButtonStatePressed : VLButtonStateFocused);
}

void VLButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    pointerOver();
}

void VLButton::mouseMoveEvent(QMouseEvent* event) {
    QAbstractButton::mouseMoveEvent(event);
    pointerOver();
}

void VLButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (highlightOnMouseOver_ && isEnabled()) setVl_state(VLButtonStateNormal);
}

void VLButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    if (isEnabled()) setVl_state(VLButtonStatePressed);
}

void VLButton::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before the base class runs, since that call emits clicked and the handler may
    // resize the button. isEnabled() is asked afterwards for the opposite reason: a handler that
    // disables the button must not have its disabled state overwritten.
    const bool inside = rect().contains(event->position().toPoint());
    QAbstractButton::mouseReleaseEvent(event);
    if (isEnabled()) setVl_state(inside ? VLButtonStateFocused : VLButtonStateNormal);
}

void VLButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() != QEvent::EnabledChange) return;
    // paintEvent derives nothing for a disabled button, so the state has to be set here.
    if (!isEnabled())
        setVl_state(VLButtonStateDisabled);
    else
        update();  // the next paint derives the state from the pointer
}

QImage VLButton::chosenImage() const {
    QImage chosen = image_;
    // With highlighting, the alternate picture stands for every state but normal. Without it, the
    // next line uses the alternate for state() 0, so image_ is the picture for "on".
    if (highlightOnMouseOver_ && state_ != VLButtonStateNormal && !alternateImage_.isNull()) chosen = alternateImage_;
    if (!highlightOnMouseOver_ && state() == 0 && !alternateImage_.isNull()) chosen = alternateImage_;
    // With no alternate to switch to, the picture is tinted like the title, so both change colour
    // together. This reads state_, so paintEvent must derive the state before asking for the
    // picture.
    if ((imagePosition_ == VLImageLeft || imagePosition_ == VLImageOverlaps) && highlightOnMouseOver_ &&
        alternateImage_.isNull() && !chosen.isNull())
        chosen = image::imageWithTintColor(chosen, vl_textColor());
    return chosen;
}

void VLButton::paintEvent(QPaintEvent*) {
    if (isEnabled()) {
        // The cursor is asked directly rather than remembered from events, so a button that
        // appears or moves under a resting pointer still paints correctly.
        const QPoint pointer = mapFromGlobal(QCursor::pos());
        unsigned derived = VLButtonStateNormal;
        if (rect().contains(pointer))
            derived = (QGuiApplication::mouseButtons() & Qt::LeftButton) ? VLButtonStatePressed : VLButtonStateFocused;
        // Held down by Space, it shows pressed wherever the pointer is.
        if (isDown()) derived = VLButtonStatePressed;
        // Assigned directly, because setVl_state would ask for another paint from inside this one.
        state_ = derived;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath outline;
    // The half-pixel inset puts the one-pixel pen on pixel centres, which keeps the straight edges
    // sharp.
    outline.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    painter.fillPath(outline, vl_backgroundColor());
    QPen pen(vl_borderColor(), 1);
    if (type_ == VLButtonTypeDashed) pen.setDashPattern({2, 2});
    painter.strokePath(outline, pen);
    if (hasFocus() && keyboardFocus_) {
        // The keyboard is here: a ring along the shape's edge.
        QPainterPath ring;
        // A pen of 2 centred one pixel in covers the outer two pixels, hiding the border beneath
        // it.
        ring.addRoundedRect(bounds.adjusted(1, 1, -1, -1), 17, 17);
        painter.strokePath(ring, QPen(color::vl_blueFocusColor(), 2));
    }

    const qreal W = bounds.width();
    const qreal H = bounds.height();
    const QFontMetricsF metrics(font());
    const qreal w = metrics.horizontalAdvance(text());
    const qreal h = metrics.height();
    // Centred, then raised by 2. A title wider than the button gets a negative x and is cut evenly
    // at both ends, not shortened.
    QRectF titleRect((W - w) / 2, (H - h) / 2 - 2, w, h);
    auto drawTitle = [&] {
        painter.setFont(font());
        painter.setPen(vl_textColor());
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    };
    const QImage picture = imagePosition_ == VLNoImage ? QImage() : chosenImage();
    switch (imagePosition_) {
        case VLNoImage:
            drawTitle();
            break;
        case VLImageOnly:
            if (!picture.isNull())
                painter.drawImage(QPoint(int((W - picture.width()) / 2), int((H - picture.height()) / 2)), picture);
            break;
        case VLImageLeft:
            // The picture keeps a fixed left margin and the title stays centred in the whole
            // button, so titles line up with those of buttons without a picture.
            if (!picture.isNull()) painter.drawImage(QPoint(14, int((H - picture.height()) / 2)), picture);
            drawTitle();
            break;
        case VLImageOverlaps:
            // The picture starts 22 left of the title, and shifting the title by half of that
            // centres the pair when the picture is 14 wide. With W 120 and w 60 the title moves
            // from 30 to 41 and the picture starts at 19, leaving 19 free on both sides.
            titleRect.translate(11, 0);
            if (!picture.isNull())
                painter.drawImage(QPoint(int(titleRect.x() - 14 - 8), int((H - picture.height()) / 2 + 1)), picture);
            drawTitle();
            break;
        default:
            break;
    }
}

VLToggleButton::VLToggleButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // No EnabledChange comes for the initial state, so the first pictures are loaded here.
    updateAppearance();
}

void VLToggleButton::updateAppearance() {
    if (isEnabled()) {
        image_ = kitImageNamed(QStringLiteral("CheckBoxInactive"));
        alternateImage_ = kitImageNamed(QStringLiteral("CheckBoxActive"));
    } else {
        image_ = kitImageNamed(QStringLiteral("CheckBoxDisabled"));
    }
    update();
}

void VLToggleButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) updateAppearance();
}

void VLToggleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Qt repaints when the check changes, so choosing the picture here is enough; a checked box
    // without an alternate picture falls back to image_.
    const QImage& picture = isChecked() && !alternateImage_.isNull() ? alternateImage_ : image_;
    painter.drawImage(QPoint((width() - picture.width()) / 2, (height() - picture.height()) / 2), picture);
}

}  // namespace vellora
