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
#include "workspace/UploadRows.h"
#include "workspace/VLFileUploadHistoryCellView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vellora {

namespace {

using namespace managedobject;

bool isListed(const FileUpload& upload) {
    return upload.status() != FileUpload::Waiting && !upload.bulkUpload();
}

bool isActive(const FileUpload& upload) {
    return upload.status() <= FileUpload::BlobUploaded;
}

// A status mark drawn in code: a cross (cancel), a tick, an exclamation
// mark or a dash.
QImage stateImage(QChar kind, const QColor& color) {
    QImage image(QSize(18, 18), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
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
        painter.drawLine(QPointF(6, 9), QPointF(12, 9));
    }
    return image;
}

}  // namespace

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
    auto* list = new QWidget;
    listLayout_ = new QVBoxLayout(list);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    emptyLabel_ = new QLabel(tr("No uploads yet."), list);
    emptyLabel_->setTextFormat(Qt::PlainText);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    listLayout_->addWidget(emptyLabel_);
    listLayout_->addStretch(1);
    scrollView_->setWidget(list);
    column->addWidget(scrollView_, 1);

    uploadingProgressTimer_ = new QTimer(this);
    uploadingProgressTimer_->setInterval(1000);
    connect(uploadingProgressTimer_, &QTimer::timeout, this, &VLUploadHistoryViewController::timerTick);

    if (ManagedObjectContext* store = context())
        contextConnection_ =
            connect(store, &ManagedObjectContext::objectsDidChange, this, &VLUploadHistoryViewController::storeChanged);
    reloadData();
}

VLUploadHistoryViewController::~VLUploadHistoryViewController() {
    for (VLFileUploadHistoryCellView* cell : cells_) cell->setErrorMessage(QString());
}

ManagedObjectContext* VLUploadHistoryViewController::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

void VLUploadHistoryViewController::setRefreshInterval(std::chrono::milliseconds interval) {
    uploadingProgressTimer_->setInterval(int(interval.count()));
}

bool VLUploadHistoryViewController::isRefreshTimerRunning() const {
    return uploadingProgressTimer_->isActive();
}

QList<FileUpload*> VLUploadHistoryViewController::arrangedObjects() const {
    QList<FileUpload*> result;
    for (VLFileUploadHistoryCellView* cell : cells_) {
        if (cell->fileUpload() && !cell->fileUpload()->isDeleted()) result.append(cell->fileUpload());
    }
    return result;
}

VLFileUploadHistoryCellView* VLUploadHistoryViewController::cellAtRow(int row) const {
    return row >= 0 && row < cells_.size() ? cells_.at(row) : nullptr;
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
    scheduleUploadingProgressTimerIfNeeded();
}

void VLUploadHistoryViewController::hideEvent(QHideEvent* event) {
    // Bubbles do not outlive the screen.
    for (VLFileUploadHistoryCellView* cell : cells_) {
        if (cell->errorPopover()) cell->errorPopover()->forceClosePopover();
    }
    QWidget::hideEvent(event);
}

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

void VLUploadHistoryViewController::reloadData() {
    QList<FileUpload*> records;
    if (ManagedObjectContext* store = context()) {
        records = vl_allFromContext<FileUpload>(
            store, [](const FileUpload& upload) { return isListed(upload); },
            [](const FileUpload& a, const FileUpload& b) { return a.uploadDate() > b.uploadDate(); });
    }
    arrangeUploadRows<VLFileUploadHistoryCellView>(
        cells_, records, listLayout_, emptyLabel_,
        {.make =
             [this](FileUpload* upload) {
                 auto* cell = new VLFileUploadHistoryCellView(scrollView_->widget());
                 cell->setFileUpload(upload);
                 return cell;
             },
         .retire = [](VLFileUploadHistoryCellView* cell) { cell->setErrorMessage(QString()); },
         .cleared = {},
         .placed = [this](VLFileUploadHistoryCellView* cell, FileUpload*, int) { configureCell(cell); }});
    emptyLabel_->setVisible(records.isEmpty());
}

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

