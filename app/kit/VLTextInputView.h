#pragma once

#include "kit/VLPopoverViewControllerProtocol.h"
#include "kit/VLStringValidator.h"
#include "kit/TextEntry.h"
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

    unsigned layoutType() const { return m_layoutType; }
    void setLayoutType(unsigned type);
    unsigned internalLayoutType() const { return m_internalLayoutType; }

    // The owner's name for this input; its pop-over takes the same.
    QString identifier() const { return objectName(); }
    void setIdentifier(const QString& identifier) { setObjectName(identifier); }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString valueSuffix() const { return m_entry->textSuffix(); }
    void setValueSuffix(const QString& suffix);
    QString placeholderValueString() const { return m_placeholder; }
    void setPlaceholderValueString(const QString& placeholder);
    bool secureText() const { return m_secureText; }
    // A secure text always shows in the one-line field, as bullets: a
    // multi-line input turned secure gives up its wrapping field.
    void setSecureText(bool secure);
    unsigned maxChars() const { return m_maxChars; }
    void setMaxChars(unsigned maxChars);
    bool shouldDisplayCounter() const { return m_shouldDisplayCounter; }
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
    const QTextDocument* valueAttributedDocument() const { return m_entry->attributedValue(); }
    // Shows a formatted value (a client's badge picture, then the name) in
    // the field until the text is set or edited; the value string is its
    // plain text without the pictures' object characters. The input keeps a
    // copy, pictures included. None (null) clears the field.
    void setValueAttributedString(const QTextDocument* value);
    // As above; a picture in a fragment shows when its name can be loaded by
    // a document of its own (a data: URL, a resource path).
    void setValueAttributedString(const std::optional<QTextDocumentFragment>& value);

    QString errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString& message);
    bool keepErrorOnResignKey() const { return m_keepErrorOnResignKey; }
    void setKeepErrorOnResignKey(bool keep) { m_keepErrorOnResignKey = keep; }
    // Validates the whole current text, shows the message and returns it.
    QString performValidate();

    QImage iconInactiveState() const { return m_iconInactive; }
    void setIconInactiveState(const QImage& image);
    QImage iconActiveState() const { return m_iconActive; }
    void setIconActiveState(const QImage& image);

    // The input's own enabled state (a disabled chooser stays readable under
    // a white veil).
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    bool shouldDisplayPopupIcon() const { return m_shouldDisplayPopupIcon; }
    void setShouldDisplayPopupIcon(bool display);
    VLPopoverClass popoverClass() const { return m_popoverClass; }
    void setPopoverClass(VLPopoverClass popoverClass) { m_popoverClass = popoverClass; }
    INPopoverController* popover() const { return m_popover.get(); }
    VLPopoverViewControllerProtocol* popoverViewController() const;
    void openPopover();
    // How long a closed pop-over is kept for a quick re-opening.
    void setPopoverDropDelay(std::chrono::milliseconds delay) { m_popoverDropDelay = delay; }

    // Not owned.
    void setDelegate(VLTextInputViewDelegate* delegate) { m_delegate = delegate; }
    VLTextInputViewDelegate* delegate() const { return m_delegate; }

    using ValueDidChangeHandler = std::function<void(const QString&)>;
    using NextResponderHandler = std::function<void()>;
    using ActionButtonDidClickHandler = std::function<void(int)>;
    void setValueDidChangeHandler(ValueDidChangeHandler handler) { m_valueDidChangeHandler = std::move(handler); }
    void setNextResponderHandler(NextResponderHandler handler) { m_nextResponderHandler = std::move(handler); }
    void setActionButtonDidClickHandler(ActionButtonDidClickHandler handler)
    {
        m_actionButtonDidClickHandler = std::move(handler);
    }
    void setInputStringValidator(VLStringValidatorBlock validator) { m_inputStringValidator = std::move(validator); }
    const VLStringValidatorBlock& inputStringValidator() const { return m_inputStringValidator; }

    // Asks for the keyboard: an enabled, visible input puts the caret at the
    // end of its text; otherwise the next-responder handler moves on.
    bool becomeFirstResponder();
    bool isEditing() const { return m_editing; }
    bool isEmpty() const;

    // The field in use: the one-line field, or the wrapping field of the
    // multi-line type. textField() is null while the wrapping one is in use,
    // multilineTextField() while the one-line one is.
    TextEntry* textEntry() const { return m_entry; }
    QWidget* textEntryWidget() const { return m_entry->widget(); }
    VLTextField* textField() const { return m_textField; }
    MultilineTextField* multilineTextField() const { return m_multilineField; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* counterTextField() const { return m_counterTextField; }
    QLabel* errorMessageTextField() const { return m_errorMessageTextField; }
    QWidget* horizontalSeparator() const { return m_horizontalSeparator; }
    QWidget* boxLayoutHelperView() const { return m_boxLayoutHelperView; }
    QAbstractButton* iconButton() const { return m_iconButton; }
    QWidget* tintView() const { return m_tintView; }

    // 77 high; a multi-line input grows with its text, in a layout through
    // its height for a width, and on its own when no layout places it.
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
    void fitHeightToText();

    std::unique_ptr<FieldDelegate> m_fieldDelegate;
    QWidget* m_boxLayoutHelperView = nullptr;
    TextEntry* m_entry = nullptr;
    VLTextField* m_textField = nullptr;
    MultilineTextField* m_multilineField = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_counterTextField = nullptr;
    QLabel* m_errorMessageTextField = nullptr;
    QWidget* m_horizontalSeparator = nullptr;
    QAbstractButton* m_iconButton = nullptr;
    QWidget* m_tintView = nullptr;

    unsigned m_layoutType = 1;
    unsigned m_internalLayoutType = 0;
    QString m_title;
    QString m_placeholder;
    bool m_secureText = false;
    int m_ownerHeight = 0;
    int m_fittedHeight = -1;
    unsigned m_maxChars = 0;
    bool m_shouldDisplayCounter = false;
    QString m_errorMessage;
    bool m_keepErrorOnResignKey = false;
    QImage m_iconInactive;
    QImage m_iconActive;
    bool m_enabled = true;
    bool m_shouldDisplayPopupIcon = false;
    bool m_editing = false;
    bool m_handingOn = false;
    VLPopoverClass m_popoverClass = nullptr;
    std::unique_ptr<INPopoverController> m_popover;
    std::chrono::milliseconds m_popoverDropDelay{10000};
    VLTextInputViewDelegate* m_delegate = nullptr;
    ValueDidChangeHandler m_valueDidChangeHandler;
    NextResponderHandler m_nextResponderHandler;
    ActionButtonDidClickHandler m_actionButtonDidClickHandler;
    VLStringValidatorBlock m_inputStringValidator;
};

} // namespace vellora
