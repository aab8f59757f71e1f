#include "kit/VLTextInputView.h"

#include "kit/Fonts.h"
#include "kit/KitImages.h"
#include "kit/MultilineTextField.h"
#include "kit/Palette.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace vellora {

void VLTextInputViewDelegate::popoverWillAppear(VLPopoverViewControllerProtocol*) {}

namespace {

// The two-state icon at the right of the input: the inactive image when
// off, the active one when on, scaled down to fit.
class IconButton : public QAbstractButton {
public:
    explicit IconButton(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    void setImages(const QImage& off, const QImage& on) {
        off_ = off;
        on_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QImage& picture = isChecked() && !on_.isNull() ? on_ : off_;
        if (picture.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSizeF size = picture.size();
        if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
        painter.drawImage(target, picture);
    }

private:
    QImage off_;
    QImage on_;
};

struct Offsets {
    int titleTopEmpty, contentLeft, contentRight, errorSide, errorTop;
};
struct FieldOffsets {
    int textFieldTop, textFieldBottom, iconRight, iconTop;
};

Offsets offsetsFor(unsigned internalType) {
    switch (internalType) {
        case 3:
            return {16, 14, 14, 6, 3};
        case 4:
            return {26, 6, -2, -2, -1};
        default:
            return {26, -2, -2, -2, -1};
    }
}

FieldOffsets fieldOffsetsFor(unsigned layoutType) {
    switch (layoutType) {
        case 2:
            return {26, 9, 0, 25};
        case 3:
            return {29, 6, -8, 15};
        default:
            return {29, 6, 0, 25};
    }
}

// Labels draw their text without the two points of inner margin a text
// field keeps, so they sit that much further in.
constexpr int kLabelInset = 2;
constexpr int kIconSize = 24;

// True when a layout of the parent (or one nested in it) places the widget.
bool layoutHolds(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || (item->layout() && layoutHolds(item->layout(), widget))) return true;
    }
    return false;
}

QLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& colour, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // user and portal text never renders as markup
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAlignment(alignment);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

class VLTextInputView::FieldDelegate : public VLTextFieldDelegate {
public:
    explicit FieldDelegate(VLTextInputView* input) : input_(input) {}
    void textFieldDidBecomeFirstResponder(TextEntry*) override {
        // An empty required input shows its message the moment it gains focus.
        input_->validateInputString(QString(""), input_->valueString());
        input_->setEditing(true);
        input_->updateSubviewsVisibility();
        input_->updateTitleFont();
        input_->updateConstraints();
    }
    void textFieldDidChange(TextEntry*) override {
        input_->updateCounter();
        input_->runValueDidChange();
    }
    void textFieldDidResignFirstResponder(TextEntry*, VLTextMovement movement) override {
        input_->setEditing(false);
        input_->updateTitleFont();
        input_->updateConstraints();
        input_->updateSubviewsVisibility();
        if ((movement == VLTextMovementReturn || movement == VLTextMovementTab) && input_->nextResponderHandler_)
            input_->nextResponderHandler_();
    }
    bool textFieldEndsEditingOnReturn(TextEntry*) override { return bool(input_->nextResponderHandler_); }
    TextChange changeToMake(const TextChange& change) override {
        const QString& prefix = input_->valuePrefix_;
        if (prefix.isEmpty()) return change;
        const QString committed = input_->entry_->committedText();
        // Typed into an emptied field: the text starts again with the prefix.
        if (committed.isEmpty())
            return change.inserted.startsWith(prefix) ? change : TextChange{prefix + change.inserted, 0, 0};
        // Only a change that starts inside the prefix is moved after it; one
        // that leaves the text starting with the prefix (a pasted "$99") is
        // made as it is.
        const int prefixLength = int(prefix.size());
        if (!committed.startsWith(prefix) || change.location >= prefixLength) return change;
        QString supposed = committed;
        supposed.replace(change.location, change.length, change.inserted);
        if (supposed.startsWith(prefix)) return change;
        const int end = change.location + change.length;
        return TextChange{change.inserted, prefixLength, std::max(0, end - prefixLength)};
    }
    bool shouldInputString(const QString& string, int location, int length) override {
        const QString committed = input_->entry_->committedText() + input_->valueSuffix();
        QString supposed = committed;
        supposed.replace(location, length, string);
        const bool accepted = input_->validateInputString(string, supposed);
        if (!accepted && input_->valueDidChangeHandler_) input_->valueDidChangeHandler_(committed);
        return accepted;
    }

private:
    VLTextInputView* input_;
};

VLTextInputView::VLTextInputView(unsigned layoutType, QWidget* parent)
    : QWidget(parent),
      fieldDelegate_(std::make_unique<FieldDelegate>(this)),
      layoutType_(layoutType),
      popoverClass_(&VLPopoverViewController::popoverControllerForParentTextInputWithSize) {
    auto* box = new VLView(this);
    boxLayoutHelperView_ = box;

    titleLabel_ = makeLabel(this, font::vl_regularFontWithSize(13), color::vl_lightTitleTextColor(),
                            Qt::AlignLeft | Qt::AlignTop);
    counterTextField_ = makeLabel(this, font::vl_regularFontWithSize(12), color::vl_lightTitleTextColor(),
                                  Qt::AlignRight | Qt::AlignTop);
    counterTextField_->hide();
    errorMessageTextField_ =
        makeLabel(this, font::vl_regularFontWithSize(12), color::vl_redErrorColor(), Qt::AlignRight | Qt::AlignTop);
    errorMessageTextField_->setWordWrap(true);
    errorMessageTextField_->hide();
    horizontalSeparator_ = new VLView(this);

    updateSeparatorColor();
    updateBackgroundColor();

    auto* icon = new IconButton(this);
    icon->resize(kIconSize, kIconSize);
    icon->hide();
    connect(icon, &QAbstractButton::clicked, this, [this] { iconButtonDidClick(); });
    iconButton_ = icon;

    auto* veil = new VLView(this);
    veil->setBackgroundColor(QColor(255, 255, 255, 128));
    veil->hide();
    tintView_ = veil;

    installTextEntry(wantsWrappingField());
    updateTitleFont();
    updateSubviewsVisibility();
}

VLTextInputView::~VLTextInputView() {
    // The field outlives nothing of ours: stop it calling back while the
    // children go.
    entry_->setVl_textFieldDelegate(nullptr);
    disconnect(entry_->widget(), nullptr, this, nullptr);
    if (popover_) popover_->setDelegate(nullptr);
}

bool VLTextInputView::wantsWrappingField() const {
    const unsigned type = internalLayoutType_ != 0 ? internalLayoutType_ : layoutType_;
    return type == 2 && !secureText_;
}

void VLTextInputView::installTextEntry(bool wrapping) {
    if (entry_ && (multilineField_ != nullptr) == wrapping) return;

    TextEntry* old = entry_;
    QString text;
    QString suffix;
    bool wasEditing = false;
    bool fieldEnabled = enabled_;
    if (old) {
        text = old->enteredText();
        suffix = old->textSuffix();
        wasEditing = old->isEditing();
        fieldEnabled = old->widget()->isEnabled();
        if (wasEditing) old->endEditing(VLTextMovementOther);
        old->setVl_textFieldDelegate(nullptr);
        disconnect(old->widget(), nullptr, this, nullptr);
        old->widget()->hide();
        // Possibly called from inside the old field's own callbacks.
        old->widget()->deleteLater();
    }

    QWidget* field = nullptr;
    if (wrapping) {
        auto* multiline = new MultilineTextField(this);
        connect(multiline, &MultilineTextField::contentHeightChanged, this, &VLTextInputView::fitHeightToText);
        multilineField_ = multiline;
        textField_ = nullptr;
        entry_ = multiline;
        field = multiline;
    } else {
        auto* line = new VLTextField(this);
        line->setSecureText(secureText_);
        textField_ = line;
        multilineField_ = nullptr;
        entry_ = line;
        field = line;
    }
    field->setFont(font::vl_regularFontWithSize(13));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, color::vl_textFieldTextColor());
    // A disabled field's text shows that it cannot be changed.
    palette.setColor(QPalette::Disabled, QPalette::Text, color::vl_disabledTitleTextColor());
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, color::vl_lightTitleTextColor());
    field->setPalette(palette);
    field->setAutoFillBackground(false);
    field->setEnabled(fieldEnabled);
    entry_->setInsertionPointColor(color::vl_blueFocusColor());
    entry_->setTextSuffix(suffix);
    entry_->setPlaceholderValue(placeholder_);
    entry_->setStringValue(text);
    if (old) entry_->setAttributedValue(old->takeAttributedValue());
    entry_->setEditable(!shouldDisplayPopupIcon_);
    entry_->setShouldIgnoreUserActions(shouldDisplayPopupIcon_);
    field->setFocusPolicy(shouldDisplayPopupIcon_ ? Qt::NoFocus : Qt::StrongFocus);
    entry_->setVl_textFieldDelegate(fieldDelegate_.get());
    // The field keeps its place under the title and the labels.
    field->stackUnder(titleLabel_);
    updateFocusPolicy();

    if (old) {
        updateConstraints();
        updateSubviewsVisibility();
        updateCounter();
        fitHeightToText();
        if (wasEditing) becomeFirstResponder();
    }
}