void VLUploadHistoryViewController::configureCell(VLFileUploadHistoryCellView* cell) {
    FileUpload* upload = cell->fileUpload();
    if (!upload || upload->isDeleted()) return;
    cell->setRemoteFileName(upload->remoteFileName());
    QString clientText;
    if (const Client* client = upload->client()) {
        const QString name = displayname::oneLine(client->accountName());
        clientText =
            client->code().isEmpty() ? name : displayname::oneLine(client->code()) + QStringLiteral("   ") + name;
    }
    // A button reads "&" as a shortcut mark: doubled, it shows as itself.
    cell->clientNameButton()->setText(QString(clientText).replace(QLatin1Char('&'), QStringLiteral("&&")));
    cell->clientNameButton()->setAccessibleName(clientText);
    // Bound to the record: the link is the record's own, and a record
    // without a document gives none.
    QPointer<FileUpload> record(upload);
    const WorkspaceNavigation navigation = navigation_;
    cell->setClientNameButtonDidClickHandler([record, navigation](VLFileUploadHistoryCellView*) {
        if (!record || record->isDeleted()) return;
        const QUrl link = record->documentsLink();
        if (link.isValid() && !link.isEmpty() && navigation.openURL) navigation.openURL(link);
    });
    QPointer<VLUploadHistoryViewController> self(this);
    cell->setStatusButtonDidClickHandler([self, record] {
        if (!self || !record || record->isDeleted()) return;
        const qint64 status = record->status();
        if (status != FileUpload::Uploading && status != FileUpload::BlobUploaded) return;
        if (self->fileUploadService_) self->fileUploadService_->cancelUploadFile(record);
        self->reloadData();
    });

    const double progress = fileUploadService_ ? fileUploadService_->progressForUploadFile(upload) : 1.0;
    const qint64 status = upload->status();
    QColor textColor;
    switch (status) {
        case FileUpload::Uploading:
        case FileUpload::BlobUploaded:
            textColor = color::vl_popoverItemTextColor();
            cell->statusButton()->setImage(stateImage(QLatin1Char('x'), color::vl_lightTitleTextColor()));
            cell->statusButton()->setAlternateImage(stateImage(QLatin1Char('x'), color::vl_redErrorColor()));
            cell->statusButton()->setToolTip(tr("Cancel upload"));
            cell->statusButton()->setAccessibleName(tr("Cancel upload"));
            cell->progressIndicator()->setVisible(true);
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
        default:
            return;
    }
    cell->statusTextField()->setText(statusTextFor(*upload, progress));
    QPalette look = cell->statusTextField()->palette();
    look.setColor(QPalette::WindowText, textColor);
    cell->statusTextField()->setPalette(look);
}

void VLUploadHistoryViewController::scheduleUploadingProgressTimerIfNeeded() {
    if (uploadingProgressTimer_->isActive()) return;
    uploadingProgressTimer_->start();
    timerTick();
}

void VLUploadHistoryViewController::timerTick() {
    for (VLFileUploadHistoryCellView* cell : cells_) configureCell(cell);
    const QList<FileUpload*> records = arrangedObjects();
    if (std::none_of(records.cbegin(), records.cend(), [](FileUpload* upload) { return isActive(*upload); }))
        uploadingProgressTimer_->stop();
}

void VLUploadHistoryViewController::clearHistoryButtonDidClick() {
    // Rows whose transfer still runs go too: the engine finishes such a
    // transfer and ignores the record it no longer finds.
    const QList<FileUpload*> snapshot = arrangedObjects();
    QList<QPointer<FileUpload>> guarded(snapshot.cbegin(), snapshot.cend());
    for (const auto& upload : guarded) {
        if (upload && !upload->isDeleted() && upload->managedObjectContext())
            upload->managedObjectContext()->deleteObject(upload);
    }
    reloadData();
}

void VLUploadHistoryViewController::backButtonDidClick() {
    if (navigation_.presentFilesListViewController) navigation_.presentFilesListViewController();
}

}  // namespace vellora
