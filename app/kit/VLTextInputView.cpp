#include "kit/VLTextInputView.h"

#include "kit/KitImages.h"
#include "kit/MultilineTextField.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLView.h"
#include "kit/Palette.h"
#include "kit/Fonts.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTimer>

namespace vellora {

void VLTextInputViewDelegate::popoverWillAppear(VLPopoverViewControllerProtocol*) {}

namespace {

// The two-state icon at the right of the input: the inactive image when
// off, the active one when on, scaled down to fit.
class IconButton : public QAbstractButton {
public:
    explicit IconButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    void setImages(const QImage& off, const QImage& on)
    {
        m_off = off;
        m_on = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QImage& picture = isChecked() && !m_on.isNull() ? m_on : m_off;
        if (picture.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSizeF size = picture.size();
        if (size.width() > width() || size.height() > height())
            size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
        painter.drawImage(target, picture);
    }

private:
    QImage m_off;
    QImage m_on;
};

struct Offsets {
    int titleTopEmpty, contentLeft, contentRight, errorSide, errorTop;
};
struct FieldOffsets {
    int textFieldTop, textFieldBottom, iconRight, iconTop;
};

Offsets offsetsFor(unsigned internalType)
{
    switch (internalType) {
    case 3: return {16, 14, 14, 6, 3};
    case 4: return {26, 6, -2, -2, -1};
    default: return {26, -2, -2, -2, -1};
    }
}

FieldOffsets fieldOffsetsFor(unsigned layoutType)
{
    switch (layoutType) {
    case 2: return {26, 9, 0, 25};
    case 3: return {29, 6, -8, 15};
    default: return {29, 6, 0, 25};
    }
}

// Labels draw their text without the two points of inner margin a text
// field keeps, so they sit that much further in.
constexpr int kLabelInset = 2;
constexpr int kIconSize = 24;

// True when a layout of the parent (or one nested in it) places the widget.
bool layoutHolds(const QLayout* layout, const QWidget* widget)
{
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || (item->layout() && layoutHolds(item->layout(), widget)))
            return true;
    }
    return false;
}

QLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& colour, Qt::Alignment alignment)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // user and portal text never renders as markup
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAlignment(alignment);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

class VLTextInputView::FieldDelegate : public VLTextFieldDelegate {
public:
    explicit FieldDelegate(VLTextInputView* input)
        : m_input(input)
    {
    }
    void textFieldDidBecomeFirstResponder(TextEntry*) override
    {
        // An empty required input shows its message the moment it gains focus.
        m_input->validateInputString(QString(""), m_input->valueString());
        m_input->setEditing(true);
        m_input->updateSubviewsVisibility();
        m_input->updateTitleFont();
        m_input->updateConstraints();
    }
    void textFieldDidChange(TextEntry*) override
    {
        m_input->updateCounter();
        m_input->runValueDidChange();
    }
    void textFieldDidResignFirstResponder(TextEntry*, VLTextMovement movement) override
    {
        m_input->setEditing(false);
        m_input->updateTitleFont();
        m_input->updateConstraints();
        m_input->updateSubviewsVisibility();
        if ((movement == VLTextMovementReturn || movement == VLTextMovementTab) && m_input->m_nextResponderHandler)
            m_input->m_nextResponderHandler();
    }
    bool shouldInputString(const QString& string, int location, int length) override
    {
        const QString committed = m_input->m_entry->committedText() + m_input->valueSuffix();
        QString supposed = committed;
        supposed.replace(location, length, string);
        const bool accepted = m_input->validateInputString(string, supposed);
        if (!accepted && m_input->m_valueDidChangeHandler)
            m_input->m_valueDidChangeHandler(committed);
        return accepted;
    }

private:
    VLTextInputView* m_input;
};

