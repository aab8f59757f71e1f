/*
 * Lists uploads that have left the waiting state, newest first, and gives a cell view only to the
 * rows in or next to sight. A store change or a user action leads to reloadData, which fetches the
 * records again, sizes the list and has placeRows hand out cells; configureCell then writes a
 * record's state into its cell. `bound_` maps records to the cells in use and `spare_` keeps the
 * idle ones for reuse, so a cell moves between the two while scrolling. A repeating timer
 * refreshes the bound cells while an upload is active and stops itself once none is.
 */
#include "workspace/VLUploadHistoryViewController.h"

#include "kit/ClientBadge.h"
#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/ScreenHeader.h"
#include "kit/VLButton.h"
#include "kit/VLProgressIndicator.h"
#include "kit/VLView.h"
#include "services/records/Client.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/VLFileUploadHistoryCellView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vellora {

namespace {

using namespace managedobject;

// The filter of reloadData: an upload enters the history once it has left Waiting, while a bulk
// upload stays out whatever its status.
bool isListed(const FileUpload& upload) {
    return upload.status() != FileUpload::Waiting && !upload.bulkUpload();
}

// Compares by number, so it depends on the order of the status values: every status up to
// BlobUploaded counts as running. A status added below that value would keep the refresh timer
// going.
bool isActive(const FileUpload& upload) {
    return upload.status() <= FileUpload::BlobUploaded;
}

// A status mark drawn in code: a cross (cancel), a tick, an exclamation
// mark or a dash.
QImage drawStateImage(QChar kind, const QColor& color) {
    QImage image(QSize(18, 18), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    // The circle spans 1.5 to 16.5; half the 1.6 pen adds 0.8 on each side, so the ink runs from
    // 0.7 to 17.3 and is not clipped by the 18-pixel image.
    painter.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    if (kind == QLatin1Char('x')) {
        painter.drawLine(QPointF(6, 6), QPointF(12, 12));
        painter.drawLine(QPointF(12, 6), QPointF(6, 12));
    } else if (kind == QLatin1Char('v')) {
        painter.drawLine(QPointF(5.5, 9.5), QPointF(8, 12));
        painter.drawLine(QPointF(8, 12), QPointF(12.5, 6.5));
    } else if (kind == QLatin1Char('!')) {
        painter.drawLine(QPointF(9, 5), QPointF(9, 10.5));
        painter.drawPoint(QPointF(9, 13));
    } else {
        // Any kind not matched above ends here; configureCell passes '-' for a cancelled upload.
        painter.drawLine(QPointF(6, 9), QPointF(12, 9));
    }
    return image;
}

// The marks drawn once each: every refresh of the rows asks for them again.
QImage stateImage(QChar kind, const QColor& color) {
    // Keyed by mark and colour, so the cross in its normal and its red colour are two entries.
    // QImage shares its pixels, which makes the returned copy cheap. No lock guards the map: calls
    // must stay on one thread.
    static QHash<QPair<QChar, QRgb>, QImage> drawn;
    const QPair<QChar, QRgb> key(kind, color.rgba());
    auto it = drawn.constFind(key);
    if (it == drawn.constEnd()) it = drawn.insert(key, drawStateImage(kind, color));
    return *it;
}

}  // namespace

// Builds the header, the list and the timer before the first reloadData, which uses all the list's
// parts. The timer is only prepared here; showEvent starts it.
VLUploadHistoryViewController::VLUploadHistoryViewController(VLPersistenceController* persistenceController,
                                                             VLFileUploadService* fileUploadService,
                                                             WorkspaceNavigation navigation, QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController),
      fileUploadService_(fileUploadService),
      navigation_(std::move(navigation)) {
    setObjectName(QStringLiteral("uploadHistory"));
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, color::vl_contentViewBackgroundColor());
    setPalette(look);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const ScreenHeader header = makeScreenHeader(this);
    backButton_ = new VLButton(header.view);
    backButton_->setVl_type(VLButtonTypeText);
    backButton_->setText(tr("\u2190 Back"));
    backButton_->setButtonDidClickHandler([this] { backButtonDidClick(); });
    header.row->addWidget(backButton_);
    addScreenHeaderTitle(header, tr("Upload History"));
    clearHistoryButton_ = new VLButton(header.view);
    clearHistoryButton_->setVl_type(VLButtonTypeOutlined);
    clearHistoryButton_->setText(tr("CLEAR HISTORY"));
    QPointer<VLUploadHistoryViewController> self(this);
    clearHistoryButton_->setButtonDidClickHandler([self] {
        if (self) self->clearHistoryButtonDidClick();
    });
    header.row->addWidget(clearHistoryButton_);
    column->addWidget(header.view);

