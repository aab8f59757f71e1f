/*
 * Turns each bulk upload item into texts, colours and flags in textsFor, which paint draws and the
 * tooltip lists, so both tell the same state. The running_ flag switches between the set-up view,
 * with chooser, notes and discard button, and the run view, with progress bars and outcomes.
 * Callbacks supply the item, its progress and the state of its client's folders; those installed
 * through setters are optional and tested before each call.
 */
#include "bulk/BulkUploadRowDelegate.h"

#include "bulk/BulkUploadTree.h"
#include "kit/DisplayName.h"
#include "kit/Palette.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadsController.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace vellora {

namespace {

constexpr int kRowHeight = 36;
// Client and status columns are fixed and the name box gets the rest. In a row 800 pixels wide
// starting at 0, right() is 799, the client box starts at 379 and the name box spans 4 to 370.
constexpr int kClientWidth = 220;
constexpr int kStatusWidth = 200;

// Rounds to whole percent, so 99.6 already reads 100%.
QString percentText(double value) {
    return QStringLiteral("%1%").arg(value, 0, 'f', 0);
}

}  // namespace

BulkUploadRowDelegate::BulkUploadRowDelegate(ItemAt itemAt, ProgressOf progress, QObject* parent)
    : QStyledItemDelegate(parent), itemAt_(std::move(itemAt)), progress_(std::move(progress)) {}

// Ends 8 pixels short of the status column, which paint starts at right() - kStatusWidth. It
// depends on the row's rect alone, so a click can be tested against the very box that was painted.
QRect BulkUploadRowDelegate::clientRect(const QRect& row) {
    return QRect(row.right() - kStatusWidth - kClientWidth, row.top() + 4, kClientWidth - 8, row.height() - 8);
}

QRect BulkUploadRowDelegate::discardRect(const QRect& row) {
    return QRect(row.right() - 28, row.center().y() - 10, 20, 20);
}

// A lookup failure is checked first: foldersLoaded_ may still say no for that client, and the row
// would go on announcing folders that are not coming. An empty text means there is no reason to
// show.
BulkUploadRowDelegate::MatchStatus BulkUploadRowDelegate::noDestinationReason(const Client* client) const {
    if (!client) return {};
    if (folderLookupFailure_)
        if (QString failure = folderLookupFailure_(client); !failure.isEmpty()) return {failure, true};
    if (!foldersLoaded_) return {};
    // Until the portal has answered for the client's folders the row says
    // they are on their way, never that the client has none.
    if (!foldersLoaded_(client)) return {foldersLoadingText(), false};
    return {bulk::noSourceFolderReason(client), true};
}

BulkUploadRowDelegate::MatchStatus BulkUploadRowDelegate::noDestinationReason(const ManagedObject* item,
                                                                              const Client* client) const {
    // The search for a client matters only while none is set; after that, the state of the
    // client's folders decides.
    if (client) return noDestinationReason(client);
    return matchStatus_ ? matchStatus_(item) : MatchStatus();
}

QString BulkUploadRowDelegate::foldersLoadingText() {
    return QStringLiteral("Loading folders\u2026");
}

namespace {

// Red marks reasons flagged as failed and why an archive is held; grey serves both pending and
// skipped rows.
const QColor kFailureColor(0xEE, 0x58, 0x58);
const QColor kPendingColor(0x7D, 0x82, 0x9B);

}  // namespace

