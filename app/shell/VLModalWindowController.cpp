/*
 * Draws a dialog as a dim cover over its whole area with a centred panel on it, holding either a
 * text with cancel and confirm buttons or an embedded widget. The setters store a value and
 * refresh the affected controls at once, so they can be called in any order after construction.
 * Mouse clicks on the buttons and the Escape, Return and Space keys all end in the same three
 * click methods, which call a handler if one is set. Nothing here hides or deletes the dialog, so
 * closing it is left to those handlers. Once the dialog is on screen, takeFocus puts the keyboard
 * inside it and the Tab handling keeps it there.
 */
#include "shell/VLModalWindowController.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace vellora {

namespace {

// A filled circle with a white "i", drawn in code at `side` logical pixels.
QPixmap informationIcon(int side, qreal ratio) {
    // The pixmap is sized in device pixels but drawn in logical ones: side 22 at ratio 2 gives 44
    // by 44 pixels, while the painter still works in 0 to 22.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap starts with undefined content, which would show in the corners outside the
    // circle.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color::vl_blueFilledButtonNormalColor());
    painter.drawEllipse(QRectF(0, 0, side, side));
    painter.setBrush(Qt::white);
    // For side 22 the dot is 3.08 wide and starts at 4.4 from the top; the stem below it runs from
    // 9.24 to 17.6.
    const qreal dot = side * 0.14;
    painter.drawEllipse(QRectF(side / 2.0 - dot / 2, side * 0.2, dot, dot));
    painter.drawRoundedRect(QRectF(side / 2.0 - dot / 2, side * 0.42, dot, side * 0.38), dot / 3, dot / 3);
    return pixmap;
}

}  // namespace

VLModalWindowController::VLModalWindowController() {
    build();
}

// build() has to come first, since it creates the container and its layout. Adding the widget to
// that layout makes it a child of the container, so it is deleted with the dialog. The button row
// is hidden as a whole, so a later updateButtons() cannot bring a single button back. A null
// widget leaves an ordinary text dialog.
VLModalWindowController::VLModalWindowController(QWidget* vc) {
    build();
    vc_ = vc;
    if (vc) {
        containerLayout_->addWidget(vc);
        containerView_->show();
        textLabel_->hide();
        buttonRow_->hide();
    }
}

VLModalWindowController::~VLModalWindowController() = default;

