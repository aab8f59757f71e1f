/*
 * Shows the pending uploads as a hand-placed list with a footer and a details side, and turns
 * clicks, keys and menu picks into changes of the records. Control mostly runs in a circle: a
 * command edits or deletes records, the context's change notice reaches storeChanged, and that
 * removes, appends or redraws rows. arranged_, rowIndex_, rowFacts_ and rowTops_ describe the same
 * rows and have to change together, while a small pool of row views is bound to records by
 * layoutRows. Slow work runs on workers or in slices and comes back through QPointers, since the
 * screen or a record may have gone meanwhile.
 */
#include "workspace/VLFilesListViewController.h"

#include "kit/ReadingOrderFocus.h"

#include "workspace/DriveErrorDialogs.h"

#include "SharedDefaults.h"
#include "foundation/Constants.h"
#include "foundation/FuseError.h"
#include "kit/ClientBadge.h"
#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/ScreenHeader.h"
#include "kit/SearchText.h"
#include "kit/VLButton.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLProgressIndicator.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "kit/VLView.h"
#include "services/data/LastDownloadTable.h"
#include "services/data/VLClientsController.h"
#include "services/data/VLDocumentsController.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLCredentials.h"
#include "services/session/VLLoginItem.h"
#include "services/session/VLUserService.h"
#include "services/store/Predicates.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"
#include "services/support/VLZip.h"
#include "services/uploads/VLFileUploadService.h"
#include "services/uploads/VLFileUploadsController.h"
#include "workspace/ClientChooserList.h"
#include "workspace/ClientDestination.h"
#include "workspace/FilesListArchives.h"
#include "workspace/VLCreateNewClientViewController.h"
#include "workspace/VLFileUploadCellView.h"
#include "workspace/VLPreviewPanelController.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace vellora {

namespace {

using namespace managedobject;

// Key of the stored "Notify clients" choice, read by restoreInformClient and written through
// storeInformClient.
constexpr char kInformClientKey[] = "informClient";
constexpr char kOpenFilesNotification[] = "VLAppDelegateOpenFilesNotification";
constexpr char kFilePathsKey[] = "VLFilePathsKey";
// This screen is the delegate of several pop-overs at once, so the delegate methods below tell
// them apart by these identifiers. showMenu gives the two menus theirs; a pop-over with another
// identifier gets no rows.
constexpr char kOpenMenuIdentifier[] = "openMenuPopoverIdentifier";
constexpr char kMainMenuIdentifier[] = "mainMenuPopoverIdentifier";
constexpr char kClientsPopoverIdentifier[] = "clientsPopoverIdentifier";
// Compared with an error's code. Downloads of the client list that end with it raise no dialog,
// and a folder download that ends with it leaves no failure text behind for the client's rows.
constexpr qint64 kCancelledCode = -999;

// A record's row redraws when one of these changes.
const QSet<QString>& rowReloadKeys() {
    // Built once, on the first call. The status and the bulk mark are not here because
    // storeChanged tests isPending again for each updated record, and the creation date is not
    // because a change of it has the whole list read again. A further value shown by configureCell
    // needs its key here, or rows in sight would go on showing the old one.
    static const QSet<QString> keys = {QStringLiteral("client"),
                                       QStringLiteral("bill"),
                                       QStringLiteral("size"),
                                       QStringLiteral("path"),
                                       QStringLiteral("approvalRequestType"),
                                       QStringLiteral("remoteDir"),
                                       QStringLiteral("remoteRootDir"),
                                       QStringLiteral("exceptionMessage")};
    return keys;
}

// The rule for being in the list at all. reloadList selects records by it and storeChanged tests
// it again after each update, so a file whose status moves on from Waiting fails it and its row
// leaves without further code.
bool isPending(const FileUpload& upload) {
    return upload.status() == FileUpload::Waiting && !upload.bulkUpload();
}

bool hasValidationMessage(const FileUpload& upload) {
    return !upload.exceptionMessage().isEmpty();
}

// A small round mark drawn in code for the status and lock lines.
QPixmap statusMark(const QColor& color, bool lock) {
    QPixmap pixmap(10, 10);
    // A new pixmap's pixels are undefined until they are filled; without this the area around the
    // mark would show whatever the memory held.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    if (lock) {
        // The lock is a filled body with an open arc above it. The brush is taken away before the
        // arc is drawn, so that only its line shows.
        painter.drawRoundedRect(QRectF(1.5, 4.5, 7, 5), 1, 1);
        painter.setPen(QPen(color, 1.2));
        painter.setBrush(Qt::NoBrush);
        // QPainter counts angles in sixteenths of a degree, from three o'clock and
        // counter-clockwise: 0 to 180 * 16 is the upper half of the ellipse.
        painter.drawArc(QRectF(3, 1, 4, 6), 0, 180 * 16);
    } else {
        // A filled disc with a white tick: two strokes that meet at (4.4, 6.8), so that they read
        // as one line.
        painter.drawEllipse(QRectF(0.5, 0.5, 9, 9));
        painter.setPen(QPen(Qt::white, 1.4));
        painter.drawLine(QPointF(2.8, 5.2), QPointF(4.4, 6.8));
        painter.drawLine(QPointF(4.4, 6.8), QPointF(7.3, 3.4));
    }
    return pixmap;
}

// Stores whether clients are told of new documents. The settings file is
// written (and flushed to disk) only when the value changes: a discard or
// an empty list that keeps it as it was costs the window no write.
void storeInformClient(bool inform) {
    const auto settings = platform::appDefaults();
    const QVariant stored = settings->value(QString::fromLatin1(kInformClientKey));
    // A value never stored is invalid and counts as a change. Without the isValid() test a first
    // "off" would be taken as already stored, because toBool() of an invalid value is false, and
    // the next start would fall back to the default, which is on.
    if (stored.isValid() && stored.toBool() == inform) return;
    settings->setValue(QString::fromLatin1(kInformClientKey), inform);
}

// Paths named in a message, one a line, each shown on its own line whatever
// characters its names hold.
QString shownPaths(const QStringList& paths) {
    QStringList shown;
    for (const QString& path : paths) shown.append(displayname::oneLine(path));
    return shown.join(QLatin1Char('\n'));
}

// Copies `source` to `target` in pieces into a file that replaces the
// target only once it is complete, so a failure leaves whatever was there
// before. Empty when it worked, else why not. Any thread.
QString copyFileStreamed(const QString& source, const QString& target) {
    // The two files are opened before anything is written: a source that cannot be read returns
    // here and the target is not touched at all.
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly)) return from.errorString();
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly)) return copy.errorString();
    // One buffer of 262144 bytes serves the whole copy, so memory use does not grow with the file.
    // It may stay uninitialised because just the bytes that were read are written. A file of 600
    // KiB read in full pieces takes 256, 256 and 88 KiB, and a further read returns 0 and ends the
    // loop.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = from.read(buffer.data(), buffer.size());
        // A negative count is a read error and 0 is the end of the file. Taking the two as one
        // would commit a cut-off copy over the target as if it were complete.
        if (read < 0) {
            copy.cancelWriting();
            return from.errorString();
        }
        if (read == 0) break;
        // A short write counts as a failure too, for instance on a full disk. The temporary file
        // is dropped and the target keeps its old content.
        if (copy.write(buffer.constData(), read) != read) {
            copy.cancelWriting();
            return copy.errorString();
        }
    }
    // The new content takes the target's place here and nowhere earlier. Errors of the last flush
    // or of the rename surface at this call, so its result has to be reported like those of the
    // writes.
    if (!copy.commit()) return copy.errorString();
    return {};
}

// Filesystem text for a save-copy failure.
Error copyError(const QString& name, const QString& reason) {
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls a file name that holds "%2" would have the reason put into the middle of it.
    return error::vl_errorWithDomain(
        VLAppErrorDomain(),
        QStringLiteral("A copy of \u201c%1\u201d could not be saved: %2").arg(displayname::oneLine(name), reason));
}

}  // namespace

// Sets the screen up in an order that matters: the services, the client list and the search timer
// exist before buildView, the store is observed before the rows are first read, and the rows exist
// before kept files are added and interrupted archives are taken up again.
VLFilesListViewController::VLFilesListViewController(VLPersistenceController* persistenceController,
                                                     VLFileUploadService* fileUploadService, WorkspaceDialogs dialogs,
                                                     WorkspaceNavigation navigation, QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController),
      fileUploadService_(fileUploadService),
      dialogs_(std::move(dialogs)),
      navigation_(std::move(navigation)),
      userService_(std::make_unique<VLUserService>(persistenceController)),
      clientsController_(std::make_unique<VLClientsController>(persistenceController)),
      fileUploadsController_(std::make_unique<VLFileUploadsController>(persistenceController)),
      documentsController_(std::make_unique<VLDocumentsController>(persistenceController)) {
    setObjectName(QStringLiteral("filesList"));
    UnpackedArchiveFolders::shared().watch(persistenceController);
    // The window's Space key needs the panel before the first preview.
    VLPreviewPanelController::sharedPanel();

    clientList_ = new ClientChooserList(persistenceController, this);
    clientSearchTimer_ = new QTimer(this);
    clientSearchTimer_->setSingleShot(true);
    // The pause in typing after which a client search goes to the portal. Each keystroke starts
    // the timer again; setClientSearchDelay changes the interval.
    clientSearchTimer_->setInterval(500);
    connect(clientSearchTimer_, &QTimer::timeout, this, &VLFilesListViewController::clientSearchTimerFired);

    buildView();
    // Tab is taken before the control that has the keyboard sees it: the
    // screen's inputs end their editing on it in ways of their own (the
    // wrapping description field would let it go nowhere).
    qApp->installEventFilter(this);

    // Follows whichever context the persistence controller has now. It runs again after the store
    // was cleared; the old connection is cut first, because otherwise a context that stayed the
    // same would report each change twice.
    auto observeContext = [this] {
        disconnect(contextConnection_);
        observedContext_ = context();
        if (observedContext_)
            contextConnection_ = connect(observedContext_, &ManagedObjectContext::objectsDidChange, this,
                                         &VLFilesListViewController::storeChanged);
    };
    observeContext();
    if (persistenceController) {
        connect(persistenceController, &VLPersistenceController::storeCleared, this, [this, observeContext] {
            observeContext();
            // What is remembered about clients belongs to the session that ended. The folder sets
            // are keyed by client id, and an id met again in a new session would otherwise be
            // taken as loaded or failed before its folders were asked for.
            chooserRecord_ = nullptr;
            foldersLoaded_.clear();
            folderFailures_.clear();
            reloadList();
        });
    }

    openFilesObserver_ = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kOpenFilesNotification), this, [this](const Notification& notification) {
            // Paths kept by the owner win over those carried in the notification. The constructor
            // draws on the same handler further down, for files that were handed over before this
            // screen was there to hear of them.
            if (navigation_.takePendingOpenFiles) {
                appDelegateOpenFilesNotification(navigation_.takePendingOpenFiles());
                return;
            }
            appDelegateOpenFilesNotification(
                notification.userInfo.value(QString::fromLatin1(kFilePathsKey)).toStringList());
        });

    // The first call that fills the rows, their facts and their tops. The counter, the kept files
    // and the search for interrupted archives below all read what it leaves.
    reloadList();
    reloadClientsList();
    // Asked of the portal on its own only when the store holds no client at all. The search term
    // is still empty here, so the answer is the unfiltered list.
    if (vl_objectCountWithContext<Client>(context()) == 0) downloadClients();
    updateReadyFilesCounter();
    if (navigation_.takePendingOpenFiles) {
        const QStringList kept = navigation_.takePendingOpenFiles();
        if (!kept.isEmpty()) addFilesAtPaths(kept);
    }
    // Archives a screen before this one left unpacking (stopped as it went)
    // are unpacked again here: they are held back until their files have
    // rows.
    QList<FileUpload*> leftUnpacking;
    for (FileUpload* upload : arrangedObjects()) {
        if (upload->archiveHoldReason() != unpackingArchiveText()) continue;
        // processArchives passes over files that carry a validation message, so the old hold is
        // lifted before the call. It puts the same hold back on each archive it takes.
        upload->setArchiveHoldReason({});
        leftUnpacking.append(upload);
    }
    if (!leftUnpacking.isEmpty()) processArchives(leftUnpacking);
}

VLFilesListViewController::~VLFilesListViewController() {
    NotificationCenter::defaultCenter().removeObserver(openFilesObserver_);
    // The pop-overs hold this screen as their delegate.
    for (VLPopoverViewController* menu : {openMenu_.data(), mainMenu_.data(), clientsPopover_.data()}) {
        // The menus are held by QPointer and made on first use, so each of the three may be null
        // here.
        if (menu) menu->setDelegate(nullptr);
    }
    // The row views are child widgets and outlive this class's own part: QWidget's destructor
    // deletes them after the members above are gone. A delegate call from one of their choosers in
    // that time would land in an object that is half destroyed.
    for (VLFileUploadCellView* cell : cells_) cell->clientsPopover()->setDelegate(nullptr);
    // Its results would come to no one: the next files list unpacks again.
    for (const auto& run : unpackRuns_)
        if (const auto running = run.lock()) running->stop();
}

// Null once the persistence controller is gone, which is why most users test it. addReadyFiles and
// processArchives also compare the context they started with against this one, to notice that the
// session changed while their work was under way.
ManagedObjectContext* VLFilesListViewController::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

void VLFilesListViewController::setClientSearchDelay(std::chrono::milliseconds delay) {
    clientSearchTimer_->setInterval(int(delay.count()));
}

// ---------------------------------------------------------------- view