VLTextInputView::VLTextInputView(unsigned layoutType, QWidget* parent)
    : QWidget(parent)
    , m_fieldDelegate(std::make_unique<FieldDelegate>(this))
    , m_layoutType(layoutType)
    , m_popoverClass(&VLPopoverViewController::popoverControllerForParentTextInputWithSize)
{
    auto* box = new VLView(this);
    m_boxLayoutHelperView = box;

    m_titleLabel = makeLabel(this, font::vl_regularFontWithSize(13), color::vl_lightTitleTextColor(),
                             Qt::AlignLeft | Qt::AlignTop);
    m_counterTextField = makeLabel(this, font::vl_regularFontWithSize(12), color::vl_lightTitleTextColor(),
                                   Qt::AlignRight | Qt::AlignTop);
    m_counterTextField->hide();
    m_errorMessageTextField = makeLabel(this, font::vl_regularFontWithSize(12), color::vl_redErrorColor(),
                                        Qt::AlignRight | Qt::AlignTop);
    m_errorMessageTextField->setWordWrap(true);
    m_errorMessageTextField->hide();
    m_horizontalSeparator = new VLView(this);

    updateSeparatorColor();
    updateBackgroundColor();

    auto* icon = new IconButton(this);
    icon->resize(kIconSize, kIconSize);
    icon->hide();
    connect(icon, &QAbstractButton::clicked, this, [this] { iconButtonDidClick(); });
    m_iconButton = icon;

    auto* veil = new VLView(this);
    veil->setBackgroundColor(QColor(255, 255, 255, 128));
    veil->hide();
    m_tintView = veil;

    installTextEntry(wantsWrappingField());
    updateTitleFont();
    updateSubviewsVisibility();
}

VLTextInputView::~VLTextInputView()
{
    // The field outlives nothing of ours: stop it calling back while the
    // children go.
    m_entry->setVl_textFieldDelegate(nullptr);
    disconnect(m_entry->widget(), nullptr, this, nullptr);
    if (m_popover)
        m_popover->setDelegate(nullptr);
}

bool VLTextInputView::wantsWrappingField() const
{
    const unsigned type = m_internalLayoutType != 0 ? m_internalLayoutType : m_layoutType;
    return type == 2 && !m_secureText;
}