int VLTextInputView::textFieldRightOffset() const {
    if (!iconInactive_.isNull()) return kIconSize - fieldOffsetsFor(layoutType_).iconRight;
    return offsetsFor(internalLayoutType_).contentRight;
}

QSize VLTextInputView::sizeHint() const {
    if (!hasHeightForWidth()) return QSize(50, 77);
    return QSize(50, heightForWidth(width() > 0 ? width() : 50));
}

bool VLTextInputView::hasHeightForWidth() const {
    return multilineField_ != nullptr || !errorMessage_.isEmpty();
}

int VLTextInputView::textHeightForWidth(int width) const {
    if (!multilineField_) return 77;
    // The field sits between its top offset and the line, which stands
    // 21 points above the bottom; the input is never lower than 77.
    const FieldOffsets f = fieldOffsetsFor(layoutType_);
    const int fieldWidth = width - offsetsFor(internalLayoutType_).contentLeft - textFieldRightOffset();
    const int fieldHeight = multilineField_->heightForWidth(std::max(1, fieldWidth));
    return std::max(77, f.textFieldTop + fieldHeight + f.textFieldBottom + 1 + 21);
}

int VLTextInputView::errorExtraHeight(int width) const {
    if (errorMessage_.isEmpty()) return 0;
    // The row under the line holds one line of text; a longer message wraps
    // and the input grows below the line to show all of it.
    const Offsets o = offsetsFor(internalLayoutType_);
    const int side = o.errorSide + kLabelInset;
    const int row = 21 - o.errorTop;
    return std::max(0, errorMessageTextField_->heightForWidth(std::max(1, width - 2 * side)) - row);
}

