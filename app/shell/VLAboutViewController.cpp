/*
 * Builds the About content as one column: version line, release notes, OK button. Texts are read
 * from the app delegate once, at construction, so notes stored later do not appear in an open
 * view. The button and the Return key both end in the handler set by setOkHandler, and do nothing
 * of their own without one.
 */
#include "shell/VLAboutViewController.h"

#include "shell/AppDelegate.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace vellora {

ReleaseNotesView::ReleaseNotesView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    // Neither editable nor selectable; the keys still scroll it.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::StrongFocus);
}

// Answers with an invalid QVariant, so a picture or style sheet named in the notes stays
// unresolved. The count shows how often the document asked.
QVariant ReleaseNotesView::loadResource(int, const QUrl&) {
    ++resourceRequests_;
    return {};
}

VLAboutViewController::VLAboutViewController(AppDelegate* delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    versionLabel_ = new QLabel(versionString(), this);
    versionLabel_->setTextFormat(Qt::PlainText);
    versionLabel_->setFont(font::vl_mediumFontWithSize(15));
    column->addWidget(versionLabel_);

    auto* whatsNew = new QLabel(QStringLiteral("What's new"), this);
    whatsNew->setFont(font::vl_boldFontWithSize(13));
    QPalette look = whatsNew->palette();
    look.setColor(QPalette::WindowText, color::vl_lightTitleTextColor());
    whatsNew->setPalette(look);
    column->addWidget(whatsNew);

    whatsNewTextView_ = new ReleaseNotesView(this);
    whatsNewTextView_->setMinimumSize(420, 200);
    whatsNewTextView_->setFont(font::vl_regularFontWithSize(13));
    whatsNewTextView_->setHtml(delegate_ ? delegate_->storedReleaseNotes() : QString());
    column->addWidget(whatsNewTextView_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    okButton_ = new VLButton(this);
    okButton_->setText(QStringLiteral("OK"));
    okButton_->setMinimumWidth(100);
    // The handler is looked up at the click, so setOkHandler may be called after construction.
    okButton_->setButtonDidClickHandler([this] {
        if (okHandler_) okHandler_();
    });
    buttons->addWidget(okButton_);
    column->addLayout(buttons);
    // Focus given to the whole view lands on OK.
    setFocusProxy(okButton_);
}

QString VLAboutViewController::versionString() const {
    if (!delegate_) return {};
    return QStringLiteral("%1 %2").arg(delegate_->applicationDisplayName(), delegate_->applicationVersionString());
}

void VLAboutViewController::setOkHandler(std::function<void()> handler) {
    okHandler_ = std::move(handler);
}

// Sees Return when the focused child left it unhandled. Without a handler the key goes on to the
// base class.
void VLAboutViewController::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && okHandler_) {
        event->accept();
        okHandler_();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vellora
