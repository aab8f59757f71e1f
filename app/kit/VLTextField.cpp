#include "kit/VLTextField.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

#include <algorithm>
#include <cmath>

namespace vellora {

namespace {

// The application's style with a caret of no width: the field draws its own,
// in its insertion point colour, and Qt's dark one must not show beside it.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* noCaretStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new NoCaretStyle;
        style->setParent(qApp);  // shared by every field, gone with the application
    }
    return style;
}

}  // namespace

// Qt asks its validator about every change before it is kept, and takes a
// refused one back itself, history and all: the delegate is asked there.
class VLTextField::ChangeJudge : public QValidator {
public:
    explicit ChangeJudge(VLTextField* field) : QValidator(field), field_(field) {}
    State validate(QString& input, int& caret) const override {
        return field_->mayChangeTo(input, caret) ? Acceptable : Invalid;
    }

private:
    VLTextField* field_;
};

VLTextField::VLTextField(QWidget* parent) : QLineEdit(parent), suffixColor_(color::vl_lightTitleTextColor()) {
    setFrame(false);
    setStyle(noCaretStyle());
    setFont(font::vl_regularFontWithSize(13));
    setValidator(new ChangeJudge(this));
    connect(this, &QLineEdit::textEdited, this, &VLTextField::userEdited);
    connect(this, &QLineEdit::textChanged, this, [this] { lastText_ = text(); });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartCaretBlink(); });
}

void VLTextField::setStringValue(const QString& value) {
    takeAttributedValue();
    settingValue_ = true;
    setText(value);
    settingValue_ = false;
    lastText_ = text();
    // A value shown, not being typed, reads from its first letter: a name
    // longer than the field runs out at the right, never at the left.
    if (!hasFocus()) setCursorPosition(0);
}

bool VLTextField::mayChangeTo(QString& newText, int& caret) {
    // Values set in code, and a text that is what it was, are not changes.
    if (settingValue_ || newText == lastText_ || !delegate_) return true;
    const TextChange change = delegate_->changeToMake(textChangeBetween(lastText_, newText, caret));
    QString made = lastText_;
    made.replace(change.location, change.length, change.inserted);
    // Nothing of the user's change is left to make: the text stays as it is.
    if (made == lastText_) return false;
    if (!delegate_->shouldInputString(change.inserted, change.location, change.length)) return false;
    // Qt takes a text its validator rewrote in place of the one it asked
    // about, and asks again: the change made then is the one judged here.
    if (made != newText) {
        newText = made;
        caret = change.location + int(change.inserted.size());
    }
    return true;
}

void VLTextField::setTextSuffix(const QString& suffix) {
    suffix_ = suffix;
    updateSuffixMargin();
    update();
}

void VLTextField::setTextSuffixColor(const QColor& color) {
    suffixColor_ = color;
    update();
}

void VLTextField::setShouldIgnoreUserActions(bool ignore) {
    ignoreUserActions_ = ignore;
    setAttribute(Qt::WA_TransparentForMouseEvents, ignore);
}

void VLTextField::setInsertionPointColor(const QColor& color) {
    insertionPointColor_ = color;
    update();
}

void VLTextField::setSecureText(bool secure) {
    secureText_ = secure;
    // The echo mode swaps the look only: text, caret and selection stay.
    setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    updateSuffixMargin();
}

void VLTextField::updateSuffixMargin() {
    // Leave room for the suffix at the right, so that a long text scrolls
    // without running under it.
    const int width = suffix_.isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(suffix_) + 1;
    setTextMargins(0, 0, width, 0);
}

void VLTextField::userEdited(const QString& newText) {
    // Only an accepted change arrives here.
    lastText_ = newText;
    restartCaretBlink();
    takeAttributedValue();  // the user's text now, plain
    if (delegate_) delegate_->textFieldDidChange(this);
}

void VLTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    restartCaretBlink();
    focusGained(event);
}

void VLTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    stopCaretBlink();
    focusLost(event);
}

bool VLTextField::event(QEvent* event) {
    return routeFocusKey(event, [this](QEvent* e) { return QLineEdit::event(e); });
}

void VLTextField::keyPressEvent(QKeyEvent* event) {
    if (!handleEndingKey(event)) QLineEdit::keyPressEvent(event);
}

