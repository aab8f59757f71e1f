#pragma once

#include "kit/TextEntry.h"
#include "kit/VLPopoverViewControllerProtocol.h"
#include "kit/VLStringValidator.h"
#include "kit/VLTextField.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace vellora {

class MultilineTextField;

class VLTextInputView;

class VLTextInputViewDelegate {
public:
    virtual ~VLTextInputViewDelegate() = default;
    // Each time before the input's pop-over is presented: the owner sets up
    // the list or the date there.
    virtual void popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController);
};

// The form input of the whole application: a small title over a one-line
// field (or, in the multi-line type, a field that wraps and grows with its
// text), a thin line under it, and one row under the line that shows either
// an error or a "n / max" counter. An optional icon at the right makes it a
// password field with a show/hide eye or a chooser that opens a pop-over.
// Every change runs through the length limit and the validator first.
class VLTextInputView : public QWidget {
    Q_OBJECT
public:
    // 1 standard, 2 multi-line, 3 boxed, 4 compact (the title hides while a
    // value shows, no line).
    explicit VLTextInputView(unsigned layoutType = 1, QWidget* parent = nullptr);
    ~VLTextInputView() override;

    unsigned layoutType() const { return layoutType_; }
    void setLayoutType(unsigned type);
    unsigned internalLayoutType() const { return internalLayoutType_; }

    // The owner's name for this input; its pop-over takes the same.
    QString identifier() const { return objectName(); }
    void setIdentifier(const QString& identifier) { setObjectName(identifier); }

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QString valueSuffix() const { return entry_->textSuffix(); }
    void setValueSuffix(const QString& suffix);
    // A beginning the value keeps while it is typed (the "$" of an amount),
    // in one-line inputs: text typed or pasted over or before it, or into an
    // empty field, goes after it, and deleting it deletes nothing. It is part
    // of the value: set it with the value.
    QString valuePrefix() const { return valuePrefix_; }
    void setValuePrefix(const QString& prefix) { valuePrefix_ = prefix; }
    QString placeholderValueString() const { return placeholder_; }
    void setPlaceholderValueString(const QString& placeholder);
    bool secureText() const { return secureText_; }
    // A secure text always shows in the one-line field, as bullets: a
    // multi-line input turned secure gives up its wrapping field.
    void setSecureText(bool secure);
    unsigned maxChars() const { return maxChars_; }
    void setMaxChars(unsigned maxChars);
    bool shouldDisplayCounter() const { return shouldDisplayCounter_; }
    void setShouldDisplayCounter(bool display);

    // The whole text, suffix included; null when there is none.
    QString valueString() const;
    // The user's text less the suffix; null for an empty input without a suffix.
    QString rawValueString() const;
    // Sets the text (null as empty), then runs the change handler.
    void setValueString(const QString& value);
    // The formatted value while one shows, else the plain value; none when
    // empty. A fragment carries no pictures: see valueAttributedDocument.
    std::optional<QTextDocumentFragment> valueAttributedString() const;
    // The formatted value itself, pictures included; null when none shows.
    const QTextDocument* valueAttributedDocument() const { return entry_->attributedValue(); }
    // Shows a formatted value (a client's badge picture, then the name) in
    // the field until the text is set or edited; the value string is its
    // plain text without the pictures' object characters. The input keeps a
    // copy, pictures included. None (null) clears the field.
    void setValueAttributedString(const QTextDocument* value);
    // As above; a picture in a fragment shows when its name can be loaded by
    // a document of its own (a data: URL, a resource path).
    void setValueAttributedString(const std::optional<QTextDocumentFragment>& value);

    QString errorMessage() const { return errorMessage_; }
    void setErrorMessage(const QString& message);
    bool keepErrorOnResignKey() const { return keepErrorOnResignKey_; }
    void setKeepErrorOnResignKey(bool keep) { keepErrorOnResignKey_ = keep; }
    // Validates the whole current text, shows the message and returns it.
    QString performValidate();

    QImage iconInactiveState() const { return iconInactive_; }
    void setIconInactiveState(const QImage& image);
    QImage iconActiveState() const { return iconActive_; }
    void setIconActiveState(const QImage& image);

    // The input's own enabled state (a disabled chooser stays readable under
    // a white veil).
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    bool shouldDisplayPopupIcon() const { return shouldDisplayPopupIcon_; }
    void setShouldDisplayPopupIcon(bool display);
    VLPopoverClass popoverClass() const { return popoverClass_; }
    void setPopoverClass(VLPopoverClass popoverClass) { popoverClass_ = popoverClass; }
    INPopoverController* popover() const { return popover_.get(); }
    VLPopoverViewControllerProtocol* popoverViewController() const;
    void openPopover();
    // How long a closed pop-over is kept for a quick re-opening.
    void setPopoverDropDelay(std::chrono::milliseconds delay) { popoverDropDelay_ = delay; }