void VLTextInputView::installTextEntry(bool wrapping)
{
    if (m_entry && (m_multilineField != nullptr) == wrapping)
        return;

    TextEntry* old = m_entry;
    QString text;
    QString suffix;
    bool wasEditing = false;
    bool fieldEnabled = m_enabled;
    if (old) {
        text = old->enteredText();
        suffix = old->textSuffix();
        wasEditing = old->isEditing();
        fieldEnabled = old->widget()->isEnabled();
        if (wasEditing)
            old->endEditing(VLTextMovementOther);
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
        m_multilineField = multiline;
        m_textField = nullptr;
        m_entry = multiline;
        field = multiline;
    } else {
        auto* line = new VLTextField(this);
        line->setSecureText(m_secureText);
        m_textField = line;
        m_multilineField = nullptr;
        m_entry = line;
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
    m_entry->setInsertionPointColor(color::vl_blueFocusColor());
    m_entry->setTextSuffix(suffix);
    m_entry->setPlaceholderValue(m_placeholder);
    m_entry->setStringValue(text);
    if (old)
        m_entry->setAttributedValue(old->takeAttributedValue());
    m_entry->setEditable(!m_shouldDisplayPopupIcon);
    m_entry->setShouldIgnoreUserActions(m_shouldDisplayPopupIcon);
    field->setFocusPolicy(m_shouldDisplayPopupIcon ? Qt::NoFocus : Qt::StrongFocus);
    m_entry->setVl_textFieldDelegate(m_fieldDelegate.get());
    // The field keeps its place under the title and the labels.
    field->stackUnder(m_titleLabel);
    setFocusProxy(field);

    if (old) {
        updateConstraints();
        updateSubviewsVisibility();
        updateCounter();
        fitHeightToText();
        if (wasEditing)
            becomeFirstResponder();
    }
}

int VLTextInputView::textFieldRightOffset() const
{
    if (!m_iconInactive.isNull())
        return kIconSize - fieldOffsetsFor(m_layoutType).iconRight;
    return offsetsFor(m_internalLayoutType).contentRight;
}

QSize VLTextInputView::sizeHint() const
{
    if (!m_multilineField)
        return QSize(50, 77);
    return QSize(50, heightForWidth(width() > 0 ? width() : 50));
}

bool VLTextInputView::hasHeightForWidth() const { return m_multilineField != nullptr; }

int VLTextInputView::heightForWidth(int width) const
{
    if (!m_multilineField)
        return QWidget::heightForWidth(width);
    // The field sits between its top offset and the line, which stands
    // 21 points above the bottom; the input is never lower than 77.
    const FieldOffsets f = fieldOffsetsFor(m_layoutType);
    const int fieldWidth = width - offsetsFor(m_internalLayoutType).contentLeft - textFieldRightOffset();
    const int fieldHeight = m_multilineField->heightForWidth(std::max(1, fieldWidth));
    return std::max(77, f.textFieldTop + fieldHeight + f.textFieldBottom + 1 + 21);
}

void VLTextInputView::fitHeightToText()
{
    if (!m_multilineField)
        return;
    updateGeometry();
    QWidget* parent = parentWidget();
    if (parent && layoutHolds(parent->layout(), this))
        return;
    // Placed by hand: grow to show every line, and shrink back no lower than
    // the height the owner gave.
    const int wanted = std::max(m_ownerHeight, heightForWidth(width()));
    if (wanted == height())
        return;
    m_fittedHeight = wanted;
    resize(width(), wanted);
}

void VLTextInputView::setLayoutType(unsigned type)
{
    m_layoutType = type;
    installTextEntry(wantsWrappingField());
    updateConstraints();
    updateSubviewsVisibility();
}

void VLTextInputView::setTitle(const QString& title)
{
    m_title = title;
    m_titleLabel->setText(title);
    updateSubviewsVisibility();
}

void VLTextInputView::setValueSuffix(const QString& suffix)
{
    m_entry->setTextSuffix(suffix);
    updateCounter();
}

void VLTextInputView::setPlaceholderValueString(const QString& placeholder)
{
    m_placeholder = placeholder;
    m_entry->setPlaceholderValue(placeholder);
}

void VLTextInputView::setSecureText(bool secure)
{
    m_secureText = secure;
    installTextEntry(wantsWrappingField());
    if (m_textField)
        m_textField->setSecureText(secure);
}

void VLTextInputView::setMaxChars(unsigned maxChars)
{
    m_maxChars = maxChars;
    updateCounter();
}

void VLTextInputView::setShouldDisplayCounter(bool display)
{
    m_shouldDisplayCounter = display;
    updateCounter();
}

QString VLTextInputView::valueString() const
{
    const QString value = m_entry->stringValue();
    return value.isEmpty() ? QString() : value;
}

QString VLTextInputView::rawValueString() const
{
    if (!valueSuffix().isEmpty())
        return m_entry->enteredText().isNull() ? QString("") : m_entry->enteredText();
    return valueString();
}

void VLTextInputView::runValueDidChange()
{
    if (m_valueDidChangeHandler)
        m_valueDidChangeHandler(m_entry->stringValue());
}

void VLTextInputView::setValueString(const QString& value)
{
    m_entry->setStringValue(value.isNull() ? QString("") : value);
    updateTitleFont();
    updateConstraints();
    updateSubviewsVisibility();
    updateCounter();
    runValueDidChange();
}

std::optional<QTextDocumentFragment> VLTextInputView::valueAttributedString() const
{
    if (const QTextDocument* formatted = m_entry->attributedValue())
        return QTextDocumentFragment(formatted);
    const QString value = valueString();
    if (value.isNull())
        return std::nullopt;
    return QTextDocumentFragment::fromPlainText(value);
}

void VLTextInputView::setValueAttributedString(const QTextDocument* value)
{
    // No value shows an empty field, not the last one.
    if (!value) {
        showAttributedValue(nullptr);
        return;
    }
    std::unique_ptr<QTextDocument> copy(value->clone());
    copy->setDocumentMargin(0); // the field keeps its own margins
    // Where the caller chose no typeface, the field's own shows.
    if (copy->defaultFont() == QGuiApplication::font())
        copy->setDefaultFont(m_entry->widget()->font());
    showAttributedValue(std::move(copy));
}

void VLTextInputView::setValueAttributedString(const std::optional<QTextDocumentFragment>& value)
{
    if (!value) {
        showAttributedValue(nullptr);
        return;
    }
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(m_entry->widget()->font());
    QTextCursor(document.get()).insertFragment(*value);
    showAttributedValue(std::move(document));
}

void VLTextInputView::showAttributedValue(std::unique_ptr<QTextDocument> value)
{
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
    if (!plain.isEmpty() || !value->isEmpty())
        m_entry->setAttributedValue(std::move(value));
}

void VLTextInputView::setErrorMessage(const QString& message)
{
    m_errorMessage = message;
    m_errorMessageTextField->setText(message.isNull() ? QString("") : message);
    m_errorMessageTextField->setVisible(!message.isEmpty());
    updateSeparatorColor();
    updateBackgroundColor();
    updateCounter();
}

QString VLTextInputView::performValidate()
{
    validateInputString(QString(""), valueString());
    return m_errorMessage;
}

bool VLTextInputView::validateInputString(const QString& input, const QString& supposedFullString)
{
    bool lengthPasses = true;
    if (m_maxChars != 0) {
        // A change that makes the text no longer always passes, so that an
        // over-long text can still be shortened; one that lengthens it must
        // stay within the limit, and a paste past it is refused whole.
        const qsizetype suffixLength = valueSuffix().size();
        const qsizetype newLength = supposedFullString.size() - suffixLength;
        const qsizetype oldLength = m_entry->committedText().size();
        lengthPasses = newLength <= qsizetype(m_maxChars) || newLength <= oldLength;
    }
    bool validatorPasses = true;
    if (m_inputStringValidator) {
        QString message;
        validatorPasses = m_inputStringValidator(input, supposedFullString, &message);
        setErrorMessage(message);
    }
    return lengthPasses && validatorPasses;
}

void VLTextInputView::setIconInactiveState(const QImage& image)
{
    m_iconInactive = image;
    static_cast<IconButton*>(m_iconButton)->setImages(m_iconInactive, m_iconActive);
    m_iconButton->setVisible(!image.isNull());
    updateConstraints();
}

void VLTextInputView::setIconActiveState(const QImage& image)
{
    m_iconActive = image;
    static_cast<IconButton*>(m_iconButton)->setImages(m_iconInactive, m_iconActive);
}

void VLTextInputView::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (m_shouldDisplayPopupIcon) {
        m_tintView->setVisible(!enabled);
        m_tintView->raise();
    } else {
        m_entry->widget()->setEnabled(enabled);
        m_tintView->hide();
        m_iconButton->setEnabled(enabled);
    }
    setShouldDisplayPopupIcon(m_shouldDisplayPopupIcon);
}

