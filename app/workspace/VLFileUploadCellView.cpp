/*
 * Shows one upload as a row: a box with the file's extension and name, a client chooser, a remove
 * button and a status line below. The cell only stores the record; clicks on the name and the
 * remove button go out through handlers, and a press or focus on a child widget emits pressed. The
 * event filter, installed at the end of the constructor, tells the name from the empty space
 * beside it by the text width that elideFileName measured last. Highlight and selection share one
 * background, and the highlight wins.
 */
#include "workspace/VLFileUploadCellView.h"

#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLHintViewController.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLTextInputView.h"
#include "kit/VLView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vellora {

namespace {

// A small cross drawn in code for the delete button.
QImage crossImage(const QColor& color) {
    QImage image(QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before the strokes are drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    // The strokes run from 6 to 14 on both axes, which centres the cross in the 20 by 20 image
    // with 6 left free on each side.
    painter.drawLine(QPointF(6, 6), QPointF(14, 14));
    painter.drawLine(QPointF(14, 6), QPointF(6, 14));
    return image;
}

// The row's status line: a reason longer than the row ends in "…" instead
// of running past the row's edge (the list sets its tooltip to the whole
// reason). Its text stays whole, for whoever reads it.
class StatusLine : public QLabel {
public:
    using QLabel::QLabel;

    // A plain label asks for at least the width of its whole text. A minimum of 1 lets the layout
    // make the line narrower than its reason, and paintEvent then shortens what is drawn.
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

protected:
    // Replaces the label's own painting entirely. Only the drawn string is elided, so text() still
    // returns the full reason.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const QRect area = contentsRect();
        painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter),
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

}  // namespace

// The one green behind both parts of the highlight: setHighlightGreen uses it at 0.08 for the
// row's background and at 0.3 for the box borders.
QColor VLFileUploadCellView::highlightColor(qreal alpha) {
    QColor color(36, 200, 117);
    color.setAlphaF(alpha);
    return color;
}

QColor VLFileUploadCellView::boxBorderColor() {
    return color::vl_colorWithRGBHex(0xD5D6E4);
}

VLFileUploadCellView::VLFileUploadCellView(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    containerView_ = new VLView(this);
    containerView_->setBorderWidth(1);
    containerView_->setBorderColor(color::vl_lightBorderColor());
    containerView_->setShouldDrawBorderBottom(true);
    outer->addWidget(containerView_);

    auto* column = new QVBoxLayout(containerView_);
    // Kept as a member because applyStatusSpace changes this layout's spacing later.
    column_ = column;
    column->setContentsMargins(16, 10, 12, 10);
    column->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    column->addLayout(line);

    fileNameView_ = new VLView(containerView_);

    fileNameView_->setBorderWidth(1);
    fileNameView_->setShouldDrawAllBorders(true);
    fileNameView_->setBorderColor(boxBorderColor());
    fileNameView_->setCornerRadius(3);
    auto* nameLayout = new QHBoxLayout(fileNameView_);
    nameLayout->setContentsMargins(8, 4, 8, 4);
    fileExtImageView_ = new QLabel(fileNameView_);
    // A QLabel guesses the format by default, so text that looks like markup would be rendered as
    // rich text. Plain text shows it literally.
    fileExtImageView_->setTextFormat(Qt::PlainText);
    fileExtImageView_->setFont(font::vl_boldFontWithSize(9));
    fileExtImageView_->setMinimumWidth(30);
    nameLayout->addWidget(fileExtImageView_);
    fileNameButton_ = new QPushButton(fileNameView_);
    fileNameButton_->setFlat(true);
    fileNameButton_->setFont(font::vl_regularFontWithSize(13));
    fileNameButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: #1A6DDB; text-decoration: underline; "
                       "border: none; text-align: left; padding: 0; }"));
    // Ignored keeps the text from influencing the layout's width. A long name cannot widen the
    // row, and setting an elided text during a resize does not lead to another resize.
    fileNameButton_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Space belongs to the preview while the list has the keyboard; the
    // list itself deletes a row with Delete.
    fileNameButton_->setFocusPolicy(Qt::NoFocus);
    // Only the name itself saves a copy: the rest of the box selects the row
    // (see eventFilter), and the pointing hand shows over the name alone.
    fileNameButton_->setMouseTracking(true);
    nameLayout->addWidget(fileNameButton_, 1);
    // The name and client boxes share the free width 3 to 2. In a container 472 wide, the margins
    // (28), the two gaps (20) and the remove button (24) leave 400, so about 240 and 160.
    line->addWidget(fileNameView_, 3);

    clientNameView_ = new VLView(containerView_);

    clientNameView_->setBorderWidth(1);
    clientNameView_->setShouldDrawAllBorders(true);
    clientNameView_->setBorderColor(boxBorderColor());
    clientNameView_->setCornerRadius(3);
    auto* clientLayout = new QHBoxLayout(clientNameView_);
    clientLayout->setContentsMargins(6, 0, 0, 0);
    // The chooser opens the client list; it is not typed into.
    clientsPopover_ = new VLTextInputView(4, clientNameView_);
    clientsPopover_->setIdentifier(QStringLiteral("clientsPopoverIdentifier"));
    clientsPopover_->setTitle(tr("Select"));
    clientsPopover_->setShouldDisplayPopupIcon(true);
    // The function itself is handed over; no pop-over is built here.
    clientsPopover_->setPopoverClass(&VLPopoverViewController::popoverControllerForParentTextInputWithSize);
    clientLayout->addWidget(clientsPopover_);
    line->addWidget(clientNameView_, 2);

    deleteButton_ = new VLButton(containerView_);
    deleteButton_->setVl_type(VLButtonTypeText);
    deleteButton_->setImage(crossImage(color::vl_lightTitleTextColor()));
    deleteButton_->setAlternateImage(crossImage(color::vl_redErrorColor()));
    deleteButton_->setImagePosition(VLImageOnly);
    deleteButton_->setFixedSize(24, 24);
    deleteButton_->setFocusPolicy(Qt::NoFocus);
    deleteButton_->setToolTip(tr("Remove"));
    deleteButton_->setAccessibleName(tr("Remove"));
    // The button is a descendant of this cell and goes with it, so capturing a bare `this` is
    // enough.
    deleteButton_->setButtonDidClickHandler([this] { deleteFileUploadButtonDidClick(deleteButton_); });
    line->addWidget(deleteButton_, 0, Qt::AlignVCenter);

    statusRow_ = new QWidget(containerView_);
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    statusImageView_ = new QLabel(statusRow_);
    statusImageView_->setFixedSize(10, 10);
    statusLayout->addWidget(statusImageView_);
    statusTextField_ = new StatusLine(statusRow_);
    statusTextField_->setTextFormat(Qt::PlainText);
    statusTextField_->setFont(font::vl_regularFontWithSize(11));
    statusLayout->addWidget(statusTextField_);
    statusLayout->addSpacing(12);
    lockToBillTextField_ = new QLabel(statusRow_);
    lockToBillTextField_->setTextFormat(Qt::PlainText);
    lockToBillTextField_->setFont(font::vl_regularFontWithSize(11));
    statusLayout->addWidget(lockToBillTextField_);
    statusLayout->addStretch(1);
    // The status line is as high whatever it holds (text, mark or nothing),
    // so that every row with a status line has the same height.
    const int lineHeight = std::max(QFontMetrics(statusTextField_->font()).height(), 14);
    // With a font 13 high the row is 14 high, with one 17 high it is 17. The 10 by 10 mark fits in
    // either case.
    statusRow_->setFixedHeight(lineHeight);
    column->addWidget(statusRow_);

    connect(fileNameButton_, &QPushButton::clicked, this, [this] { fileNameButtonDidClick(); });

    // A press on the chooser or the name selects the row first, so that a
    // choice always acts on the row the user touched.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    // Brings the status row and the spacing in line with the initial value of collapseStatus_, as
    // no setter has run yet.
    applyStatusSpace();
}