    scrollView_ = new QScrollArea(this);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setWidgetResizable(true);
    // Not a Tab stop of its own, which would show nothing: Tab goes from
    // row to row, and the list scrolls to the row that has the keyboard.
    scrollView_->setFocusPolicy(Qt::NoFocus);
    // The list is as tall as all its rows; the row views stand at their
    // rows' places in it (placeRows).
    listView_ = new QWidget;
    emptyLabel_ = new QLabel(tr("No uploads yet."), listView_);
    emptyLabel_->setTextFormat(Qt::PlainText);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    scrollView_->setWidget(listView_);
    // From here on a resize runs placeRows, which needs the list, the empty label and the scroll
    // area, all made by now.
    listView_->installEventFilter(this);
    scrollView_->viewport()->installEventFilter(this);
    connect(scrollView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
    column->addWidget(scrollView_, 1);

    uploadingProgressTimer_ = new QTimer(this);
    uploadingProgressTimer_->setInterval(1000);
    connect(uploadingProgressTimer_, &QTimer::timeout, this, &VLUploadHistoryViewController::timerTick);

    if (ManagedObjectContext* store = context())
        contextConnection_ =
            connect(store, &ManagedObjectContext::objectsDidChange, this, &VLUploadHistoryViewController::storeChanged);
    reloadData();
}

// The cells are still alive here: they are children of the list and are destroyed later, by the
// QWidget base. Spare cells need no clearing, as placeRows empties their message when it takes
// their record away.
VLUploadHistoryViewController::~VLUploadHistoryViewController() {
    for (VLFileUploadHistoryCellView* cell : std::as_const(bound_)) cell->setErrorMessage(QString());
}

ManagedObjectContext* VLUploadHistoryViewController::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

// On a running timer QTimer begins a new wait with the new interval.
void VLUploadHistoryViewController::setRefreshInterval(std::chrono::milliseconds interval) {
    uploadingProgressTimer_->setInterval(int(interval.count()));
}

bool VLUploadHistoryViewController::isRefreshTimerRunning() const {
    return uploadingProgressTimer_->isActive();
}

// Leaves out records that are gone or deleted, so an index here need not be a row number: of three
// records with the second deleted, the third has index 1 here but still stands in row 2 until the
// next reload.
QList<FileUpload*> VLUploadHistoryViewController::arrangedObjects() const {
    QList<FileUpload*> result;
    for (const QPointer<FileUpload>& upload : records_) {
        if (upload && !upload->isDeleted()) result.append(upload.data());
    }
    return result;
}

// Null is an ordinary answer: a row far enough out of sight has no cell.
VLFileUploadHistoryCellView* VLUploadHistoryViewController::cellAtRow(int row) const {
    if (row < 0 || row >= records_.size()) return nullptr;
    return bound_.value(records_.at(row).data());
}

void VLUploadHistoryViewController::scrollToRow(int row) {
    if (row < 0 || row >= records_.size()) return;
    const int height = rowHeight();
    // Aims at the row's middle with half a row plus one pixel as margin. For row 10 at height 40
    // that is 420 with margin 21, so 399 to 441 comes into sight and the row's 400 to 440 with it.
    scrollView_->ensureVisible(0, row * height + height / 2, 0, height / 2 + 1);
    // The scroll bar signals only when its value changes; this call places the rows also when it
    // stayed put.
    placeRows();
}

// Measured once from any cell at hand and then kept. If there is none, a hidden one is made and
// put among the spares, so the first row placed can use it.
int VLUploadHistoryViewController::rowHeight() {
    if (rowHeight_ > 0) return rowHeight_;
    // Every row has the same lines; a view's own height is the rows'.
    VLFileUploadHistoryCellView* probe = spare_.isEmpty() ? nullptr : spare_.first();
    if (!probe && !bound_.isEmpty()) probe = *bound_.cbegin();
    if (!probe) {
        probe = new VLFileUploadHistoryCellView(listView_);
        probe->hide();
        spare_.append(probe);
    }
    // At least 1, because placeRows divides by it.
    rowHeight_ = std::max(1, probe->sizeHint().height());
    return rowHeight_;
}

// Only watches: the event goes on to its receiver after the rows are placed.
bool VLUploadHistoryViewController::eventFilter(QObject* watched, QEvent* event) {
    // The views follow the list's width and the room in sight.
    if ((watched == listView_ || watched == scrollView_->viewport()) && event->type() == QEvent::Resize) placeRows();
    return QWidget::eventFilter(watched, event);
}

// Gives cells to the rows near sight and takes them from the others. Runs on each scroll step,
// resize and reload, so it must stay cheap and may be repeated without harm.
void VLUploadHistoryViewController::placeRows() {
    const int height = rowHeight();
    const int count = int(records_.size());
    const int top = scrollView_->verticalScrollBar()->value();
    const int room = scrollView_->viewport()->height();
    // One more row beyond each edge: Tab moves into it, and the scroll
    // area then brings it into sight.
    const int first = std::max(0, top / height - 1);
    // With height 40, scroll value 100, room 200 and 50 records, first is 100/40 - 1 = 1 and last
    // is 300/40 + 1 = 8. With no records last is -1, so both row loops are skipped and every bound
    // cell becomes spare.
    const int last = std::min(count - 1, (top + room) / height + 1);

    QSet<const FileUpload*> wanted;
    for (int row = first; row <= last; ++row) wanted.insert(records_.at(row).data());
    // Cells are released before any are handed out, so those that scrolled off one edge can serve
    // the rows that came in at the other.
    for (auto it = bound_.begin(); it != bound_.end();) {
        if (it.key() && wanted.contains(it.key())) {
            ++it;
            continue;
        }
        VLFileUploadHistoryCellView* cell = it.value();
        // Cleared before the cell loses its record, so that no error of the old row stays with a
        // cell that will serve another.
        cell->setErrorMessage(QString());
        cell->setFileUpload(nullptr);
        cell->hide();
        spare_.append(cell);
        it = bound_.erase(it);
    }
    const int width = listView_->width();
    // Asks whether the label is shown within the list, which also holds while the whole screen is
    // still hidden. The label is at least four rows tall, as an empty list has no minimum height
    // of its own.
    if (emptyLabel_->isVisibleTo(listView_))
        emptyLabel_->setGeometry(0, 0, width, std::max(listView_->height(), 4 * height));
    QWidget* previous = nullptr;
    for (int row = first; row <= last; ++row) {
        FileUpload* upload = records_.at(row).data();
        // A record that vanished since the last reload leaves its row blank; the next reload
        // closes the gap.
        if (!upload) continue;
        VLFileUploadHistoryCellView* cell = bound_.value(upload);
        if (!cell) {
            cell = spare_.isEmpty() ? new VLFileUploadHistoryCellView(listView_) : spare_.takeLast();
            cell->setFileUpload(upload);
            bound_.insert(upload, cell);
            cell->setGeometry(0, row * height, width, height);
            configureCell(cell);
        } else {
            // A cell that keeps its record is only moved. Its content is renewed by reloadData and
            // timerTick, not by scrolling.
            cell->setGeometry(0, row * height, width, height);
        }
        cell->show();
        // Tab walks the rows in their order, whichever views they got.
        if (previous) QWidget::setTabOrder(previous, cell->clientNameButton());
        // Links one row's status button to the next row's client button; the order within a row is
        // left to the cell.
        previous = cell->statusButton();
    }
}

void VLUploadHistoryViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The newest uploads stand first: the screen opens at the top, also
    // once the rows have settled their heights.
    scrollView_->verticalScrollBar()->setValue(0);
    QPointer<QScrollArea> scroll(scrollView_);
    QTimer::singleShot(0, this, [scroll] {
        if (scroll) scroll->verticalScrollBar()->setValue(0);
    });
    // Starts the timer on each showing, even with nothing active: its first tick then stops it
    // again.
    scheduleUploadingProgressTimerIfNeeded();
}