void VLFilesListViewController::buildView() {
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, color::vl_contentViewBackgroundColor());
    setPalette(look);

    // The list and its footer on the left, the details side on the right
    // at the full height; the e-signature pane takes the list's room (see
    // setDetailsTakeListRoom).
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Spare width is shared 3 to 2 as far as the minimum widths allow: of 1000 pixels the list
    // side gets 600 and the details 400. Only row 0 has a stretch, so the footer in row 1 keeps
    // its own height.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setRowStretch(0, 1);

    auto* leftSide = new QWidget(this);
    auto* column = new QVBoxLayout(leftSide);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    grid->addWidget(leftSide, 0, 0);
    listSide_ = leftSide;

    // Header.
    const ScreenHeader header = makeScreenHeader(leftSide);
    mainMenuButton_ = new VLButton(header.view);
    mainMenuButton_->setVl_type(VLButtonTypeText);
    mainMenuButton_->setText(QStringLiteral("\u22EE"));
    mainMenuButton_->setAccessibleName(tr("Menu"));
    mainMenuButton_->setButtonDidClickHandler([this] { mainMenuButtonDidClick(); });
    header.row->addWidget(mainMenuButton_);
    addFileButton_ = new VLButton(header.view);
    addFileButton_->setVl_type(VLButtonTypeOutlined);
    addFileButton_->setFont(font::vl_regularFontWithSize(13));
    addFileButton_->setText(tr("+ ADD FILES"));
    addFileButton_->setButtonDidClickHandler([this] { addButtonDidClick(); });
    header.row->addWidget(addFileButton_);
    header.row->addStretch(1);
    uploadHistoryButton_ = new VLButton(header.view);
    uploadHistoryButton_->setVl_type(VLButtonTypeText);
    uploadHistoryButton_->setText(tr("Upload History"));
    uploadHistoryButton_->setButtonDidClickHandler([this] {
        if (navigation_.presentUploadHistoryViewController) navigation_.presentUploadHistoryViewController();
    });
    header.row->addWidget(uploadHistoryButton_);
    column->addWidget(header.view);
    listHeader_ = header.view;

    // The list.
    scrollView_ = new QScrollArea(leftSide);
    scrollView_->setFrameShape(QFrame::NoFrame);
    // The list inside takes the keyboard, never the frame around it.
    scrollView_->setFocusPolicy(Qt::NoFocus);
    // The scroll area keeps the list at least as large as the viewport but respects its minimum
    // height. placeRows and appendRows set that minimum to the sum of the row heights, and this is
    // what gives the scroll bar its range.
    scrollView_->setWidgetResizable(true);
    // The viewport's wheel events are swallowed in eventFilter while a pop-over is open, and its
    // resize events widen the rows and the focus ring there.
    scrollView_->viewport()->installEventFilter(this);
    listView_ = new QWidget;
    listView_->setObjectName(QStringLiteral("fileUploadsTableView"));
    listView_->setFocusPolicy(Qt::StrongFocus);
    listView_->setAccessibleName(tr("Files to upload"));
    listView_->installEventFilter(this);
    // A child of the list without a layout: layoutRows gives it the full size, and showRows and
    // appendRows decide whether it is seen.
    emptyLabel_ = new QLabel(tr("Drop files here, or add them with \u201c+ ADD FILES\u201d."), listView_);
    emptyLabel_->setTextFormat(Qt::PlainText);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setFont(font::vl_regularFontWithSize(14));
    QPalette grey = emptyLabel_->palette();
    grey.setColor(QPalette::WindowText, color::vl_lightTitleTextColor());
    emptyLabel_->setPalette(grey);
    // The rows are placed by hand (layoutRows): no layout squeezes them.
    scrollView_->setWidget(listView_);
    // The list shows that it has the keyboard (arrow keys, Space, Delete)
    // with a ring around what is in sight.
    auto* ring = new VLView(scrollView_->viewport());
    ring->setBorderWidth(4);
    ring->setBorderColor(color::vl_blueFocusColor());
    ring->setShouldDrawAllBorders(true);
    // The ring lies over the rows as a sibling of the list. Without this attribute it would take
    // the clicks meant for them.
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring->hide();
    listFocusRing_ = ring;
    scrollView_->verticalScrollBar()->setSingleStep(24);
    // Only rows near the visible part have a view, so each scroll step has to bind views to the
    // rows that come into sight.
    connect(scrollView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutRows(); });
    column->addWidget(scrollView_, 1);

    // Footer: the upload controls, or the submit bar of an open pane.
    auto* footer = new VLView(this);
    footer->setBorderWidth(1);
    footer->setBorderColor(color::vl_darkBorderColor());
    footer->setShouldDrawBorderTop(true);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(16, 10, 16, 10);
    counterTextField_ = new QLabel(footer);
    counterTextField_->setTextFormat(Qt::PlainText);
    counterTextField_->setAlignment(Qt::AlignRight);
    counterTextField_->setFont(font::vl_mediumFontWithSize(15));
    QPalette counterLook = counterTextField_->palette();
    counterLook.setColor(QPalette::WindowText, color::vl_colorWithRGBHex(0x191E41));
    counterTextField_->setPalette(counterLook);
    footerLayout->addWidget(counterTextField_);

    // The footer holds two bars of which one is seen at a time. showSubmitChangesControls and
    // showFileUploadsControls swap them; the counter above stays in both cases.
    fileUploadsControlsView_ = new QWidget(footer);
    auto* controls = new QHBoxLayout(fileUploadsControlsView_);
    controls->setContentsMargins(0, 0, 0, 0);
    informClientButton_ = new QCheckBox(tr("Notify clients"), fileUploadsControlsView_);
    informClientButton_->setToolTip(
        tr("Clients with an activated email will be notified about documents placed in Public destination"));
    // Connected to clicked and not to toggled: clicked comes from the user alone, so the
    // setChecked calls in restoreInformClient and discardUploadFiles do not run this handler.
    connect(informClientButton_, &QCheckBox::clicked, this, [this] { informClientToggleDidClick(); });
    controls->addWidget(informClientButton_);
    controls->addStretch(1);
    cancelButton_ = new VLButton(fileUploadsControlsView_);
    cancelButton_->setVl_type(VLButtonTypeOutlined);
    cancelButton_->setText(tr("CANCEL"));
    cancelButton_->setButtonDidClickHandler([this] { discardUploadFiles(); });
    controls->addWidget(cancelButton_);
    uploadFilesButton_ = new VLButton(fileUploadsControlsView_);
    uploadFilesButton_->setText(tr("UPLOAD"));
    uploadFilesButton_->setButtonDidClickHandler([this] { uploadFilesButtonDidClick(); });
    controls->addWidget(uploadFilesButton_);
    footerLayout->addWidget(fileUploadsControlsView_);

    submitChangesControlsView_ = new QWidget(footer);
    auto* submitBar = new QHBoxLayout(submitChangesControlsView_);
    submitBar->setContentsMargins(0, 0, 0, 0);
    submitBar->addStretch(1);
    cancelChangesButton_ = new VLButton(submitChangesControlsView_);
    cancelChangesButton_->setVl_type(VLButtonTypeOutlined);
    cancelChangesButton_->setText(tr("CANCEL"));
    // The handler is looked up when the button is pressed, so the one set last is the one called,
    // and a press without a handler does nothing. The submit button works the same way.
    cancelChangesButton_->setButtonDidClickHandler([this] {
        if (cancelHandler_) cancelHandler_();
    });
    submitBar->addWidget(cancelChangesButton_);
    submitChangesButton_ = new VLButton(submitChangesControlsView_);
    submitChangesButton_->setButtonDidClickHandler([this] {
        if (submitHandler_) submitHandler_();
    });
    submitBar->addWidget(submitChangesButton_);
    footerLayout->addWidget(submitChangesControlsView_);
    submitChangesControlsView_->hide();
    grid->addWidget(footer, 1, 0);
    footer_ = footer;

    // The details side: the upload form's host.
    auto* details = new VLView(this);
    details->setBorderWidth(1);
    details->setObjectName(QStringLiteral("fileUploadDetailsView"));
    details->setBackgroundColor(color::vl_contentViewBackgroundColor());
    details->setBorderColor(color::vl_lightBorderColor());
    details->setShouldDrawBorderLeft(true);
    fileUploadDetailsView_ = details;
    fileUploadDetailsView_->setMinimumWidth(280);
    // Spans both rows, so the details reach down beside the footer. setDetailsTakeListRoom changes
    // this placement and puts it back with the same numbers.
    grid->addWidget(fileUploadDetailsView_, 0, 1, 2, 1);

    // Focus given to the screen as a whole goes to the list, which handles the arrow keys and
    // Delete.
    setFocusProxy(listView_);
}

bool VLFilesListViewController::focusNextPrevChild(bool next) {
    // An empty list is no stop: it would hold the keyboard unseen.
    // The rows are one stop: the list, then the selected row's chooser.
    VLFileUploadCellView* selectedCell = cellAtRow(selectedRow());
    QWidget* selectedChooser = selectedCell ? selectedCell->clientsPopover() : nullptr;
    // The function passed in returns true for widgets that Tab has to pass by: the list itself
    // while it is empty, and everything inside it except the selected row's chooser with its own
    // children. The three regions are given in reading order: list side, footer, details.
    return focuschain::focusNextInReadingOrder(this, next, {listSide_, footer_, fileUploadDetailsView_},
                                               [this, selectedChooser](QWidget* w) {
                                                   if (w == listView_) return arranged_.isEmpty();
                                                   return listView_->isAncestorOf(w) && w != selectedChooser &&
                                                          !(selectedChooser && selectedChooser->isAncestorOf(w));
                                               });
}

void VLFilesListViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateReadyFilesCounter();
    restoreInformClient();
}

// The "Notify clients" choice lasts as long as there are files in the list. An empty list puts
// both the box and the stored value back to on; otherwise the stored value is shown, and on when
// none was stored.
void VLFilesListViewController::restoreInformClient() {
    if (arranged_.isEmpty()) {
        storeInformClient(true);
        informClientButton_->setChecked(true);
        return;
    }
    informClientButton_->setChecked(
        platform::appDefaults()->value(QString::fromLatin1(kInformClientKey), true).toBool());
}

// ---------------------------------------------------------------- list

QList<FileUpload*> VLFilesListViewController::arrangedObjects() const {
    // Leaves out records that were destroyed or are marked deleted while their rows still stand.
    // Positions in the result are therefore not row numbers; rowOfFileUpload gives those.
    QList<FileUpload*> result;
    for (const auto& upload : arranged_) {
        if (upload && !upload->isDeleted()) result.append(upload.data());
    }
    return result;
}

FileUpload* VLFilesListViewController::selectedFileUpload() const {
    return selected_ && !selected_->isDeleted() ? selected_.data() : nullptr;
}

int VLFilesListViewController::selectedRow() const {
    return rowOfFileUpload(selectedFileUpload());
}

int VLFilesListViewController::rowOfFileUpload(const FileUpload* upload) const {
    if (!upload) return -1;
    // The index is a hint that is checked against the row itself. A destroyed record cannot be
    // taken out of the index by its key, so an entry may be out of date, or point past the end
    // after rows were removed. In such cases the answer is -1, not a wrong row.
    const int row = rowIndex_.value(upload, -1);
    return row >= 0 && row < arranged_.size() && arranged_.at(row).data() == upload ? row : -1;
}

// Null also for a row that exists but is out of sight and therefore has no view. The selected row
// is kept bound by layoutRows, so that the keyboard can reach its chooser.
VLFileUploadCellView* VLFilesListViewController::cellAtRow(int row) const {
    if (row < 0 || row >= arranged_.size()) return nullptr;
    return boundCells_.value(arranged_.at(row).data());
}

// A row outside the list clears the selection. Picking the record that is already selected returns
// at once, so the selection handler does not run again for the same file.
void VLFilesListViewController::selectRow(int row) {
    FileUpload* upload = row >= 0 && row < arranged_.size() ? arranged_.at(row).data() : nullptr;
    if (upload == selected_.data() && (upload || !selected_)) return;
    selected_ = upload;
    selectionDidChange();
}

// The three values kept per row: its height for the placing, and whether it adds to the counts of
// ready and of skipped files. Kept beside the rows, they let a change of one record cost one row
// and not a pass over the list.
VLFilesListViewController::RowFacts VLFilesListViewController::factsOf(const FileUpload& upload) {
    return {rowHeightOf(upload), upload.isReady(), countsAsSkipped(upload)};
}

// An archive that is being unpacked may carry a message as well, but it is only held for the
// moment and is not reported as failed validation.
bool VLFilesListViewController::countsAsSkipped(const FileUpload& upload) {
    return hasValidationMessage(upload) && upload.archiveHoldReason() != unpackingArchiveText();
}

// Moves the two totals by the difference between the old and the new state. A row that becomes
// ready adds 1 - 0 = 1, one that is no longer skipped adds 0 - 1 = -1, and an unchanged one adds
// 0. It works only while the kept facts are what the totals were built from, so the flags of a
// listed row are not to be written without it or a full recount. The height is left to the caller.
void VLFilesListViewController::recount(RowFacts& kept, bool ready, bool skipped) {
    readyCount_ += qsizetype(ready) - qsizetype(kept.ready);
    skippedCount_ += qsizetype(skipped) - qsizetype(kept.skipped);
    kept.ready = ready;
    kept.skipped = skipped;
}

// Reads every pending record again and lists them all. It is the costly road, and the fallback
// when storeChanged cannot place a change by itself. Records being discarded are left out although
// they still exist in the store. Without a context the list becomes empty.
void VLFilesListViewController::reloadList() {
    QList<FileUpload*> records;
    if (ManagedObjectContext* store = context()) {
        records = vl_allFromContext<FileUpload>(
            store,
            [this](const FileUpload& upload) { return isPending(upload) && !discarding_.contains(upload.objectID()); },
            {});
        // Oldest first, by each record's date read once (kept in UTC, so
        // that reading it asks no time zone).
        std::vector<std::pair<qint64, FileUpload*>> dated;
        dated.reserve(records.size());
        for (FileUpload* upload : std::as_const(records))
            dated.emplace_back(upload->creationDate().toMSecsSinceEpoch(), upload);
        // Stable, so files with the same date keep the order in which the store gave them and rows
        // do not swap places from one reload to the next. The dates were read once beforehand, so
        // comparing does not go back to the records.
        std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (qsizetype i = 0; i < records.size(); ++i) records[i] = dated[std::size_t(i)].second;
    }
    QList<RowFacts> facts;
    facts.reserve(records.size());
    for (const FileUpload* upload : std::as_const(records)) facts.append(factsOf(*upload));
    setRows(std::move(records), std::move(facts));
}

// Replaces all rows at once. The caller passes one set of facts per record, in the same order.
void VLFilesListViewController::setRows(QList<FileUpload*> records, QList<RowFacts> facts) {
    // Read before the rows are cleared: afterwards the index no longer knows where the selected
    // record stood, and showRows needs that place to hand the selection on.
    const int previousRow = rowOfFileUpload(selected_.data());
    // Views of records still listed stay with them as they are; the others
    // go back for reuse when the rows are laid out. The rows in sight stay
    // where they were on screen.
    const ListAnchor anchor = captureAnchor();
    arranged_.clear();
    rowIndex_.clear();
    rowIndex_.reserve(records.size());
    for (FileUpload* upload : records) {
        rowIndex_.insert(upload, int(arranged_.size()));
        arranged_.append(upload);
    }
    rowFacts_ = std::move(facts);
    // Built afresh from the new facts, since the old totals belong to rows that may no longer be
    // listed.
    readyCount_ = 0;
    skippedCount_ = 0;
    for (const RowFacts& row : std::as_const(rowFacts_)) {
        readyCount_ += row.ready;
        skippedCount_ += row.skipped;
    }
    showRows(anchor, previousRow);
}

