#pragma once

#include "kit/TextEntry.h"

#include <QColor>
#include <QPlainTextEdit>

namespace vellora {

// The wrapping field of a multi-line input (a description, a bill's notes):
// the text breaks at word boundaries, or anywhere in a word too long for a
// line, and the field asks for as many lines as its text needs. It takes
// plain text only: pasted or dropped rich text arrives as its plain text.
// Like the one-line field it asks its delegate before every change, keeps a
// suffix after the text in its own colour, draws its own blinking caret,
// and ends editing on Return (when its input moves on), Tab and Escape (a
// line break can still arrive in pasted text).
class MultilineTextField : public QPlainTextEdit, public TextEntry {
    Q_OBJECT
public:
    explicit MultilineTextField(QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    QString enteredText() const override;
    void setStringValue(const QString& text) override;
    QString committedText() const override { return lastText_; }

    QString textSuffix() const override { return suffix_; }
    void setTextSuffix(const QString& suffix) override;
    QColor textSuffixColor() const { return suffixColor_; }
    void setTextSuffixColor(const QColor& color);

    QColor insertionPointColor() const { return insertionPointColor_; }
    void setInsertionPointColor(const QColor& color) override;
    void setPlaceholderValue(const QString& placeholder) override { setPlaceholderText(placeholder); }
    void setEditable(bool editable) override { setReadOnly(!editable); }
    void setShouldIgnoreUserActions(bool ignore) override;
    void moveCaretToEnd() override;

    // The height the whole text (and the suffix) needs at a field width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // How many lines the text takes at the field's current width.
    int lineCount() const;

signals:
    // The height the text needs may have changed.
    void contentHeightChanged();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    struct Measure {
        int height = 0;
        int lines = 0;
    };
    Measure measure(int width) const;
    void textDidChange();
    void rememberCaret();
    QPointF suffixPosition() const;

    QString suffix_;
    QColor suffixColor_;
    QColor insertionPointColor_;
    bool settingValue_ = false;
    bool reverting_ = false;
    QString lastText_;
    int lastAnchor_ = 0;
    int lastPosition_ = 0;
    // The document's undo steps after the last accepted change.
    int lastUndoSteps_ = 0;
    mutable int measuredWidth_ = -1;
    mutable QString measuredText_;
    mutable Measure measured_;
};

}  // namespace vellora