qreal VLTextField::suffixX() const {
    const QRect caret = cursorRect();
    const QString shown = displayText();
    return caret.center().x() + 0.5 + QFontMetricsF(font()).horizontalAdvance(shown.mid(cursorPosition()));
}

QRect VLTextField::textRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    constexpr int horizontalMargin = 2;  // as QLineEdit keeps
    return r.adjusted(horizontalMargin, 0, -horizontalMargin, 0);
}

void VLTextField::showWholeValueOnHover(const QString& whole) {
    // The field of a chooser lets the pointer through to its input: the
    // hint then belongs to the widget the pointer is over.
    QWidget* holder = this;
    while (holder && holder->testAttribute(Qt::WA_TransparentForMouseEvents) && holder->parentWidget())
        holder = holder->parentWidget();
    const QString hint =
        whole.isEmpty() ? QString() : QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(whole.toHtmlEscaped());
    if (hint == shownHint_ && holder == hintHolder_) return;
    // Only a hint this field set is replaced or taken off: another stays.
    if (hintHolder_ && !shownHint_.isEmpty() && hintHolder_->toolTip() == shownHint_)
        hintHolder_->setToolTip(QString());
    if (holder->toolTip().isEmpty()) holder->setToolTip(hint);
    hintHolder_ = holder;
    shownHint_ = hint;
}

void VLTextField::paintEvent(QPaintEvent* event) {
    // The formatted value takes the place of the text (never of bullets).
    const bool formatted = showsAttributedValue() && echoMode() == QLineEdit::Normal;
    const QRect area = textRect();
    const QFontMetrics fieldMetrics(font());
    // A value wider than the field, shown while it is not being edited,
    // ends in an ellipsis, and shows whole on hover.
    const bool elidedText = !formatted && !hasFocus() && echoMode() == QLineEdit::Normal && suffix_.isEmpty() &&
                            fieldMetrics.horizontalAdvance(text()) > area.width();
    const bool elidedFormatted = formatted && attributedValue_->idealWidth() > area.width();
    if (!formatted && !elidedText) QLineEdit::paintEvent(event);
    QPainter painter(this);
    const QRect caret = cursorRect();
    qreal formattedRight = 0;
    const QString ellipsis(QChar(0x2026));
    if (elidedText) {
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        painter.drawText(area, Qt::AlignVCenter | (alignment() & Qt::AlignHorizontal_Mask),
                         fieldMetrics.elidedText(text(), Qt::ElideRight, area.width()));
    }
    if (formatted) {
        // The value's first line stands on the baseline the text would.
        const QFontMetrics& metrics = fieldMetrics;
        const qreal baseline = area.y() + (area.height() - metrics.height() + 1) / 2 + metrics.ascent();
        QRect clip = area;
        if (elidedFormatted) clip.setRight(area.right() - metrics.horizontalAdvance(ellipsis));
        drawAttributedValue(painter, QPointF(area.x(), baseline - firstBaseline(*attributedValue_)),
                            palette().color(QPalette::Text), clip);
        if (elidedFormatted) {
            painter.setFont(font());
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(QPointF(clip.right() + 1, baseline), ellipsis);
        }
        formattedRight = area.x() + std::min<qreal>(attributedValue_->idealWidth(), area.width());
    }
    QString whole;
    if (elidedText) whole = text();
    if (elidedFormatted) {
        whole = attributedValue_->toPlainText();
        whole.remove(QChar::ObjectReplacementCharacter);
        whole = whole.trimmed();
    }
    showWholeValueOnHover(whole);
    if (!suffix_.isEmpty()) {
        painter.setFont(font());
        painter.setPen(suffixColor_);
        const QFontMetricsF metrics(font());
        const qreal x =
            std::min(formatted ? formattedRight : suffixX(), width() - metrics.horizontalAdvance(suffix_) - 1.0);
        const qreal baseline = caret.center().y() - metrics.height() / 2 + metrics.ascent();
        painter.drawText(QPointF(x, baseline), suffix_);
    }
    if (isEditing() && hasFocus() && caretShown() && !isReadOnly()) {
        const int x = caret.center().x();
        painter.fillRect(QRect(x, caret.top(), 1, caret.height()), caretColour(insertionPointColor_));
    }
}

}  // namespace vellora