int VLTextInputView::heightForWidth(int width) const {
    if (!hasHeightForWidth()) return QWidget::heightForWidth(width);
    return textHeightForWidth(width) + errorExtraHeight(width);
}

void VLTextInputView::fitHeightToText() {
    updateGeometry();
    QWidget* parent = parentWidget();
    if (parent && layoutHolds(parent->layout(), this)) return;
    // Placed by hand: grow to show every line of the text and of the
    // error, and shrink back no lower than the height the owner gave.
    const int own = ownerHeight_ > 0 ? ownerHeight_ : height();
    const int text = multilineField_ ? std::max(own, textHeightForWidth(width())) : own;
    const int wanted = text + errorExtraHeight(width());
    if (wanted == height()) return;
    fittedHeight_ = wanted;
    resize(width(), wanted);
}

void VLTextInputView::setLayoutType(unsigned type) {
    layoutType_ = type;
    installTextEntry(wantsWrappingField());
    updateConstraints();
    updateSubviewsVisibility();
}

void VLTextInputView::setTitle(const QString& title) {
    title_ = title;
    titleLabel_->setText(title);
    updateSubviewsVisibility();
}

void VLTextInputView::setValueSuffix(const QString& suffix) {
    entry_->setTextSuffix(suffix);
    updateCounter();
}

void VLTextInputView::setPlaceholderValueString(const QString& placeholder) {
    placeholder_ = placeholder;
    entry_->setPlaceholderValue(placeholder);
}

void VLTextInputView::setSecureText(bool secure) {
    secureText_ = secure;
    installTextEntry(wantsWrappingField());
    if (textField_) textField_->setSecureText(secure);
}

void VLTextInputView::setMaxChars(unsigned maxChars) {
    maxChars_ = maxChars;
    updateCounter();
}

void VLTextInputView::setShouldDisplayCounter(bool display) {
    shouldDisplayCounter_ = display;
    updateCounter();
}

QString VLTextInputView::valueString() const {
    const QString value = entry_->stringValue();
    return value.isEmpty() ? QString() : value;
}