// The first matching case wins: folders return early, then files in the set-up view, then skipped
// files, then the upload's own status. An item of neither type, null included, keeps the defaults:
// empty texts and a progress of -1.
BulkUploadRowDelegate::RowTexts BulkUploadRowDelegate::textsFor(ManagedObject* item, bool expanded) const {
    RowTexts texts;
    const QColor text = QColor(0x24, 0x24, 0x24);
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (auto* folder = dynamic_cast<Directory*>(item)) {
        texts.name = displayname::oneLine(folder->name());
        texts.image = expanded ? QStringLiteral("OpenedFolder") : QStringLiteral("ClosedFolder");
        // The null test on root matters: without it, a folder with no parent would equal a missing
        // root and count as top-level.
        texts.clientEnabled = !running_ && root && folder->parent() == root;
        texts.client = folder->bulkClient() ? displayname::oneLine(folder->bulkClient()->accountName()) : QString();
        texts.ready = folder->isBulkReady();
        if (running_ && bulk::isFolderSkippedInRun(folder)) {
            // Nothing of it goes: no bar, never a full one.
            texts.status = QStringLiteral("Skipped");
            texts.statusColor = kPendingColor;
        } else if (running_) {
            // Taken as a figure from 0 to 100, unlike progress_, whose fraction is multiplied by
            // 100 for a single file below.
            texts.progress = bulk::folderPercentage(folder, progress_);
            texts.status = percentText(texts.progress);
            texts.statusColor = text;
        } else if (texts.ready) {
            texts.status = QStringLiteral("\u2191 Upload");
            texts.statusColor = QColor(0x12, 0xBB, 0x65);
        } else if (!folder->bulkRoot()) {
            // Only a folder without bulkRoot() is given a reason; one that has it but is not ready
            // keeps a blank status.
            const MatchStatus reason = noDestinationReason(folder, folder->bulkClient());
            texts.status = reason.text;
            texts.statusColor = reason.failed ? kFailureColor : kPendingColor;
        }
        return texts;
    }
    auto* upload = dynamic_cast<FileUpload*>(item);
    if (!upload) return texts;
    texts.name = displayname::oneLine(upload->fileName());
    texts.image = upload->fileExtensionIcon();
    texts.clientEnabled = !running_ && root && upload->bulkParentDir() == root;
    texts.client = upload->client() ? displayname::oneLine(upload->client()->accountName()) : QString();
    texts.ready = upload->isBulkReady();
    if (!running_) {
        // An archive that could not be unpacked goes up as it is: say why.
        const QString unpackError = upload->unpackErrorString();
        const QColor amber(0xC7, 0x7A, 0x00);
        // Set even when there is no error: the note is then empty and paint draws none. The reason
        // an archive is held may replace it below.
        texts.note = unpackError;
        texts.noteColor = amber;
        // The order decides what the single status column says: ready comes before an exception
        // message, that before a missing destination, and that before a bare unpack error.
        if (texts.ready && !unpackError.isEmpty()) {
            texts.status = QStringLiteral("\u2191 Upload as .zip");
            texts.statusColor = amber;
        } else if (texts.ready) {
            texts.status = QStringLiteral("\u2191 Upload");
            texts.statusColor = QColor(0x12, 0xBB, 0x65);
        } else if (!upload->exceptionMessage().isEmpty()) {
            texts.status = upload->exceptionMessage();
            texts.statusColor = QColor(0xEE, 0x58, 0x58);
            // A held archive's reason would show in the status column only
            // as "Failure: cannot be unpack…": the row says why where there
            // is room, after the name (the unpack error is in the tooltip).
            if (const QString why = VLFileUploadsController::holdReasonDetail(texts.status); !why.isEmpty()) {
                // This overwrites the unpack error; toolTipLinesFor brings the error back when the
                // status already contains the reason.
                texts.note = why;
                texts.noteColor = kFailureColor;
            }
        } else if (const MatchStatus reason =
                       upload->remoteRootDir() ? MatchStatus() : noDestinationReason(upload, upload->client());
                   !reason.text.isEmpty()) {
            // The client's folders came without a "source" folder, did not
            // come, or no client could be matched: the file cannot go, and
            // the row says why before the run (or that its client is still
            // being looked for).
            texts.status = reason.text;
            texts.statusColor = reason.failed ? kFailureColor : kPendingColor;
        } else if (!unpackError.isEmpty()) {
            // Reached by a file that is not ready, has no exception message, and either has its
            // remoteRootDir() or has no reason to show.
            texts.status = QStringLiteral("Not unpacked");
            texts.statusColor = amber;
        }
        return texts;
    }
    // Tested ahead of the status switch, so a skipped file shows no bar whatever status it holds.
    if (bulk::isSkippedInRun(upload)) {
        texts.status = QStringLiteral("Skipped");
        texts.statusColor = kPendingColor;
        return texts;
    }
    // Done, Failed and Cancelled leave progress at -1, so a word stands in place of the bar; the
    // other cases set it.
    switch (upload->status()) {
        case FileUpload::Uploading:
        case FileUpload::BlobUploaded:
            // A fraction of 0.426 becomes 42.6, shown as 43%. Without a callback the row stays at
            // 0%. BlobUploaded still counts as under way, so "Success" waits for Done.
            texts.progress = 100.0 * (progress_ ? progress_(upload) : 0.0);
            texts.status = percentText(texts.progress);
            texts.statusColor = text;
            break;
        case FileUpload::Done:
            texts.status = QStringLiteral("Success");
            texts.statusColor = QColor(0x12, 0xBB, 0x65);
            break;
        case FileUpload::Failed:
            texts.status = QStringLiteral("Failed");
            texts.statusColor = QColor(0xEB, 0x58, 0x58);
            break;
        case FileUpload::Cancelled:
            texts.status = QStringLiteral("Cancelled");
            texts.statusColor = QColor(0x7D, 0x82, 0x9B);
            break;
        default:
            // Waiting: nothing sent yet.
            texts.progress = 0;
            texts.status = percentText(0);
            texts.statusColor = text;
            break;
    }
    return texts;
}

void BulkUploadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // Worked out afresh on each paint and not cached, so a changed item needs only a repaint.
    const RowTexts texts = textsFor(itemAt_ ? itemAt_(index) : nullptr, isExpanded_ && isExpanded_(index));
    const QRect row = option.rect;
    // The view paints its rows with one painter, so the pens and the antialiasing hint set below
    // must be undone by restore() before the next row.
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(row, selected ? QColor(0xE0, 0xE7, 0xEF) : QColor(Qt::white));
    painter->setPen(QColor(0x0C, 0x11, 0x37, 90));
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    const QRect client = clientRect(row);
    const QRect status(row.right() - kStatusWidth, row.top(), kStatusWidth - 8, row.height());
    const QRect name(row.left() + 4, row.top() + 4, client.left() - row.left() - 12, row.height() - 8);
    const bool green = !running_ && texts.ready;
    // This pen frames the client box as well as the name box, so a ready row has both outlined in
    // green.
    painter->setPen(green ? QColor(36, 200, 117, 77) : QColor(0xD5, 0xD6, 0xE4));
    // With a one-pixel pen drawRect covers one pixel more than the given width and height;
    // shrinking by one keeps the frame inside the box.
    painter->drawRect(name.adjusted(0, 0, -1, -1));
    // A chooser that cannot open is drawn disabled: greyed, on grey.
    const bool disabledChooser = !running_ && !texts.clientEnabled;
    if (disabledChooser) painter->fillRect(client.adjusted(1, 1, -1, -1), QColor(0xF4, 0xF5, 0xF9));
    painter->drawRect(client.adjusted(0, 0, -1, -1));

    const QImage image = rowImage(texts.image);
    const QRect imageRect(name.left() + 6, name.center().y() - image.height() / 2 + 1, image.width(), image.height());
    if (!image.isNull()) painter->drawImage(imageRect, image);
    // With the 20-pixel image the text starts 32 pixels into the box, without one 6.
    const QRect nameText = name.adjusted(image.isNull() ? 6 : image.width() + 12, 0, -6, 0);
    painter->setPen(QColor(0x21, 0x21, 0x21));
    const QFontMetrics metrics(option.font);
    // A note takes what the name leaves, the name at least half the box.
    const bool noted = !running_ && !texts.note.isEmpty();
    // In a text area of 300 pixels, a name 100 wide gets 104 and its note starts at 116; a name
    // 400 wide is cut to 150 and the note starts at 162.
    const int nameWidth =
        noted ? std::min(metrics.horizontalAdvance(texts.name) + 4, nameText.width() / 2) : nameText.width();
    // Elided in the middle, so that the start of a long name and its extension both stay readable.
    painter->drawText(nameText, Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(texts.name, Qt::ElideMiddle, nameWidth));
    if (noted) {
        const QRect noteText = nameText.adjusted(nameWidth + 12, 0, 0, 0);
        painter->setPen(texts.noteColor.isValid() ? texts.noteColor : QColor(0xC7, 0x7A, 0x00));
        painter->drawText(noteText, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(texts.note, Qt::ElideRight, noteText.width()));
    }
    // A row without a client reads "Select" during set-up and nothing during a run. The disabled
    // grey overrides either colour.
    QColor clientColor = texts.client.isEmpty() ? QColor(0x7D, 0x82, 0x9B) : QColor(0x21, 0x21, 0x21);
    if (disabledChooser) clientColor = QColor(0xB8, 0xBB, 0xCB);
    painter->setPen(clientColor);
    painter->drawText(
        client.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
        metrics.elidedText(texts.client.isEmpty() ? (running_ ? QString() : QStringLiteral("Select")) : texts.client,
                           Qt::ElideRight, client.width() - 12));

    // A copy, because the bar below still needs the whole status rect. The button trims the right
    // edge during set-up, a bar the left during a run; never both, as textsFor sets progress only
    // while running.
    QRect statusText = status;
    if (!running_) {
        // The discard button: a cross in a circle.
        const QRect discard = discardRect(row);
        statusText.setRight(discard.left() - 6);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(0x7D, 0x82, 0x9B), 1.5));
        painter->drawEllipse(discard.adjusted(2, 2, -2, -2));
        const QRect cross = discard.adjusted(7, 7, -7, -7);
        painter->drawLine(cross.topLeft(), cross.bottomRight());
        painter->drawLine(cross.topRight(), cross.bottomLeft());
    }
    if (texts.progress >= 0) {
        // The status rect is 192 pixels wide, so the bar takes 142 and the percentage keeps 45
        // after the gap. A progress of 0 still draws the empty track.
        const QRect bar(status.left(), status.center().y() - 3, status.width() - 50, 6);
        painter->fillRect(bar, QColor(0xED, 0xEE, 0xF7));
        QRect filled = bar;
        // Clamped so that a figure outside 0 to 100 cannot paint beyond the track. At 42.6 the
        // 142-pixel track is filled for 60 pixels.
        filled.setWidth(int(bar.width() * qBound(0.0, texts.progress, 100.0) / 100.0));
        painter->fillRect(filled, QColor(0x12, 0xBB, 0x65));
        statusText.setLeft(bar.right() + 6);
    }
    painter->setPen(texts.statusColor.isValid() ? texts.statusColor : QColor(0x21, 0x21, 0x21));
    painter->drawText(statusText, Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(texts.status, Qt::ElideRight, statusText.width()));
    painter->restore();
}