// Takes out the rows whose record matches, without reading the store. It answers false, with
// nothing changed or redrawn, when no row matches; discardUploadFiles then brings the counter up
// to date itself.
bool VLFilesListViewController::removeRows(const std::function<bool(const FileUpload*)>& gone) {
    // A record destroyed meanwhile leaves too.
    auto leaves = [&gone](const FileUpload* upload) { return !upload || gone(upload); };
    qsizetype first = 0;
    while (first < arranged_.size() && !leaves(arranged_.at(first).data())) ++first;
    if (first == arranged_.size()) return false;
    // Both the selected row and the anchor describe the list as it still stands on screen, so they
    // are taken before the first row moves.
    const int previousRow = rowOfFileUpload(selected_.data());
    const ListAnchor anchor = captureAnchor();
    // The rows that stay close up in place; only those below the first
    // that left change their index.
    qsizetype kept = first;
    // Closes the gaps in one pass. With rows A B C D and B leaving, first is 1, C moves from 2 to
    // 1 and D from 3 to 2, and the lists are then cut to 3. kept never runs ahead of row, so a
    // place is overwritten only after it was read.
    for (qsizetype row = first; row < arranged_.size(); ++row) {
        const FileUpload* upload = arranged_.at(row).data();
        const RowFacts facts = rowFacts_.at(row);
        if (leaves(upload)) {
            // Only a record that still exists can be taken out by its key. The entry of a
            // destroyed one stays behind, and the check in rowOfFileUpload makes it harmless.
            if (upload) rowIndex_.remove(upload);
            readyCount_ -= facts.ready;
            skippedCount_ -= facts.skipped;
            continue;
        }
        if (kept != row) {
            arranged_[kept] = arranged_.at(row);
            rowFacts_[kept] = facts;
        }
        rowIndex_.insert(upload, int(kept));
        ++kept;
    }
    arranged_.resize(kept);
    rowFacts_.resize(kept);
    showRows(anchor, previousRow);
    return true;
}

// The common end of setRows and removeRows. The order counts: rows are placed by the anchor first,
// then a lost selection is replaced, and the final layoutRows covers the case in which the
// selection stayed as it was.
void VLFilesListViewController::showRows(const ListAnchor& anchor, int previousRow) {
    emptyLabel_->setVisible(arranged_.isEmpty());
    // Where the keyboard starts when the screen is shown (the main window
    // reads "vlInitialFocus"): an empty list holds nothing to act on.
    setProperty("vlInitialFocus",
                QVariant::fromValue<QObject*>(arranged_.isEmpty() ? static_cast<QWidget*>(addFileButton_) : listView_));
    placeRows(anchor);

    // A selected record that left the list hands the selection on to the
    // row that took its place; the panes then follow the new selection.
    if (selected_ && rowOfFileUpload(selected_.data()) < 0) selected_ = nullptr;
    if (!selected_ && !arranged_.isEmpty()) {
        // With five rows and the last one (4) selected and removed, four are left and 4 is clamped
        // to 3, the new last row. If row 1 goes, its successor is now row 1 and is selected. A
        // previous row of -1, with nothing selected, becomes 0.
        selectRow(std::clamp(previousRow, 0, int(arranged_.size()) - 1));
    } else if (!selected_ || arranged_.isEmpty()) {
        selected_ = nullptr;
        // The list is empty now: the selection handler is called with null, so that whoever shows
        // the selected file learns that there is none.
        selectionDidChange();
    }
    layoutRows();
    // selectionDidChange sends this signal too, so listeners can hear it twice for one change and
    // should not count on a single call.
    emit listDidChange();
}

// Adds rows at the end without touching those above. It answers false before it has changed
// anything, so the caller can fall back on reloadList.
bool VLFilesListViewController::appendRows(const QList<FileUpload*>& records) {
    // Only files that sort after every listed one (and among themselves in
    // the order given) are added at the end; anything else lists every row
    // again.
    qint64 last = std::numeric_limits<qint64>::min();
    if (!arranged_.isEmpty()) {
        const FileUpload* lastRow = arranged_.last().data();
        if (!lastRow || lastRow->isDeleted()) return false;
        last = lastRow->creationDate().toMSecsSinceEpoch();
    }
    for (const FileUpload* upload : records) {
        const qint64 date = upload->creationDate().toMSecsSinceEpoch();
        // Equal dates are accepted and only a step back refuses. After a last row dated 1000,
        // files dated 1000 and 1500 are appended; files dated 1500 and 1200 are not, since 1200
        // lies before 1500.
        if (date < last) return false;
        last = date;
    }
    // The loop below extends the tops from their last entry, so they first have to match the rows
    // that are there: one entry per row and one more for the end.
    if (rowTops_.size() != arranged_.size() + 1) updateRowTops();
    for (FileUpload* upload : records) {
        const RowFacts facts = factsOf(*upload);
        rowIndex_.insert(upload, int(arranged_.size()));
        arranged_.append(upload);
        rowFacts_.append(facts);
        readyCount_ += facts.ready;
        skippedCount_ += facts.skipped;
        // The last top is the bottom edge of the list so far. If it is 100 and the new row is 40
        // high, 140 is added and becomes the start of the next row.
        rowTops_.append(rowTops_.last() + facts.height);
    }
    emptyLabel_->setVisible(false);
    setProperty("vlInitialFocus", QVariant::fromValue<QObject*>(listView_));
    // The rows above stay where they are: only the list grows.
    const int total = rowTops_.last();
    listView_->setMinimumHeight(total);
    listView_->resize(scrollView_->viewport()->width(), std::max(total, scrollView_->viewport()->height()));
    if (!selectedFileUpload()) {
        // With no selection the first row is taken. selectionDidChange then lays out the rows and
        // sends listDidChange, which is why the other branch does both by hand.
        selectRow(0);
    } else {
        layoutRows();
        emit listDidChange();
    }
    return true;
}

// A row has one of two heights, with or without the line for status and bill lock, so measuring
// two sample rows once is enough for every file.
int VLFilesListViewController::rowHeightOf(const FileUpload& upload) {
    if (collapsedRowHeight_ == 0) {
        // Measured once on a row with both lines and on one with none (a
        // row each: a layout keeps the size it measured first).
        auto measure = [](bool collapsed) {
            VLFileUploadCellView probe;
            probe.setFileName(QStringLiteral("Measure.pdf"));
            probe.statusTextField()->setText(tr("Upload"));
            probe.lockToBillTextField()->setText(tr("Locked to Bill"));
            // Tells the sample which of the two forms to take. The texts are set in both cases, so
            // the difference in height comes from this switch alone.
            probe.setShouldCollapseStatusTextFieldSpace(collapsed);
            // Sized as a row on screen is: with its style applied.
            probe.ensurePolished();
            for (QWidget* child : probe.findChildren<QWidget*>()) child->ensurePolished();
            probe.layout()->activate();
            return probe.sizeHint().height();
        };
        expandedRowHeight_ = measure(false);
        collapsedRowHeight_ = measure(true);
    }
    // The same test as the one configureCell gives to setShouldCollapseStatusTextFieldSpace. The
    // two have to stay alike: if they differed, a row would get the room of one form and draw the
    // other, cutting off its second line or leaving a gap.
    const bool collapsed = statusStringForFileUpload(upload).isEmpty() && !upload.lockedToBill();
    return collapsed ? collapsedRowHeight_ : expandedRowHeight_;
}

// Running sum of the heights, with one entry more than there are rows. Heights of 40, 60 and 40
// give 0, 40, 100, 140: row r lies from entry r to entry r + 1, and the last entry is the height
// of the list.
void VLFilesListViewController::updateRowTops() {
    rowTops_.resize(arranged_.size() + 1);
    rowTops_[0] = 0;
    for (int row = 0; row < arranged_.size(); ++row)
        rowTops_[row + 1] = rowTops_[row] + (row < rowFacts_.size() ? rowFacts_.at(row).height : collapsedRowHeight_);
}

int VLFilesListViewController::rowAtY(int y) const {
    if (arranged_.isEmpty() || y < 0) return arranged_.isEmpty() ? -1 : 0;
    // Finds the first top below y; the row before it holds y. With tops 0, 40, 100, 140, y = 40
    // finds index 2 and gives row 1, since a row owns its top edge. y = 500 finds the end, index
    // 4, which gives 3 and is cut to the last row, 2. A y above the list gives row 0, and an empty
    // list gives -1.
    const auto after = std::upper_bound(rowTops_.cbegin(), rowTops_.cend(), y);
    return std::min(int(after - rowTops_.cbegin()) - 1, int(arranged_.size()) - 1);
}

// Remembers which record is where on screen, so that placeRows can put it back there after rows
// above it came, went or changed height. It reads the geometry of the views and so has to run
// before the rows are placed anew.
VLFilesListViewController::ListAnchor VLFilesListViewController::captureAnchor() const {
    const int top = scrollView_->verticalScrollBar()->value();
    const int bottom = top + scrollView_->viewport()->height();
    auto inSight = [top, bottom](const VLFileUploadCellView* cell) {
        const QRect place = cell->geometry();
        return !cell->isHidden() && place.bottom() >= top && place.top() < bottom;
    };
    // The selected row when it is in sight, else the first row in sight.
    if (const VLFileUploadCellView* cell = boundCells_.value(selected_.data()); cell && inSight(cell))
        return {selected_.data(), cell->geometry().top() - top};
    // The views are in a hash in no useful order, so the smallest offset is searched for. A row
    // partly scrolled out has a negative offset and wins over those below it. If no view is in
    // sight the record stays null and placeRows leaves the scroll bar alone.
    ListAnchor anchor;
    for (auto it = boundCells_.cbegin(); it != boundCells_.cend(); ++it) {
        if (!inSight(it.value())) continue;
        const int offset = it.value()->geometry().top() - top;
        if (!anchor.record || offset < anchor.offset) anchor = {it.key(), offset};
    }
    return anchor;
}

// The list gets its new height before the scroll bar is moved: a bar cuts a value off at the end
// of its range, and the range follows the size of the list. An anchor that stood 20 pixels below
// the top and now starts at 560 sets the bar to 540.
void VLFilesListViewController::placeRows(const ListAnchor& anchor) {
    updateRowTops();
    const int total = rowTops_.last();
    listView_->setMinimumHeight(total);
    listView_->resize(scrollView_->viewport()->width(), std::max(total, scrollView_->viewport()->height()));
    if (const int row = rowOfFileUpload(anchor.record); row >= 0)
        scrollView_->verticalScrollBar()->setValue(rowTops_.at(row) - anchor.offset);
    // Called in addition to the scroll bar's own signal, which does not come when its value stayed
    // the same although the rows changed.
    layoutRows();
}

// Hands out a view that has no record, and makes a new one only when none is free. layoutRows
// gives views back before it asks for more, so their number follows what is in sight and not the
// length of the list. The delegate, event filter and signal are set up once and stay with the view
// when it is used again.
VLFileUploadCellView* VLFilesListViewController::takeCell() {
    for (VLFileUploadCellView* cell : cells_) {
        if (!cell->fileUpload()) return cell;
    }
    auto* cell = new VLFileUploadCellView(listView_);
    cell->clientsPopover()->setDelegate(this);
    cell->clientsPopover()->installEventFilter(this);
    connect(cell, &VLFileUploadCellView::pressed, this, &VLFilesListViewController::cellPressed);
    cells_.append(cell);
    return cell;
}

// Binds views to the rows that need one and places them. It can be called at any time after a
// change of rows, scroll position, width or selection: rows already bound are only moved and
// marked.
void VLFilesListViewController::layoutRows() {
    if (rowTops_.size() != arranged_.size() + 1) updateRowTops();
    const int width = listView_->width();
    emptyLabel_->setGeometry(0, 0, width, std::max(listView_->height(), scrollView_->viewport()->height()));

    // The rows in sight, a row either side, the selected row, and the row
    // whose chooser holds the keyboard keep a view.
    const int top = scrollView_->verticalScrollBar()->value();
    const int bottom = top + scrollView_->viewport()->height();
    QSet<int> wanted;
    if (!arranged_.isEmpty()) {
        // One row more on either side of what is seen. With rows of 40, a viewport 400 high and
        // the bar at 0, rowAtY gives 0 and 10, so rows 0 to 11 get views if there are that many.
        const int first = std::max(0, rowAtY(top) - 1);
        const int last = std::min(int(arranged_.size()) - 1, rowAtY(bottom) + 1);
        for (int row = first; row <= last; ++row) wanted.insert(row);
    }
    // Kept even when scrolled far away: eventFilter and focusNextPrevChild find the selected row's
    // chooser through its view.
    if (const int row = selectedRow(); row >= 0) wanted.insert(row);
    // Hiding a view that holds the focus would make Qt move the keyboard elsewhere, so scrolling
    // must not take this view away.
    if (QWidget* focus = QApplication::focusWidget(); focus && listView_->isAncestorOf(focus)) {
        for (auto it = boundCells_.cbegin(); it != boundCells_.cend(); ++it) {
            if (it.value()->isAncestorOf(focus)) {
                if (const int row = rowOfFileUpload(it.key()); row >= 0) wanted.insert(row);
            }
        }
    }

    // Views of rows no longer wanted are handed back first.
    for (auto it = boundCells_.begin(); it != boundCells_.end();) {
        // A view whose record was destroyed lets go at once, before a new
        // record could take the old one's address.
        const int row = it.value()->fileUpload() == it.key() ? rowOfFileUpload(it.key()) : -1;
        if (row < 0 || !wanted.contains(row)) {
            VLFileUploadCellView* cell = it.value();
            cell->hide();
            cell->setFileUpload(nullptr);
            // The two handlers hold the old record. They are emptied so that a free view cannot
            // act on a file it no longer shows.
            cell->setDeleteButtonDidClickHandler({});
            cell->setFileNameDidClickHandler({});
            it = boundCells_.erase(it);
        } else {
            ++it;
        }
    }
    for (const int row : wanted) {
        FileUpload* upload = arranged_.at(row).data();
        if (!upload) continue;
        VLFileUploadCellView* cell = boundCells_.value(upload);
        // Both edges come from the tops, so rows join without gaps. The order in which the set
        // gives the rows does not matter, since each place is computed on its own.
        const QRect place(0, rowTops_.at(row), width, rowTops_.at(row + 1) - rowTops_.at(row));
        if (!cell) {
            cell = takeCell();
            cell->setFileUpload(upload);
            boundCells_.insert(upload, cell);
            cell->setGeometry(place);
            // The full content is written only when a view takes on a record. A bound row gets
            // just what depends on its place or on the selection; other changes of its record
            // arrive through reloadRows.
            configureCell(cell, row);
        } else {
            cell->setGeometry(place);
            cell->setShouldDrawBorderTop(row == 0);
            cell->setSelected(upload == selected_.data());
            cell->setHighlightGreen(upload->isReady() && upload != selected_.data());
        }
        cell->show();
    }
}

void VLFilesListViewController::scrollRowIntoView(int row) {
    // Needs the top of the following row to know the height, so tops that do not reach that far
    // yet also end here.
    if (row < 0 || row + 1 >= rowTops_.size()) return;
    const int height = rowTops_.at(row + 1) - rowTops_.at(row);
    // Asks for the middle of the row with half its height as margin. A row from 100, 61 high,
    // gives the centre 130 and the margin 31: 99 to 161 is brought into sight, which covers the
    // whole row. Rounding the margin up keeps odd heights from losing a pixel.
    scrollView_->ensureVisible(0, rowTops_.at(row) + height / 2, 0, (height + 1) / 2);
}