QString VLTextInputView::rawValueString() const {
    if (!valueSuffix().isEmpty()) return entry_->enteredText().isNull() ? QString("") : entry_->enteredText();
    return valueString();
}

void VLTextInputView::runValueDidChange() {
    if (valueDidChangeHandler_) valueDidChangeHandler_(entry_->stringValue());
}

void VLTextInputView::setValueString(const QString& value) {
    entry_->setStringValue(value.isNull() ? QString("") : value);
    updateTitleFont();
    updateConstraints();
    updateSubviewsVisibility();
    updateCounter();
    runValueDidChange();
}

std::optional<QTextDocumentFragment> VLTextInputView::valueAttributedString() const {
    if (const QTextDocument* formatted = entry_->attributedValue()) return QTextDocumentFragment(formatted);
    const QString value = valueString();
    if (value.isNull()) return std::nullopt;
    return QTextDocumentFragment::fromPlainText(value);
}

void VLTextInputView::setValueAttributedString(const QTextDocument* value) {
    // No value shows an empty field, not the last one.
    if (!value) {
        showAttributedValue(nullptr);
        return;
    }
    std::unique_ptr<QTextDocument> copy(value->clone());
    copy->setDocumentMargin(0);  // the field keeps its own margins
    // Where the caller chose no typeface, the field's own shows.
    if (copy->defaultFont() == QGuiApplication::font()) copy->setDefaultFont(entry_->widget()->font());
    showAttributedValue(std::move(copy));
}

void VLTextInputView::setValueAttributedString(const std::optional<QTextDocumentFragment>& value) {
    if (!value) {
        showAttributedValue(nullptr);
        return;
    }
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(entry_->widget()->font());
    QTextCursor(document.get()).insertFragment(*value);
    showAttributedValue(std::move(document));
}

void VLTextInputView::showAttributedValue(std::unique_ptr<QTextDocument> value) {
    if (!value) {
        setValueString(QString(""));
        return;
    }
    // A picture stands in the text as an object character: the value string
    // keeps the words only.
    QString plain = value->toPlainText();
    plain.remove(QChar::ObjectReplacementCharacter);
    setValueString(plain);
    // The field shows plain text while it is edited (or as bullets): a
    // formatted value only when it has something to show.
    if (!plain.isEmpty() || !value->isEmpty()) entry_->setAttributedValue(std::move(value));
}

void VLTextInputView::setErrorMessage(const QString& message) {
    errorMessage_ = message;
    errorMessageTextField_->setText(message.isNull() ? QString("") : message);
    errorMessageTextField_->setVisible(!message.isEmpty());
    fitHeightToText();
    updateConstraints();
    updateSeparatorColor();
    updateBackgroundColor();
    updateCounter();
}

QString VLTextInputView::performValidate() {
    validateInputString(QString(""), valueString());
    return errorMessage_;
}

bool VLTextInputView::validateInputString(const QString& input, const QString& supposedFullString) {
    bool lengthPasses = true;
    if (maxChars_ != 0) {
        // A change that makes the text no longer always passes, so that an
        // over-long text can still be shortened; one that lengthens it must
        // stay within the limit, and a paste past it is refused whole.
        const qsizetype suffixLength = valueSuffix().size();
        const qsizetype newLength = supposedFullString.size() - suffixLength;
        const qsizetype oldLength = entry_->committedText().size();
        lengthPasses = newLength <= qsizetype(maxChars_) || newLength <= oldLength;
    }
    bool validatorPasses = true;
    if (inputStringValidator_) {
        QString message;
        validatorPasses = inputStringValidator_(input, supposedFullString, &message);
        setErrorMessage(message);
    }
    return lengthPasses && validatorPasses;
}

void VLTextInputView::setIconInactiveState(const QImage& image) {
    iconInactive_ = image;
    static_cast<IconButton*>(iconButton_)->setImages(iconInactive_, iconActive_);
    iconButton_->setVisible(!image.isNull());
    updateConstraints();
}

void VLTextInputView::setIconActiveState(const QImage& image) {
    iconActive_ = image;
    static_cast<IconButton*>(iconButton_)->setImages(iconInactive_, iconActive_);
}

