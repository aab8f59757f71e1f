#include "kit/MultilineTextField.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vellora {

namespace {

// The text stands as far in from the field's edges as a one-line field's
// text does, so both kinds of input line up in a form.
constexpr int kInsetX = 2;
constexpr int kInsetTop = 1;
constexpr int kInsetBottom = 1;

// Whatever the clipboard or a drop offers, as plain text with plain line
// breaks: markup never reaches the field.
QString plainTextOf(const QMimeData* source) {
    QString text;
    if (source->hasText())
        text = source->text();
    else if (source->hasHtml())
        text = QTextDocumentFragment::fromHtml(source->html()).toPlainText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text.replace(QChar::LineSeparator, QChar('\n'));
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    return text;
}

}  // namespace

MultilineTextField::MultilineTextField(QWidget* parent)
    : QPlainTextEdit(parent), suffixColor_(color::vl_lightTitleTextColor()) {
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setViewportMargins(kInsetX, kInsetTop, kInsetX, kInsetBottom);
    setFont(font::vl_regularFontWithSize(13));
    // The field draws its own caret (in its colour, blinking): Qt's none.
    setCursorWidth(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    connect(this, &QPlainTextEdit::textChanged, this, &MultilineTextField::textDidChange);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &MultilineTextField::rememberCaret);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { restartCaretBlink(); });
    connect(this, &QPlainTextEdit::selectionChanged, this, &MultilineTextField::rememberCaret);
}

QString MultilineTextField::enteredText() const {
    // The raw text keeps what the user typed (no-break spaces stay); only
    // the document's own paragraph marks become line breaks.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    return text;
}

void MultilineTextField::setStringValue(const QString& text) {
    takeAttributedValue();
    settingValue_ = true;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    settingValue_ = false;
    lastText_ = enteredText();
    lastUndoSteps_ = document()->availableUndoSteps();
    rememberCaret();
    emit contentHeightChanged();
}

void MultilineTextField::setTextSuffix(const QString& suffix) {
    suffix_ = suffix;
    viewport()->update();
    emit contentHeightChanged();
}

void MultilineTextField::setTextSuffixColor(const QColor& color) {
    suffixColor_ = color;
    viewport()->update();
}

void MultilineTextField::setInsertionPointColor(const QColor& color) {
    insertionPointColor_ = color;
    viewport()->update();
}

void MultilineTextField::setShouldIgnoreUserActions(bool ignore) {
    setAttribute(Qt::WA_TransparentForMouseEvents, ignore);
}

void MultilineTextField::moveCaretToEnd() {
    moveCursor(QTextCursor::End);
}

void MultilineTextField::rememberCaret() {
    // The caret and selection as they stood before a change, to put back
    // when the change is refused.
    if (reverting_ || enteredText() != lastText_) return;
    lastAnchor_ = textCursor().anchor();
    lastPosition_ = textCursor().position();
}

void MultilineTextField::textDidChange() {
    if (settingValue_ || reverting_) return;
    const QString now = enteredText();
    if (now == lastText_) return;
    // Every edit (typing, deleting, pasting, dropping, undo) comes here once
    // it is whole, so the delegate judges the change as the user made it.
    const QString before = lastText_;
    const TextChange change = textChangeBetween(before, now, textCursor().position());
    const bool allowed = !delegate_ || delegate_->shouldInputString(change.inserted, change.location, change.length);
    if (!allowed) {
        reverting_ = true;
        // Take the change back through the document's own history, so that
        // the steps before it stay: an undo refused is redone, anything else
        // undone. Typing merges into one step with the letters before it;
        // those come back as one step.
        if (document()->availableUndoSteps() < lastUndoSteps_)
            document()->redo();
        else
            document()->undo();
        const QString now = enteredText();
        if (now != before) {
            const TextChange missing = textChangeBetween(now, before, lastPosition_);
            QTextCursor edit(document());
            edit.setPosition(missing.location);
            edit.setPosition(missing.location + missing.length, QTextCursor::KeepAnchor);
            edit.insertText(missing.inserted);
        }
        lastUndoSteps_ = document()->availableUndoSteps();
        const int length = int(before.size());
        QTextCursor caret(document());
        caret.setPosition(std::min(lastAnchor_, length));
        caret.setPosition(std::min(lastPosition_, length), QTextCursor::KeepAnchor);
        setTextCursor(caret);
        reverting_ = false;
        return;
    }
    lastText_ = now;
    lastUndoSteps_ = document()->availableUndoSteps();
    rememberCaret();
    takeAttributedValue();  // the user's text now, plain
    if (delegate_) delegate_->textFieldDidChange(this);
    emit contentHeightChanged();
}

