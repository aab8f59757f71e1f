#pragma once

#include <QColor>
#include <QLineEdit>

namespace vellora {

class VLTextField;

// How a change of the text ended editing.
enum VLTextMovement : int {
    VLTextMovementOther = 0,
    VLTextMovementReturn = 16,
    VLTextMovementTab = 17,
    VLTextMovementBacktab = 18,
    VLTextMovementCancel = 23,
};

// Told of a field's focus and changes, and asked before each change. Every
// operation is optional: the defaults do nothing and allow every change.
class VLTextFieldDelegate {
public:
    virtual ~VLTextFieldDelegate() = default;
    virtual void textFieldDidBecomeFirstResponder(VLTextField* field);
    virtual void textFieldDidChange(VLTextField* field);
    virtual void textFieldDidResignFirstResponder(VLTextField* field, VLTextMovement movement);
    // The replacement and the range of the whole value it replaces.
    virtual bool shouldInputString(const QString& string, int location, int length);
};

// The one-line field inside every form input. A suffix (a file's extension,
// the portal's domain) is shown after the user's text in its own colour and
// can never be selected or edited into; the value is the text followed by
// the suffix. Secure entry keeps the text and the caret.
class VLTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit VLTextField(QWidget* parent = nullptr);

    // Not owned: the delegate outlives the field (the input that holds it).
    void setVl_textFieldDelegate(VLTextFieldDelegate* delegate) { m_delegate = delegate; }
    VLTextFieldDelegate* vl_textFieldDelegate() const { return m_delegate; }

    // The user's text followed by the suffix.
    QString stringValue() const { return text() + m_suffix; }
    // Sets the user's text; the suffix is added after it, never stripped
    // from it: "report.pdf" with the suffix ".pdf" shows "report.pdf.pdf".
    void setStringValue(const QString& text);

    QString textSuffix() const { return m_suffix; }
    // A new suffix replaces the old one; an empty one removes it.
    void setTextSuffix(const QString& suffix);
    QColor textSuffixColor() const { return m_suffixColor; }
    void setTextSuffixColor(const QColor& color);

    bool shouldIgnoreUserActions() const { return m_ignoreUserActions; }
    void setShouldIgnoreUserActions(bool ignore);
    QColor insertionPointColor() const { return m_insertionPointColor; }
    void setInsertionPointColor(const QColor& color);
    bool secureText() const { return m_secureText; }
    void setSecureText(bool secure);

    // The text as it stands before the change being asked about.
    QString committedText() const { return m_lastText; }

    // True while the field has the keyboard focus.
    bool isEditing() const { return m_editing; }
    // Ends editing as a key would (Return, Tab, Escape): the field gives up
    // focus and tells its delegate how.
    void endEditing(VLTextMovement movement);

    // Where the suffix starts, in widget coordinates.
    qreal suffixX() const;

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void userEdited(const QString& newText);
    void updateSuffixMargin();

    VLTextFieldDelegate* m_delegate = nullptr;
    QString m_suffix;
    QColor m_suffixColor;
    QColor m_insertionPointColor;
    bool m_ignoreUserActions = false;
    bool m_secureText = false;
    bool m_editing = false;
    bool m_reverting = false;
    VLTextMovement m_pendingMovement = VLTextMovementOther;
    QString m_lastText;
    int m_lastCursor = 0;
    int m_lastSelectionStart = -1;
    int m_lastSelectionLength = 0;
};

} // namespace vellora