// Writes everything a row shows. Views are used again for other records, so each part has to be
// set in both its cases, empty ones too, or something of the previous file would stay visible.
void VLFilesListViewController::configureCell(VLFileUploadCellView* cell, int row) {
    FileUpload* upload = cell->fileUpload();
    if (!upload) return;
    cell->setShouldDrawBorderTop(row == 0);
    // At most four letters fit the badge: a file ending in "numbers" shows NUMB.
    cell->fileExtImageView()->setText(upload->fileExtension().toUpper().left(4));
    cell->setFileName(upload->fileName());

    if (Client* client = upload->client()) {
        const auto badge = clientbadge::badgeAndFullName(*client);
        cell->clientsPopover()->setValueAttributedString(badge.get());
    } else {
        // Set for a file without a client as well, because the view may still show the client of
        // the file it was bound to before.
        cell->clientsPopover()->setValueAttributedString(static_cast<const QTextDocument*>(nullptr));
    }

    const QString status = statusStringForFileUpload(*upload);
    cell->statusTextField()->setText(status);
    cell->statusTextField()->setToolTip(status);
    QPalette statusLook = cell->statusTextField()->palette();
    statusLook.setColor(QPalette::WindowText, statusColorForFileUpload(*upload));
    cell->statusTextField()->setPalette(statusLook);
    cell->statusImageView()->setPixmap(upload->isReady() ? statusMark(statusColorForFileUpload(*upload), false)
                                                         : QPixmap());
    cell->statusImageView()->setVisible(upload->isReady());
    cell->lockToBillTextField()->setText(upload->lockedToBill() ? tr("Locked to Bill") : QString());
    QPalette lockLook = cell->lockToBillTextField()->palette();
    lockLook.setColor(QPalette::WindowText, color::vl_colorWithRGBHex(0x646987));
    cell->lockToBillTextField()->setPalette(lockLook);
    // Has to be the same condition as in rowHeightOf, which reserved the height of this row.
    cell->setShouldCollapseStatusTextFieldSpace(status.isEmpty() && !upload->lockedToBill());
    cell->setHighlightGreen(upload->isReady() && upload != selected_.data());
    cell->setSelected(upload == selected_.data());

    // The handlers stay in the view and run at some later click, when the record or the screen may
    // no longer exist. Both are held by QPointer and tested again inside.
    QPointer<FileUpload> record(upload);
    QPointer<VLFilesListViewController> self(this);
    cell->setDeleteButtonDidClickHandler([record, self](QObject*) {
        if (!self || !record || record->isDeleted()) return;
        // Only the record is deleted here. The row goes when the store reports the deletion to
        // storeChanged, which also passes the selection on.
        if (ManagedObjectContext* store = record->managedObjectContext()) store->deleteObject(record);
    });
    cell->setFileNameDidClickHandler([record, self] {
        if (!self || !record || record->isDeleted() || record->path().isEmpty()) return;
        // Checks its pointers again, since a file dialog runs an event loop of its own in which
        // the record can go. An empty target means the dialog was cancelled.
        auto save = [record, self](const QString& target) {
            if (self && record && !target.isEmpty()) self->saveCopyOfFileUpload(record, target);
        };
        // A chooser set from outside takes the place of the file dialog and may call save later,
        // which is why save is a function of its own.
        if (self->savePathChooser_) {
            self->savePathChooser_(record->fileName(), save);
            return;
        }
        save(QFileDialog::getSaveFileName(self, QString(), QDir::home().filePath(record->fileName())));
    });
}

void VLFilesListViewController::cellPressed(VLFileUploadCellView* cell) {
    const int row = rowOfFileUpload(cell->fileUpload());
    if (row >= 0) selectRow(row);
}

void VLFilesListViewController::selectionDidChange() {
    // Only rows that have a view are marked; the others are marked when
    // they come into sight.
    for (auto it = boundCells_.cbegin(); it != boundCells_.cend(); ++it) {
        FileUpload* upload = it.value()->fileUpload();
        it.value()->setSelected(upload && upload == selected_.data());
        it.value()->setHighlightGreen(upload && upload->isReady() && upload != selected_.data());
    }
    // Scrolling comes first, so that the layout after it already sees the new position and binds
    // the rows around the selected one.
    scrollRowIntoView(selectedRow());
    layoutRows();
    // Told after the rows are in place, and with null when nothing is selected or the record is
    // being deleted.
    if (selectionHandler_) selectionHandler_(selectedFileUpload());
    // The preview panel is shared, so it is reloaded only while it is open and showing this
    // screen's items.
    if (VLPreviewPanelController* panel = previewPanel(); panel && panel->isVisible() && panel->source() == this)
        panel->reloadData();
    updateReadyFilesCounter();
    emit listDidChange();
}

// Turns one notice of the store into the smallest change of the list: rows leave, are appended or
// are redrawn, and the whole list is read again only where a record's place cannot be known
// otherwise.
void VLFilesListViewController::storeChanged(const ContextChanges& changes) {
    // The client chooser's rows follow the store by themselves.
    // Every row read and sorted again: only when a record comes back into
    // the list or its date changed. Rows that leave, rows added at the end
    // and rows that change cost only themselves.
    bool relist = false;
    // New waiting files, in the order they were made.
    QList<FileUpload*> added;
    for (ManagedObject* object : changes.inserted) {
        if (auto* upload = qobject_cast<FileUpload*>(object); upload && isPending(*upload)) added.append(upload);
    }
    QSet<const FileUpload*> leaving;
    for (ManagedObject* object : changes.deleted) {
        // Deleted records that have no row, such as files already sent off, need no work. Those
        // being discarded left the list before their deletion, so they drop out here too.
        if (auto* upload = qobject_cast<FileUpload*>(object); upload && rowOfFileUpload(upload) >= 0)
            leaving.insert(upload);
    }
    QList<ManagedObject::ObjectID> rowsToReload;
    bool clientShownChanged = false;
    bool countsChanged = false;
    for (ManagedObject* object : changes.updated) {
        if (qobject_cast<Client*>(object)) {
            static const QSet<QString> shownKeys = {QStringLiteral("accountName"), QStringLiteral("code"),
                                                    QStringLiteral("status")};
            // Clients are updated for many reasons, for instance when folders arrive. Redrawing is
            // limited to the name, the code and the status, which is what the rows show of a
            // client.
            clientShownChanged = clientShownChanged || changes.changedKeysOf(object).intersects(shownKeys);
        }
        auto* upload = qobject_cast<FileUpload*>(object);
        if (!upload) continue;
        const QSet<QString> keys = changes.changedKeysOf(object);
        const int row = rowOfFileUpload(upload);
        const bool listed = row >= 0;
        // Where the record belongs now, against listed, which is where it stands. The discarded
        // ones count as not shown, so an update that reaches one before its deletion does not
        // bring it back.
        const bool shown = isPending(*upload) && !discarding_.contains(upload->objectID());
        if ((listed || shown) && keys.contains(QStringLiteral("creationDate"))) {
            relist = true;
            continue;
        }
        // The two disagree when a file enters or leaves the list. One that starts going up is
        // listed but no longer pending and leaves. One that waits again is pending without a row;
        // its date may place it between others, so the list is read anew.
        if (listed != shown) {
            if (listed)
                leaving.insert(upload);
            else
                relist = true;
            continue;
        }
        if (!listed) continue;
        // Its part in the counter follows at once; its row redraws on a
        // later turn.
        recount(rowFacts_[row], upload->isReady(), countsAsSkipped(*upload));
        countsChanged = true;
        if (keys.intersects(rowReloadKeys())) rowsToReload.append(upload->objectID());
    }
    // A full reload also covers the leaving and the added rows, so it stands alone.
    if (relist) {
        reloadList();
    } else {
        // Leaving rows go before new ones are added: appendRows refuses when the last listed
        // record is deleted, and would then cause a full reload for nothing.
        if (!leaving.isEmpty()) removeRows([&leaving](const FileUpload* upload) { return leaving.contains(upload); });
        // Files being added come a slice at a time: their rows are added at
        // the end of the list, without listing every row again for each
        // slice.
        if (!added.isEmpty() && !appendRows(added)) reloadList();
    }
    // Row reloads run after the change has been handled; each finds its
    // row again when it runs, since rows may have moved meanwhile.
    QPointer<VLFilesListViewController> self(this);
    // Ids are handed over and not pointers, because a record can be destroyed before the queued
    // call runs.
    if (!rowsToReload.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [self, rowsToReload] {
                if (self) self->reloadRows(rowsToReload);
            },
            Qt::QueuedConnection);
    }
    if (clientShownChanged) {
        // A client renamed, re-coded or gone on- or offline: the rows in
        // sight show it again (rows out of sight are drawn afresh when they
        // come back).
        for (VLFileUploadCellView* cell : std::as_const(boundCells_)) {
            // configureCell alone is enough, as these changes leave the number of lines in the row
            // as it was.
            if (const int row = rowOfFileUpload(cell->fileUpload()); row >= 0) configureCell(cell, row);
        }
    }
    // Writes the totals as they were kept up to date above. Reading every record again, as
    // updateReadyFilesCounter does, would make each small change cost the whole list.
    if (relist || !leaving.isEmpty() || !added.isEmpty() || countsChanged || !changes.updated.isEmpty())
        showReadyFilesCount();
}

void VLFilesListViewController::reloadRows(const QList<ManagedObject::ObjectID>& objectIDs) {
    // Many rows at once (a client given to every file): the rows are placed
    // again once, not once per row whose height changed.
    ManagedObjectContext* store = context();
    QList<int> rows;
    bool heightChanged = false;
    for (const ManagedObject::ObjectID id : objectIDs) {
        // An id that no longer leads to a record gives null, and rowOfFileUpload answers -1 for
        // it, so the row is skipped.
        auto* record = store ? qobject_cast<FileUpload*>(store->existingObject(id)) : nullptr;
        const int row = rowOfFileUpload(record);
        if (row < 0) continue;
        rows.append(row);
        // The row's height follows its status lines; its counts are read
        // again with them.
        const RowFacts facts = factsOf(*record);
        RowFacts& kept = rowFacts_[row];
        heightChanged = heightChanged || facts.height != kept.height;
        recount(kept, facts.ready, facts.skipped);
        kept.height = facts.height;
    }
    // The anchor is taken from the places the views still have, as the argument is evaluated
    // before placeRows runs. Rows only move up or down here and keep their numbers, so the numbers
    // gathered above still hold for the loop below.
    if (heightChanged) placeRows(captureAnchor());
    for (const int row : std::as_const(rows)) {
        if (VLFileUploadCellView* cell = boundCells_.value(arranged_.at(row).data())) configureCell(cell, row);
    }
}