void VLTextInputView::setShouldDisplayPopupIcon(bool display)
{
    m_shouldDisplayPopupIcon = display;
    if (display) {
        setIconActiveState(m_enabled ? kitImageNamed(QStringLiteral("TriangleUp")) : QImage());
        setIconInactiveState(m_enabled ? kitImageNamed(QStringLiteral("TriangleDown")) : QImage());
    }
    m_entry->setEditable(!display);
    // A chooser is clicked, not typed into: presses reach the input.
    m_entry->setShouldIgnoreUserActions(display);
    m_entry->widget()->setFocusPolicy(display ? Qt::NoFocus : Qt::StrongFocus);
    setMouseTracking(display);
    if (!display)
        dropPopover();
}

VLPopoverViewControllerProtocol* VLTextInputView::popoverViewController() const
{
    return m_popover ? dynamic_cast<VLPopoverViewControllerProtocol*>(m_popover->delegate()) : nullptr;
}

void VLTextInputView::dropPopover()
{
    if (!m_popover)
        return;
    // Possibly called from inside the pop-over's own callbacks.
    INPopoverController* popover = m_popover.release();
    popover->forceClosePopover();
    popover->deleteLater();
}

void VLTextInputView::openPopover()
{
    if (!m_enabled) {
        m_iconButton->setChecked(false);
        return;
    }
    if (!m_popover && m_popoverClass) {
        VLPopoverViewControllerProtocol* controller = m_popoverClass(QSizeF(size()), &m_popover);
        if (!controller || !m_popover)
            return;
        controller->setIdentifier(identifier());
        controller->setParentView(this);
        QPointer<VLTextInputView> self(this);
        controller->setPopoverDidCloseHandler([self](VLPopoverViewControllerProtocol* closed) {
            if (self)
                self->popoverDidClose(closed);
        });
    }
    if (m_popover && !m_popover->popoverIsVisible()) {
        // Under the icon's lower edge, as wide as the input; a pop-over
        // narrower than that keeps its right edge under the input's.
        QRectF anchor(0, m_iconButton->geometry().bottom() + 1, width(), 1);
        const qreal excess = 16 + anchor.width() + 16 - m_popover->contentSize().width();
        if (excess > 0) {
            anchor.setX(anchor.x() + excess);
            anchor.setWidth(std::max<qreal>(0, width() - excess));
        }
        if (m_delegate)
            m_delegate->popoverWillAppear(popoverViewController());
        if (m_popover) {
            m_popover->presentPopoverFromRect(anchor, this, INPopoverArrowDirectionUp, true);
            setEditing(true);
        }
    }
    m_iconButton->setChecked(true);
}