void VLTextInputView::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (shouldDisplayPopupIcon_) {
        tintView_->setVisible(!enabled);
        tintView_->raise();
    } else {
        entry_->widget()->setEnabled(enabled);
        tintView_->hide();
        iconButton_->setEnabled(enabled);
    }
    setShouldDisplayPopupIcon(shouldDisplayPopupIcon_);
}

void VLTextInputView::updateFocusPolicy() {
    // Qt hands a focus policy on to the focus proxy: the proxy goes first,
    // so that our own policy never reaches the field.
    QWidget* field = entry_->widget();
    if (shouldDisplayPopupIcon_ || field->isHidden()) {
        // A chooser takes the keyboard itself (its field is never typed
        // into), from Tab only: a click opens it instead. An empty input
        // hides its field under the title, and a hidden widget takes no
        // focus: the input stands in the focus chain and hands the keyboard
        // to its field. A disabled one is passed over.
        setFocusProxy(nullptr);
        const Qt::FocusPolicy own = shouldDisplayPopupIcon_ ? Qt::TabFocus : Qt::StrongFocus;
        setFocusPolicy(enabled_ ? own : Qt::NoFocus);
    } else if (focusProxy() != field) {
        setFocusProxy(nullptr);
        setFocusPolicy(Qt::NoFocus);
        setFocusProxy(field);
    }
}

bool VLTextInputView::showsKeyboardFocus() const {
    return shouldDisplayPopupIcon_ && hasFocus();
}

void VLTextInputView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (!shouldDisplayPopupIcon_) {
        becomeFirstResponder();
        return;
    }
    updateSeparatorColor();
    updateBackgroundColor();
}

void VLTextInputView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    updateSeparatorColor();
    updateBackgroundColor();
}

void VLTextInputView::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (shouldDisplayPopupIcon_ && enabled_ && plain &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Down)) {
        openPopover();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);  // Return goes on to the window
}

void VLTextInputView::setShouldDisplayPopupIcon(bool display) {
    shouldDisplayPopupIcon_ = display;
    if (display) {
        setIconActiveState(enabled_ ? kitImageNamed(QStringLiteral("TriangleUp")) : QImage());
        setIconInactiveState(enabled_ ? kitImageNamed(QStringLiteral("TriangleDown")) : QImage());
    }
    entry_->setEditable(!display);
    // A chooser is clicked, not typed into: presses reach the input.
    entry_->setShouldIgnoreUserActions(display);
    entry_->widget()->setFocusPolicy(display ? Qt::NoFocus : Qt::StrongFocus);
    updateFocusPolicy();
    setMouseTracking(display);
    if (!display) dropPopover();
}

VLPopoverViewControllerProtocol* VLTextInputView::popoverViewController() const {
    return popover_ ? dynamic_cast<VLPopoverViewControllerProtocol*>(popover_->delegate()) : nullptr;
}

void VLTextInputView::dropPopover() {
    if (!popover_) return;
    // Possibly called from inside the pop-over's own callbacks.
    INPopoverController* popover = popover_.release();
    popover->forceClosePopover();
    popover->deleteLater();
}

void VLTextInputView::openPopover() {
    if (!enabled_) {
        iconButton_->setChecked(false);
        return;
    }
    if (!popover_ && popoverClass_) {
        VLPopoverViewControllerProtocol* controller = popoverClass_(QSizeF(size()), &popover_);
        if (!controller || !popover_) return;
        controller->setIdentifier(identifier());
        controller->setParentView(this);
        QPointer<VLTextInputView> self(this);
        controller->setPopoverDidCloseHandler([self](VLPopoverViewControllerProtocol* closed) {
            if (self) self->popoverDidClose(closed);
        });
    }
    if (popover_ && !popover_->popoverIsVisible()) {
        // Under the icon's lower edge, as wide as the input; a pop-over
        // narrower than that keeps its right edge under the input's.
        QRectF anchor(0, iconButton_->geometry().bottom() + 1, width(), 1);
        const qreal excess = 16 + anchor.width() + 16 - popover_->contentSize().width();
        if (excess > 0) {
            anchor.setX(anchor.x() + excess);
            anchor.setWidth(std::max<qreal>(0, width() - excess));
        }
        if (delegate_) delegate_->popoverWillAppear(popoverViewController());
        if (popover_) {
            popover_->presentPopoverFromRect(anchor, this, INPopoverArrowDirectionUp, true);
            setEditing(true);
        }
    }
    iconButton_->setChecked(true);
}

