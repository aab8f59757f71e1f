#include "kit/TextEntry.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace vellora {

void VLTextFieldDelegate::textFieldDidBecomeFirstResponder(TextEntry*) {}
void VLTextFieldDelegate::textFieldDidChange(TextEntry*) {}
void VLTextFieldDelegate::textFieldDidResignFirstResponder(TextEntry*, VLTextMovement) {}
bool VLTextFieldDelegate::shouldInputString(const QString&, int, int) {
    return true;
}
TextChange VLTextFieldDelegate::changeToMake(const TextChange& change) {
    return change;
}
bool VLTextFieldDelegate::textFieldEndsEditingOnReturn(TextEntry*) {
    return false;
}

TextChange textChangeBetween(const QString& before, const QString& after, int caretAfter) {
    int commonPrefix = 0;
    const int shorter = int(std::min(before.size(), after.size()));
    while (commonPrefix < shorter && before[commonPrefix] == after[commonPrefix]) ++commonPrefix;
    int commonSuffix = 0;
    while (commonSuffix < shorter && before[before.size() - 1 - commonSuffix] == after[after.size() - 1 - commonSuffix])
        ++commonSuffix;
    const int tail = std::min(commonSuffix, std::max(0, int(after.size()) - caretAfter));
    const int head = std::min({commonPrefix, int(after.size()) - tail, int(before.size()) - tail});
    return {after.mid(head, after.size() - tail - head), head, int(before.size()) - tail - head};
}

qreal firstBaseline(QTextDocument& document) {
    document.size();  // lays the document out
    const QTextBlock first = document.firstBlock();
    const QTextLayout* layout = first.layout();
    if (!layout || layout->lineCount() == 0) return QFontMetricsF(document.defaultFont()).ascent();
    const QTextLine line = layout->lineAt(0);
    return document.documentLayout()->blockBoundingRect(first).top() + line.y() + line.ascent();
}

TextEntry::~TextEntry() = default;

void TextEntry::restartCaretBlink() {
    QWidget* field = widget();
    if (!caretBlink_) {
        caretBlink_ = std::make_unique<QTimer>();
        QObject::connect(caretBlink_.get(), &QTimer::timeout, field, [this, field] {
            caretShown_ = !caretShown_;
            field->update();
        });
    }
    caretShown_ = true;
    // Half the flash time on, half off; no flash time is a caret that stays.
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (field->hasFocus() && flashTime > 0)
        caretBlink_->start(flashTime / 2);
    else
        caretBlink_->stop();
    field->update();
}

void TextEntry::stopCaretBlink() {
    if (caretBlink_) caretBlink_->stop();
    caretShown_ = true;
}

QColor TextEntry::caretColour(const QColor& insertionPointColour) const {
    if (insertionPointColour.isValid()) return insertionPointColour;
    return const_cast<TextEntry*>(this)->widget()->palette().color(QPalette::Text);
}

void TextEntry::setAttributedValue(std::unique_ptr<QTextDocument> value) {
    attributedValue_ = std::move(value);
    widget()->update();
}

std::unique_ptr<QTextDocument> TextEntry::takeAttributedValue() {
    if (attributedValue_) widget()->update();
    return std::move(attributedValue_);
}

void TextEntry::drawAttributedValue(QPainter& painter, QPointF topLeft, const QColor& textColour,
                                    const QRectF& clip) const {
    if (!attributedValue_) return;
    painter.save();
    painter.setClipRect(clip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(topLeft);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, textColour);
    context.clip = clip.translated(-topLeft);
    attributedValue_->documentLayout()->draw(&painter, context);
    painter.restore();
}

void TextEntry::focusGained(QFocusEvent* event) {
    if (event->reason() == Qt::PopupFocusReason && editing_) return;
    editing_ = true;
    pendingMovement_ = VLTextMovementOther;
    if (attributedValue_) widget()->update();  // the plain text shows while editing
    if (delegate_) delegate_->textFieldDidBecomeFirstResponder(this);
}

void TextEntry::focusLost(QFocusEvent* event) {
    // A menu of the field's own takes focus without ending the editing.
    if (event->reason() == Qt::PopupFocusReason || !editing_) return;
    VLTextMovement movement = pendingMovement_;
    // A field disabled while it has the keyboard hands it on as if Tab had
    // been pressed; that is no move of the user's, and taken as one it would
    // run the form's "move on" step (a submit) a second time.
    if (movement == VLTextMovementOther && widget()->isEnabled()) {
        if (event->reason() == Qt::TabFocusReason)
            movement = VLTextMovementTab;
        else if (event->reason() == Qt::BacktabFocusReason)
            movement = VLTextMovementBacktab;
    }
    pendingMovement_ = VLTextMovementOther;
    editing_ = false;
    if (attributedValue_) widget()->update();
    if (delegate_) delegate_->textFieldDidResignFirstResponder(this, movement);
}

void TextEntry::endEditing(VLTextMovement movement) {
    if (!editing_) return;
    pendingMovement_ = movement;
    widget()->clearFocus();
    if (!editing_) return;
    // The window was not active, so no focus event came: end it here.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(widget(), &out);
    if (editing_) focusLost(&out);
}

bool TextEntry::routeFocusKey(QEvent* event, const std::function<bool(QEvent*)>& base) {
    if (event->type() != QEvent::KeyPress) return base(event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab =
        key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    const bool backtab =
        key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (!editing_ || !(tab || backtab)) return base(event);
    const VLTextMovement movement = tab ? VLTextMovementTab : VLTextMovementBacktab;
    pendingMovement_ = movement;
    const bool handled = base(event);
    if (editing_) endEditing(movement);
    return handled;
}

bool TextEntry::handleEndingKey(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (delegate_ && delegate_->textFieldEndsEditingOnReturn(this)) {
                endEditing(VLTextMovementReturn);
                event->accept();
                return true;
            }
            // Nothing here uses it: on to the window, never into the text.
            event->ignore();
            return true;
        case Qt::Key_Escape:
            // Escape is the window's, never the text's: passed on, it closes
            // the pop-over or dialog the field is in, which gives the
            // keyboard back to the control that opened it. Where nothing
            // takes it (a field on a screen) the field keeps the keyboard;
            // ending the editing here would leave it with no widget at all.
            event->ignore();
            return true;
        default:
            return false;
    }
}

}  // namespace vellora
