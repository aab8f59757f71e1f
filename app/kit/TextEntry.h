#pragma once

#include <QColor>
#include <QString>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <memory>

class QEvent;
class QFocusEvent;

class QKeyEvent;
class QPainter;
class QWidget;

namespace vellora {

class TextEntry;

// How a change of the text ended editing.
enum VLTextMovement : int {
    VLTextMovementOther = 0,
    VLTextMovementReturn = 16,
    VLTextMovementTab = 17,
    VLTextMovementBacktab = 18,
    VLTextMovementCancel = 23,
};

// One change of a text: `inserted` replaced `length` characters at `location`.
struct TextChange {
    QString inserted;
    int location = 0;
    int length = 0;
};

// Told of a field's focus and changes, and asked before each change. Every
// operation is optional: the defaults do nothing and allow every change.
class VLTextFieldDelegate {
public:
    virtual ~VLTextFieldDelegate() = default;
    virtual void textFieldDidBecomeFirstResponder(TextEntry* field);
    virtual void textFieldDidChange(TextEntry* field);
    virtual void textFieldDidResignFirstResponder(TextEntry* field, VLTextMovement movement);
    // The replacement and the range of the whole value it replaces.
    virtual bool shouldInputString(const QString& string, int location, int length);
    // The change to ask about and make in place of the one the user made
    // (a value with a fixed beginning keeps it). The one-line field asks;
    // the default makes the user's change as it is.
    virtual TextChange changeToMake(const TextChange& change);
    // Whether Return ends the editing (and moves on). When it does not, the
    // field passes Return on to its window, where a default button takes it.
    virtual bool textFieldEndsEditingOnReturn(TextEntry* field);
};

// How far below a document's top its first line's baseline lies.
qreal firstBaseline(QTextDocument& document);

// Works out the change that turned `before` into `after`, taking the edit to
// end where the caret now stands (typing "a" into "aa" at the front is an
// insertion at 0, not at 2).
TextChange textChangeBetween(const QString& before, const QString& after, int caretAfter);

// What a labelled input needs of the field it holds: the one-line field or
// the wrapping one. Both keep the user's text apart from a suffix shown after
// it, ask their delegate before every change, draw the same blinking caret,
// and end editing the same way (Tab moves on, Return too when the delegate
// asks for it, back-tab goes back); Escape goes on to the pop-over or dialog
// the field is in, and a field with no such window keeps the keyboard.
class TextEntry {
public:
    virtual ~TextEntry();

    virtual QWidget* widget() = 0;

    // Not owned: the delegate outlives the field (the input that holds it).
    void setVl_textFieldDelegate(VLTextFieldDelegate* delegate) { delegate_ = delegate; }
    VLTextFieldDelegate* vl_textFieldDelegate() const { return delegate_; }

    // The user's text, without the suffix.
    virtual QString enteredText() const = 0;
    // The user's text followed by the suffix.
    QString stringValue() const { return enteredText() + textSuffix(); }
    // Sets the user's text; the suffix is added after it, never stripped
    // from it: "report.pdf" with the suffix ".pdf" shows "report.pdf.pdf".
    virtual void setStringValue(const QString& text) = 0;
    // The text as it stands before the change being asked about.
    virtual QString committedText() const = 0;

    // A formatted value (a client's badge picture before the name) shown in
    // place of the text while the field is not being edited; the text holds
    // its plain version. Setting the text, or any accepted edit, drops it.
    const QTextDocument* attributedValue() const { return attributedValue_.get(); }
    void setAttributedValue(std::unique_ptr<QTextDocument> value);
    std::unique_ptr<QTextDocument> takeAttributedValue();

    virtual QString textSuffix() const = 0;
    // A new suffix replaces the old one; an empty one removes it.
    virtual void setTextSuffix(const QString& suffix) = 0;

    virtual void setInsertionPointColor(const QColor& color) = 0;
    virtual void setPlaceholderValue(const QString& placeholder) = 0;
    // A read-only field still shows its text.
    virtual void setEditable(bool editable) = 0;
    virtual void setShouldIgnoreUserActions(bool ignore) = 0;
    virtual void moveCaretToEnd() = 0;

    // True while the field has the keyboard focus.
    bool isEditing() const { return editing_; }
    // Ends editing as a key would (Return, Tab, Escape): the field gives up
    // focus and tells its delegate how.
    void endEditing(VLTextMovement movement);

protected:
    // Called from the widget's focus handlers after the base class's work.
    void focusGained(QFocusEvent* event);
    void focusLost(QFocusEvent* event);
    // Called from the widget's event(): Tab and back-tab end the editing
    // even when no other widget takes the focus. `base` runs the widget's
    // own handling.
    bool routeFocusKey(QEvent* event, const std::function<bool(QEvent*)>& base);
    // Return ends editing and moves on when the delegate wants it, and is
    // otherwise passed on (ignored) for the window; Escape is always passed
    // on, for the pop-over or dialog that closes on it.
    // True when the key was one of them: the field must not handle it.
    bool handleEndingKey(QKeyEvent* event);

    // The field's own caret blinks at the platform's rate while it has the
    // keyboard: each restart shows it and starts the blinking over (on
    // focus, typing, caret moves); none while the field is left.
    void restartCaretBlink();
    void stopCaretBlink();
    bool caretShown() const { return caretShown_; }
    // The caret's colour: the insertion point colour, else the text colour.
    QColor caretColour(const QColor& insertionPointColour) const;

    // True while the formatted value shows instead of the text.
    bool showsAttributedValue() const { return attributedValue_ && !editing_; }
    // Draws the formatted value with its first line's top left at `topLeft`,
    // in `textColour` where it sets no colour of its own, within `clip`.
    void drawAttributedValue(QPainter& painter, QPointF topLeft, const QColor& textColour, const QRectF& clip) const;

    VLTextFieldDelegate* delegate_ = nullptr;
    std::unique_ptr<QTextDocument> attributedValue_;

private:
    bool editing_ = false;
    std::unique_ptr<QTimer> caretBlink_;
    bool caretShown_ = true;
    VLTextMovement pendingMovement_ = VLTextMovementOther;
};

}  // namespace vellora