void VLTextInputView::popoverDidClose(VLPopoverViewControllerProtocol* closed)
{
    m_iconButton->setChecked(false);
    setEditing(false);
    QPointer<VLTextInputView> self(this);
    QPointer<INPopoverController> controller = closed->popoverController();
    QTimer::singleShot(m_popoverDropDelay, this, [self, controller] {
        if (!self || !controller || self->m_popover.get() != controller.data() || controller->popoverIsVisible())
            return;
        self->dropPopover();
    });
}

void VLTextInputView::iconButtonDidClick()
{
    if (!m_enabled && !m_shouldDisplayPopupIcon)
        return;
    if (m_shouldDisplayPopupIcon)
        openPopover();
    if (m_actionButtonDidClickHandler)
        m_actionButtonDidClickHandler(m_iconButton->isChecked() ? 1 : 0);
}

bool VLTextInputView::becomeFirstResponder()
{
    const bool visible = isVisible() && !visibleRegion().isEmpty();
    if (!m_enabled || !visible || m_shouldDisplayPopupIcon) {
        // Forms chain their inputs through these handlers: two disabled
        // inputs that point at each other must not hand focus round forever.
        if (m_handingOn)
            return false;
        m_handingOn = true;
        if (m_nextResponderHandler)
            m_nextResponderHandler();
        m_handingOn = false;
        return false;
    }
    QWidget* field = m_entry->widget();
    field->show(); // an empty input hides its field under the title
    field->setFocus(Qt::OtherFocusReason);
    m_entry->moveCaretToEnd();
    return field->hasFocus();
}

bool VLTextInputView::isEmpty() const
{
    const bool blank = m_entry->enteredText().isEmpty();
    const bool editing = m_editing && !m_shouldDisplayPopupIcon;
    return blank && !editing;
}

void VLTextInputView::setEditing(bool editing)
{
    m_editing = editing;
    if (!editing && !m_keepErrorOnResignKey)
        setErrorMessage(QString());
    updateSeparatorColor();
    updateBackgroundColor();
}

void VLTextInputView::updateTitleFont() { m_titleLabel->setFont(font::vl_regularFontWithSize(isEmpty() ? 13 : 12)); }

void VLTextInputView::updateSubviewsVisibility()
{
    if (m_editing) {
        m_entry->widget()->show();
        m_titleLabel->setVisible(m_layoutType != 4);
    } else {
        m_entry->widget()->setVisible(!(isEmpty() && !m_title.isEmpty()));
        m_titleLabel->setVisible(!(!isEmpty() && m_layoutType == 4));
    }
}

void VLTextInputView::updateCounter()
{
    if (m_shouldDisplayCounter)
        m_counterTextField->setText(QStringLiteral("%1 / %2").arg(m_entry->enteredText().size()).arg(m_maxChars));
    m_counterTextField->setVisible(m_shouldDisplayCounter && m_errorMessage.isEmpty());
}