bool BulkUploadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event && event->type() == QEvent::ToolTip) {
        const QStringList lines = toolTipLinesFor(itemAt_ ? itemAt_(index) : nullptr);
        if (!lines.isEmpty()) {
            // The pre style keeps the joined newlines as line breaks; rich text would otherwise
            // fold them into spaces.
            QToolTip::showText(event->globalPos(),
                               QStringLiteral("<p style=\"white-space:pre\">%1</p>")
                                   .arg(lines.join(QLatin1Char('\n')).toHtmlEscaped()),
                               view);
            return true;
        }
    }
    // Other events, and rows with nothing to say, go to the base class, which shows the model's
    // own tooltip if it has one.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// The expanded flag is left out because it only picks the folder image. Empty texts are dropped,
// so a null item yields an empty list and helpEvent falls back to the base class.
QStringList BulkUploadRowDelegate::toolTipLinesFor(ManagedObject* item) const {
    // The row's texts are elided where they do not fit: each shows whole on
    // hover (escaped by the caller, so that a name is never read as markup).
    const RowTexts texts = textsFor(item);
    // A held archive's note is part of its status; why it was not unpacked
    // is said instead.
    auto* upload = dynamic_cast<FileUpload*>(item);
    const QString unpackError = upload && !running_ ? upload->unpackErrorString() : QString();
    // A status of "Failure: X" with the note "X" would say X twice. The empty note is ruled out
    // first because every string contains the empty one.
    const bool heldNote = !texts.note.isEmpty() && texts.status.contains(texts.note);
    const QString note = running_ ? QString() : heldNote ? unpackError : texts.note;
    QStringList lines;
    for (const QString& line : {texts.name, texts.client, texts.status, note})
        if (!line.isEmpty()) lines << line;
    return lines;
}