MultilineTextField::Measure MultilineTextField::measure(int width) const {
    const QString text = enteredText() + QChar(0) + suffix_;
    if (width == measuredWidth_ && text == measuredText_) return measured_;

    // Lays the text out as the field's own document does: one layout per
    // paragraph, the leading inside each line.
    const qreal lineWidth = std::max(1, width - 2 * kInsetX);
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal height = 0;
    int lines = 0;
    qreal lastLineWidth = 0;
    qreal lastLineHeight = QFontMetricsF(font()).height();
    const QStringList paragraphs = enteredText().split(QChar('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            height += line.height();
            if (line.leading() < 0) height += std::ceil(line.leading());
            lastLineWidth = line.naturalTextWidth();
            lastLineHeight = line.height();
            ++lines;
        }
        layout.endLayout();
    }
    // A suffix that does not fit after the last line goes on a line of its own.
    if (!suffix_.isEmpty() && lastLineWidth + QFontMetricsF(font()).horizontalAdvance(suffix_) > lineWidth) {
        height += lastLineHeight;
        ++lines;
    }
    measuredWidth_ = width;
    measuredText_ = text;
    // The text view scrolls unless it has a pixel to spare below the last line.
    measured_ = {kInsetTop + int(std::ceil(height)) + 1 + kInsetBottom, std::max(1, lines)};
    return measured_;
}

int MultilineTextField::heightForWidth(int width) const {
    return measure(width).height;
}

int MultilineTextField::lineCount() const {
    return measure(width()).lines;
}

QSize MultilineTextField::sizeHint() const {
    return QSize(QPlainTextEdit::sizeHint().width(), heightForWidth(width()));
}

QSize MultilineTextField::minimumSizeHint() const {
    return QSize(QPlainTextEdit::minimumSizeHint().width(),
                 kInsetTop + int(std::ceil(QFontMetricsF(font()).height())) + kInsetBottom);
}

bool MultilineTextField::event(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        measuredWidth_ = -1;
        emit contentHeightChanged();
    }
    return routeFocusKey(event, [this](QEvent* e) { return QPlainTextEdit::event(e); });
}

void MultilineTextField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    restartCaretBlink();
    focusGained(event);
}

void MultilineTextField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    stopCaretBlink();
    focusLost(event);
}

void MultilineTextField::keyPressEvent(QKeyEvent* event) {
    if (!handleEndingKey(event)) QPlainTextEdit::keyPressEvent(event);
}

void MultilineTextField::resizeEvent(QResizeEvent* event) {
    const int oldWidth = event->oldSize().width();
    QPlainTextEdit::resizeEvent(event);
    if (oldWidth != width()) emit contentHeightChanged();
}

bool MultilineTextField::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText() || source->hasHtml();
}

void MultilineTextField::insertFromMimeData(const QMimeData* source) {
    // Inserted as one edit; the delegate judges it whole when it is done,
    // so a paste past the limit is refused, never cut to fit.
    const QString text = plainTextOf(source);
    if (!text.isEmpty()) insertPlainText(text);
}

QMimeData* MultilineTextField::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    data->setText(text);
    return data;
}

QPointF MultilineTextField::suffixPosition() const {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    const QRect caret = cursorRect(end);
    const QFontMetricsF metrics(font());
    QPointF top(caret.left() + 1, caret.top());
    if (top.x() + metrics.horizontalAdvance(suffix_) > viewport()->width())
        top = QPointF(contentOffset().x(), caret.top() + caret.height());
    return top + QPointF(0, metrics.ascent());
}

void MultilineTextField::paintEvent(QPaintEvent* event) {
    // The formatted value takes the place of the text, wrapped as it is.
    const bool formatted = showsAttributedValue();
    if (!formatted) QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    QPointF suffixAt;
    QPointF topLeft = contentOffset();
    if (formatted) {
        QTextDocument& value = *attributedValue_;
        value.setTextWidth(viewport()->width());
        // The value's first line stands on the baseline the text's would.
        topLeft += QPointF(0, firstBaseline(*document()) - firstBaseline(value));
        drawAttributedValue(painter, topLeft, palette().color(QPalette::Text), viewport()->rect());
        // The suffix follows the value's last line.
        const QTextBlock last = value.lastBlock();
        const QTextLayout* layout = last.layout();
        if (layout && layout->lineCount() > 0) {
            const QTextLine line = layout->lineAt(layout->lineCount() - 1);
            suffixAt = topLeft + value.documentLayout()->blockBoundingRect(last).topLeft() +
                       QPointF(line.x() + line.naturalTextWidth(), line.y() + line.ascent());
        }
    } else if (!suffix_.isEmpty()) {
        suffixAt = suffixPosition();
    }
    if (!suffix_.isEmpty()) {
        painter.setFont(font());
        painter.setPen(suffixColor_);
        painter.drawText(suffixAt, suffix_);
    }
    if (isEditing() && hasFocus() && caretShown() && !isReadOnly()) {
        // At the centre of the insertion point's rectangle, as in the
        // one-line field.
        const QRect caret = cursorRect();
        painter.fillRect(QRect(caret.center().x(), caret.top(), 1, caret.height()), caretColour(insertionPointColor_));
    }
}

}  // namespace vellora