// The refresh timer is not touched here; timerTick ends it when the last active upload is over.
void VLUploadHistoryViewController::hideEvent(QHideEvent* event) {
    // Bubbles do not outlive the screen.
    for (VLFileUploadHistoryCellView* cell : std::as_const(bound_)) {
        if (cell->errorPopover()) cell->errorPopover()->forceClosePopover();
    }
    QWidget::hideEvent(event);
}

// Reloads if at least one upload was inserted, updated or deleted; changes to other record types
// alone are ignored.
void VLUploadHistoryViewController::storeChanged(const ContextChanges& changes) {
    bool relevant = false;
    for (const auto* list : {&changes.inserted, &changes.updated, &changes.deleted}) {
        for (ManagedObject* object : *list) relevant = relevant || qobject_cast<FileUpload*>(object);
    }
    if (!relevant) return;
    reloadData();
    // An upload that started while the screen shows restarts the refresh.
    if (isVisible()) scheduleUploadingProgressTimerIfNeeded();
}

// Replaces the whole row list; without a store it becomes empty. Cells whose records are still
// near sight stay bound, so a reload does not rebuild the rows.
void VLUploadHistoryViewController::reloadData() {
    QList<FileUpload*> records;
    if (ManagedObjectContext* store = context()) {
        records = vl_allFromContext<FileUpload>(
            store, [](const FileUpload& upload) { return isListed(upload); },
            [](const FileUpload& a, const FileUpload& b) { return a.uploadDate() > b.uploadDate(); });
    }
    // Weak pointers, so a record destroyed before the next reload reads as null. Set before the
    // list is resized, since a resize or a scroll change can run placeRows, which must see the new
    // rows.
    records_ = QList<QPointer<FileUpload>>(records.cbegin(), records.cend());
    const int height = rowHeight();
    // Gives the scroll area its range: 100 records at height 40 make a list 4000 pixels tall,
    // though few rows have views.
    listView_->setMinimumHeight(int(records_.size()) * height);
    // Decided before placeRows, which sizes the label only when it is shown.
    emptyLabel_->setVisible(records_.isEmpty());
    placeRows();
    // The rows that kept their views show their records' state now.
    for (VLFileUploadHistoryCellView* cell : std::as_const(bound_)) configureCell(cell);
}

