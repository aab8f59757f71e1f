#pragma once

// The overlay of one placed field: the field's icon and the chooser of the
// client user who is to fill it in (by e-mail, plain text) in a framed
// half-transparent box, and a remove button just left of the box. The box
// is the field: its top-left corner is the point stored and sent, so the
// overlay starts 30 points before it (`originOffset`) to hold the button.
// The page view positions it; the request screen reads its kind and signer.
//
// Keyboard: the overlay is in the tab chain; the arrow keys move it by a
// point (ten with Shift) while it has the focus, Delete removes it, and the
// signer chooser opens with Space or Return like every chooser.

#include "kit/VLPopoverViewController.h"
#include "kit/VLTextInputView.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;

namespace vellora {

class VLButton;

class VLPDFElementViewController : public QWidget,
                                   public VLTextInputViewDelegate,
                                   public VLPopoverViewControllerDelegate {
    Q_OBJECT
public:
    explicit VLPDFElementViewController(QWidget* parent = nullptr);
    ~VLPDFElementViewController() override;

    static constexpr char kClientUsersPopoverIdentifier[] = "clientUsersPopoverIdentifier";
    // The overlay's frame origin lies this far from the field's anchor.
    static QPointF originOffset() { return QPointF(-30.0, 0.0); }
    static QSize overlaySize() { return QSize(236, 40); }
    // The field's framed box inside the overlay; its top-left is the anchor.
    static QRect fieldRect() {
        const int lead = static_cast<int>(-originOffset().x());
        return QRect(lead, 0, overlaySize().width() - lead, overlaySize().height());
    }

    std::uint64_t type() const { return type_; }
    // Also sets the icon (none for a kind other than 1, 2 and 3).
    void setType(std::uint64_t type);
    QImage icon() const { return icon_; }

    // What the chooser says when the client has no user who could sign: the
    // same words as the screen's reminders hint and its refusal to save.
    static QString noSignerMessage();

    Client* client() const { return client_; }
    // Also says in the empty chooser when the client has nobody to sign.
    void setClient(Client* client);
    ClientUser* selectedClientUser() const { return selectedClientUser_; }
    // Shows the user's e-mail in the chooser (empty for none).
    void setSelectedClientUser(ClientUser* user);

    // The client's users, in id order: the chooser's rows.
    QList<ClientUser*> arrangedClientUsers() const;

    VLTextInputView* clientUsersPopover() const { return clientUsersPopover_; }
    VLButton* deleteButton() const { return deleteButton_; }

    using DeleteHandler = std::function<void(VLPDFElementViewController*)>;
    void setDeleteButtonDidClickHandler(DeleteHandler handler) { deleteHandler_ = std::move(handler); }
    void deleteButtonDidClick();

    // Arrow-key moves: the page view sets this to move the overlay's anchor.
    using MoveHandler = std::function<void(VLPDFElementViewController*, QPointF delta)>;
    void setMoveHandler(MoveHandler handler) { moveHandler_ = std::move(handler); }

    // VLTextInputViewDelegate
    void popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) override;
    // VLPopoverViewControllerDelegate
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller, VLPopoverCellView& cellView,
                                                      std::int64_t row) override;
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerDidSelectRow(VLPopoverViewController* controller, std::int64_t row) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool isSignerPopover(const VLPopoverViewController* controller) const;

    std::uint64_t type_ = 0;
    QImage icon_;
    QPointer<Client> client_;
    QPointer<ClientUser> selectedClientUser_;
    QLabel* iconView_ = nullptr;
    VLTextInputView* clientUsersPopover_ = nullptr;
    VLButton* deleteButton_ = nullptr;
    DeleteHandler deleteHandler_;
    MoveHandler moveHandler_;
};

}  // namespace vellora