// Sees the events of the whole application as well as those of the list, its viewport and the row
// choosers, so each block first narrows down what it was meant for. The blocks run in order:
// Escape and Tab for the whole screen, then the list's scrolling and focus ring, then keys on rows
// and choosers, and last the list's own keys. True means the event goes no further.
bool VLFilesListViewController::eventFilter(QObject* watched, QEvent* event) {
    // A key press passes the application's filter more than once: for the window, for the widget
    // with the focus and for each parent it is passed up to. Only the delivery to the focus widget
    // is handled here, so one press moves the focus one step.
    if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget() && isVisible() &&
        isAncestorOf(QApplication::focusWidget())) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        const bool backward =
            key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        auto* focused = QApplication::focusWidget();
        // Escape counts as cancel only while the submit bar is shown and holds the focus, and when
        // this was switched on. Elsewhere it goes on to the widget that has the keyboard.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && escapeCancelsChanges_ &&
            cancelHandler_ && submitChangesControlsView_->isVisible() &&
            submitChangesControlsView_->isAncestorOf(focused)) {
            // The submit bar belongs to the open picker: Escape goes back
            // from it as from the picker itself.
            const std::function<void()> cancel = cancelHandler_;
            // Run through a copy: cancelling may close the pane and replace cancelHandler_, which
            // would destroy a function while it is still running.
            cancel();
            return true;
        }
        // Tab leaves a row's chooser through the general branch below, but Shift+Tab has to go
        // back to the list, which the chooser branch further down does.
        const bool rowChooser = focused != listView_ && listView_->isAncestorOf(focused);
        // The list and a row's chooser keep their own Tab (below).
        if (plain && (forward || backward) && focused != listView_ && !(rowChooser && backward)) {
            focusNextPrevChild(forward);
            return true;
        }
    }
    // While a pop-over hangs on a row, turning the wheel would move the row away from under it.
    // didClosePopoverViewController and the new-client form switch scrolling on again.
    if (watched == scrollView_->viewport() && event->type() == QEvent::Wheel && disableListScrolling_) return true;
    // The ring is sized again at each change of focus and raised above row views that were created
    // after it.
    if (watched == listView_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        listFocusRing_->setGeometry(scrollView_->viewport()->rect());
        listFocusRing_->setVisible(event->type() == QEvent::FocusIn);
        listFocusRing_->raise();
    }
    // The event is used but not swallowed. The list takes the new width and the larger of row
    // total and viewport height: with rows of 140 in a viewport of 400 it is 400 high, so clicks
    // and the empty label have the whole area.
    if (watched == scrollView_->viewport() && event->type() == QEvent::Resize) {
        listFocusRing_->setGeometry(scrollView_->viewport()->rect());
        listView_->resize(scrollView_->viewport()->width(),
                          std::max(rowTops_.last(), scrollView_->viewport()->height()));
        layoutRows();
    }
    // Tab from the list goes to the selected row's client chooser, and on
    // from a chooser out of the list: the rows are one stop, not hundreds.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        const bool backward =
            key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        VLFileUploadCellView* selectedCell = cellAtRow(selectedRow());
        if (watched == listView_ && forward && selectedCell) {
            // The chooser has to be in sight before it gets the focus, since the selected row
            // keeps its view even when it was scrolled away.
            scrollRowIntoView(selectedRow());
            selectedCell->clientsPopover()->setFocus(Qt::TabFocusReason);
            return true;
        }
        auto* chooser = qobject_cast<QWidget*>(watched);
        // Letters typed on a row's chooser open its list searching for them,
        // as typing into its "Quick Search" would.
        auto* input = qobject_cast<VLTextInputView*>(watched);
        // A letter, digit or sign without Ctrl, Alt or Meta. Space is left out, because it opens
        // the chooser in the ordinary way and does not start a search.
        const bool typed = !key->text().isEmpty() && key->text().at(0).isPrint() && !key->text().at(0).isSpace() &&
                           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (input && typed && listView_->isAncestorOf(input) && input->isEnabled()) {
            input->openPopover();
            auto* popover = dynamic_cast<VLPopoverViewController*>(input->popoverViewController());
            // The letter is added to the term that is there, not put in its place: after "a" and
            // "b", a "c" gives "abc".
            if (popover && popover->shouldDisplaySearchView())
                popover->setSearchTerm(popover->searchTerm() + key->text());
            return true;
        }
        if (chooser && chooser != listView_ && listView_->isAncestorOf(chooser)) {
            // Back from a chooser leads to the list it belongs to, the reverse of Tab from the
            // list.
            if (backward) {
                listView_->setFocus(Qt::BacktabFocusReason);
                return true;
            }
            // Forward: on in reading order (focusNextPrevChild), which
            // passes the other rows' choosers by.
        }
    }
    if (watched == listView_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = selectedRow();
        // On the last row Down is not taken, nor Up on the first; the key then goes on to the
        // default handling.
        if (key->key() == Qt::Key_Down && row + 1 < arranged_.size()) {
            selectRow(row + 1);
            return true;
        }
        if (key->key() == Qt::Key_Up && row > 0) {
            selectRow(row - 1);
            return true;
        }
        // Deletes without asking, like the delete button of the row. The neighbouring row is
        // selected once the store has reported the deletion, so pressing the key again takes the
        // next file.
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && selectedFileUpload()) {
            FileUpload* record = selectedFileUpload();
            if (ManagedObjectContext* store = record->managedObjectContext()) store->deleteObject(record);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Copies in the background and reports the outcome to done, if there is one. Without a record it
// answers false at once; otherwise the answer comes on a later turn of the event loop.
void VLFilesListViewController::saveCopyOfFileUpload(FileUpload* upload, const QString& target,
                                                     std::function<void(bool)> done) {
    if (!upload) {
        if (done) done(false);
        return;
    }
    // Read here, before the worker starts: records belong to the GUI thread and this one may be
    // gone by the time the copy runs.
    const QString name = upload->fileName();
    const QString source = upload->path();
    // The file may lie on the drive, where a read waits for the portal: it
    // is copied on a worker, and the outcome comes back here.
    QPointer<VLFilesListViewController> self(this);
    QThreadPool::globalInstance()->start([self, name, source, target, done = std::move(done)]() mutable {
        const QString failure = copyFileStreamed(source, target);
        // Posted to the application object and not to the screen, so that done is called even if
        // the screen was closed during the copy. The pointer to the screen is only looked at
        // there, back on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, name, failure, done = std::move(done)] {
                if (self && !failure.isEmpty()) self->dialogs_.error(copyError(name, failure));
                if (done) done(failure.isEmpty());
            },
            Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------- footer and counter

void VLFilesListViewController::setDetailsTakeListRoom(bool takes) {
    detailsTakeListRoom_ = takes;
    // The pane spans the width above the footer, which spans it too; else
    // the list and its footer keep the left and the details the right.
    listSide_->setVisible(!takes);
    // buildView installs a QGridLayout as this widget's layout, which is what the cast relies on.
    auto* grid = static_cast<QGridLayout*>(layout());
    // Both are taken out before they are added with new spans; the same widget would otherwise
    // stand in the grid twice.
    grid->removeWidget(fileUploadDetailsView_);
    grid->removeWidget(footer_);
    if (takes) {
        // The last four numbers are row, column, rows spanned and columns spanned. Here the
        // details fill row 0 over both columns and the footer row 1, while the hidden list side
        // keeps its place in the grid.
        grid->addWidget(fileUploadDetailsView_, 0, 0, 1, 2);
        grid->addWidget(footer_, 1, 0, 1, 2);
    } else {
        grid->addWidget(fileUploadDetailsView_, 0, 1, 2, 1);
        grid->addWidget(footer_, 1, 0);
    }
}

// Changes only what the footer shows; the submit and cancel handlers are set separately.
// showReadyFilesCount goes back to the upload controls by itself when no record is selected.
void VLFilesListViewController::showSubmitChangesControls(const QString& title) {
    submitChangesButton_->setText(title);
    fileUploadsControlsView_->hide();
    submitChangesControlsView_->show();
}

void VLFilesListViewController::showFileUploadsControls() {
    submitChangesControlsView_->hide();
    fileUploadsControlsView_->show();
}

namespace {

// The client of a file that cannot go for want of a folder for source
// documents, once the client's folders are known; none otherwise.
const Client* clientWithoutSourceFolder(const FileUpload& upload, const QSet<qint64>& foldersLoaded) {
    const Client* client = upload.client();
    // Nothing to report for a file that already has a destination root, or whose client is
    // missing, being deleted or without an id to look up.
    if (!client || client->isDeleted() || upload.remoteRootDir() || !client->id_()) return nullptr;
    // Folders count as known when a download for this client succeeded or when the store already
    // holds root folders of it. For a client with neither, the lack is unknown and must not be
    // shown as a fault yet.
    if (!foldersLoaded.contains(*client->id_()) && client->rootDirs().isEmpty()) return nullptr;
    return destination::hasSourceRoot(client) ? nullptr : client;
}

// The client of a file that has no destination because the client's
// folders could not be loaded; none otherwise.
const Client* clientWithoutFolders(const FileUpload& upload, const QHash<qint64, QString>& failures) {
    const Client* client = upload.client();
    if (!client || client->isDeleted() || upload.remoteRootDir() || !client->id_()) return nullptr;
    // Only a failure recorded for this client counts, so the caller can read the text for the same
    // id straight from the map.
    return failures.contains(*client->id_()) ? client : nullptr;
}

}  // namespace

QString VLFilesListViewController::statusStringForFileUpload(const FileUpload& upload) const {
    // The first match wins. A ready file says so, then comes the record's own message, then the
    // client's missing source folder and last the failed folder download. An empty result also
    // decides the row's height, through rowHeightOf.
    if (upload.isReady()) return tr("Upload");
    if (hasValidationMessage(upload)) return upload.exceptionMessage();
    if (const Client* client = clientWithoutSourceFolder(upload, foldersLoaded_))
        return destination::noSourceFolderText(client);
    if (const Client* client = clientWithoutFolders(upload, folderFailures_))
        return destination::folderLookupFailureText(client, folderFailures_.value(*client->id_()));
    return {};
}

QColor VLFilesListViewController::statusColorForFileUpload(const FileUpload& upload) const {
    if (upload.isReady()) return color::vl_colorWithRGBHex(0x12BB65);
    // Tested before the messages in general, so that an archive being unpacked is drawn in the
    // ordinary colour and not in the red of a failure.
    if (upload.archiveHoldReason() == unpackingArchiveText()) return color::vl_textFieldTextColor();
    if (hasValidationMessage(upload) || clientWithoutSourceFolder(upload, foldersLoaded_) ||
        clientWithoutFolders(upload, folderFailures_))
        return color::vl_colorWithRGBHex(0xEE5858);
    return color::vl_textFieldTextColor();
}

// Reads every listed record again and rebuilds both totals, whereas showReadyFilesCount writes the
// totals as they stand. It is meant for moments when readiness may have changed without a notice
// for the record itself, such as after folders arrived. The heights in the facts stay as they
// were.
void VLFilesListViewController::updateReadyFilesCounter() {
    readyCount_ = 0;
    skippedCount_ = 0;
    for (qsizetype row = 0; row < arranged_.size() && row < rowFacts_.size(); ++row) {
        const FileUpload* upload = arranged_.at(row).data();
        RowFacts& facts = rowFacts_[row];
        // A row whose record is deleted or gone counts as neither ready nor skipped until it
        // leaves the list.
        const bool listed = upload && !upload->isDeleted();
        facts.ready = listed && upload->isReady();
        facts.skipped = listed && countsAsSkipped(*upload);
        readyCount_ += facts.ready;
        skippedCount_ += facts.skipped;
    }
    showReadyFilesCount();
}

void VLFilesListViewController::showReadyFilesCount() {
    QString text = tr("Files to upload: %1").arg(readyCount_);
    if (skippedCount_ > 0)
        text += QLatin1Char('\n') + tr("Files skipped due to failed validation: %1").arg(skippedCount_);
    counterTextField_->setText(text);
    // With no ready file the button is off; files that are merely listed do not switch it on.
    uploadFilesButton_->setEnabled(readyCount_ >= 1);
    // A pane cannot stay open without a record.
    if (arranged_.isEmpty() || !selectedFileUpload()) showFileUploadsControls();
}

// ---------------------------------------------------------------- adding files

void VLFilesListViewController::appDelegateOpenFilesNotification(const QStringList& paths) {
    if (navigation_.activateApplication) navigation_.activateApplication();
    if (window()) {
        window()->raise();
        window()->activateWindow();
    }
    addFilesAtPaths(paths);
}

void VLFilesListViewController::addFilesAtPaths(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
    addFileURLs(urls);
}

namespace {

// The files to add for `urls`: a folder gives every visible file below it.
QList<QUrl> filesToAdd(const QList<QUrl>& urls, QStringList* unreadable) {
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        // An address that is not a local file is tried by its path part, as addFileURLs does when
        // it looks for folders.
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
        const QFileInfo info(path);
        // exists() follows links, so it is false for a link whose target is missing. Such a link
        // is still passed on as a file, and only paths with nothing at all behind them are
        // dropped.
        if (!info.exists() && !info.isSymLink()) continue;  // gone meanwhile
        if (info.isDir()) {
            for (const QString& file : fileslist::filesInFolder(path, unreadable))
                files.append(QUrl::fromLocalFile(file));
        } else {
            files.append(QUrl::fromLocalFile(path));
        }
    }
    return files;
}

}  // namespace

// One call of addFileURLs on its way into the list. The queue and the worker's closure share it,
// so it lives until both are done with it. The worker does not write to it: files, unreadable and
// ready are filled on the GUI thread, and ready says that the other two may be read.
struct VLFilesListViewController::PendingAdd {
    QList<QUrl> urls;
    QPointer<ManagedObjectContext> store;
    bool ready = false;
    QList<QUrl> files;
    QStringList unreadable;
};

// Every batch goes through the queue, even one that needs no walk: if it is ready at once it still
// waits behind an earlier folder.
void VLFilesListViewController::addFileURLs(const QList<QUrl>& urls) {
    auto add = std::make_shared<PendingAdd>();
    add->urls = urls;
    // Remembered so that addReadyFiles can tell whether the session is still the one in which the
    // files were added.
    add->store = context();
    pendingAdds_.push_back(add);
    const bool folders = std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) {
        return QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path()).isDir();
    });
    if (!folders) {
        add->files = filesToAdd(urls, &add->unreadable);
        add->ready = true;
        addReadyFiles();
        return;
    }
    // A folder may hold thousands of files: it is walked on a worker, and
    // what is added after it waits for it, so that rows keep the order the
    // files were added in.
    QPointer<VLFilesListViewController> self(this);
    // Fetched once on this thread before the worker uses it. The worker posts its result to this
    // object, and a queued call runs in the thread the object belongs to.
    UnpackedArchiveFolders::shared();
    QThreadPool::globalInstance()->start([self, add, urls] {
        QStringList unreadable;
        QList<QUrl> files = filesToAdd(urls, &unreadable);
        QMetaObject::invokeMethod(
            &UnpackedArchiveFolders::shared(),
            [self, add, files = std::move(files), unreadable = std::move(unreadable)] {
                add->files = files;
                add->unreadable = unreadable;
                add->ready = true;
                // self is tested here on the GUI thread and not in the worker, because the screen
                // can be destroyed at any moment while the folder is walked.
                if (self) self->addReadyFiles();
            },
            Qt::QueuedConnection);
    });
}

// Empties the queue from the front as far as it is ready. If a folder is still being walked and
// single files were added after it, the files wait; once the folder is done, both go in, the
// folder first.
void VLFilesListViewController::addReadyFiles() {
    while (!pendingAdds_.empty() && pendingAdds_.front()->ready) {
        const std::shared_ptr<PendingAdd> add = pendingAdds_.front();
        // Taken off the queue before it is added. Adding can bring up dialogs, and if this method
        // were entered again meanwhile, a batch still at the front would be added twice.
        pendingAdds_.pop_front();
        // Signed out while its folder was walked: nothing of it goes into
        // the new session.
        if (add->store != context()) continue;
        addFiles(add->files, add->unreadable);
    }
}

void VLFilesListViewController::addFiles(const QList<QUrl>& files, const QStringList& unreadable) {
    QPointer<VLFilesListViewController> self(this);
    // The answer can come later than this call, as files are added a slice at a time; addingFiles
    // tells whether it is still under way. The error, the unreadable parts and the duplicates are
    // reported one by one, and none of them keeps the files that were made from going on to
    // processArchives.
    fileUploadsController_->createFileUploadsForURLs(
        files, [self, unreadable](const QList<FileUpload*>& created, const QList<FileUpload*>& duplicates,
                                  const std::optional<Error>& error) {
            if (!self) return;
            if (error) self->dialogs_.error(*error);
            if (!unreadable.isEmpty()) {
                self->dialogs_.error(error::vl_errorWithDomain(
                    VLAppErrorDomain(),
                    tr("These parts could not be read and were left out:\n%1").arg(shownPaths(unreadable))));
            }
            if (!duplicates.isEmpty()) {
                QString text = QStringLiteral("This files is already selected for upload:\n");
                for (const FileUpload* duplicate : duplicates)
                    text += displayname::oneLine(duplicate->path()) + QLatin1Char('\n');
                self->dialogs_.message(text, QStringLiteral("Upload error"));
            }
            self->processArchives(created);
        });
}