void VLModalWindowController::build() {
    setAttribute(Qt::WA_StyledBackground, false);
    // The cover takes no focus itself; keys reach keyPressEvent when the focused control inside it
    // leaves them unhandled.
    setFocusPolicy(Qt::NoFocus);

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("modalPanel"));
    panel_->setAutoFillBackground(true);
    QPalette look = panel_->palette();
    look.setColor(QPalette::Window, color::vl_contentViewBackgroundColor());
    panel_->setPalette(look);
    panel_->setMinimumWidth(420);
    panel_->setMaximumWidth(560);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(28, 20, 28, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    informationIconLabel_ = new QLabel(panel_);
    informationIconLabel_->setObjectName(QStringLiteral("informationIcon"));
    informationIconLabel_->setAccessibleName(QStringLiteral("Information"));
    informationIconLabel_->setPixmap(informationIcon(22, devicePixelRatioF()));
    informationIconLabel_->hide();
    header->addWidget(informationIconLabel_, 0, Qt::AlignVCenter);
    titleLabel_ = new QLabel(panel_);
    // Plain text, so markup characters in a title are shown as typed.
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(font::vl_boldFontWithSize(16));
    titleLabel_->setWordWrap(true);
    QPalette titleLook = titleLabel_->palette();
    titleLook.setColor(QPalette::WindowText, color::vl_titleTextColor());
    titleLabel_->setPalette(titleLook);
    header->addWidget(titleLabel_, 1);
    closeButton_ = new VLButton(panel_);
    closeButton_->setVl_type(VLButtonTypeText);
    closeButton_->setText(QStringLiteral("✕"));
    closeButton_->setAccessibleName(QStringLiteral("Close"));
    closeButton_->setButtonDidClickHandler([this] { closeButtonDidClick(); });
    header->addWidget(closeButton_, 0, Qt::AlignTop);
    column->addLayout(header);

    textLabel_ = new QLabel(panel_);
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setWordWrap(true);
    textLabel_->setFont(font::vl_regularFontWithSize(14));
    // Keyboard access to links also makes the label a Tab stop, so it can be the focused widget
    // when Return is pressed.
    textLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                        Qt::LinksAccessibleByKeyboard);
    QPalette textLook = textLabel_->palette();
    textLook.setColor(QPalette::WindowText, color::vl_popoverItemTextColor());
    textLabel_->setPalette(textLook);
    // The handler is looked up at the moment of the click, so it may be set or changed after the
    // dialog is built.
    connect(textLabel_, &QLabel::linkActivated, this, [this](const QString& link) {
        if (linkHandler_)
            linkHandler_(link);
        else
            QDesktopServices::openUrl(QUrl(link));
    });
    column->addWidget(textLabel_);

    containerView_ = new QWidget(panel_);
    containerLayout_ = new QVBoxLayout(containerView_);
    containerLayout_->setContentsMargins(0, 0, 0, 0);
    containerView_->hide();
    column->addWidget(containerView_, 1);

    buttonRow_ = new QWidget(panel_);
    auto* buttons = new QHBoxLayout(buttonRow_);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch(1);
    cancelButton_ = new VLButton(buttonRow_);
    cancelButton_->setVl_type(VLButtonTypeOutlined);
    cancelButton_->setButtonDidClickHandler([this] { cancelButtonDidClick(); });
    buttons->addWidget(cancelButton_);
    confirmButton_ = new VLButton(buttonRow_);
    confirmButton_->setVl_type(VLButtonTypeFilled);
    confirmButton_->setButtonDidClickHandler([this] { confirmButtonDidClick(); });
    buttons->addWidget(confirmButton_);
    column->addWidget(buttonRow_);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addStretch(1);
    middle->addWidget(panel_);
    middle->addStretch(1);
    outer->addLayout(middle);
    outer->addStretch(1);

    updateButtons();
}

void VLModalWindowController::setModalTitle(const QString& title) {
    modalTitle_ = title.isNull() ? QString(QLatin1String("")) : title;
    titleLabel_->setText(modalTitle_);
}

void VLModalWindowController::setShowsInformationIcon(bool shows) {
    showsInformationIcon_ = shows;
    informationIconLabel_->setVisible(shows);
}

void VLModalWindowController::setModalText(const QString& text) {
    modalText_ = text.isNull() ? QString(QLatin1String("")) : text;
    // The later of the two text setters wins: plain text discards the stored markup and switches
    // the label's format back.
    modalAttributedText_.clear();
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setText(modalText_);
}

// The string is rendered as markup, so names or other outside text must be escaped before they are
// put into it.
void VLModalWindowController::setModalAttributedText(const QString& html) {
    modalAttributedText_ = html;
    textLabel_->setTextFormat(Qt::RichText);
    textLabel_->setText(html);
    // The plain words, for readers of modalText.
    QTextDocument document;
    // For example, "<b>Delete</b> it?" is kept as "Delete it?" in modalText_.
    document.setHtml(html);
    modalText_ = document.toPlainText();
}

void VLModalWindowController::setShouldHideCancelButton(bool hide) {
    shouldHideCancelButton_ = hide;
    updateButtons();
}

void VLModalWindowController::setCancelButtonTitle(const QString& title) {
    cancelButtonTitle_ = title;
    updateButtons();
}

void VLModalWindowController::setConfirmButtonTitle(const QString& title) {
    confirmButtonTitle_ = title;
    updateButtons();
}

// Changes only the look of the buttons and the stored flag. takeFocus and keyPressEvent read the
// flag later, so set it before takeFocus is called; focus already given is not moved.
void VLModalWindowController::setCancelIsDefault(bool value) {
    cancelIsDefault_ = value;
    cancelButton_->setVl_type(value ? VLButtonTypeFilled : VLButtonTypeOutlined);
    confirmButton_->setVl_type(value ? VLButtonTypeOutlined : VLButtonTypeFilled);
}

