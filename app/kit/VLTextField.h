#pragma once

#include "kit/TextEntry.h"

#include <QColor>
#include <QLineEdit>
#include <QPointer>

namespace vellora {

// The one-line field inside every form input. A suffix (a file's extension,
// the portal's domain) is shown after the user's text in its own colour and
// can never be selected or edited into; the value is the text followed by
// the suffix. Secure entry keeps the text and the caret. The caret is the
// field's own, drawn in the insertion point colour (the text colour when
// none is set) and blinking at the platform's rate; Qt's is never drawn.
// A change the delegate refuses never reaches the text, and the undo
// history stays as it was.
class VLTextField : public QLineEdit, public TextEntry {
    Q_OBJECT
public:
    explicit VLTextField(QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    QString enteredText() const override { return text(); }
    void setStringValue(const QString& text) override;
    QString committedText() const override { return lastText_; }

    QString textSuffix() const override { return suffix_; }
    void setTextSuffix(const QString& suffix) override;
    QColor textSuffixColor() const { return suffixColor_; }
    void setTextSuffixColor(const QColor& color);

    bool shouldIgnoreUserActions() const { return ignoreUserActions_; }
    void setShouldIgnoreUserActions(bool ignore) override;
    QColor insertionPointColor() const { return insertionPointColor_; }
    void setInsertionPointColor(const QColor& color) override;
    bool secureText() const { return secureText_; }
    void setSecureText(bool secure);

    void setPlaceholderValue(const QString& placeholder) override { setPlaceholderText(placeholder); }
    void setEditable(bool editable) override { setReadOnly(!editable); }
    void moveCaretToEnd() override { setCursorPosition(int(text().size())); }

    // Where the suffix starts, in widget coordinates.
    qreal suffixX() const;

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class ChangeJudge;
    friend class ChangeJudge;

    void userEdited(const QString& newText);
    // Asked before a change is applied: whether `newText` may replace the
    // text. The delegate may make another change in its place: `newText`
    // and `caret` then say what to show.
    bool mayChangeTo(QString& newText, int& caret);

    // Where QLineEdit lays its text out.
    QRect textRect() const;
    void updateSuffixMargin();
    // The whole value as the hint of the field (or of the input it lets the
    // pointer through to) while it shows cut; none otherwise.
    void showWholeValueOnHover(const QString& whole);

    QString suffix_;
    QColor suffixColor_;
    QColor insertionPointColor_;
    bool ignoreUserActions_ = false;
    bool secureText_ = false;
    bool settingValue_ = false;
    QString lastText_;
    QPointer<QWidget> hintHolder_;
    QString shownHint_;
};

}  // namespace vellora