    // Not owned.
    void setDelegate(VLTextInputViewDelegate* delegate) { delegate_ = delegate; }
    VLTextInputViewDelegate* delegate() const { return delegate_; }

    using ValueDidChangeHandler = std::function<void(const QString&)>;
    using NextResponderHandler = std::function<void()>;
    using ActionButtonDidClickHandler = std::function<void(int)>;
    void setValueDidChangeHandler(ValueDidChangeHandler handler) { valueDidChangeHandler_ = std::move(handler); }
    void setNextResponderHandler(NextResponderHandler handler) { nextResponderHandler_ = std::move(handler); }
    void setActionButtonDidClickHandler(ActionButtonDidClickHandler handler) {
        actionButtonDidClickHandler_ = std::move(handler);
    }
    void setInputStringValidator(VLStringValidatorBlock validator) { inputStringValidator_ = std::move(validator); }
    const VLStringValidatorBlock& inputStringValidator() const { return inputStringValidator_; }

    // Asks for the keyboard: an enabled, visible input puts the caret at the
    // end of its text (a chooser takes the keyboard itself); otherwise the
    // next-responder handler moves on.
    bool becomeFirstResponder();
    bool isEditing() const { return editing_; }
    bool isEmpty() const;

    // The field in use: the one-line field, or the wrapping field of the
    // multi-line type. textField() is null while the wrapping one is in use,
    // multilineTextField() while the one-line one is.
    TextEntry* textEntry() const { return entry_; }
    QWidget* textEntryWidget() const { return entry_->widget(); }
    VLTextField* textField() const { return textField_; }
    MultilineTextField* multilineTextField() const { return multilineField_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* counterTextField() const { return counterTextField_; }
    QLabel* errorMessageTextField() const { return errorMessageTextField_; }
    QWidget* horizontalSeparator() const { return horizontalSeparator_; }
    QWidget* boxLayoutHelperView() const { return boxLayoutHelperView_; }
    QAbstractButton* iconButton() const { return iconButton_; }
    QWidget* tintView() const { return tintView_; }

    // 77 high; a multi-line input grows with its text, and any input with a
    // long error message grows below its line to show the whole message: in
    // a layout through its height for a width, on its own when no layout
    // places it.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class FieldDelegate;
    friend class FieldDelegate;

    bool validateInputString(const QString& input, const QString& supposedFullString);
    void setEditing(bool editing);
    void updateConstraints();
    void updateSubviewsVisibility();
    void updateCounter();
    void updateSeparatorColor();
    void updateBackgroundColor();
    void updateTitleFont();
    void applyLayoutType();
    void iconButtonDidClick();
    void popoverDidClose(VLPopoverViewControllerProtocol* popoverViewController);
    void dropPopover();
    void runValueDidChange();
    void showAttributedValue(std::unique_ptr<QTextDocument> value);
    bool wantsWrappingField() const;
    void installTextEntry(bool wrapping);
    int textFieldRightOffset() const;
    // Grows (or shrinks back) to show every line of a multi-line text and
    // of a long error message.
    void fitHeightToText();
    int textHeightForWidth(int width) const;
    int errorExtraHeight(int width) const;
    void updateFocusPolicy();
    // A chooser shows that it has the keyboard as an input being edited does.
    bool showsKeyboardFocus() const;

    std::unique_ptr<FieldDelegate> fieldDelegate_;
    QWidget* boxLayoutHelperView_ = nullptr;
    TextEntry* entry_ = nullptr;
    VLTextField* textField_ = nullptr;
    MultilineTextField* multilineField_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* counterTextField_ = nullptr;
    QLabel* errorMessageTextField_ = nullptr;
    QWidget* horizontalSeparator_ = nullptr;
    QAbstractButton* iconButton_ = nullptr;
    QWidget* tintView_ = nullptr;

    unsigned layoutType_ = 1;
    unsigned internalLayoutType_ = 0;
    QString title_;
    QString placeholder_;
    QString valuePrefix_;
    bool secureText_ = false;
    int ownerHeight_ = 0;
    int fittedHeight_ = -1;
    unsigned maxChars_ = 0;
    bool shouldDisplayCounter_ = false;
    QString errorMessage_;
    bool keepErrorOnResignKey_ = false;
    QImage iconInactive_;
    QImage iconActive_;
    bool enabled_ = true;
    bool shouldDisplayPopupIcon_ = false;
    bool editing_ = false;
    bool handingOn_ = false;
    VLPopoverClass popoverClass_ = nullptr;
    std::unique_ptr<INPopoverController> popover_;
    std::chrono::milliseconds popoverDropDelay_{10000};
    VLTextInputViewDelegate* delegate_ = nullptr;
    ValueDidChangeHandler valueDidChangeHandler_;
    NextResponderHandler nextResponderHandler_;
    ActionButtonDidClickHandler actionButtonDidClickHandler_;
    VLStringValidatorBlock inputStringValidator_;
};

}  // namespace vellora