void VLModalWindowController::updateButtons() {
    cancelButton_->setText(cancelButtonTitle_);
    cancelButton_->setVisible(!shouldHideCancelButton_);
    confirmButton_->setText(confirmButtonTitle_);
}

void VLModalWindowController::closeButtonDidClick() {
    if (closeHandler_) closeHandler_();
}

void VLModalWindowController::confirmButtonDidClick() {
    if (confirmHandler_) confirmHandler_();
}

void VLModalWindowController::cancelButtonDidClick() {
    if (cancelHandler_) cancelHandler_();
}

void VLModalWindowController::takeFocus() {
    if (vc_) {
        // The embedded screen's first control that takes the keyboard.
        QWidget* first = vc_->nextInFocusChain();
        // The focus chain is a ring through the whole window, so the walk stops when it is back at
        // the embedded widget and skips controls outside it. isVisible() is false until the dialog
        // is really shown, so calling this earlier finds nothing.
        while (first && first != vc_ &&
               !(first->focusPolicy() & Qt::TabFocus && first->isVisible() && first->isEnabled() &&
                 vc_->isAncestorOf(first)))
            first = first->nextInFocusChain();
        if (first && first != vc_) {
            first->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // A hidden cancel button cannot be the default, so the confirm button gets the keyboard then.
    if (cancelIsDefault_ && cancelButton_->isVisibleTo(this))
        cancelButton_->setFocus(Qt::TabFocusReason);
    else
        confirmButton_->setFocus(Qt::TabFocusReason);
}

void VLModalWindowController::paintEvent(QPaintEvent*) {
    // The dim cover over the content area.
    QPainter painter(this);
    painter.fillRect(rect(), color::vl_modalWindowBackgroundColor());
}

void VLModalWindowController::mousePressEvent(QMouseEvent* event) {
    // Clicks on the cover stop here.
    event->accept();
}

void VLModalWindowController::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            closeButtonDidClick();
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // With an embedded screen, Return goes on to the base class instead of answering the
            // dialog.
            if (!vc_) {
                QWidget* focused = focusWidget();
                if (focused == cancelButton_)
                    cancelButtonDidClick();
                else if (focused == closeButton_)
                    closeButtonDidClick();
                else if (focused != confirmButton_ && cancelIsDefault_ && !shouldHideCancelButton_)
                    cancelButtonDidClick();
                else
                    confirmButtonDidClick();
                event->accept();
                return;
            }
            break;
        case Qt::Key_Space:
            if (auto* button = qobject_cast<VLButton*>(focusWidget())) {
                button->click();
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

// Returns true even when focus cannot move, because false would let Qt pass the request to the
// parent and carry the keyboard out of the dialog.
bool VLModalWindowController::focusNextPrevChild(bool next) {
    // Tab goes round the panel's own controls only.
    QList<QWidget*> chain;
    for (QWidget* w : panel_->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) chain.append(w);
    }
    if (chain.isEmpty()) return true;
    // Keep the order of the focus chain.
    QList<QWidget*> ordered;
    // findChildren follows the widget tree, not the Tab order, so the candidates are sorted by
    // walking the focus ring. The guard bounds that walk, and candidates it did not reach are
    // appended afterwards.
    QWidget* w = panel_->nextInFocusChain();
    for (int guard = 0; w && guard < 1000 && ordered.size() < chain.size(); ++guard, w = w->nextInFocusChain()) {
        if (chain.contains(w) && !ordered.contains(w)) ordered.append(w);
    }
    for (QWidget* c : chain)
        if (!ordered.contains(c)) ordered.append(c);
    const int at = ordered.indexOf(focusWidget());
    const int count = int(ordered.size());
    // Adding count keeps the remainder from going negative: with 3 controls, back from 0 gives (0
    // - 1 + 3) % 3 = 2, and forward from 2 gives 0. If none of them has the focus, either
    // direction starts at the first.
    const int nextIndex = at < 0 ? 0 : (at + (next ? 1 : -1) + count) % count;
    ordered[nextIndex]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace vellora