// Unpacks each archive among the new files in the background, then puts uploads for its files in
// the archive's place. Until the outcome is known the archive is held, and what happens to the
// hold depends on how the unpacking went. Also called by the constructor for archives left over
// from an earlier screen.
void VLFilesListViewController::processArchives(const QList<FileUpload*>& created) {
    QList<fileslist::ArchiveJob> jobs;
    for (FileUpload* upload : created) {
        // Files that are not archives, and those that carry a message already, are left as they
        // are. Files taken from an archive do not come through here, so archives inside archives
        // are not unpacked by this method.
        if (!upload || upload->isDeleted() || !upload->isArchive() || hasValidationMessage(*upload)) continue;
        jobs.append({upload->objectID(), upload->path(), upload->fileNameWithoutExt()});
        // Held back while it is unpacked: sent now, it would go up whole,
        // hidden files and all, and its files would never get rows.
        upload->setArchiveHoldReason(unpackingArchiveText());
    }
    if (jobs.isEmpty()) return;

    // Counts the batches under way; the first lines of done take this one off again.
    ++pendingArchiveBatches_;
    QPointer<VLFilesListViewController> self(this);
    // The session in which the archives were added. The results are looked up in this store, and
    // before files are added it is compared with the current one.
    QPointer<ManagedObjectContext> store(context());
    auto done = [self, store](const QList<fileslist::UnpackedArchive>& results) {
        if (!self) return;
        --self->pendingArchiveBatches_;
        for (const fileslist::UnpackedArchive& result : results) {
            // Looked up by id, because the user may have deleted the archive's row while it was
            // unpacked. The cases below therefore have to cope with a null archive.
            FileUpload* archive =
                store ? qobject_cast<FileUpload*>(store->existingObject(result.job.objectID)) : nullptr;
            if (archive && archive->isDeleted()) archive = nullptr;
            // The hold for unpacking is lifted in every case first. The three cases that must not
            // go up whole then set a lasting reason of their own; in the others the archive is
            // free again or gives way to its files.
            if (archive) archive->setArchiveHoldReason({});
            // Stopped at sign-out or quit: nothing of it is left to add.
            if (result.stopped) continue;
            // It cannot be unpacked, and sent whole it would carry hidden
            // files, or names could not be read to tell: it is held back for
            // good, and the user learns why.
            if (result.error && !result.inside.mayGoUpWhole()) {
                const QString archiveName = displayname::oneLine(QFileInfo(result.job.path).fileName());
                // Of the archives that cannot be unpacked and may not go whole, this is the case
                // where no hidden name was found but the contents leave a doubt. The doubt is
                // named both in the row and in the dialog.
                if (result.inside.hidden.isEmpty() && result.inside.doubt != VLZip::Contents::Doubt::None) {
                    const QString doubt = VLZip::doubtText(result.inside, displayname::oneLine);
                    if (archive) archive->setArchiveHoldReason(VLFileUploadsController::namesApartHoldReason(doubt));
                    self->dialogs_.error(error::vl_errorWithDomain(
                        VLAppErrorDomain(),
                        tr("The archive \u201c%1\u201d could not be unpacked: %2\nIt is not uploaded, since %3: other "
                           "tools may find in it files that would go up with it whole unseen.")
                            .arg(archiveName, result.error->localizedDescription(), doubt)));
                    continue;
                }
                // No hidden name and no particular doubt is left as the case in which not every
                // name could be read.
                if (result.inside.hidden.isEmpty()) {
                    if (archive) archive->setArchiveHoldReason(VLFileUploadsController::unreadNamesHoldReason());
                    self->dialogs_.error(error::vl_errorWithDomain(
                        VLAppErrorDomain(),
                        tr("The archive \u201c%1\u201d could not be unpacked: %2\nIt is not uploaded, since not "
                           "every name in it can be read: it may hold hidden files that would go up with it whole.")
                            .arg(archiveName, result.error->localizedDescription())));
                    continue;
                }
                // Hidden names were found, so they are listed. Each one is made to fit a line,
                // since names from an archive may hold line breaks.
                QStringList hidden;
                for (const QString& name : result.inside.hidden) hidden.append(displayname::oneLine(name));
                if (archive) archive->setArchiveHoldReason(VLFileUploadsController::hiddenFilesHoldReason(hidden));
                self->dialogs_.error(error::vl_errorWithDomain(
                    VLAppErrorDomain(),
                    tr("The archive \u201c%1\u201d could not be unpacked: %2\nIt is not "
                       "uploaded, since it would go up whole with the hidden files it holds:\n%3")
                        .arg(archiveName, result.error->localizedDescription(), shownPaths(hidden))));
                continue;
            }
            // A refused entry, a broken archive: the archive stays as a
            // pending upload and the user learns why.
            if (result.error) {
                // Reached only when the archive may go up whole. The hold is already lifted, so
                // the archive stays in the list as an ordinary file.
                self->dialogs_.error(error::vl_errorWithDomain(
                    VLAppErrorDomain(), tr("The archive \u201c%1\u201d could not be unpacked: %2")
                                            .arg(displayname::oneLine(QFileInfo(result.job.path).fileName()),
                                                 result.error->localizedDescription())));
                continue;
            }
            // Signed out meanwhile: nothing may be added to the new session.
            if (!store || store != self->context()) {
                // The unpacked folder is still registered, with no upload that uses it, although
                // nothing is added to the list.
                UnpackedArchiveFolders::shared().add(result.folder, {});
                continue;
            }
            if (!result.unreadable.isEmpty()) {
                self->dialogs_.error(error::vl_errorWithDomain(
                    VLAppErrorDomain(),
                    tr("These parts could not be read and were left out:\n%1").arg(shownPaths(result.unreadable))));
            }
            QStringList shownLeftOut;
            for (const QString& name : result.leftOut) shownLeftOut.append(displayname::oneLine(name));
            const QString archiveName = displayname::oneLine(QFileInfo(result.job.path).fileName());
            // Empty when there is nothing to tell. It is shown only after the archive's row is
            // really gone, because its text explains what went with it.
            const std::optional<Error> leftOut = VLZip::givingWayError(archiveName, shownLeftOut);
            const ManagedObject::ObjectID archiveID = result.job.objectID;
            if (result.files.isEmpty()) {
                // Nothing of it to upload: the archive gives way to nothing,
                // and the user learns why its row went.
                UnpackedArchiveFolders::shared().add(result.folder, {});
                // Tells the user only if the row was removed just now. If the archive was deleted
                // or started going up meanwhile, a message about its disappearance would be wrong.
                if (self->archiveGivesWay(store, archiveID))
                    self->dialogs_.error(
                        leftOut ? *leftOut
                                : error::vl_errorWithDomain(
                                      VLAppErrorDomain(),
                                      tr("The archive \u201c%1\u201d holds no file to upload.").arg(archiveName)));
                continue;
            }
            // Made on the worker, unless the results came another way.
            QList<QUrl> urls = result.fileURLs;
            // A differing number shows that the list of addresses was not made along with the
            // files. It is then built here from the paths, one for each.
            if (urls.size() != result.files.size()) {
                urls.clear();
                for (const QString& file : result.files) urls.append(QUrl::fromLocalFile(file));
            }
            const QString folder = result.folder;
            self->fileUploadsController_->createFileUploadsForURLs(
                urls,
                [self, store, folder, archiveID, leftOut](const QList<FileUpload*>& made, const QList<FileUpload*>&,
                                                          const std::optional<Error>& error) {
                    QList<ManagedObject::ObjectID> ids;
                    for (const FileUpload* upload : made) ids.append(upload->objectID());
                    // Done before self is tested: the uploads exist even if the screen is gone,
                    // and the folder has to be tied to them because their files lie in it.
                    UnpackedArchiveFolders::shared().add(folder, ids);
                    if (!self) return;
                    if (error) self->dialogs_.error(*error);
                    // The archive gives way to its files only when some of
                    // them became uploads; its row gone, what of it has no
                    // row of its own is named.
                    if (made.isEmpty()) return;
                    if (self->archiveGivesWay(store, archiveID) && leftOut) self->dialogs_.error(*leftOut);
                });
        }
    };
    // An unpacker set from outside takes over the whole job and reports through the same function,
    // so both ways end in the same handling.
    if (archiveUnpacker_) {
        archiveUnpacker_(jobs, this, std::move(done));
        return;
    }
    // Runs that have ended are dropped before the new one is added, so the list does not grow with
    // every archive. The destructor stops those that are still alive.
    std::erase_if(unpackRuns_, [](const std::weak_ptr<fileslist::UnpackRun>& run) { return run.expired(); });
    unpackRuns_.push_back(fileslist::unpackArchivesInBackground(jobs, this, std::move(done)));
}

// Sets the time slice both for this screen's own long changes and for the adding of files, which
// its controller does.
void VLFilesListViewController::setSliceDuration(std::chrono::milliseconds duration) {
    sliceDuration_ = duration;
    fileUploadsController_->setAddSliceDuration(duration);
}

// True from the moment files are handed over until the last one has its record. Archives being
// unpacked are not included; they are counted separately.
bool VLFilesListViewController::addingFiles() const {
    return !pendingAdds_.empty() || fileUploadsController_->addingFiles();
}

// Serves as a text for the user and also as a mark: the constructor, countsAsSkipped and the
// status colour compare a record's hold reason with it. Another reason that reads the same would
// be taken for an archive in progress.
QString VLFilesListViewController::unpackingArchiveText() {
    return tr("Unpacking the archive\u2026");
}

bool VLFilesListViewController::archiveGivesWay(ManagedObjectContext* store, ManagedObject::ObjectID archiveID) {
    // Only while it still waits: one already going up is left alone.
    if (!store) return false;
    // Searched for again by id, since the files of the archive were added over several turns and
    // its row may have gone in that time. The result says whether this call removed the archive.
    auto* archive = qobject_cast<FileUpload*>(store->existingObject(archiveID));
    if (!archive || archive->isDeleted() || archive->status() != FileUpload::Waiting) return false;
    store->deleteObject(archive);
    return true;
}

// ---------------------------------------------------------------- commands

void VLFilesListViewController::uploadFilesButtonDidClick() {
    // The box says "notify", the service takes the opposite, hence the negation.
    const bool notificationsDisabled = !informClientButton_->isChecked();
    QList<FileUpload*> ready;
    // Only ready files are sent; the others stay in the list with their reason. Without a single
    // ready one nothing happens, not even the change to the upload history.
    for (FileUpload* upload : arrangedObjects()) {
        if (upload->isReady()) ready.append(upload);
    }
    if (ready.isEmpty()) return;
    if (fileUploadService_) fileUploadService_->uploadFiles(ready, notificationsDisabled, 0);
    if (navigation_.presentUploadHistoryViewController) navigation_.presentUploadHistoryViewController();
}

void VLFilesListViewController::discardUploadFiles() {
    QPointer<VLFilesListViewController> self(this);
    // Every file of the list would go: Return keeps them.
    dialogs_.confirmCancelByDefault(
        QStringLiteral("Are you sure you want to discard the upload?"), QStringLiteral("Discard the upload"),
        QStringLiteral("CANCEL"), QStringLiteral("YES, I'M SURE"), [self](bool confirmed) {
            if (!self || !confirmed) return;
            const QList<FileUpload*> snapshot = self->arrangedObjects();
            // The rows leave the list at once, so that none of
            // them can be sent; the records go a slice at a
            // time, the window answering in between.
            for (const FileUpload* upload : snapshot) self->discarding_.insert(upload->objectID());
            if (!self->removeRows([&self](const FileUpload* upload) {
                    return upload->isDeleted() || self->discarding_.contains(upload->objectID());
                }))
                self->updateReadyFilesCounter();
            QPointer<ManagedObjectContext> store(self->context());
            // The records are handed over as QPointers, since some may be destroyed between two
            // slices. When the last slice is done the noted ids are dropped, as there is nothing
            // left to keep out.
            managedobject::vl_deleteInSlices(store, QList<QPointer<ManagedObject>>(snapshot.cbegin(), snapshot.cend()),
                                             self->sliceDuration_, [self] {
                                                 if (self) self->discarding_.clear();
                                             });
            // The list is empty, so the choice goes back to its default, as restoreInformClient
            // does for an empty list.
            storeInformClient(true);
            self->informClientButton_->setChecked(true);
        });
}

void VLFilesListViewController::informClientToggleDidClick() {
    storeInformClient(informClientButton_->isChecked());
}

void VLFilesListViewController::logoutButtonDidClick() {
    if (navigation_.logout) navigation_.logout();
}

// ---------------------------------------------------------------- clients

void VLFilesListViewController::assignClient(FileUpload* upload, Client* client) {
    if (!upload) return;
    // The new client is set first and the root is judged against it afterwards. A file without a
    // client loses its root in any case. A root that the new client owns as well is kept.
    upload->setClient(client);
    // A root folder of another client would send the file into that
    // client's folders in this client's batch: it goes, and the default
    // root of the new client takes its place once its folders are known.
    Directory* root = upload->remoteRootDir();
    if (root && (!client || !client->rootDirs().contains(root))) upload->setRemoteRootDir(nullptr);
}

// What a pick in a row's chooser does: assign the client, fetch its folders so that the file can
// get a default root, then offer the same client for the other files. The form for a new client
// goes through the same three steps.
void VLFilesListViewController::applyClientToRecord(FileUpload* upload, Client* client) {
    if (!upload || upload->isDeleted() || !client) return;
    assignClient(upload, client);
    downloadDataForClient(client);
    proposeApplySameClientToAllFrom(upload);
}

// Fetches a client's folders and, on success, gives its files a default root. The outcome is
// remembered per client in foldersLoaded_ or folderFailures_, which the status texts of the rows
// read.
void VLFilesListViewController::downloadDataForClient(Client* client, bool forceReload) {
    if (!client || !client->id_()) return;
    const qint64 clientId = *client->id_();
    QPointer<VLFilesListViewController> self(this);
    QPointer<Client> guarded(client);
    // The download below is made only if needed. Forgetting when it was last done for this client
    // makes it go out again.
    if (forceReload) VLDocumentsController::lastDownloadTable().forget(clientId);
    documentsController_->downloadAllDirsIfNeededByIdClient(
        clientId,
        [self, guarded, clientId](const std::optional<QList<Directory*>>&, const std::optional<Error>& error) {
            if (!self) return;
            if (error) {
                Error shown = *error;
                // The status is recognised by its mark in the message text. A client unknown to
                // the portal cannot take files, so it is taken off every listed file that has it.
                if (error->localizedDescription().contains(QStringLiteral("[404]"))) {
                    shown = error::vl_errorWithDomain(VLNetworkErrorDomain(), QStringLiteral("Client not found"));
                    for (FileUpload* upload : self->arrangedObjects()) {
                        if (guarded && upload->client() == guarded.data()) assignClient(upload, nullptr);
                    }
                } else if (error->code() != kCancelledCode && !self->foldersLoaded_.contains(clientId)) {
                    // Recorded only while the folders were not loaded before: with folders from an
                    // earlier answer the files still have destinations, and a failed refresh
                    // should not mark their rows.
                    self->folderFailures_.insert(clientId, error->localizedDescription());
                }
                self->dialogs_.error(shown);
                // One refresh per run of failures: a refresh downloads the
                // selected record's folders again, which may fail again.
                if (++self->failedFolderDownloads_ == 1) self->refreshServerData();
            } else {
                // Ends the run of failures, so the next failure gets its one refresh again.
                self->failedFolderDownloads_ = 0;
                self->foldersLoaded_.insert(clientId);
                self->folderFailures_.remove(clientId);
                self->updateDefaultFileUploadsRootDirWithClientId(clientId);
            }
            // Its rows say now whether the client can take them, or why its
            // folders did not come, placed again once however many they are.
            QList<ManagedObject::ObjectID> rows;
            for (FileUpload* upload : self->arrangedObjects())
                if (guarded && upload->client() == guarded.data()) rows.append(upload->objectID());
            self->reloadRows(rows);
            self->updateReadyFilesCounter();
        });
}

void VLFilesListViewController::updateDefaultFileUploadsRootDirWithClientId(qint64 clientId) {
    giveDefaultRoot(clientId, {});
}

