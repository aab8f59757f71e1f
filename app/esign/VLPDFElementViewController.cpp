/*
 * Runs the overlay of one placed field: it lays out the parts, offers the client's users as
 * signers, paints the box and turns keys into moves or removal. When the chooser opens its list,
 * the overlay becomes that list's delegate, supplies the rows and takes the picked one, which ends
 * in the selected signer that painting reads for the frame colour. The rows are not kept: each
 * callback gathers the users again, so a row number means a place in the id order at that moment.
 * Moves and removal are only reported through the two handlers; the overlay neither shifts nor
 * deletes itself.
 */
#include "esign/VLPDFElementViewController.h"

#include "esign/PdfFieldKinds.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/store/RecordHelpers.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vellora {

VLPDFElementViewController::VLPDFElementViewController(QWidget* parent) : QWidget(parent) {
    setFixedSize(overlaySize());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    iconView_ = new QLabel(this);
    iconView_->setAlignment(Qt::AlignCenter);
    // The box is 206 by 40, starting at x 30. That puts the icon at (36, 12), the chooser from x
    // 56 to 230, six short of the box's right edge, and the remove button at (3, 8).
    const QRect box = fieldRect();
    iconView_->setGeometry(box.left() + 6, (height() - 16) / 2, 16, 16);

    clientUsersPopover_ = new VLTextInputView(4, this);
    clientUsersPopover_->setIdentifier(QString::fromLatin1(kClientUsersPopoverIdentifier));
    clientUsersPopover_->setTitle(QStringLiteral("Signer"));
    clientUsersPopover_->setShouldDisplayPopupIcon(true);
    clientUsersPopover_->setPopoverClass(&VLPopoverViewController::popoverControllerForParentTextInputWithSize);
    clientUsersPopover_->setDelegate(this);
    // The compact input keeps its text 29 points from its top and its own
    // height of 77 (the rows under the text are for messages a chooser
    // never shows): lift it so its text line sits in the middle of the box.
    clientUsersPopover_->setGeometry(box.left() + 26, -20, box.width() - 26 - 6, 77);

    deleteButton_ = new VLButton(this);
    deleteButton_->setVl_type(VLButtonTypeText);
    deleteButton_->setText(QStringLiteral("✕"));
    deleteButton_->setToolTip(QStringLiteral("Remove this field"));
    deleteButton_->setAccessibleName(QStringLiteral("Remove this field"));
    deleteButton_->setFocusPolicy(Qt::StrongFocus);
    // In the lead before the box, so the box itself marks the field.
    deleteButton_->setGeometry((box.left() - 24) / 2, (height() - 24) / 2, 24, 24);
    deleteButton_->setButtonDidClickHandler([this] { deleteButtonDidClick(); });
}

// Qt deletes the child widgets in the base destructor, when this class's own members are already
// gone. Clearing the delegate first keeps the input from calling back into a half-destroyed
// overlay.
VLPDFElementViewController::~VLPDFElementViewController() {
    clientUsersPopover_->setDelegate(nullptr);
}

void VLPDFElementViewController::setType(std::uint64_t type) {
    type_ = type;
    icon_ = pdffield::iconForKind(type, devicePixelRatioF());
    // A kind without an icon gives a null image; the empty pixmap then clears the icon of an
    // earlier kind.
    iconView_->setPixmap(icon_.isNull() ? QPixmap() : QPixmap::fromImage(icon_));
    setAccessibleName(pdffield::titleForKind(type) + QStringLiteral(" field"));
}

QString VLPDFElementViewController::noSignerMessage() {
    return QStringLiteral("Please add users with profile access to send signature");
}

void VLPDFElementViewController::setClient(Client* client) {
    client_ = client;
    // The client is stored first because the user list is read from it. No client at all shows no
    // hint, while a client without users does. This is worked out only here, so users added later
    // change the hint at the next call.
    const bool nobodyToSign = client_ && arrangedClientUsers().isEmpty();
    clientUsersPopover_->setPlaceholderValueString(nobodyToSign ? noSignerMessage() : QString());
    clientUsersPopover_->setToolTip(nobodyToSign ? noSignerMessage() : QString());
}

void VLPDFElementViewController::setSelectedClientUser(ClientUser* user) {
    selectedClientUser_ = user;
    const QString email = user ? user->email() : QString();
    clientUsersPopover_->setValueString(email);
    // Tool tips that look like markup are taken as rich text: escape the
    // address so it always shows as typed.
    setToolTip(email.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(email.toHtmlEscaped()));
    // The frame colour depends on whether there is a signer, so the box must be painted again.
    update();
}

QList<ClientUser*> VLPDFElementViewController::arrangedClientUsers() const {
    // A client that is gone or marked deleted has no rows, and its context is not asked.
    if (!client_ || client_->isDeleted()) return {};
    const QPointer<Client> client = client_;
    return managedobject::vl_partFormContext<ClientUser>(
        client_->managedObjectContext(), [client](const ClientUser& user) { return user.client() == client.data(); },
        [](const ClientUser& a, const ClientUser& b) { return a.id_().value_or(0) < b.id_().value_or(0); }, 0);
}

