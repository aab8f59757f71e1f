#pragma once

// One dialog of the app: a panel over the main window's content area, which
// it dims and covers so that nothing below takes clicks or keys while it is
// shown. It carries a title, a close button, either a message with up to two
// buttons or an embedded screen, and a handler per button. The main window
// controller shows one at a time and queues the rest.
//
// Keys: Escape acts as the close button; Return acts as the confirm button
// of a message (an embedded screen handles its own keys); Tab stays inside
// the panel.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace vellora {

class VLButton;

class VLModalWindowController : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    VLModalWindowController();
    // Embeds `vc` (owned from now on) in the panel.
    explicit VLModalWindowController(QWidget* vc);
    ~VLModalWindowController() override;

    QString modalTitle() const { return modalTitle_; }
    void setModalTitle(const QString& title);
    // An information sign before the title: for a note, where nothing
    // failed. Off by default.
    bool showsInformationIcon() const { return showsInformationIcon_; }
    void setShowsInformationIcon(bool shows);
    QString modalText() const { return modalText_; }
    // Plain text, shown as it stands.
    void setModalText(const QString& text);
    // A formatted message built by the app itself (never portal or user
    // text unescaped): rich text whose links the user can follow.
    void setModalAttributedText(const QString& html);
    QString modalAttributedText() const { return modalAttributedText_; }

    bool shouldHideCancelButton() const { return shouldHideCancelButton_; }
    void setShouldHideCancelButton(bool hide);
    QString cancelButtonTitle() const { return cancelButtonTitle_; }
    void setCancelButtonTitle(const QString& title);
    QString confirmButtonTitle() const { return confirmButtonTitle_; }
    void setConfirmButtonTitle(const QString& title);
    // The cancel button is the default answer: filled, the keyboard on it
    // as the dialog opens, and Return on neither button answers with it.
    // For a question whose YES would undo what was chosen before.
    bool cancelIsDefault() const { return cancelIsDefault_; }
    void setCancelIsDefault(bool value);

    void setCloseButtonDidClickHandler(Handler handler) { closeHandler_ = std::move(handler); }
    void setConfirmButtonDidClickHandler(Handler handler) { confirmHandler_ = std::move(handler); }
    void setCancelButtonDidClickHandler(Handler handler) { cancelHandler_ = std::move(handler); }
    // Links of a formatted message; by default they open in the browser.
    void setLinkActivatedHandler(std::function<void(const QString&)> handler) { linkHandler_ = std::move(handler); }

    void closeButtonDidClick();
    void confirmButtonDidClick();
    void cancelButtonDidClick();

    QWidget* vc() const { return vc_; }
    QWidget* panel() const { return panel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* informationIconLabel() const { return informationIconLabel_; }
    QLabel* textLabel() const { return textLabel_; }
    VLButton* closeButton() const { return closeButton_; }
    VLButton* cancelButton() const { return cancelButton_; }
    VLButton* confirmButton() const { return confirmButton_; }

    // Puts the keyboard into the panel: the embedded screen's first input,
    // else the default button.
    void takeFocus();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void build();
    void updateButtons();

    QWidget* panel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* informationIconLabel_ = nullptr;
    QLabel* textLabel_ = nullptr;
    QWidget* containerView_ = nullptr;
    QVBoxLayout* containerLayout_ = nullptr;
    VLButton* closeButton_ = nullptr;
    VLButton* cancelButton_ = nullptr;
    VLButton* confirmButton_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    QPointer<QWidget> vc_;

    QString modalTitle_;
    QString modalText_;
    QString modalAttributedText_;
    bool shouldHideCancelButton_ = false;
    bool showsInformationIcon_ = false;
    bool cancelIsDefault_ = false;
    QString cancelButtonTitle_ = QStringLiteral("CANCEL");
    QString confirmButtonTitle_ = QStringLiteral("OK");
    Handler closeHandler_;
    Handler confirmHandler_;
    Handler cancelHandler_;
    std::function<void(const QString&)> linkHandler_;
};

}  // namespace vellora