// Gives the files of one client a destination root where they have none of that client's own. done
// is called on every way out, early ones too, because a caller may be waiting for it to clear its
// state.
void VLFilesListViewController::giveDefaultRoot(qint64 clientId, std::function<void()> done) {
    Client* client = vl_firstFromContext<Client>(context(), predicate::vl_predicateForId(clientId), {});
    if (!client || client->rootDirs().isEmpty()) {
        if (done) done();
        return;
    }
    const QList<Directory*> roots = client->rootDirs();
    Directory* defaultRoot = nullptr;
    for (Directory* root : roots) {
        if (root->kind() != QLatin1String("source")) continue;
        // The smallest name among the client's "source" roots, so the choice does not depend on
        // the order in which the store gives them. QString compares by character code here, so
        // "Zeta" comes before "alpha". With no such root the default stays null.
        if (!defaultRoot || root->name() < defaultRoot->name()) defaultRoot = root;
    }
    QList<QPointer<ManagedObject>> records;
    for (FileUpload* upload : arrangedObjects())
        if (upload->client() == client) records.append(upload);
    // Thousands of files of one client: a slice at a time (the first before
    // this returns), the window answering in between.
    QPointer<Client> owner(client);
    QPointer<Directory> root(defaultRoot);
    // Plain pointers, used only for comparison in the later slices and not followed, so a folder
    // that is destroyed in the meantime does no harm here.
    const QSet<Directory*> clientRoots(roots.cbegin(), roots.cend());
    managedobject::vl_changeInSlices(
        this, std::move(records), sliceDuration_,
        [owner, root, clientRoots](ManagedObject* record) {
            auto* upload = qobject_cast<FileUpload*>(record);
            // Tested again for each record, as the user may have given the file another client
            // between two slices.
            if (!upload || !owner || upload->client() != owner.data()) return;
            Directory* current = upload->remoteRootDir();
            // A root the user picked among this client's own is left alone. A missing one, or one
            // of another client, is replaced, and cleared if there is no default.
            if (!current || !clientRoots.contains(current)) upload->setRemoteRootDir(root.data());
        },
        std::move(done));
}

void VLFilesListViewController::proposeApplySameClientToAllFrom(FileUpload* upload) {
    const QList<FileUpload*> records = arrangedObjects();
    if (!upload || !upload->client() || records.size() <= 1) return;
    const auto withClient = std::count_if(records.cbegin(), records.cend(), [](FileUpload* r) { return r->client(); });
    // Asks only when the file just handled is the first to have a client. With five files and one
    // client set the question comes; after a second file has been given one, the user is choosing
    // file by file and is not asked again.
    if (withClient != 1) return;
    QPointer<VLFilesListViewController> self(this);
    QPointer<Client> client(upload->client());
    // The number is filled in first and the name last, so a "%" followed by a digit in a client's
    // name is not taken for another place to fill.
    dialogs_.confirm(QStringLiteral("Are all %1 files for the same client - %2?")
                         .arg(records.size())
                         .arg(displayname::oneLine(client->accountName())),
                     QStringLiteral("Select client"), QStringLiteral("CANCEL"), QStringLiteral("YES"),
                     [self, client](bool confirmed) {
                         if (!self || !client || !confirmed) return;
                         // Tens of thousands of rows take seconds: a slice at
                         // a time, the window answering in between.
                         const QList<FileUpload*> records = self->arrangedObjects();
                         // Each confirmed run gets a new number and makes it the current one.
                         // Slices of an older run see that the number is no longer theirs and
                         // change nothing more, so of two answers in quick succession the later
                         // one holds. Numbers start at 1, and 0 means that no run is going on.
                         const quint64 run = ++self->clientForAllRuns_;
                         self->settingClientForAll_ = run;
                         managedobject::vl_changeInSlices(
                             self.data(), QList<QPointer<ManagedObject>>(records.cbegin(), records.cend()),
                             self->sliceDuration_,
                             [self, client, run](ManagedObject* record) {
                                 if (client && self->settingClientForAll_ == run)
                                     assignClient(qobject_cast<FileUpload*>(record), client);
                             },
                             [self, client, run] {
                                 // A newer run has taken over and will see to the folders and the
                                 // end mark itself.
                                 if (self->settingClientForAll_ != run) return;
                                 // The client's default folder follows, in
                                 // slices of its own from the next turn on;
                                 // the counter follows the changes.
                                 auto finished = [self, run] {
                                     // Cleared only if this run is still the current one, or a run
                                     // started meanwhile would be stopped by it.
                                     if (self && self->settingClientForAll_ == run) self->settingClientForAll_ = 0;
                                 };
                                 if (!client || !client->id_()) {
                                     finished();
                                     return;
                                 }
                                 const qint64 clientId = *client->id_();
                                 // Put off by one turn, so the change notices of the last slice
                                 // are dealt with before the next pass over the records begins.
                                 QMetaObject::invokeMethod(
                                     self.data(),
                                     [self, clientId, finished] {
                                         if (self) self->giveDefaultRoot(clientId, finished);
                                     },
                                     Qt::QueuedConnection);
                             });
                     });
}

QList<Client*> VLFilesListViewController::arrangedClients() const {
    return clientList_->clients();
}

void VLFilesListViewController::reloadClientsList() {
    if (serverOrder_)
        // Only the clients the portal found for the text, in its order.
        clientList_->showInServerOrder(serverIds_);
    else
        clientList_->filterBy(pendingSearchText_);
}

// Each change of the text filters the clients at hand at once and leaves the portal's order. That
// order comes back only when an answer for the new text arrives in downloadClients.
void VLFilesListViewController::applyClientFilter(const QString& text) {
    pendingSearchText_ = text;
    serverOrder_ = false;
    reloadClientsList();
}

// Fires after a pause in typing. An emptied text needs no search, since the unfiltered list is
// shown for it.
void VLFilesListViewController::clientSearchTimerFired() {
    if (pendingSearchText_.isEmpty()) return;
    downloadClients();
}

void VLFilesListViewController::downloadClients() {
    // The text as it is when the request goes out. The answer is compared with it, because the
    // user may type on while the portal works.
    const QString term = clientSearchTerm_;
    QPointer<VLFilesListViewController> self(this);
    clientsController_->downloadClientsFilteredBy(
        term, false, [self, term](const std::optional<QList<Client*>>&, const std::optional<Error>& error) {
            if (!self) return;
            if (error && error->code() != kCancelledCode) self->dialogs_.error(*error);
            // An answer for a text the user has since changed or emptied
            // does not narrow the list.
            if (term != self->clientSearchTerm_) return;
            if (!term.isEmpty()) {
                // The ids in the order of the portal's answer, which reloadClientsList then
                // follows in place of the local filter.
                self->serverIds_ = self->clientsController_->clientsDownloadedForSearchString();
                self->serverOrder_ = true;
            } else {
                self->serverOrder_ = false;
            }
            self->reloadClientsList();
        });
}

// Runs in a chain: the clients first, then the folders of the selected file's client, with the
// firm's balance asked for at the same time. If the clients fail, the rest is not tried.
// downloadDataForClient calls this after a failure, which is why it counts its failures.
void VLFilesListViewController::refreshServerData() {
    QPointer<VLFilesListViewController> self(this);
    clientsController_->downloadAllClientsFilteredBy(
        QString(), [self](const std::optional<QList<Client*>>&, const std::optional<Error>& error) {
            if (!self) return;
            if (error) {
                if (error->code() != kCancelledCode) self->dialogs_.error(*error);
                return;
            }
            // What is on screen comes again: the selected file's client's
            // folders (an open folder picker shows them as they come),
            // however recently they were fetched.
            if (FileUpload* selected = self->selectedFileUpload(); selected && selected->client())
                self->downloadDataForClient(selected->client(), true);
            self->userService_->updateFirmBalanceWithCompletion([self](const std::optional<Error>& balanceError) {
                if (self && balanceError) self->dialogs_.error(*balanceError);
            });
        });
}

void VLFilesListViewController::showCreateNewClientViewControllerForView(QWidget* view, FileUpload* upload) {
    if (!view) return;
    // Off until the form reports that it closed, so the row the form points at does not scroll
    // away.
    disableListScrolling_ = true;
    // The previous form's pop-over has closed by now; it goes with its form.
    std::unique_ptr<INPopoverController> popover;
    VLCreateNewClientViewController* form =
        VLCreateNewClientViewController::popoverController(persistenceController_, dialogs_, &popover);
    // The old one is deleted on a later turn and not on the spot, since this may be running inside
    // a call that still comes from it.
    if (newClientPopover_) newClientPopover_.release()->deleteLater();
    newClientPopover_ = std::move(popover);
    newClientForm_ = form;
    form->setParentView(view);
    form->setClientName(QString());
    QPointer<VLFilesListViewController> self(this);
    // The record is fixed when the form opens. A selection that changes while the user types the
    // new client's name does not change which file gets it.
    QPointer<FileUpload> record(upload ? upload : selectedFileUpload());
    form->setPopoverDidCloseHandler([self](VLCreateNewClientViewController*) {
        if (self) self->disableListScrolling_ = false;
    });
    form->setDidCreateNewClientHandler([self, record](Client* client) {
        if (!self || !client) return;
        // If the file has gone by now, the new client still has its folders fetched but is given
        // to no file.
        if (record && !record->isDeleted()) assignClient(record, client);
        self->downloadDataForClient(client);
        if (record && !record->isDeleted()) self->proposeApplySameClientToAllFrom(record);
        self->updateReadyFilesCounter();
    });
    form->present(view);
}

// ---------------------------------------------------------------- pop-overs

void VLFilesListViewController::popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) {
    auto* controller = dynamic_cast<VLPopoverViewController*>(popoverViewController);
    if (!controller) return;
    // Every pop-over that appears reports here from now on, and the wheel stays off until it
    // closes.
    controller->setDelegate(this);
    disableListScrolling_ = true;
    if (controller->identifier() != QLatin1String(kClientsPopoverIdentifier)) return;

    // The record is the one of the row whose chooser opened the list.
    chooserRecord_ = nullptr;
    for (VLFileUploadCellView* cell : std::as_const(boundCells_)) {
        // The view the pop-over hangs on says which row opened it. The row is also selected, so
        // the details show the file whose client is being chosen.
        if (cell->clientsPopover() == controller->parentView()) {
            chooserRecord_ = cell->fileUpload();
            const int row = rowOfFileUpload(chooserRecord_);
            selectRow(row);
            scrollRowIntoView(row);
            break;
        }
    }
    clientsPopover_ = controller;
    clientList_->setPopover(controller);
    controller->setShouldDisplayActionButton(true);
    controller->actionButton()->setText(tr("Create New"));
    QPointer<VLFilesListViewController> self(this);
    QPointer<VLPopoverViewController> list(controller);
    controller->actionButton()->setButtonDidClickHandler([self, list] {
        if (!self || !list) return;
        // The view and the record are read before the pop-over is closed, as closing may undo what
        // they are read from.
        QPointer<QWidget> input(list->parentView());
        QPointer<FileUpload> record(self->chooserRecord_);
        if (INPopoverController* popover = list->popoverController()) popover->forceClosePopover();
        if (input && input->parentWidget())
            self->showCreateNewClientViewControllerForView(input->parentWidget(), record);
    });
    // Each opening starts with an empty search and the full list, whatever was typed the last
    // time.
    controller->setSearchTerm(QString());
    applyClientFilter(QString());
    controller->progressIndicator()->setVisible(clientsController_->downloadInProgress());
    // The progress signal would otherwise stay tied to the pop-over shown before and be connected
    // once more with each opening.
    disconnect(progressConnection_);
    progressConnection_ = connect(clientsController_.get(), &VLClientsController::downloadInProgressChanged, controller,
                                  [list](bool running) {
                                      if (list) list->progressIndicator()->setVisible(running);
                                  });
    controller->setVerticalScrollerEnabled(true);
    controller->setShouldDisplaySearchView(true);
    // Comes last: reloading asks the delegate methods for rows, and these need the client list,
    // the chooser's record and the filter set above.
    controller->reloadData();
}

std::int64_t VLFilesListViewController::numberOfRowsInPopoverViewController(VLPopoverViewController* controller) {
    const QString id = controller->identifier();
    if (id == QLatin1String(kClientsPopoverIdentifier)) return clientList_->clients().size();
    // Has to match the titles and the branches of openMenuDidSelectRow, in number and order.
    if (id == QLatin1String(kOpenMenuIdentifier)) return 3;
    if (id == QLatin1String(kMainMenuIdentifier))
        return userService_->authManager().canEvaluteBiometricsAuthPolicy() ? 7 : 6;
    return 0;
}

void VLFilesListViewController::popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller,
                                                                             VLPopoverCellView& cellView,
                                                                             std::int64_t row) {
    const QString id = controller->identifier();
    if (id == QLatin1String(kClientsPopoverIdentifier)) {
        // The clients can change between the count and the drawing of a row, so a row past the end
        // is left empty.
        if (row >= 0 && row < clientList_->clients().size()) {
            Client* client = clientList_->clients().at(row);
            const QString name = displayname::oneLine(client->accountName());
            cellView.titleLabel.setText(
                client->code().isEmpty() ? name : displayname::oneLine(client->code()) + QStringLiteral("   ") + name);
        }
        return;
    }
    if (id == QLatin1String(kOpenMenuIdentifier)) {
        static const QStringList rows = {tr("File Upload"), tr("Folder Upload"), tr("Bulk Upload")};
        if (row >= 0 && row < rows.size()) cellView.titleLabel.setText(rows.at(row));
        return;
    }
    if (id == QLatin1String(kMainMenuIdentifier))
        cellView.titleLabel.setText(mainMenuTitleForItem(mainMenuItemFromRow(row)));
}

std::int64_t VLFilesListViewController::initiallySelectedRowForPopoverViewController(
    VLPopoverViewController* controller) {
    if (controller->identifier() != QLatin1String(kClientsPopoverIdentifier)) return -1;
    FileUpload* record = chooserRecord_.data();
    if (!record || record->isDeleted() || !record->client()) return -1;
    // indexOf gives -1 for a client that the filter leaves out, which means no row is preselected.
    return clientList_->clients().indexOf(record->client());
}

QVariant VLFilesListViewController::identityOfRowInPopoverViewController(VLPopoverViewController* controller,
                                                                         std::int64_t row) {
    if (controller->identifier() != QLatin1String(kClientsPopoverIdentifier)) return {};
    return clientList_->identityOfRow(row);
}

void VLFilesListViewController::popoverViewControllerDidSelectRow(VLPopoverViewController* controller,
                                                                  std::int64_t row) {
    const QString id = controller->identifier();
    if (id == QLatin1String(kOpenMenuIdentifier)) {
        openMenuDidSelectRow(row);
        return;
    }
    if (id == QLatin1String(kMainMenuIdentifier)) {
        mainMenuDidSelectRow(row);
        return;
    }
    if (id != QLatin1String(kClientsPopoverIdentifier)) return;
    // Only the record whose row opened the chooser takes its choice: once
    // that record has gone, the pick goes nowhere, never to whichever file
    // is selected now.
    FileUpload* record = chooserRecord_.data();
    if (!record || record->isDeleted() || row < 0 || row >= clientList_->clients().size()) return;
    applyClientToRecord(record, clientList_->clients().at(row));
}