void VLTextInputView::popoverDidClose(VLPopoverViewControllerProtocol* closed) {
    iconButton_->setChecked(false);
    setEditing(false);
    // The list had the keyboard: give it back to this window and to the
    // chooser that opened the list, however it was opened and whatever
    // closed it (a choice by key or click, Escape), so that Tab goes on from
    // here. (Its window may not have come to the front yet: then ours still
    // is, and asking again puts ours last in line.) Never when the user has
    // gone to another application or another of our windows; a click
    // elsewhere that closed the list still gives the keyboard to what it
    // clicked, which takes it after this.
    QWidget* active = QApplication::activeWindow();
    const bool ours = !active || !active->isVisible() || active == closed->view()->window() || active == window();
    if (ours && isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        window()->activateWindow();
        if (isEnabled()) setFocus(Qt::OtherFocusReason);
    }
    QPointer<VLTextInputView> self(this);
    QPointer<INPopoverController> controller = closed->popoverController();
    QTimer::singleShot(popoverDropDelay_, this, [self, controller] {
        if (!self || !controller || self->popover_.get() != controller.data() || controller->popoverIsVisible()) return;
        self->dropPopover();
    });
}

void VLTextInputView::iconButtonDidClick() {
    if (!enabled_ && !shouldDisplayPopupIcon_) return;
    if (shouldDisplayPopupIcon_) openPopover();
    if (actionButtonDidClickHandler_) actionButtonDidClickHandler_(iconButton_->isChecked() ? 1 : 0);
}

bool VLTextInputView::becomeFirstResponder() {
    const bool visible = isVisible() && !visibleRegion().isEmpty();
    if (!enabled_ || !visible) {
        // Forms chain their inputs through these handlers: two disabled
        // inputs that point at each other must not hand focus round forever.
        if (handingOn_) return false;
        handingOn_ = true;
        if (nextResponderHandler_) nextResponderHandler_();
        handingOn_ = false;
        return false;
    }
    if (shouldDisplayPopupIcon_) {
        // A chooser takes the keyboard itself: Space or Down opens it.
        setFocus(Qt::OtherFocusReason);
        return hasFocus();
    }
    QWidget* field = entry_->widget();
    field->show();  // an empty input hides its field under the title
    field->setFocus(Qt::OtherFocusReason);
    entry_->moveCaretToEnd();
    return field->hasFocus();
}

bool VLTextInputView::isEmpty() const {
    const bool blank = entry_->enteredText().isEmpty();
    const bool editing = editing_ && !shouldDisplayPopupIcon_;
    return blank && !editing;
}

void VLTextInputView::setEditing(bool editing) {
    editing_ = editing;
    if (!editing && !keepErrorOnResignKey_) setErrorMessage(QString());
    updateSeparatorColor();
    updateBackgroundColor();
}

void VLTextInputView::updateTitleFont() {
    titleLabel_->setFont(font::vl_regularFontWithSize(isEmpty() ? 13 : 12));
}

void VLTextInputView::updateSubviewsVisibility() {
    if (editing_) {
        entry_->widget()->show();
        titleLabel_->setVisible(layoutType_ != 4);
    } else {
        entry_->widget()->setVisible(!(isEmpty() && !title_.isEmpty()));
        titleLabel_->setVisible(!(!isEmpty() && layoutType_ == 4));
    }
    updateFocusPolicy();
}

void VLTextInputView::updateCounter() {
    if (shouldDisplayCounter_)
        counterTextField_->setText(QStringLiteral("%1 / %2").arg(entry_->enteredText().size()).arg(maxChars_));
    counterTextField_->setVisible(shouldDisplayCounter_ && errorMessage_.isEmpty());
}

void VLTextInputView::updateSeparatorColor() {
    QColor colour = color::vl_separatorColor();
    if (!errorMessage_.isEmpty())
        colour = color::vl_redErrorColor();
    else if (editing_ || showsKeyboardFocus())
        colour = color::vl_blueFocusColor();
    static_cast<VLView*>(horizontalSeparator_)->setBackgroundColor(colour);
    // The compact type draws no line, except to show the keyboard is here.
    if (internalLayoutType_ == 4) horizontalSeparator_->setVisible(showsKeyboardFocus());
}