// `progress` is a fraction and matters only for a running upload: 0.456 gives "46%". A status
// without a case gives an empty text.
QString VLUploadHistoryViewController::statusTextFor(const FileUpload& upload, double progress) {
    switch (upload.status()) {
        case FileUpload::Uploading:
        case FileUpload::BlobUploaded:
            return QStringLiteral("%1%").arg(std::lround(100.0 * progress));
        case FileUpload::Done:
            return tr("Success");
        case FileUpload::Failed:
            return upload.uploadErrorString().isEmpty() ? tr("Unknown error") : upload.uploadErrorString();
        case FileUpload::Cancelled:
            return tr("Cancelled");
        default:
            return {};
    }
}

// Writes the record's present state into its cell and may run any number of times for the same
// cell. A cell whose record is missing or deleted keeps its last look.
void VLUploadHistoryViewController::configureCell(VLFileUploadHistoryCellView* cell) {
    FileUpload* upload = cell->fileUpload();
    if (!upload || upload->isDeleted()) return;
    cell->setRemoteFileName(upload->remoteFileName());
    QString clientText;
    if (const Client* client = upload->client()) {
        // Code "C7" and name "Orchard" give "C7   Orchard"; without a code the name stands alone,
        // and without a client the text stays empty.
        const QString name = displayname::oneLine(client->accountName());
        clientText =
            client->code().isEmpty() ? name : displayname::oneLine(client->code()) + QStringLiteral("   ") + name;
    }
    // A button reads "&" as a shortcut mark: doubled, it shows as itself.
    cell->clientNameButton()->setText(QString(clientText).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Takes the text with single "&" marks: "A & B" is set on the button as "A && B" but named "A
    // & B".
    cell->clientNameButton()->setAccessibleName(clientText);
    // Bound to the record: the link is the record's own, and a record
    // without a document gives none.
    QPointer<FileUpload> record(upload);
    // Copied into the handler, which therefore needs nothing of this screen.
    const WorkspaceNavigation navigation = navigation_;
    cell->setClientNameButtonDidClickHandler([record, navigation](VLFileUploadHistoryCellView*) {
        if (!record || record->isDeleted()) return;
        const QUrl link = record->documentsLink();
        if (link.isValid() && !link.isEmpty() && navigation.openURL) navigation.openURL(link);
    });
    QPointer<VLUploadHistoryViewController> self(this);
    cell->setStatusButtonDidClickHandler([self, record] {
        if (!self || !record || record->isDeleted()) return;
        // Read again at the click: the button stays in place after the upload has ended, and the
        // status may have changed since the last refresh. Only a running upload is cancelled.
        const qint64 status = record->status();
        if (status != FileUpload::Uploading && status != FileUpload::BlobUploaded) return;
        if (self->fileUploadService_) self->fileUploadService_->cancelUploadFile(record);
        // Shows the outcome at once instead of at the next tick.
        self->reloadData();
    });

    // Without a service a running upload is shown at 100%.
    const double progress = fileUploadService_ ? fileUploadService_->progressForUploadFile(upload) : 1.0;
    const qint64 status = upload->status();
    QColor textColor;
    // Cells are reused and statuses change, so each case sets image, alternate image, tooltip,
    // indicator and error message anew. A case that left one out would show what the previous
    // status or record had there, such as the red cross on a finished upload.
    switch (status) {
        case FileUpload::Uploading:
        case FileUpload::BlobUploaded:
            textColor = color::vl_popoverItemTextColor();
            cell->statusButton()->setImage(stateImage(QLatin1Char('x'), color::vl_lightTitleTextColor()));
            cell->statusButton()->setAlternateImage(stateImage(QLatin1Char('x'), color::vl_redErrorColor()));
            cell->statusButton()->setToolTip(tr("Cancel upload"));
            cell->statusButton()->setAccessibleName(tr("Cancel upload"));
            cell->progressIndicator()->setVisible(true);
            // The indicator takes the unrounded percentage: 0.456 gives 45.6 here and "46%" in the
            // text.
            cell->progressIndicator()->setDoubleValue(100.0 * progress);
            cell->setErrorMessage(QString());
            break;
        case FileUpload::Done:
            textColor = color::vl_colorWithRGBHex(0x12BB65);
            cell->statusButton()->setImage(stateImage(QLatin1Char('v'), textColor));
            cell->statusButton()->setAlternateImage(QImage());
            cell->statusButton()->setToolTip(QString());
            cell->progressIndicator()->setVisible(false);
            cell->setErrorMessage(QString());
            break;
        case FileUpload::Failed:
            textColor = color::vl_colorWithRGBHex(0xEB5858);
            cell->statusButton()->setImage(stateImage(QLatin1Char('!'), textColor));
            cell->statusButton()->setAlternateImage(QImage());
            cell->statusButton()->setToolTip(QString());
            cell->progressIndicator()->setVisible(false);
            // The same words as the status text, so an empty error reads "Unknown error" in both
            // places.
            cell->setErrorMessage(statusTextFor(*upload, progress));
            break;
        case FileUpload::Cancelled:
            textColor = color::vl_colorWithRGBHex(0x7D829B);
            cell->statusButton()->setImage(stateImage(QLatin1Char('-'), textColor));
            cell->statusButton()->setAlternateImage(QImage());
            cell->statusButton()->setToolTip(QString());
            cell->progressIndicator()->setVisible(false);
            cell->setErrorMessage(QString());
            break;
        // Any other status leaves the status text, its colour and the button's image as they were;
        // the names and click handlers above are already set.
        default:
            return;
    }
    cell->statusTextField()->setText(statusTextFor(*upload, progress));
    // Once the upload has ended the button cancels nothing: it is named by
    // how the upload ended, as its image shows.
    if (status != FileUpload::Uploading && status != FileUpload::BlobUploaded)
        cell->statusButton()->setAccessibleName(cell->statusTextField()->text());
    QPalette look = cell->statusTextField()->palette();
    look.setColor(QPalette::WindowText, textColor);
    cell->statusTextField()->setPalette(look);
}

// Does nothing while the timer runs. Otherwise it ticks at once, so the rows are current without
// waiting a full interval.
void VLUploadHistoryViewController::scheduleUploadingProgressTimerIfNeeded() {
    if (uploadingProgressTimer_->isActive()) return;
    uploadingProgressTimer_->start();
    timerTick();
}

// Refreshes only the rows that have cells but looks for active uploads among all records, so one
// that runs out of sight keeps the timer going. The cells are written before the timer stops, so
// the last tick shows how the uploads ended. With no records it stops at once.
void VLUploadHistoryViewController::timerTick() {
    for (VLFileUploadHistoryCellView* cell : std::as_const(bound_)) configureCell(cell);
    const QList<FileUpload*> records = arrangedObjects();
    if (std::none_of(records.cbegin(), records.cend(), [](FileUpload* upload) { return isActive(*upload); }))
        uploadingProgressTimer_->stop();
}

// Deletes the listed records only: waiting and bulk uploads are not in the rows and stay in the
// store.
void VLUploadHistoryViewController::clearHistoryButtonDidClick() {
    // Rows whose transfer still runs go too: the engine finishes such a
    // transfer and ignores the record it no longer finds.
    const QList<FileUpload*> snapshot = arrangedObjects();
    // The loop walks its own list because a deletion may come back through storeChanged and
    // replace `records_`. The weak pointers let it skip a record that disappeared along the way.
    QList<QPointer<FileUpload>> guarded(snapshot.cbegin(), snapshot.cend());
    for (const auto& upload : guarded) {
        if (upload && !upload->isDeleted() && upload->managedObjectContext())
            upload->managedObjectContext()->deleteObject(upload);
    }
    reloadData();
}

void VLUploadHistoryViewController::backButtonDidClick() {
    // Tested first because calling an empty std::function throws.
    if (navigation_.presentFilesListViewController) navigation_.presentFilesListViewController();
}

}  // namespace vellora