void VLFilesListViewController::popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController* controller,
                                                                               const QString& value) {
    if (controller->identifier() != QLatin1String(kClientsPopoverIdentifier)) return;
    applyClientFilter(value);
    if (value.isEmpty()) {
        // An emptied field cancels the search still waiting to go out, and
        // an answer for the old text no longer applies.
        clientSearchTimer_->stop();
        clientSearchTerm_.clear();
        return;
    }
    // The list is already narrowed by what is known locally; the term is for the portal. Starting
    // a running timer starts it afresh, so with 500 ms and letters at 0, 200 and 400 ms a single
    // request goes out at 900 ms, for the whole text.
    clientSearchTerm_ = value;
    clientSearchTimer_->start();
}

void VLFilesListViewController::didClosePopoverViewController(VLPopoverViewController*) {
    disableListScrolling_ = false;
}

void VLFilesListViewController::popoverViewControllerDidReachBottomScrollView(VLPopoverViewController* controller,
                                                                              QAbstractScrollArea*) {
    if (controller->identifier() != QLatin1String(kClientsPopoverIdentifier)) return;
    downloadNextClientsPage();
}

// Fetches one more page of whichever list is shown, the whole one or the answer to a search. It
// may call itself from its own answer.
void VLFilesListViewController::downloadNextClientsPage() {
    // The list shown without a search text is the firm's whole list: after
    // a search its pages go on where they stood, not the search's.
    const qsizetype shownBefore = clientList_->clients().size();
    QPointer<VLFilesListViewController> self(this);
    clientsController_->downloadNextPageOfShownList(
        pendingSearchText_,
        [self, shownBefore](const std::optional<QList<Client*>>&, const std::optional<Error>& error) {
            if (!self) return;
            if (error) {
                if (error->code() != kCancelledCode) self->dialogs_.error(*error);
                return;
            }
            // The page's clients reach the list through the store's notice of
            // them, given now rather than later in this turn so that the list
            // has grown by them. A search's next page adds to its answer.
            if (ManagedObjectContext* context = self->context()) context->processPendingChanges();
            // The page is taken into the portal's order only if the search it belongs to is still
            // the one on screen. Otherwise an old answer would replace the newer list.
            if (self->serverOrder_ && self->clientsController_->currentSearchString() == self->pendingSearchText_) {
                self->serverIds_ = self->clientsController_->clientsDownloadedForSearchString();
                self->reloadClientsList();
            }
            // The list asks again only when it has grown: a page of clients
            // it already shows (found by a search meanwhile) goes on to the
            // next page itself.
            if (self->clientList_->clients().size() == shownBefore && self->clientsPopover_ &&
                self->clientsPopover_->isVisible())
                self->downloadNextClientsPage();
        });
}

// ---------------------------------------------------------------- menus

void VLFilesListViewController::addButtonDidClick() {
    std::optional<Error> refusal;
    // Checked before the menu opens, so a refusal comes at once and not after files were chosen.
    // performOpenMenuRow makes the same check for the menu bar.
    if (!fileUploadsController_->validateFileUploadAction(&refusal)) {
        if (refusal) dialogs_.error(*refusal);
        return;
    }
    showMenu(true);
}

void VLFilesListViewController::mainMenuButtonDidClick() {
    showMenu(false);
}

void VLFilesListViewController::showMenu(bool open) {
    VLButton* button = open ? addFileButton_ : mainMenuButton_;
    std::unique_ptr<INPopoverController>& popover = open ? openMenuPopover_ : mainMenuPopover_;
    QPointer<VLPopoverViewController>& menu = open ? openMenu_ : mainMenu_;
    // Each menu is built at its first use and kept. If building it fails, the next press tries
    // again, provided no pop-over was left behind.
    if (!popover) {
        VLPopoverViewControllerProtocol* made = VLPopoverViewController::popoverControllerForParentTextInputWithSize(
            QSizeF(open ? 144.0 : 200.0, button->height()), &popover);
        menu = dynamic_cast<VLPopoverViewController*>(made);
        if (!menu || !popover) return;
        // Set before the first reload, since the delegate methods decide by it which rows the menu
        // has.
        menu->setIdentifier(QString::fromLatin1(open ? kOpenMenuIdentifier : kMainMenuIdentifier));
        menu->setParentView(button);
        menu->setSizeToFitContent(true);
        menu->setDelegate(this);
        QPointer<VLFilesListViewController> self(this);
        QPointer<VLPopoverViewController> list(menu);
        menu->setPopoverDidCloseHandler([self, list](VLPopoverViewControllerProtocol*) {
            if (self && list) self->didClosePopoverViewController(list);
        });
    }
    if (popover->popoverIsVisible()) return;
    // Loaded again at each opening: several titles of the main menu depend on the present state,
    // such as "Connect" or "Disconnect" for the drive.
    menu->reloadData();
    // A strip one pixel high just below the button. The add menu is centred on its right half: for
    // a button 120 wide, the strip starts at 60 and is 60 wide. The main menu uses the full width.
    QRectF anchor(open ? button->width() / 2.0 : 0.0, button->height() + 1,
                  open ? button->width() / 2.0 : button->width(), 1);
    popover->presentPopoverFromRect(anchor, button, INPopoverArrowDirectionUp, true);
}

bool VLFilesListViewController::performOpenMenuRow(std::int64_t row) {
    // The menu bar's road to the open menu's rows: refused as the "+ ADD
    // FILES" button is.
    std::optional<Error> refusal;
    if (!fileUploadsController_->validateFileUploadAction(&refusal)) {
        if (refusal) dialogs_.error(*refusal);
        return false;
    }
    openMenuDidSelectRow(row);
    return true;
}

// Takes an item number, not a row: the items keep their numbers whether or not the biometric row
// is shown, so a caller outside the menu need not know about it.
void VLFilesListViewController::performMainMenuItem(int item) {
    mainMenuDidSelectItem(item);
}

void VLFilesListViewController::openMenuDidSelectRow(std::int64_t row) {
    QPointer<VLFilesListViewController> self(this);
    // Every way of choosing ends here. An empty choice is a cancelled dialog and adds nothing.
    auto add = [self](const QList<QUrl>& urls) {
        if (self && !urls.isEmpty()) self->addFileURLs(urls);
    };
    if (row == 0) {
        if (fileChooser_) {
            fileChooser_(add);
        } else {
            // Opened on the next turn, so that the click in the menu is finished before the dialog
            // starts its own event loop.
            QTimer::singleShot(0, this, [self, add] {
                if (!self) return;
                add(QFileDialog::getOpenFileUrls(self, tr("File Upload")));
            });
        }
    } else if (row == 1) {
        if (folderChooser_) {
            folderChooser_(add);
        } else {
            // Qt's own folder dialog, so that several folders can be chosen.
            QTimer::singleShot(0, this, [self, add] {
                if (!self) return;
                QFileDialog dialog(self, tr("Folder Upload"));
                dialog.setFileMode(QFileDialog::Directory);
                // The platform's dialog has no views that could be reached from here. The two
                // loops below switch the list and the tree of Qt's dialog to multiple selection.
                dialog.setOption(QFileDialog::DontUseNativeDialog, true);
                dialog.setOption(QFileDialog::ShowDirsOnly, true);
                for (auto* view : dialog.findChildren<QListView*>())
                    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
                for (auto* view : dialog.findChildren<QTreeView*>())
                    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
                const bool accepted = dialog.exec() == QDialog::Accepted;
                if (!self) return;
                if (accepted) add(dialog.selectedUrls());
            });
        }
    } else if (row == 2) {
        // Closed before the other screen appears, so the menu does not hang over it.
        if (openMenuPopover_) openMenuPopover_->closePopover();
        if (navigation_.presentBulkUploadViewController) {
            navigation_.presentBulkUploadViewController();
        } else {
            dialogs_.message(tr("Bulk upload is not available yet."), tr("Bulk Upload"));
        }
    }
}

// Without biometrics item 3 has no row, so the rows after it move up by one: rows 0 to 5 stand for
// items 0, 1, 2, 4, 5 and 6. With it, row and item are the same. Titles and actions both go
// through this, so a title cannot part from its action.
int VLFilesListViewController::mainMenuItemFromRow(std::int64_t row) const {
    if (userService_->authManager().canEvaluteBiometricsAuthPolicy()) return int(std::clamp<std::int64_t>(row, 0, 6));
    if (row <= 2) return int(std::max<std::int64_t>(row, 0));
    if (row == 3) return 4;
    if (row == 4) return 5;
    return 6;
}

QString VLFilesListViewController::mainMenuTitleForItem(int item) const {
    switch (item) {
        case 0:
            return tr("Refresh server data");
        case 1:
            return tr("About");
        case 2: {
            // Commands set from outside come before the user service, here and in
            // mainMenuDidSelectItem. Both have to ask the same source, or the title would offer
            // the opposite of what a click does.
            const bool connected =
                driveCommands_.isConnected ? driveCommands_.isConnected() : userService_->isVelloraDriveConnected();
            return connected ? tr("Disconnect Vellora Drive") : tr("Connect Vellora Drive");
        }
        case 3: {
            const auto item3 = userService_->authManager().loginItem();
            return item3 && item3->isBiometricsAuthEnabled ? tr("Disable Biometric Authorization")
                                                           : tr("Enable Biometric Authorization");
        }
        case 4:
            return userService_->authManager().isLaunchAtLoginEnabled() ? tr("Disable Launch at Login")
                                                                        : tr("Enable Launch at Login");
        case 5:
            return tr("Log out");
        default:
            return tr("Exit");
    }
}

void VLFilesListViewController::mainMenuDidSelectRow(std::int64_t row) {
    mainMenuDidSelectItem(mainMenuItemFromRow(row));
}

void VLFilesListViewController::mainMenuDidSelectItem(int item) {
    QPointer<VLFilesListViewController> self(this);
    switch (item) {
        case 0:
            refreshServerData();
            break;
        case 1:
            if (navigation_.presentAboutModal) navigation_.presentAboutModal();
            break;
        case 2: {
            // Asked again at the click and not taken from the title, since the state may have
            // changed while the menu was open.
            const bool connected =
                driveCommands_.isConnected ? driveCommands_.isConnected() : userService_->isVelloraDriveConnected();
            if (connected) {
                auto done = [self](const std::optional<Error>& error) {
                    if (self && error) self->dialogs_.error(*error);
                };
                if (driveCommands_.disconnect) {
                    driveCommands_.disconnect(done);
                } else {
                    VLUserService::disconnectVelloraDriveIntentioned(true, done);
                }
            } else {
                connectDrive();
            }
            break;
        }
        case 3: {
            VLAuthManager& auth = userService_->authManager();
            auto loginItem = auth.loginItem();
            // Switching off needs no credentials: the two marks are cleared and the login item is
            // stored. Switching on goes the longer way below, saving the credentials first.
            if (loginItem && loginItem->isBiometricsAuthEnabled) {
                loginItem->isBiometricsAuthEnabled = false;
                loginItem->isBiometricsAuthProposed = false;
                auth.setLoginItem(loginItem);
                break;
            }
            const User* user = userService_->currentlyLoggedInUser();
            const auto credentials =
                VLCredentials::initWithFirm(VLAPIClient::firmName().value_or(QString()),
                                            user ? user->username() : QString(), user ? user->authToken() : QString());
            // Without credentials there is nothing to save, and the setting stays off.
            if (!credentials) break;
            // The mark is set only after the credentials were saved, so a failure leaves the
            // setting off and shows the error. The answer is passed to the GUI thread, where the
            // dialogs and this screen live.
            auth.saveCredentials(*credentials, [self](const std::optional<Error>& error) {
                QMetaObject::invokeMethod(
                    qApp,
                    [self, error] {
                        if (!self) return;
                        if (error) {
                            self->dialogs_.error(*error);
                            return;
                        }
                        VLAuthManager& manager = self->userService_->authManager();
                        // Read again and not carried over from before, since time has passed and
                        // the stored item may have changed or gone.
                        auto stored = manager.loginItem();
                        if (!stored) return;
                        stored->isBiometricsAuthEnabled = true;
                        manager.setLoginItem(stored);
                    },
                    Qt::QueuedConnection);
            });
            break;
        }
        case 4: {
            VLAuthManager& auth = userService_->authManager();
            const User* user = userService_->currentlyLoggedInUser();
            // Passes the opposite of the present setting, so one menu item serves both directions.
            auth.launchAtLogin(
                !auth.isLaunchAtLoginEnabled(),
                VLCredentials::initWithFirm(VLAPIClient::firmName().value_or(QString()),
                                            user ? user->username() : QString(), user ? user->authToken() : QString()));
            break;
        }
        case 5:
            logoutButtonDidClick();
            break;
        default:
            if (navigation_.terminate) navigation_.terminate();
            break;
    }
}

void VLFilesListViewController::connectDrive() {
    QPointer<VLFilesListViewController> self(this);
    auto done = [self](const std::optional<Error>& error) {
        // The drive may answer from another thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, error] {
                if (self && error) self->showDriveError(*error);
            },
            Qt::QueuedConnection);
    };
    // Both ways of connecting report to the same function, which shows an error and stays silent
    // on success.
    if (driveCommands_.connect) {
        driveCommands_.connect(done);
        return;
    }
    const User* user = userService_->currentlyLoggedInUser();
    userService_->connectVelloraDriveWithAuthToken(user ? user->authToken() : QString(), done);
}

void VLFilesListViewController::showDriveError(const Error& error) {
    drivedialogs::showDriveError(error, dialogs_, [this](const QUrl& url) {
        if (navigation_.openURL) navigation_.openURL(url);
    });
}

// ---------------------------------------------------------------- preview

VLPreviewPanelController* VLFilesListViewController::previewPanel() const {
    return VLPreviewPanelController::sharedPanel();
}

// Besides answering the question this prepares the panel, so it is to be called just before the
// panel is shown. It answers yes only when a file is selected and the keyboard is in the list, and
// not in a text field inside a row.
bool VLFilesListViewController::shouldDisplayQuickLook() {
    if (!selectedFileUpload()) return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus != listView_ &&
        !(focus && listView_->isAncestorOf(focus) && !qobject_cast<QLineEdit*>(focus) && !focus->inherits("QTextEdit")))
        return false;
    // Space on a row's client chooser opens the chooser, not the preview.
    for (QWidget* w = focus; w && w != listView_; w = w->parentWidget()) {
        if (qobject_cast<VLTextInputView*>(w)) return false;
    }
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QPointer<VLFilesListViewController> self(this);
    // The path is read each time the panel asks, not fixed here. Together with the reload in
    // selectionDidChange this makes an open preview follow the selection.
    panel->setItemsProvider(this, [self]() -> QStringList {
        FileUpload* selected = self ? self->selectedFileUpload() : nullptr;
        return selected ? QStringList{selected->path()} : QStringList();
    });
    // Keys the panel passes on are sent to the list, so eventFilter handles them there and the
    // arrow keys change the selected file while the preview has the keyboard.
    panel->setKeyForwarder(this, [self](QKeyEvent* event) {
        if (self) QApplication::sendEvent(self->listView_, event);
    });
    return true;
}

}  // namespace vellora
