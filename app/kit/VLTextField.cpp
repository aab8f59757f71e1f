#include "VLTextField.h"

#include "kit/NSColor+AppColors.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace vellora {

void VLTextFieldDelegate::textFieldDidBecomeFirstResponder(VLTextField*) {}
void VLTextFieldDelegate::textFieldDidChange(VLTextField*) {}
void VLTextFieldDelegate::textFieldDidResignFirstResponder(VLTextField*, VLTextMovement) {}
bool VLTextFieldDelegate::shouldInputString(const QString&, int, int) { return true; }

VLTextField::VLTextField(QWidget* parent)
    : QLineEdit(parent)
    , m_suffixColor(color::vl_lightTitleTextColor())
{
    setFrame(false);
    connect(this, &QLineEdit::textEdited, this, &VLTextField::userEdited);
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_reverting)
            m_lastText = text();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
        if (m_reverting || text() != m_lastText)
            return;
        m_lastCursor = cursorPosition();
        m_lastSelectionStart = selectionStart();
        m_lastSelectionLength = int(selectedText().size());
    });
    connect(this, &QLineEdit::selectionChanged, this, [this] {
        if (m_reverting || text() != m_lastText)
            return;
        m_lastSelectionStart = selectionStart();
        m_lastSelectionLength = int(selectedText().size());
    });
}

void VLTextField::setStringValue(const QString& value)
{
    setText(value);
    m_lastText = text();
    m_lastCursor = cursorPosition();
    m_lastSelectionStart = -1;
    m_lastSelectionLength = 0;
}

void VLTextField::setTextSuffix(const QString& suffix)
{
    m_suffix = suffix;
    updateSuffixMargin();
    update();
}

void VLTextField::setTextSuffixColor(const QColor& color)
{
    m_suffixColor = color;
    update();
}

void VLTextField::setShouldIgnoreUserActions(bool ignore)
{
    m_ignoreUserActions = ignore;
    setAttribute(Qt::WA_TransparentForMouseEvents, ignore);
}

void VLTextField::setInsertionPointColor(const QColor& color)
{
    m_insertionPointColor = color;
    update();
}

void VLTextField::setSecureText(bool secure)
{
    m_secureText = secure;
    // The echo mode swaps the look only: text, caret and selection stay.
    setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    updateSuffixMargin();
}

void VLTextField::updateSuffixMargin()
{
    // Leave room for the suffix at the right, so that a long text scrolls
    // without running under it.
    const int width = m_suffix.isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(m_suffix) + 1;
    setTextMargins(0, 0, width, 0);
}

void VLTextField::userEdited(const QString& newText)
{
    if (m_reverting)
        return;
    const QString old = m_lastText;
    // Work out the replaced range and the inserted text, taking the edit to
    // end where the caret now stands.
    const int newCursor = cursorPosition();
    int commonPrefix = 0;
    const int shorter = int(std::min(old.size(), newText.size()));
    while (commonPrefix < shorter && old[commonPrefix] == newText[commonPrefix])
        ++commonPrefix;
    int commonSuffix = 0;
    while (commonSuffix < shorter && old[old.size() - 1 - commonSuffix] == newText[newText.size() - 1 - commonSuffix])
        ++commonSuffix;
    const int tail = std::min(commonSuffix, std::max(0, int(newText.size()) - newCursor));
    const int head = std::min({commonPrefix, int(newText.size()) - tail, int(old.size()) - tail});
    const QString inserted = newText.mid(head, newText.size() - tail - head);
    const int replacedLength = int(old.size()) - tail - head;

    const bool allowed = !m_delegate || m_delegate->shouldInputString(inserted, head, replacedLength);
    if (!allowed) {
        m_reverting = true;
        setText(old);
        if (m_lastSelectionStart >= 0 && m_lastSelectionLength > 0)
            setSelection(m_lastSelectionStart, m_lastSelectionLength);
        else
            setCursorPosition(m_lastCursor);
        m_reverting = false;
        return;
    }
    m_lastText = newText;
    if (m_delegate)
        m_delegate->textFieldDidChange(this);
}

void VLTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (event->reason() == Qt::PopupFocusReason && m_editing)
        return;
    m_editing = true;
    m_pendingMovement = VLTextMovementOther;
    if (m_delegate)
        m_delegate->textFieldDidBecomeFirstResponder(this);
}

void VLTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A menu of the field's own takes focus without ending the editing.
    if (event->reason() == Qt::PopupFocusReason || !m_editing)
        return;
    VLTextMovement movement = m_pendingMovement;
    if (movement == VLTextMovementOther) {
        if (event->reason() == Qt::TabFocusReason)
            movement = VLTextMovementTab;
        else if (event->reason() == Qt::BacktabFocusReason)
            movement = VLTextMovementBacktab;
    }
    m_pendingMovement = VLTextMovementOther;
    m_editing = false;
    if (m_delegate)
        m_delegate->textFieldDidResignFirstResponder(this, movement);
}

void VLTextField::endEditing(VLTextMovement movement)
{
    if (!m_editing)
        return;
    m_pendingMovement = movement;
    clearFocus();
    if (!m_editing)
        return;
    // The window was not active, so no focus event came: end it here.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    focusOutEvent(&out);
}

bool VLTextField::event(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QLineEdit::event(event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    const bool backtab = key->key() == Qt::Key_Backtab
        || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (!m_editing || !(tab || backtab))
        return QLineEdit::event(event);
    // Tab always ends the editing, also when no other widget takes the focus.
    const VLTextMovement movement = tab ? VLTextMovementTab : VLTextMovementBacktab;
    m_pendingMovement = movement;
    const bool handled = QLineEdit::event(event);
    if (m_editing)
        endEditing(movement);
    return handled;
}

void VLTextField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        endEditing(VLTextMovementReturn);
        event->accept();
        return;
    case Qt::Key_Escape:
        if (m_editing) {
            endEditing(VLTextMovementCancel);
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
}

qreal VLTextField::suffixX() const
{
    const QRect caret = cursorRect();
    const QString shown = displayText();
    return caret.center().x() + 0.5 + QFontMetricsF(font()).horizontalAdvance(shown.mid(cursorPosition()));
}

void VLTextField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    const QRect caret = cursorRect();
    if (!m_suffix.isEmpty()) {
        painter.setFont(font());
        painter.setPen(m_suffixColor);
        const QFontMetricsF metrics(font());
        const qreal x = std::min(suffixX(), width() - metrics.horizontalAdvance(m_suffix) - 1.0);
        const qreal baseline = caret.center().y() - metrics.height() / 2 + metrics.ascent();
        painter.drawText(QPointF(x, baseline), m_suffix);
    }
    if (m_editing && hasFocus() && m_insertionPointColor.isValid() && !isReadOnly()) {
        const int x = caret.center().x();
        painter.fillRect(QRect(x, caret.top(), 1, caret.height()), m_insertionPointColor);
    }
}

} // namespace vellora