void VLTextInputView::updateSeparatorColor()
{
    QColor colour = color::vl_separatorColor();
    if (!m_errorMessage.isEmpty())
        colour = color::vl_redErrorColor();
    else if (m_editing)
        colour = color::vl_blueFocusColor();
    static_cast<VLView*>(m_horizontalSeparator)->setBackgroundColor(colour);
}

void VLTextInputView::updateBackgroundColor()
{
    auto* box = static_cast<VLView*>(m_boxLayoutHelperView);
    QColor colour(Qt::transparent);
    if (m_layoutType == 3) {
        if (!m_errorMessage.isEmpty())
            colour = color::vl_lightRedErrorColor();
        else if (m_editing)
            colour = color::vl_lightBlueFocusColor();
    }
    box->setBackgroundColor(colour);
}

void VLTextInputView::applyLayoutType()
{
    auto* box = static_cast<VLView*>(m_boxLayoutHelperView);
    switch (m_internalLayoutType) {
    case 1:
    case 2:
        m_horizontalSeparator->show();
        break;
    case 3:
        m_horizontalSeparator->show();
        box->setBorderColor(color::vl_borderColor());
        box->setBorderWidth(1);
        box->setShouldDrawAllBorders(true);
        break;
    case 4:
        m_horizontalSeparator->hide();
        break;
    default:
        break;
    }
}

void VLTextInputView::updateConstraints()
{
    if (m_internalLayoutType == 0) {
        m_internalLayoutType = m_layoutType;
        installTextEntry(wantsWrappingField());
        applyLayoutType();
    }
    const Offsets o = offsetsFor(m_internalLayoutType);
    const FieldOffsets f = fieldOffsetsFor(m_layoutType);
    const int W = width();
    const int H = height();
    const int separatorY = H - 21 - 1;

    const int titleTop = isEmpty() ? o.titleTopEmpty : 3;
    const int titleHeight = m_titleLabel->sizeHint().height();
    m_titleLabel->setGeometry(o.contentLeft + kLabelInset, titleTop, W - o.contentLeft - o.contentRight - kLabelInset,
                              titleHeight);

    const int fieldBottom = separatorY - f.textFieldBottom;
    m_entry->widget()->setGeometry(o.contentLeft, f.textFieldTop, W - o.contentLeft - textFieldRightOffset(),
                                   std::max(0, fieldBottom - f.textFieldTop));

    m_horizontalSeparator->setGeometry(0, separatorY, W, 1);

    const int rowTop = separatorY + 1 + o.errorTop;
    const int side = o.errorSide + kLabelInset;
    const QRect row(side, rowTop, W - 2 * side, std::max(0, H - rowTop));
    m_errorMessageTextField->setGeometry(row);
    m_counterTextField->setGeometry(row);

    m_boxLayoutHelperView->setGeometry(0, 0, W, separatorY + 1);
    m_iconButton->setGeometry(W + f.iconRight - kIconSize, f.iconTop, kIconSize, kIconSize);
    m_tintView->setGeometry(rect());
}

void VLTextInputView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A height other than the one the input gave itself is the owner's.
    if (height() != m_fittedHeight)
        m_ownerHeight = height();
    updateConstraints();
    if (event->oldSize().width() != width())
        fitHeightToText();
}

void VLTextInputView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateConstraints();
}

void VLTextInputView::mousePressEvent(QMouseEvent* event)
{
    if (m_shouldDisplayPopupIcon) {
        if (event->button() == Qt::LeftButton)
            openPopover();
        return;
    }
    if (!m_editing && m_enabled)
        becomeFirstResponder();
}

void VLTextInputView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (auto* controller = popoverViewController(); controller && m_shouldDisplayPopupIcon)
        controller->setKeepKeyWindowOnResign(true);
}

void VLTextInputView::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (auto* controller = popoverViewController(); controller && m_shouldDisplayPopupIcon)
        controller->setKeepKeyWindowOnResign(true);
}

void VLTextInputView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (auto* controller = popoverViewController(); controller && m_shouldDisplayPopupIcon)
        controller->setKeepKeyWindowOnResign(false);
}

} // namespace vellora