// An empty name gives a null image, which paint tests for. A name that is not matched below still
// gets the page, with a grey band.
QImage BulkUploadRowDelegate::rowImage(const QString& name) {
    if (name.isEmpty()) return {};
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (name == QLatin1String("ClosedFolder") || name == QLatin1String("OpenedFolder")) {
        p.setBrush(QColor(0x8E, 0xA3, 0xC2));
        // The tab and the back come first, since the lighter front is painted over them.
        p.drawRoundedRect(QRectF(1, 3, 8, 4), 1.5, 1.5);
        p.drawRoundedRect(QRectF(1, 5, 18, 12), 2, 2);
        p.setBrush(QColor(0xA9, 0xBB, 0xD6));
        if (name == QLatin1String("OpenedFolder")) {
            // The front leaf tipped forward.
            const QPointF leaf[] = {{4, 9}, {19.5, 9}, {16.5, 17}, {1, 17}};
            p.drawPolygon(leaf, 4);
        } else {
            p.drawRoundedRect(QRectF(1, 7, 18, 10), 2, 2);
        }
        return image;
    }
    // A page with a folded corner and a band in the colour of its kind.
    QColor band(0x9A, 0x9E, 0xB4);
    if (name == QLatin1String("FileExtensionPDF")) band = QColor(0xE0, 0x4F, 0x4F);
    if (name == QLatin1String("FileExtensionExcel")) band = QColor(0x1F, 0x9D, 0x55);
    if (name == QLatin1String("FileExtensionWord")) band = QColor(0x2F, 0x6B, 0xD3);
    if (name == QLatin1String("FileExtensionImage")) band = QColor(0x8E, 0x5B, 0xD1);
    p.setPen(QPen(QColor(0xB8, 0xBB, 0xCB), 1));
    p.setBrush(Qt::white);
    // Half-pixel coordinates centre the one-pixel outline on whole pixels, which keeps the
    // straight edges sharp under antialiasing.
    const QPointF page[] = {{4.5, 1.5}, {12.5, 1.5}, {16.5, 5.5}, {16.5, 18.5}, {4.5, 18.5}};
    p.drawPolygon(page, 5);
    // These two lines draw the fold, inside the corner that the polygon cuts off from (12.5, 1.5)
    // to (16.5, 5.5).
    p.drawLine(QPointF(12.5, 1.5), QPointF(12.5, 5.5));
    p.drawLine(QPointF(12.5, 5.5), QPointF(16.5, 5.5));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    // Starts at x = 2, left of the page's edge at 4.5, so the band juts out of the page on that
    // side.
    p.drawRoundedRect(QRectF(2, 10, 13, 6), 1, 1);
    return image;
}

// Only the height is set here, the same for folders and files; clientRect takes 8 off it, which
// leaves a box 28 pixels high.
QSize BulkUploadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
}

}  // namespace vellora