void VLTextInputView::updateBackgroundColor() {
    auto* box = static_cast<VLView*>(boxLayoutHelperView_);
    QColor colour(Qt::transparent);
    if (layoutType_ == 3) {
        if (!errorMessage_.isEmpty())
            colour = color::vl_lightRedErrorColor();
        else if (editing_ || showsKeyboardFocus())
            colour = color::vl_lightBlueFocusColor();
    }
    box->setBackgroundColor(colour);
}

void VLTextInputView::applyLayoutType() {
    auto* box = static_cast<VLView*>(boxLayoutHelperView_);
    switch (internalLayoutType_) {
        case 1:
        case 2:
            horizontalSeparator_->show();
            break;
        case 3:
            horizontalSeparator_->show();
            box->setBorderColor(color::vl_borderColor());
            box->setBorderWidth(1);
            box->setShouldDrawAllBorders(true);
            break;
        case 4:
            horizontalSeparator_->hide();
            break;
        default:
            break;
    }
}

void VLTextInputView::updateConstraints() {
    if (internalLayoutType_ == 0) {
        internalLayoutType_ = layoutType_;
        installTextEntry(wantsWrappingField());
        applyLayoutType();
    }
    const Offsets o = offsetsFor(internalLayoutType_);
    const FieldOffsets f = fieldOffsetsFor(layoutType_);
    const int W = width();
    const int H = height();
    // A long error takes room below the line, the rest stays in place.
    const int separatorY = H - 21 - 1 - errorExtraHeight(W);

    const int titleTop = isEmpty() ? o.titleTopEmpty : 3;
    const int titleHeight = titleLabel_->sizeHint().height();
    titleLabel_->setGeometry(o.contentLeft + kLabelInset, titleTop, W - o.contentLeft - o.contentRight - kLabelInset,
                             titleHeight);

    const int fieldBottom = separatorY - f.textFieldBottom;
    if (internalLayoutType_ == 4 && fieldBottom - f.textFieldTop < entry_->widget()->fontMetrics().height()) {
        // A compact input too low for the usual place of its field (a
        // one-line dialog) shows its text where its title stands, one line
        // high, rather than in no room at all.
        const int lineHeight = std::max(entry_->widget()->fontMetrics().height() + 6, titleHeight);
        const int top = std::max(0, std::min(o.titleTopEmpty + titleHeight / 2 - lineHeight / 2, H - lineHeight));
        entry_->widget()->setGeometry(o.contentLeft, top, W - o.contentLeft - textFieldRightOffset(),
                                      std::min(lineHeight, H - top));
    } else {
        entry_->widget()->setGeometry(o.contentLeft, f.textFieldTop, W - o.contentLeft - textFieldRightOffset(),
                                      std::max(0, fieldBottom - f.textFieldTop));
    }

    horizontalSeparator_->setGeometry(0, separatorY, W, 1);

    const int rowTop = separatorY + 1 + o.errorTop;
    const int side = o.errorSide + kLabelInset;
    const QRect row(side, rowTop, W - 2 * side, std::max(0, H - rowTop));
    errorMessageTextField_->setGeometry(row);
    counterTextField_->setGeometry(row);

    boxLayoutHelperView_->setGeometry(0, 0, W, separatorY + 1);
    iconButton_->setGeometry(W + f.iconRight - kIconSize, f.iconTop, kIconSize, kIconSize);
    tintView_->setGeometry(rect());
}

void VLTextInputView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A height other than the one the input gave itself is the owner's.
    if (height() != fittedHeight_) ownerHeight_ = height();
    updateConstraints();
    if (event->oldSize().width() != width()) fitHeightToText();
}

void VLTextInputView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateConstraints();
}

void VLTextInputView::mousePressEvent(QMouseEvent* event) {
    if (shouldDisplayPopupIcon_) {
        if (event->button() == Qt::LeftButton) openPopover();
        return;
    }
    if (!editing_ && enabled_) becomeFirstResponder();
}

void VLTextInputView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (auto* controller = popoverViewController(); controller && shouldDisplayPopupIcon_)
        controller->setKeepKeyWindowOnResign(true);
}

void VLTextInputView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (auto* controller = popoverViewController(); controller && shouldDisplayPopupIcon_)
        controller->setKeepKeyWindowOnResign(true);
}

void VLTextInputView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (auto* controller = popoverViewController(); controller && shouldDisplayPopupIcon_)
        controller->setKeepKeyWindowOnResign(false);
}

}  // namespace vellora