void VLPDFElementViewController::deleteButtonDidClick() {
    if (deleteHandler_) deleteHandler_(this);
}

bool VLPDFElementViewController::isSignerPopover(const VLPopoverViewController* controller) const {
    return controller && controller->identifier() == QLatin1String(kClientUsersPopoverIdentifier);
}

void VLPDFElementViewController::popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) {
    auto* list = dynamic_cast<VLPopoverViewController*>(popoverViewController);
    if (!list) return;
    // Done for other lists too; the row callbacks check the identifier and give those no rows.
    list->setDelegate(this);
    if (isSignerPopover(list)) list->setSizeToFitContent(true);
}

std::int64_t VLPDFElementViewController::numberOfRowsInPopoverViewController(VLPopoverViewController* controller) {
    return isSignerPopover(controller) ? arrangedClientUsers().size() : 0;
}

void VLPDFElementViewController::popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller,
                                                                              VLPopoverCellView& cellView,
                                                                              std::int64_t row) {
    const QList<ClientUser*> users = arrangedClientUsers();
    // The row is checked against the list gathered just now, which may be shorter than when the
    // rows were counted.
    if (!isSignerPopover(controller) || row < 0 || row >= users.size()) return;
    cellView.titleLabel.setText(users.at(row)->email());
}

std::int64_t VLPDFElementViewController::initiallySelectedRowForPopoverViewController(
    VLPopoverViewController* controller) {
    if (!isSignerPopover(controller) || !selectedClientUser_) return -1;
    // A signer who is not among the client's users gives -1, the same answer as no signer.
    return arrangedClientUsers().indexOf(selectedClientUser_.data());
}

void VLPDFElementViewController::popoverViewControllerDidSelectRow(VLPopoverViewController* controller,
                                                                   std::int64_t row) {
    const QList<ClientUser*> users = arrangedClientUsers();
    if (!isSignerPopover(controller) || row < 0 || row >= users.size()) return;
    setSelectedClientUser(users.at(row));
}

void VLPDFElementViewController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A white disc under the remove button keeps it readable on any page.
    const QRectF button = QRectF(deleteButton_->geometry()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(color::vl_contentViewBorderColor(), 1.0));
    painter.setBrush(Qt::white);
    painter.drawEllipse(button);
    painter.setBrush(Qt::NoBrush);
    // The field's box: its outer edge lies on the anchor.
    QPainterPath frame;
    // Half a point inward, the 1-wide pen covers x 30 to 31 instead of straddling the box's edge.
    frame.addRoundedRect(QRectF(fieldRect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.0, 5.0);
    QColor fill = color::vl_contentViewBackgroundColor();
    fill.setAlphaF(0.5);
    painter.fillPath(frame, fill);
    // A field still waiting for its signer is framed in the error colour.
    QColor border = selectedClientUser_ ? color::vl_contentViewBorderColor() : color::vl_redErrorColor();
    // Focus wins over a missing signer: such a field is blue, not red, while the overlay itself
    // has the focus. Focus on the chooser or the button does not count.
    if (hasFocus()) border = color::vl_blueFocusColor();
    painter.setPen(QPen(border, hasFocus() ? 2.0 : 1.0));
    painter.drawPath(frame);
}

// Keys that the chooser or the button leave unaccepted also arrive here, as Qt passes them on to
// the parent.
void VLPDFElementViewController::keyPressEvent(QKeyEvent* event) {
    const qreal step = event->modifiers() & Qt::ShiftModifier ? 10.0 : 1.0;
    QPointF delta;
    switch (event->key()) {
        case Qt::Key_Left:
            delta = QPointF(-step, 0);
            break;
        case Qt::Key_Right:
            delta = QPointF(step, 0);
            break;
        case Qt::Key_Up:
            delta = QPointF(0, -step);
            break;
        case Qt::Key_Down:
            delta = QPointF(0, step);
            break;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            deleteButtonDidClick();
            return event->accept();
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            clientUsersPopover_->openPopover();
            return event->accept();
        default:
            // The base class leaves the key unaccepted, so the widgets around the overlay can
            // still use it.
            return QWidget::keyPressEvent(event);
    }
    // The delta is a request, with y growing downwards: Shift and Up give (0, -10). No page bounds
    // are applied here. The key is accepted even without a handler, so arrows do not reach the
    // parent.
    if (moveHandler_) moveHandler_(this, delta);
    event->accept();
}

void VLPDFElementViewController::focusInEvent(QFocusEvent* event) {
    // The frame's colour and width follow the focus, so gaining or losing it needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void VLPDFElementViewController::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace vellora