// The name's hint may be open when the row goes away, so it is closed before the members are
// destroyed.
VLFileUploadCellView::~VLFileUploadCellView() {
    if (popoverViewController_) popoverViewController_->forceClosePopover();
}

// Only keeps the record. No widget is refreshed here; the name, for one, has to be set through
// setFileName.
void VLFileUploadCellView::setFileUpload(FileUpload* upload) {
    fileUpload_ = upload;
}

// Eliding and the accessible name are renewed on each call, but the hint is rebuilt only when the
// name differs or no hint exists yet. An unchanged name therefore leaves an open hint alone.
void VLFileUploadCellView::setFileName(const QString& name) {
    const QString shown = displayname::oneLine(name);
    shownFileName_ = shown;
    elideFileName();
    fileNameButton_->setAccessibleName(shown);
    if (name == fileName_ && fileNameHint_) return;
    fileName_ = name;
    // The open pop-over is closed before it is released, and fileNameHint_ is then replaced at
    // once, so it does not keep pointing at the old hint.
    if (popoverViewController_) popoverViewController_->forceClosePopover();
    popoverViewController_.reset();
    fileNameHint_ =
        VLHintViewController::hintViewControllerForView(fileNameButton_, 50, shown, true, &popoverViewController_);
}

// Starts from shownFileName_ rather than the button's text, so a row that grows wider gets back
// the letters it had lost. The width used is at least 40, which covers a button that has not been
// laid out yet: at 12 wide the name is still elided to 40.
void VLFileUploadCellView::elideFileName() {
    // Long names lose their middle, so the extension stays in sight. A
    // button reads "&" as a shortcut mark: doubled, it shows as itself.
    const QString elided = fileNameButton_->fontMetrics().elidedText(shownFileName_, Qt::ElideMiddle,
                                                                     std::max(40, fileNameButton_->width()));
    fileNameButton_->setText(QString(elided).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Measured before the doubling: "A&B.pdf" is set as "A&&B.pdf" but drawn with one mark, and
    // the hit area has to match what is drawn.
    elidedFileNameWidth_ = fileNameButton_->fontMetrics().horizontalAdvance(elided);
}

// Takes a point in the button's own coordinates. The style sheet puts the text at the left edge
// without padding, so a text 80 wide is hit from x = 0 to 82, with 2 as tolerance.
bool VLFileUploadCellView::isOverFileName(const QPoint& point) const {
    return point.x() >= 0 && point.x() <= elidedFileNameWidth_ + 2 && point.y() >= 0 &&
           point.y() < fileNameButton_->height();
}

void VLFileUploadCellView::fileNameButtonDidClick() {
    // The hint is closed before the handler runs, so it does not stay open over whatever the
    // handler shows.
    if (popoverViewController_) popoverViewController_->forceClosePopover();
    if (fileNameHandler_) fileNameHandler_();
}

void VLFileUploadCellView::deleteFileUploadButtonDidClick(QObject* sender) {
    if (deleteHandler_) deleteHandler_(sender);
}

void VLFileUploadCellView::setHighlightGreen(bool highlight) {
    if (highlight == highlightGreen_) return;
    highlightGreen_ = highlight;
    // When the highlight ends, the background falls back to the selection colour if the row is
    // still selected. The same colour stands in setSelected, and the two have to stay equal.
    containerView_->setBackgroundColor(highlight ? highlightColor(0.08)
                                                 : (selected_ ? QColor(0xEE, 0xF3, 0xFB) : QColor()));
    const QColor border = highlight ? highlightColor(0.3) : boxBorderColor();
    fileNameView_->setBorderColor(border);
    clientNameView_->setBorderColor(border);
    containerView_->update();
    fileNameView_->update();
    clientNameView_->update();
}

void VLFileUploadCellView::setShouldDrawBorderTop(bool draw) {
    if (draw == shouldDrawBorderTop_) return;
    shouldDrawBorderTop_ = draw;
    containerView_->setShouldDrawBorderTop(draw);
}

// Stores the choice and applies it at once, with no check for an unchanged value.
void VLFileUploadCellView::setShouldCollapseStatusTextFieldSpace(bool collapse) {
    collapseStatus_ = collapse;
    statusTop_ = collapse ? 5 : 25;
    applyStatusSpace();
}

// A collapsed row loses both the status line and the 6 of spacing above it. updateGeometry tells
// the parent layout that the row's size hint may have changed.
void VLFileUploadCellView::applyStatusSpace() {
    statusRow_->setVisible(!collapseStatus_);
    column_->setSpacing(collapseStatus_ ? 0 : 6);
    updateGeometry();
}

void VLFileUploadCellView::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    // While the highlight is on, only the flag is stored; setHighlightGreen reads it when the
    // highlight ends.
    if (!highlightGreen_) containerView_->setBackgroundColor(selected ? QColor(0xEE, 0xF3, 0xFB) : QColor());
    containerView_->update();
}

bool VLFileUploadCellView::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the child handles the event, so pressed goes out ahead of any click
    // handler. FocusIn covers a child reached by keyboard. The name and remove buttons take no
    // focus, so they report mouse presses only.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) emit pressed(this);
    if (watched == fileNameButton_) {
        switch (event->type()) {
            case QEvent::Resize:
                // The button already has its new width here, because Qt sends the resize event
                // after changing the geometry.
                elideFileName();
                break;
            case QEvent::MouseMove:
                // Moves without a pressed button arrive only because mouse tracking is on for this
                // button.
                fileNameButton_->setCursor(isOverFileName(static_cast<QMouseEvent*>(event)->position().toPoint())
                                               ? Qt::PointingHandCursor
                                               : Qt::ArrowCursor);
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                // Beside the name the press only selected the row.
                if (!isOverFileName(static_cast<QMouseEvent*>(event)->position().toPoint())) return true;
                break;
            default:
                break;
        }
    }
    // The base filter returns false, so an event not stopped above goes on to the child as usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace vellora
