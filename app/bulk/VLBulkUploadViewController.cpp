#include "bulk/VLBulkUploadViewController.h"

#include "kit/DisplayName.h"
#include "kit/SearchText.h"

#include "bulk/BulkUploadRowDelegate.h"
#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/ScreenHeader.h"
#include "kit/VLButton.h"
#include "kit/VLProgressIndicator.h"
#include "kit/VLView.h"
#include "services/data/VLClientsController.h"
#include "services/data/VLDocumentsController.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"
#include "services/uploads/VLFileUploadService.h"
#include "services/uploads/VLFileUploadsController.h"
#include "workspace/ClientChooserList.h"
#include "workspace/FilesListArchives.h"
#include "workspace/VLCreateNewClientViewController.h"
#include "workspace/VLPreviewPanelController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace vellora {

namespace {

bool alive(const ManagedObject* object) {
    return object && !object->isDeleted();
}

// The most time one turn of the event loop gives to matching folders to
// stored clients before it lets the window answer.
constexpr qint64 kMatchingTurnMs = 8;

// Still a row of the tree being prepared: not discarded, even while its
// records are still being deleted a slice at a time.
bool inCurrentTree(const ManagedObject* item) {
    return bulk::liesInTree(item, VLBulkUploadState::bulkDirectoryRoot());
}

// The same-client proposal is made once per chosen tree.
bool& sameClientProposed() {
    static bool proposed = false;
    return proposed;
}

}  // namespace

// ---------------------------------------------------------------- model

ManagedObject* BulkUploadModel::itemAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<ManagedObject*>(index.internalPointer()) : nullptr;
}

namespace {

QList<ManagedObject*> rowsOf(const Directory* folder) {
    QList<ManagedObject*> rows;
    if (!alive(folder)) return rows;
    for (Directory* child : folder->children())
        if (alive(child)) rows.append(child);
    for (FileUpload* upload : folder->bulkFileUpload())
        if (alive(upload)) rows.append(upload);
    return rows;
}

Directory* parentOf(const ManagedObject* item) {
    if (auto* folder = dynamic_cast<const Directory*>(item)) return folder->parent();
    if (auto* upload = dynamic_cast<const FileUpload*>(item)) return upload->bulkParentDir();
    return nullptr;
}

}  // namespace

const QList<ManagedObject*>& BulkUploadModel::rowsOf(const Directory* folder) const {
    auto found = rows_.find(folder);
    if (found != rows_.end()) return *found;
    QList<ManagedObject*> rows = vellora::rowsOf(folder);
    for (int row = 0; row < rows.size(); ++row) rowOf_.insert(rows.at(row), row);
    return *rows_.insert(folder, std::move(rows));
}

QModelIndex BulkUploadModel::index(int row, int column, const QModelIndex& parent) const {
    const Directory* folder =
        parent.isValid() ? dynamic_cast<Directory*>(itemAt(parent)) : VLBulkUploadState::bulkDirectoryRoot();
    const QList<ManagedObject*>& rows = rowsOf(folder);
    if (row < 0 || row >= rows.size() || column != 0) return {};
    return createIndex(row, column, rows.at(row));
}

QModelIndex BulkUploadModel::indexOf(ManagedObject* item) const {
    Directory* parent = parentOf(item);
    // A row discarded, or one below it, has no place in the tree while its
    // records are still being deleted.
    if (!parent || !bulk::liesInTree(item, VLBulkUploadState::bulkDirectoryRoot())) return {};
    rowsOf(parent);
    const int row = rowOf_.value(item, -1);
    return row < 0 ? QModelIndex() : createIndex(row, 0, item);
}

QModelIndex BulkUploadModel::parent(const QModelIndex& child) const {
    Directory* parent = parentOf(itemAt(child));
    if (!parent || parent == VLBulkUploadState::bulkDirectoryRoot()) return {};
    return indexOf(parent);
}

int BulkUploadModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const ManagedObject* item = parent.isValid() ? itemAt(parent) : VLBulkUploadState::bulkDirectoryRoot();
    return rowsOf(dynamic_cast<const Directory*>(item)).size();
}

QVariant BulkUploadModel::data(const QModelIndex& index, int role) const {
    ManagedObject* item = itemAt(index);
    if (role == Qt::ToolTipRole) {
        // The whole name while the pointer is over the row (the painted name
        // may be cut short); escaped, so that a name is never read as markup.
        QString name;
        if (auto* folder = dynamic_cast<Directory*>(item)) name = folder->name();
        if (auto* upload = dynamic_cast<FileUpload*>(item)) name = upload->fileName();
        if (name.isEmpty()) return {};
        name = displayname::oneLine(name);
        return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(name.toHtmlEscaped());
    }
    if (role != Qt::DisplayRole) return {};
    if (auto* folder = dynamic_cast<Directory*>(item)) {
        const Client* client = folder->bulkClient();
        return folder->name() + (client ? QStringLiteral("  \u2014  ") + client->accountName() : QString());
    }
    if (auto* upload = dynamic_cast<FileUpload*>(item)) {
        const Client* client = upload->client();
        QString text = upload->fileName() + (client ? QStringLiteral("  \u2014  ") + client->accountName() : QString());
        if (!upload->exceptionMessage().isEmpty()) text += QStringLiteral("  ") + upload->exceptionMessage();
        return text;
    }
    return {};
}

// ---------------------------------------------------------------- screen

VLBulkUploadViewController::VLBulkUploadViewController(VLPersistenceController* persistenceController,
                                                       VLFileUploadService* fileUploadService, WorkspaceDialogs dialogs,
                                                       Navigation navigation, QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController),
      fileUploadService_(fileUploadService),
      dialogs_(std::move(dialogs)),
      navigation_(std::move(navigation)),
      fileUploadsController_(std::make_unique<VLFileUploadsController>(persistenceController)),
      documentsController_(std::make_unique<VLDocumentsController>(persistenceController)),
      clientsController_(std::make_unique<VLClientsController>(persistenceController)),
      clientList_(new ClientChooserList(persistenceController, this)) {
    // Named for the window's log of screen switches.
    setObjectName(QStringLiteral("bulkUpload"));
    VLBulkUploadState::watch(persistenceController);
    auto* layout = new QVBoxLayout(this);
    overallStatus_ = new QLabel(this);
    overallStatus_->setTextFormat(Qt::PlainText);
    overallProgress_ = new QLabel(this);
    overallProgress_->setTextFormat(Qt::PlainText);
    overallIndicator_ = new VLProgressIndicator(this);
    model_ = new BulkUploadModel(this);
    outline_ = new QTreeView(this);
    outline_->setHeaderHidden(true);
    outline_->setUniformRowHeights(true);
    outline_->setModel(model_);
    outline_->setIndentation(24);
    outline_->setAllColumnsShowFocus(true);
    QPointer<VLFileUploadService> engineForRows(fileUploadService);
    delegate_ = new BulkUploadRowDelegate([this](const QModelIndex& index) { return model_->itemAt(index); },
                                          [engineForRows](FileUpload* upload) {
                                              return engineForRows ? engineForRows->progressForUploadFile(upload) : 0.0;
                                          },
                                          this);
    delegate_->setIsExpanded([this](const QModelIndex& index) { return outline_->isExpanded(index); });
    // A client's folders are known once the portal gave them for this
    // tree (to this screen or to one before it over the same tree).
    delegate_->setFoldersLoaded([](const Client* client) {
        return client && client->id_() && VLBulkUploadState::foldersLoadedFor(*client->id_());
    });
    // A client whose folders did not come says so on its rows, never that
    // it has none.
    delegate_->setFolderLookupFailure([this](const Client* client) {
        if (!client || !client->id_()) return QString();
        const auto failure = folderLookupFailures_.constFind(*client->id_());
        return failure == folderLookupFailures_.constEnd() ? QString()
                                                           : bulk::folderLookupFailureText(client, *failure);
    });
    // A folder without a client says where the search for it stands: being
    // matched until its search has answered, and when the portal did not
    // answer, that it did not (never that the portal has no such client).
    delegate_->setMatchStatus([this](const ManagedObject* item) {
        BulkUploadRowDelegate::MatchStatus status;
        const Directory* top = bulk::topFolderOf(item, VLBulkUploadState::bulkDirectoryRoot());
        if (!top || top->bulkClient()) return status;
        switch (VLBulkUploadState::matchStateOf(top)) {
            case bulk::MatchState::NotSearched:
            case bulk::MatchState::Searching:
                status.text = matchingInProgress_ ? matchingText() : notMatchedText();
                break;
            case bulk::MatchState::SearchFailed:
                status.text = bulk::clientMatchFailureText(VLBulkUploadState::matchFailureOf(top));
                status.failed = true;
                break;
            default:
                break;
        }
        return status;
    });
    outline_->setItemDelegate(delegate_);
    outline_->installEventFilter(this);
    outline_->viewport()->installEventFilter(this);
    connect(outline_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (auto* panel = VLPreviewPanelController::sharedPanel(); panel->source() == this) panel->reloadData();
    });
    // A cleared store (sign-out) takes every record with it: the rows go
    // at once, before anything paints them.
    if (persistenceController)
        connect(persistenceController, &VLPersistenceController::storeCleared, this, [this] {
            model_->reload();
            folderLookupFailures_.clear();
            lookupsInFlight_.clear();
            stopMatching();
            chooserItem_ = nullptr;
            updateReadyFilesCounter();
        });
    // After a look-up the portal did not answer, one of them is made again
    // a while later, and once one answers all the others go again: an
    // outage that ends lets the matching go on by itself.
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &VLBulkUploadViewController::retryAfterFailure);
    clientSearchTimer_ = new QTimer(this);
    clientSearchTimer_->setSingleShot(true);
    clientSearchTimer_->setInterval(std::chrono::milliseconds(500));
    connect(clientSearchTimer_, &QTimer::timeout, this, [this] {
        if (!searchText_.isEmpty()) downloadClients();
    });
    counter_ = new QLabel(this);
    counter_->setTextFormat(Qt::PlainText);
    counter_->setAlignment(Qt::AlignRight);
    buttons_ = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons_);
    cancelButton_ = new VLButton(buttons_);
    cancelButton_->setText(tr("Cancel"));
    cancelButton_->setVl_type(2);
    uploadButton_ = new VLButton(buttons_);
    uploadButton_->setText(tr("Upload"));
    buttonRow->addWidget(cancelButton_);
    buttonRow->addStretch();
    buttonRow->addWidget(uploadButton_);
    // Back to the files list from either view: the tree stays as it is, and
    // a run goes on in the background.
    const ScreenHeader header = makeScreenHeader(this);
    backButton_ = new VLButton(header.view);
    backButton_->setVl_type(VLButtonTypeText);
    backButton_->setText(tr("\u2190 Back"));
    header.row->addWidget(backButton_);
    addScreenHeaderTitle(header, tr("Bulk Upload"));
    header.row->addSpacing(backButton_->sizeHint().width());
    layout->addWidget(header.view);
    layout->addWidget(overallStatus_);
    layout->addWidget(overallProgress_);
    layout->addWidget(overallIndicator_);
    layout->addWidget(outline_, 1);
    layout->addWidget(counter_);
    layout->addWidget(buttons_);
    QPointer<VLBulkUploadViewController> self(this);
    cancelButton_->setButtonDidClickHandler([self] {
        if (self) self->discardUploadFiles();
    });
    backButton_->setButtonDidClickHandler([self] {
        if (self) self->backButtonDidClick();
    });
    uploadButton_->setButtonDidClickHandler([self] {
        if (self) self->uploadFilesButtonDidClick();
    });
    // The run's timer lives on this screen: it stops with it and never
    // switches away from a screen the user went to.
    timer_ = new QTimer(this);
    timer_->setInterval(std::chrono::milliseconds(1000));
    connect(timer_, &QTimer::timeout, this, &VLBulkUploadViewController::timerTick);
    folderChooser_ = [this](std::function<void(const QUrl&)> done) {
        done(QFileDialog::getExistingDirectoryUrl(this, tr("Choose a folder to upload")));
    };
    // The rows read the engine's progress whenever they are painted; the
    // header follows each report of the engine at once (once per turn of
    // the event loop), not only on the next tick, so that the two never
    // tell different stories.
    progressObserver_ = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VLFileUploadServiceUpdateProgressNotification), this, [self](const Notification&) {
            if (!self || !self->running_ || self->progressRefreshPending_) return;
            self->progressRefreshPending_ = true;
            QTimer::singleShot(0, self, [self] {
                if (!self) return;
                self->progressRefreshPending_ = false;
                if (!self->running_ || !self->isVisible() || !VLBulkUploadState::uploadingInProgress()) return;
                self->refreshRows();
                self->updateOverallProgress();
            });
        });
    // The set-up look; the run flag belongs to the process and is left alone.
    showRunView(false);
}

VLBulkUploadViewController::~VLBulkUploadViewController() {
    stopUnpacking();
    NotificationCenter::defaultCenter().removeObserver(progressObserver_);
}

void VLBulkUploadViewController::backButtonDidClick() {
    stopUnpacking();
    if (navigation_.presentFilesListViewController) navigation_.presentFilesListViewController();
}

void VLBulkUploadViewController::setTimerInterval(std::chrono::milliseconds interval) {
    timer_->setInterval(interval);
}

ManagedObject* VLBulkUploadViewController::selectedItem() const {
    return model_->itemAt(outline_->currentIndex());
}

QString VLBulkUploadViewController::matchingText() {
    return tr("Matching client\u2026");
}

QString VLBulkUploadViewController::notMatchedText() {
    return tr("Not matched yet: choose the client");
}

void VLBulkUploadViewController::viewDidAppear() {
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (root && root->children().isEmpty() && root->bulkFileUpload().isEmpty()) {
        VLBulkUploadState::reset();
        root = nullptr;
    }
    // A tree whose matching did not finish (the screen was left, or the
    // portal failed meanwhile) goes on with it where it stood.
    if (root && !VLBulkUploadState::uploadingInProgress()) resumeMatching();
    // A folder whose archives are being unpacked is not asked for again.
    if (!root && !VLBulkUploadState::uploadingInProgress() && !unpackingArchives()) {
        sameClientProposed() = false;
        QPointer<VLBulkUploadViewController> self(this);
        folderChooser_([self](const QUrl& url) {
            if (!self) return;
            if (url.isEmpty()) {
                if (self->navigation_.presentFilesListViewController)
                    self->navigation_.presentFilesListViewController();
                return;
            }
            self->buildTreeFromURL(url);
        });
    }
    setUploadingInProgressCurrentView(VLBulkUploadState::uploadingInProgress());
}

void VLBulkUploadViewController::buildTreeFromURL(const QUrl& url) {
    stopUnpacking();
    // The folder is read, and its archives unpacked, on workers first: the
    // window stays live however many files the folder holds, however big or
    // deep its archives are. Only the records are made here.
    counter_->setText(tr("Reading the folder\u2026"));
    uploadButton_->setEnabled(false);
    const QString folder = url.isLocalFile() ? url.toLocalFile() : url.path();
    QPointer<VLBulkUploadViewController> self(this);
    readFoldersInBackground({folder}, std::make_shared<FolderListings>(),
                            [self, url](std::shared_ptr<FolderListings> listings) {
                                if (!self) return;
                                // The archives the tree holds, as it will meet them.
                                QList<fileslist::ArchiveJob> jobs;
                                QStringList listed = listings->keys();
                                listed.sort();
                                for (const QString& each : std::as_const(listed)) {
                                    for (const ListedEntry& entry : listings->value(each).entries) {
                                        if (entry.isDir || !entry.size || !entry.readable) continue;
                                        const QFileInfo info(entry.path);
                                        if (info.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0)
                                            jobs.append({0, QDir::cleanPath(entry.path), info.completeBaseName()});
                                    }
                                }
                                if (jobs.isEmpty()) {
                                    self->buildTreeFromURL(url, {}, *listings);
                                    return;
                                }
                                self->unpackArchives(url, jobs, listings);
                            });
}

void VLBulkUploadViewController::readFoldersInBackground(const QStringList& folders,
                                                         std::shared_ptr<FolderListings> listings,
                                                         std::function<void(std::shared_ptr<FolderListings>)> then,
                                                         std::function<void()> stopped) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    readStop_ = stop;
    QPointer<VLBulkUploadViewController> self(this);
    // The keeper of unpacked folders lives on this thread for good: the
    // answer comes back through it, and goes nowhere once the screen is gone.
    UnpackedArchiveFolders::shared();
    QThreadPool::globalInstance()->start(
        [self, folders, listings, stop, then = std::move(then), stopped = std::move(stopped)] {
            for (const QString& folder : folders)
                VLFileUploadsController::listFolderTree(folder, listings.get(), [stop] { return stop->load(); });
            QMetaObject::invokeMethod(
                &UnpackedArchiveFolders::shared(),
                [self, listings, stop, then, stopped] {
                    if (!self || stop->load() || self->readStop_ != stop) {
                        if (stopped) stopped();
                        return;
                    }
                    self->readStop_.reset();
                    then(listings);
                },
                Qt::QueuedConnection);
        });
}

void VLBulkUploadViewController::unpackArchives(const QUrl& url, const QList<fileslist::ArchiveJob>& jobs,
                                                std::shared_ptr<FolderListings> listings) {
    counter_->setText(tr("Unpacking archives\u2026"));
    uploadButton_->setEnabled(false);
    QPointer<VLBulkUploadViewController> self(this);
    unpackRun_ = fileslist::unpackArchivesInBackground(
        jobs, this,
        [self, url, listings, generation = ++unpackGeneration_](const QList<fileslist::UnpackedArchive>& results) {
            if (!self) return;
            bool stopped = generation != self->unpackGeneration_;
            PreparedArchives prepared;
            QStringList unpackedFolders;
            for (const fileslist::UnpackedArchive& result : results) {
                stopped = stopped || result.stopped;
                PreparedArchive archive;
                if (!result.folder.isEmpty()) {
                    archive.unpackedFolder = result.unpackedFolder;
                    archive.everyFile = result.everyFile;
                    unpackedFolders.append(result.unpackedFolder);
                }
                archive.error = result.error;
                archive.inside = result.inside;
                prepared.insert(result.job.path, archive);
            }
            // Stopped (another folder, sign-out), now or while the
            // unpacked files are read: nothing is kept.
            auto dropAll = [results] {
                for (const fileslist::UnpackedArchive& result : results)
                    UnpackedArchiveFolders::shared().add(result.folder, {});
            };
            if (stopped) {
                dropAll();
                if (generation == self->unpackGeneration_) {
                    self->unpackRun_.reset();
                    self->updateReadyFilesCounter();
                }
                return;
            }
            // The unpacked files are read on a worker too; stopped
            // meanwhile, their folders go.
            self->unpackRun_.reset();
            self->readFoldersInBackground(
                unpackedFolders, listings,
                [self, url, prepared, results, dropAll](std::shared_ptr<FolderListings> all) {
                    self->buildTreeFromURL(
                        url, prepared, *all,
                        [results](const QStringList& used) {
                            // A folder no file of the tree came from (an
                            // archive over the size limit) goes now.
                            for (const fileslist::UnpackedArchive& result : results)
                                if (!used.contains(result.folder))
                                    UnpackedArchiveFolders::shared().add(result.folder, {});
                        },
                        dropAll);
                },
                dropAll);
        });
}

void VLBulkUploadViewController::stopUnpacking() {
    if (unpackRun_) unpackRun_->stop();
    unpackRun_.reset();
    if (readStop_) *readStop_ = true;
    readStop_.reset();
    ++unpackGeneration_;
    // The records made so far go with it.
    if (building_) {
        building_ = false;
        fileUploadsController_->stopBulkBuild();
    }
}

void VLBulkUploadViewController::buildTreeFromURL(const QUrl& url, const QHash<QString, PreparedArchive>& prepared,
                                                  const FolderListings& listings,
                                                  std::function<void(const QStringList&)> built,
                                                  std::function<void()> stopped) {
    // The records are made a slice at a time, the window answering between
    // slices; the screen still says the folder is being read meanwhile.
    building_ = true;
    QPointer<VLBulkUploadViewController> self(this);
    fileUploadsController_->buildBulkFileUploadsForRootURL(
        url, prepared, listings,
        [self, built](Directory* root, const std::optional<Error>& failure) {
            if (!self) return;
            self->building_ = false;
            const QStringList unpackFolders = self->showBuiltTree(root, failure);
            if (built) built(unpackFolders);
        },
        [self, stopped = std::move(stopped)] {
            // Stopped from here, or by a change of session under way.
            if (self) self->building_ = false;
            if (stopped) stopped();
        });
}

QStringList VLBulkUploadViewController::showBuiltTree(Directory* root, const std::optional<Error>& failure) {
    if (failure) dialogs_.error(*failure);
    VLBulkUploadState::setBulkDirectoryRoot(root);
    // The archives' private folders go with their files: when the files
    // are discarded, have finished, or the store is cleared at sign-out.
    UnpackedArchiveFolders& keeper = UnpackedArchiveFolders::shared();
    keeper.watch(persistenceController_);
    // Each file is found in its folder by its own path, read once for all
    // the files of the folder it lies in.
    const bulk::UnpackFoldersOfTree unpacked = bulk::unpackFoldersWithFilesOfTree(root);
    for (const QString& folder : unpacked.folders) {
        QList<ManagedObject::ObjectID> records;
        const QList<FileUpload*> files = unpacked.files.value(folder);
        records.reserve(files.size());
        for (FileUpload* upload : files) records.append(upload->objectID());
        keeper.add(folder, records);
    }
    findClientsByFolderNames();
    reloadData();
    return unpacked.folders;
}

void VLBulkUploadViewController::findClientsByFolderNames() {
    // The matching pages through the portal with a clients controller of its
    // own: the client chooser's searches and pages neither cancel it nor
    // carry its folder names. A new matching replaces the one before (its
    // calls end unanswered).
    QList<QPointer<Directory>> queue;
    if (Directory* root = VLBulkUploadState::bulkDirectoryRoot())
        for (Directory* child : root->children()) {
            if (!child->bulkClient()) VLBulkUploadState::setMatchState(child, bulk::MatchState::NotSearched);
            queue.append(child);
        }
    startMatching(queue);
}

void VLBulkUploadViewController::resumeMatching() {
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (!root) return;
    // The clients' folders a screen before this one asked for went with
    // it: every client of the tree whose folders the portal has not given
    // for this tree is asked for them again, whatever the store holds from
    // before (an earlier tree of the same folders) and whatever the time
    // of that try.
    for (const QPointer<Client>& client :
         clientsOfTree(root, [](const Client* each) { return !VLBulkUploadState::foldersLoadedFor(*each->id_()); }))
        if (alive(client)) downloadDataForClient(client, true);
    QList<QPointer<Directory>> queue;
    for (Directory* child : root->children()) switch (VLBulkUploadState::matchStateOf(child)) {
            case bulk::MatchState::NotSearched:
            case bulk::MatchState::Searching:
            case bulk::MatchState::SearchFailed:
                queue.append(child);
                break;
            default:
                break;
        }
    if (!queue.isEmpty()) startMatching(queue);
}

QList<QPointer<Client>> VLBulkUploadViewController::clientsOfTree(const Directory* root,
                                                                  const std::function<bool(const Client*)>& wanted) {
    QList<QPointer<Client>> clients;
    const auto note = [&](Client* client) {
        if (alive(client) && client->id_() && wanted(client) && !clients.contains(client)) clients.append(client);
    };
    for (ManagedObject* top : rowsOf(root)) {
        if (auto* folder = dynamic_cast<Directory*>(top)) note(folder->bulkClient());
        if (auto* upload = dynamic_cast<FileUpload*>(top)) note(upload->client());
    }
    return clients;
}

void VLBulkUploadViewController::startMatching(const QList<QPointer<Directory>>& queue, bool retry) {
    ++matchingRun_;
    // A new clients controller for each matching: the one before goes with
    // its search, whose answer never comes, so that no answer of an earlier
    // matching reaches the rows of this one.
    matchingClientsController_ = std::make_unique<VLClientsController>(persistenceController_);
    matchingInProgress_ = true;
    // A retry of its own tells of the same outage at most once.
    if (!retry) portalFailureSaid_ = false;
    // The folders searched again start over; none shows an old failure.
    for (const QPointer<Directory>& folder : queue)
        if (alive(folder) && !folder->bulkClient())
            VLBulkUploadState::setMatchState(folder, bulk::MatchState::NotSearched);
    matchNext(queue);
}

void VLBulkUploadViewController::stopMatching() {
    ++matchingRun_;
    // Its search ends unanswered; the folder is searched again by the next
    // matching.
    if (Directory* root = VLBulkUploadState::bulkDirectoryRoot())
        for (Directory* child : root->children())
            if (VLBulkUploadState::matchStateOf(child) == bulk::MatchState::Searching)
                VLBulkUploadState::setMatchState(child, bulk::MatchState::NotSearched);
    matchingClientsController_.reset();
    matchingInProgress_ = false;
    retryTimer_->stop();
}

void VLBulkUploadViewController::matchNext(QList<QPointer<Directory>> queue, const QString& failure) {
    ManagedObjectContext* context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    // Folders the store matches are matched here, a few milliseconds'
    // worth a turn of the event loop: with a firm's thousands of clients
    // stored, each look-up reads them all, and hundreds of folders at once
    // would hold the window still.
    QElapsedTimer turn;
    turn.start();
    while (!queue.isEmpty()) {
        if (turn.elapsed() >= kMatchingTurnMs) {
            // A matching started meanwhile replaces this one.
            QPointer<VLBulkUploadViewController> self(this);
            QTimer::singleShot(0, this, [self, queue, failure, run = matchingRun_] {
                if (self && run == self->matchingRun_) self->matchNext(queue, failure);
            });
            refreshRows();
            return;
        }
        QPointer<Directory> folder = queue.takeFirst();
        // A folder discarded meanwhile (its records may still be going),
        // or one the user already gave a client, is left as it is.
        if (!inCurrentTree(folder) || folder->bulkClient()) continue;
        if (Client* client = bulk::matchingClientForFolderName(context, folder->name())) {
            bulk::assignClientToFolder(folder, client);
            downloadDataForClient(client);
            continue;
        }
        // One outage, one failed search: the folders after it are not
        // searched for, and say why they have no client.
        if (!failure.isEmpty()) {
            VLBulkUploadState::setMatchState(folder, bulk::MatchState::SearchFailed, failure);
            continue;
        }
        QPointer<VLBulkUploadViewController> self(this);
        const QString name = folder->name();
        VLBulkUploadState::setMatchState(folder, bulk::MatchState::Searching);
        matchingClientsController_->downloadAllClientsFilteredBy(
            name,
            [self, folder, queue, context](const std::optional<QList<Client*>>&, const std::optional<Error>& error) {
                // A matching since stopped or replaced (an upload started,
                // the screen went) took its clients controller with it, and
                // this answer never comes: the files of a run never change
                // client under it.
                if (!self) return;
                if (error) {
                    if (error->code() == URLErrorCancelled) {
                        if (alive(folder) && VLBulkUploadState::matchStateOf(folder) == bulk::MatchState::Searching)
                            VLBulkUploadState::setMatchState(folder, bulk::MatchState::NotSearched);
                        self->matchingInProgress_ = false;
                        self->refreshRows();
                        return;
                    }
                    self->sayPortalFailure(*error);
                    // This folder and those still to come that the store
                    // cannot match say that the portal did not answer.
                    QString reason = error->localizedDescription().trimmed();
                    if (reason.isEmpty()) reason = QStringLiteral("no answer");
                    QList<QPointer<Directory>> rest = queue;
                    rest.prepend(folder);
                    self->matchNext(rest, reason);
                    self->scheduleRetry();
                    return;
                }
                self->portalAnswered();
                if (inCurrentTree(folder) && !folder->bulkClient()) {
                    if (Client* client = bulk::matchingClientForFolderName(context, folder->name())) {
                        bulk::assignClientToFolder(folder, client);
                        self->downloadDataForClient(client);
                    } else {
                        VLBulkUploadState::setMatchState(folder, bulk::MatchState::NoClientFound);
                    }
                }
                self->refreshRows();
                self->matchNext(queue);
            });
        return;
    }
    matchingInProgress_ = false;
    refreshRows();
}

void VLBulkUploadViewController::chooseClientForItem(ManagedObject* item, Client* client) {
    if (!alive(item) || !client) return;
    QPointer<VLBulkUploadViewController> self(this);
    QPointer<Client> guarded(client);
    assignClientInSlices({item}, client, [self, guarded] {
        if (!self) return;
        self->downloadDataForClient(guarded);
        self->refreshRows();
    });
    proposeApplySameClient(client, item);
    refreshRows();
}

void VLBulkUploadViewController::assignClientInSlices(const QList<ManagedObject*>& items, Client* client,
                                                      std::function<void()> then) {
    // A folder of tens of thousands of files takes seconds: its records get
    // the client a slice at a time, the window answering in between, and
    // they are gathered a folder at a time as the slices go, not all at
    // once first. The folder itself comes first, so its row shows the
    // client at once.
    ClientRun run;
    run.client = client;
    run.then = std::move(then);
    for (auto item = items.crbegin(); item != items.crend(); ++item) {
        if (auto* folder = dynamic_cast<Directory*>(*item); alive(folder))
            run.folders.append(folder);
        else if (auto* upload = dynamic_cast<FileUpload*>(*item); alive(upload))
            run.records.append(upload);
    }
    clientRuns_.push_back(std::move(run));
    // One after the other, so that the last choice is the one kept.
    if (clientRuns_.size() == 1) startNextClientRun();
}

void VLBulkUploadViewController::startNextClientRun() {
    if (clientRuns_.empty()) {
        updateReadyFilesCounter();
        return;
    }
    continueClientRun();
}

void VLBulkUploadViewController::continueClientRun() {
    if (clientRuns_.empty()) return;
    ClientRun& run = clientRuns_.front();
    QElapsedTimer slice;
    slice.start();
    // At least one step a slice, however short: the run always moves on.
    do {
        if (run.next < run.records.size()) {
            const QPointer<ManagedObject>& record = run.records.at(run.next++);
            if (auto* upload = dynamic_cast<FileUpload*>(record.data()); alive(upload) && run.client)
                bulk::assignClientToFile(upload, run.client);
            continue;
        }
        run.records.clear();
        run.next = 0;
        if (run.folders.isEmpty()) break;
        // Depth first: the folder, then its files, then each sub-folder's
        // tree; what a folder no longer holds (or a deleted record) is
        // skipped, as a walk of the tree skips it.
        const QPointer<Directory> folder = run.folders.takeLast();
        if (!alive(folder) || !run.client) continue;
        bulk::assignClientToFolderItself(folder, run.client);
        const QList<Directory*> children = folder->children();
        for (auto child = children.crbegin(); child != children.crend(); ++child)
            if (alive(*child) && (*child)->parent() == folder) run.folders.append(*child);
        for (FileUpload* upload : folder->bulkFileUpload())
            if (alive(upload)) run.records.append(upload);
    } while (slice.elapsed() < clientSliceDuration_.count());
    QPointer<VLBulkUploadViewController> self(this);
    if (run.next < run.records.size() || !run.folders.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->continueClientRun();
            },
            Qt::QueuedConnection);
        return;
    }
    ClientRun done = std::move(clientRuns_.front());
    clientRuns_.pop_front();
    if (done.then) done.then();
    if (self) startNextClientRun();
}

void VLBulkUploadViewController::proposeApplySameClient(Client* client, ManagedObject* item) {
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (!root || !isTopLevel(item) || sameClientProposed()) return;
    if (rowsOf(root).size() < 2) return;
    sameClientProposed() = true;
    QPointer<VLBulkUploadViewController> self(this);
    QPointer<Client> guarded(client);
    // YES gives every top item this client, those matched to another one
    // too: then the question says so, and the answer that changes nothing
    // is the default.
    qint64 otherFolders = 0;
    qint64 otherFiles = 0;
    for (ManagedObject* top : rowsOf(root)) {
        if (auto* folder = dynamic_cast<Directory*>(top);
            folder && folder->bulkClient() && folder->bulkClient() != client)
            ++otherFolders;
        if (auto* upload = dynamic_cast<FileUpload*>(top); upload && upload->client() && upload->client() != client)
            ++otherFiles;
    }
    QString text = tr("Set client for all files and documents?");
    if (otherFolders + otherFiles > 0) {
        QStringList changed;
        if (otherFolders > 0) changed.append(otherFolders == 1 ? tr("1 folder") : tr("%1 folders").arg(otherFolders));
        if (otherFiles > 0) changed.append(otherFiles == 1 ? tr("1 file") : tr("%1 files").arg(otherFiles));
        text += tr("\nYES also gives %1 already matched to other clients to %2.")
                    .arg(changed.join(tr(" and ")), displayname::oneLine(client->accountName()));
    }
    const auto ask =
        otherFolders + otherFiles > 0 ? &WorkspaceDialogs::confirmCancelByDefault : &WorkspaceDialogs::confirm;
    (dialogs_.*ask)(text, tr("Select client"), tr("CANCEL"), tr("YES"), [self, guarded](bool confirmed) {
        Directory* current = VLBulkUploadState::bulkDirectoryRoot();
        if (!confirmed || !alive(guarded) || !current || !self) return;
        self->assignClientInSlices(rowsOf(current), guarded, [self, guarded] {
            if (!self) return;
            self->downloadDataForClient(guarded);
            self->refreshRows();
        });
        self->refreshRows();
    });
}

void VLBulkUploadViewController::openClientLinkForItem(ManagedObject* item) {
    QUrl link;
    if (auto* folder = dynamic_cast<Directory*>(item); alive(folder) && folder->bulkClient())
        link = folder->bulkDocumentsLink();
    // A file links to its document only once the portal has it: the
    // record's link refuses a missing id and encodes the client's code.
    if (auto* upload = dynamic_cast<FileUpload*>(item); alive(upload) && upload->client() && upload->remoteRootDir())
        link = upload->documentsLink();
    if (link.isValid() && !link.isEmpty() && navigation_.openURL) navigation_.openURL(link);
}

void VLBulkUploadViewController::downloadDataForClient(Client* client, bool again) {
    if (!alive(client) || !client->id_()) return;
    const qint64 clientId = *client->id_();
    // One look-up of a client at a time: its answer serves every row of
    // the client, and an answer read from the store while the look-up is
    // on its way would tell of folders that have not come.
    if (lookupsInFlight_.contains(clientId)) return;
    lookupsInFlight_.insert(clientId);
    QPointer<VLBulkUploadViewController> self(this);
    QPointer<Client> guarded(client);
    auto done = [self, guarded, clientId](const std::optional<QList<Directory*>>&, const std::optional<Error>& error) {
        if (!self) return;
        self->lookupsInFlight_.remove(clientId);
        Directory* root = VLBulkUploadState::bulkDirectoryRoot();
        if (!error) {
            // From now on a row of this client without a "source" folder
            // says why it cannot go.
            self->folderLookupFailures_.remove(clientId);
            VLBulkUploadState::setFoldersLoadedFor(clientId);
            if (alive(guarded)) bulk::applyDefaultRoot(root, guarded);
            self->portalAnswered();
        } else if (error->localizedDescription().contains(QStringLiteral("[404]"))) {
            self->folderLookupFailures_.remove(clientId);
            if (alive(guarded)) bulk::removeClient(root, guarded);
            self->dialogs_.error(error::vl_errorWithDomain(VLNetworkErrorDomain(), QStringLiteral("Client not found")));
        } else if (error->code() != URLErrorCancelled) {
            // The portal did not say which folders the client has: its rows
            // say so, and choosing the client again asks once more.
            self->folderLookupFailures_.insert(clientId, error->localizedDescription());
            self->sayPortalFailure(*error);
            self->scheduleRetry();
        }
        self->refreshRows();
    };
    // A look-up that failed is made again whatever the last one's time
    // says: the store holds no folders from it.
    if (again || folderLookupFailures_.contains(clientId))
        documentsController_->downloadAllDirsByIdClient(clientId, std::move(done));
    else
        documentsController_->downloadAllDirsIfNeededByIdClient(clientId, std::move(done));
}

void VLBulkUploadViewController::sayPortalFailure(const Error& error) {
    if (portalFailureSaid_) return;
    portalFailureSaid_ = true;
    dialogs_.error(error);
}

void VLBulkUploadViewController::setRetryDelay(std::chrono::milliseconds delay) {
    retryDelay_ = delay;
}

QList<QPointer<Directory>> VLBulkUploadViewController::foldersWhoseSearchFailed() const {
    QList<QPointer<Directory>> folders;
    if (Directory* root = VLBulkUploadState::bulkDirectoryRoot())
        for (Directory* child : root->children())
            if (VLBulkUploadState::matchStateOf(child) == bulk::MatchState::SearchFailed) folders.append(child);
    return folders;
}

QList<QPointer<Client>> VLBulkUploadViewController::clientsWhoseLookUpFailed() const {
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (!root || folderLookupFailures_.isEmpty()) return {};
    return clientsOfTree(root, [this](const Client* client) {
        return folderLookupFailures_.contains(*client->id_()) && !lookupsInFlight_.contains(*client->id_());
    });
}

void VLBulkUploadViewController::scheduleRetry() {
    probing_ = false;
    if (running_ || VLBulkUploadState::uploadingInProgress() || retryTimer_->isActive()) return;
    // Twice as long after each retry the portal did not answer either, up
    // to twelve times the first wait.
    const std::chrono::milliseconds delay = retryDelay_ * (1 << std::min(failedRetries_, 4));
    retryTimer_->start(std::min(delay, retryDelay_ * 12));
}

void VLBulkUploadViewController::retryAfterFailure() {
    if (running_ || VLBulkUploadState::uploadingInProgress() || !VLBulkUploadState::bulkDirectoryRoot()) return;
    ++failedRetries_;
    // One request tries the portal: a search the matching had to give up
    // (the matching then goes on from it), else one client's folders. A
    // matching still marking the folders after a failure is waited for.
    if (matchingInProgress_) {
        scheduleRetry();
        return;
    }
    if (const QList<QPointer<Directory>> failed = foldersWhoseSearchFailed(); !failed.isEmpty()) {
        probing_ = true;
        startMatching(failed, true);
        refreshRows();
        return;
    }
    const QList<QPointer<Client>> clients = clientsWhoseLookUpFailed();
    if (clients.isEmpty()) return;
    probing_ = true;
    downloadDataForClient(clients.first(), true);
}

void VLBulkUploadViewController::portalAnswered() {
    portalFailureSaid_ = false;
    if (!probing_) return;
    probing_ = false;
    failedRetries_ = 0;
    if (running_ || VLBulkUploadState::uploadingInProgress()) return;
    // The retry answered: what the portal did not answer before goes again.
    for (const QPointer<Client>& client : clientsWhoseLookUpFailed())
        if (alive(client)) downloadDataForClient(client, true);
    if (!matchingInProgress_)
        if (const QList<QPointer<Directory>> failed = foldersWhoseSearchFailed(); !failed.isEmpty()) {
            startMatching(failed, true);
            refreshRows();
        }
}

void VLBulkUploadViewController::discardItem(ManagedObject* item) {
    // A row already discarded (its records may still be going a slice at a
    // time) is no longer part of the tree: nothing more is done for it.
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (running_ || !bulk::liesInTree(item, root)) return;
    // An archive's private folder holds the files of every row unpacked from
    // it: only the discarded rows' own files go now, the folder itself once
    // no row of the tree lies in it any more.
    QStringList discardedFiles;
    if (auto* folder = dynamic_cast<Directory*>(item)) {
        for (FileUpload* upload : bulk::filesBelow(folder)) discardedFiles.append(upload->path());
        // The folder leaves the tree at once, so that its row, the counts
        // and every walk of the tree are without it from now on; its
        // records go a slice at a time (thousands for an archive's folder).
        folder->setParent(nullptr);
        bulk::deleteTreeInSlices(folder, {});
    } else if (ManagedObjectContext* context = item->managedObjectContext()) {
        if (auto* upload = dynamic_cast<FileUpload*>(item)) discardedFiles.append(upload->path());
        context->deleteObject(item);
    }
    // The private folders the discarded files lay in that no file of the
    // tree lies in any more.
    const QStringList discardedFolders = bulk::unpackFoldersOfPaths(discardedFiles);
    const QStringList foldersAfter = bulk::unpackFoldersOfTree(root);
    QStringList emptied;
    for (const QString& folder : discardedFolders)
        if (!folder.isEmpty() && !emptied.contains(folder) && !foldersAfter.contains(folder)) emptied.append(folder);
    // A folder no row lies in any more goes whole, its files with it; the
    // files of one still in use go one by one.
    QStringList filesOfFoldersInUse;
    for (qsizetype i = 0; i < discardedFiles.size(); ++i)
        if (!emptied.contains(discardedFolders.at(i))) filesOfFoldersInUse.append(discardedFiles.at(i));
    bulk::removeUnpackedFiles(filesOfFoldersInUse);
    bulk::removeUnpackFolders(emptied);
    reloadData();
    root = VLBulkUploadState::bulkDirectoryRoot();
    if (!root || rowsOf(root).isEmpty()) {
        if (navigation_.presentFilesListViewController) navigation_.presentFilesListViewController();
    }
}

void VLBulkUploadViewController::discardUploadFiles() {
    QPointer<VLBulkUploadViewController> self(this);
    // Every file of the tree would go: Return keeps them.
    dialogs_.confirmCancelByDefault(tr("Are you sure you want to discard the upload?"), tr("Discard the upload"),
                                    tr("CANCEL"), tr("YES, I'M SURE"), [self](bool confirmed) {
                                        if (!confirmed || !self) return;
                                        QPointer<Directory> root = VLBulkUploadState::bulkDirectoryRoot();
                                        const QStringList folders = bulk::unpackFoldersOfTree(root);
                                        VLBulkUploadState::setBulkDirectoryRoot(nullptr);
                                        self->reloadData();
                                        // The rows are gone at once; the
                                        // records a slice at a time, then
                                        // the archives' unpacked copies.
                                        bulk::deleteTreeInSlices(root,
                                                                 [folders] { bulk::removeUnpackFolders(folders); });
                                        if (self->navigation_.presentFilesListViewController)
                                            self->navigation_.presentFilesListViewController();
                                    });
}

QList<Directory*> VLBulkUploadViewController::foldersBeingMatched() const {
    QList<Directory*> folders;
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (!matchingInProgress_ || !root) return folders;
    for (Directory* child : root->children()) {
        if (!alive(child)) continue;
        const bulk::MatchState state = VLBulkUploadState::matchStateOf(child);
        if (state == bulk::MatchState::NotSearched || state == bulk::MatchState::Searching) folders.append(child);
    }
    return folders;
}

QList<Directory*> VLBulkUploadViewController::foldersWaitingForTheirClientsFolders() const {
    QList<Directory*> folders;
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (!root || lookupsInFlight_.isEmpty()) return folders;
    for (Directory* child : root->children()) {
        if (!alive(child) || child->bulkRoot()) continue;
        const Client* client = child->bulkClient();
        if (alive(client) && client->id_() && lookupsInFlight_.contains(*client->id_())) folders.append(child);
    }
    return folders;
}

void VLBulkUploadViewController::uploadFilesButtonDidClick() {
    if (!VLBulkUploadState::bulkDirectoryRoot() || VLBulkUploadState::uploadingInProgress()) return;
    // A client still being given: the files would go without it.
    if (assigningClients()) return;
    // While folders are still being matched, or their clients' folders
    // are still on their way, the person learns which, and chooses: wait
    // for them (the default), or upload what is ready now.
    const QList<Directory*> waiting = foldersBeingMatched();
    const QList<Directory*> loading = foldersWaitingForTheirClientsFolders();
    if (waiting.isEmpty() && loading.isEmpty()) {
        uploadFiles();
        return;
    }
    const auto listOf = [](const QList<Directory*>& folders) {
        constexpr int kNamed = 5;
        QStringList names;
        for (Directory* folder : folders.mid(0, kNamed))
            names.append(QStringLiteral("\u201c%1\u201d").arg(displayname::oneLine(folder->name())));
        QString list = names.join(QStringLiteral(", "));
        if (folders.size() > kNamed) list += tr(" and %1 more").arg(folders.size() - kNamed);
        return list;
    };
    QStringList sentences;
    if (!waiting.isEmpty())
        sentences.append((waiting.size() == 1
                              ? tr("1 folder is still being matched to a client: %1.")
                              : tr("%1 folders are still being matched to clients: %2.").arg(waiting.size()))
                             .arg(listOf(waiting)));
    if (!loading.isEmpty())
        sentences.append((loading.size() == 1
                              ? tr("1 folder is still waiting for its client\u2019s folders from the portal: %1.")
                              : tr("%1 folders are still waiting for their clients\u2019 folders from the portal: %2.")
                                    .arg(loading.size()))
                             .arg(listOf(loading)));
    const QString text = sentences.join(QLatin1Char(' ')) + tr("\nIf you upload now, their files are not uploaded.");
    QPointer<VLBulkUploadViewController> self(this);
    dialogs_.confirmCancelByDefault(text, tr("Upload"), tr("WAIT"), tr("UPLOAD NOW"), [self](bool confirmed) {
        if (confirmed && self) self->uploadFiles();
    });
}

void VLBulkUploadViewController::uploadFiles() {
    QPointer<Directory> root = VLBulkUploadState::bulkDirectoryRoot();
    if (!root || VLBulkUploadState::uploadingInProgress()) return;
    // The run's files keep the clients they have now: no answer of the
    // matching reaches them any more.
    stopMatching();
    setUploadingInProgressCurrentView(true);
    if (navigation_.deliverNotification)
        navigation_.deliverNotification(
            tr("Vellora"), tr("You can close Vellora. The upload will run in the background. To check the progress, go "
                              "to \u201cBulk Upload\u201d menu entry."));
    QPointer<VLFileUploadService> engine(fileUploadService_);
    QPointer<VLBulkUploadViewController> self(this);
    // The completion does its work whether or not the screen still exists:
    // otherwise a screen left meanwhile would leave every file waiting and
    // the run flag set for good. Only the reload needs the screen.
    // The folders are made by a controller of the run's own, kept by the
    // store rather than by this screen, so that leaving the screen does not
    // cancel them.
    QPointer<VLDocumentsController> creator(new VLDocumentsController(persistenceController_, persistenceController_));
    // The clients whose folders had come for this tree as the run started.
    QSet<qint64> loaded;
    for (const QPointer<Client>& client :
         clientsOfTree(root, [](const Client* each) { return VLBulkUploadState::foldersLoadedFor(*each->id_()); }))
        loaded.insert(*client->id_());
    creator->addSubDirs(root, [root, engine, self, creator, lookupFailures = folderLookupFailures_, loaded](
                                  const QList<FileUpload*>& gathered, const std::optional<Error>&) {
        if (creator) creator->deleteLater();
        if (!alive(root) || root != VLBulkUploadState::bulkDirectoryRoot()) return;
        const QSet<FileUpload*> going(gathered.begin(), gathered.end());
        for (FileUpload* upload : bulk::filesBelow(root)) {
            if (going.contains(upload)) continue;
            upload->setStatus(FileUpload::Failed);
            // Say why a file could not go: the client has no folder for
            // it, or its folders could not be loaded.
            if (!upload->uploadErrorString().isEmpty()) continue;
            const Client* client = upload->client();
            // A file without a client whose folder's client could not be
            // matched, or was not searched for yet, says so in the report;
            // only a folder the portal answered for lacks "an account".
            if (!client) {
                const Directory* top = bulk::topFolderOf(upload, root);
                if (!top) continue;
                switch (VLBulkUploadState::matchStateOf(top)) {
                    case bulk::MatchState::SearchFailed:
                        upload->setUploadErrorString(
                            bulk::clientMatchFailureText(VLBulkUploadState::matchFailureOf(top)));
                        break;
                    case bulk::MatchState::NotSearched:
                    case bulk::MatchState::Searching:
                        upload->setUploadErrorString(bulk::notMatchedYetText());
                        break;
                    default:
                        break;
                }
                continue;
            }
            const auto failure =
                alive(client) && client->id_() ? lookupFailures.constFind(*client->id_()) : lookupFailures.constEnd();
            // A client whose folders had not come for this tree is not said
            // to have none, whatever the store held from before.
            const bool notLoaded = alive(client) && client->id_() && !loaded.contains(*client->id_());
            if (failure != lookupFailures.constEnd())
                upload->setUploadErrorString(bulk::folderLookupFailureText(client, *failure));
            else if (notLoaded)
                upload->setUploadErrorString(bulk::foldersNotLoadedYetText(client));
            else
                upload->setUploadErrorString(bulk::missingDestinationReason(upload));
        }
        // Files the engine refuses at the start keep status 0: they are
        // marked failed with the engine's reason so that the run can end.
        QHash<ManagedObject::ObjectID, QString> refusals;
        const int token = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VLFileUploadServiceErrorNotification), nullptr,
            [&refusals](const Notification& notification) {
                const auto error = fileUploadErrorFromUserInfo(notification.userInfo);
                refusals.insert(fileUploadObjectIdFromUserInfo(notification.userInfo),
                                error ? error->localizedDescription() : QString());
            });
        QList<FileUpload*> sending;
        for (FileUpload* upload : gathered)
            if (alive(upload)) sending.append(upload);
        if (engine) engine->uploadFiles(sending, true, 5);
        NotificationCenter::defaultCenter().removeObserver(token);
        for (FileUpload* upload : sending) {
            if (!alive(upload) || upload->status() != FileUpload::Waiting) continue;
            upload->setStatus(FileUpload::Failed);
            const QString reason = refusals.value(upload->objectID());
            upload->setUploadErrorString(reason.isEmpty() ? QStringLiteral("The file could not be uploaded.") : reason);
        }
        qint64 refused = 0;
        for (FileUpload* upload : sending)
            if (alive(upload) && refusals.contains(upload->objectID())) ++refused;
        if (self)
            QTimer::singleShot(0, self, [self, refused] {
                if (!self) return;
                // One message for the run, however many files were refused;
                // each one is in the run view and the report.
                if (refused > 0)
                    self->dialogs_.message(
                        QStringLiteral("%1 file%2 could not be uploaded. The report lists each one with its reason.")
                            .arg(refused)
                            .arg(refused == 1 ? QString() : QStringLiteral("s")),
                        QStringLiteral("Error"));
                self->reloadData();
                self->updateOverallProgress();
            });
    });
}

void VLBulkUploadViewController::setUploadingInProgressCurrentView(bool running) {
    VLBulkUploadState::setUploadingInProgress(running);
    showRunView(running);
}

void VLBulkUploadViewController::showRunView(bool running) {
    running_ = running;
    delegate_->setRunView(running);
    overallStatus_->setVisible(running);
    overallProgress_->setVisible(running);
    overallIndicator_->setVisible(running);
    buttons_->setHidden(running);
    counter_->setHidden(running);
    reloadData();
    if (running && !timer_->isActive()) {
        timer_->start();
        timerTick();
    }
}

void VLBulkUploadViewController::timerTick() {
    // A hidden screen neither refreshes nor ends the run: the report never
    // replaces a screen the user went to. Showing it again restarts it.
    if (!VLBulkUploadState::uploadingInProgress() || !isVisible()) {
        timer_->stop();
        return;
    }
    refreshRows();
    updateOverallProgress();
}

void VLBulkUploadViewController::updateReadyFilesCounter() {
    if (unpackingArchives()) return;  // the counter says the folder is being read or unpacked
    const bulk::ReadyCounts counts = bulk::countReadyFiles(VLBulkUploadState::bulkDirectoryRoot());
    QString text = QStringLiteral("Files to upload: %1").arg(counts.ready);
    if (counts.skipped > 0) text += QStringLiteral("\nFiles skipped due to failed validation: %1").arg(counts.skipped);
    counter_->setText(text);
    uploadButton_->setEnabled(counts.ready > 0 && !assigningClients());
}

void VLBulkUploadViewController::updateOverallProgress() {
    if (!running_) return;
    QPointer<VLFileUploadService> engine(fileUploadService_);
    const bulk::OverallProgress progress = bulk::overallProgress(
        VLBulkUploadState::bulkDirectoryRoot(),
        [engine](FileUpload* upload) { return engine ? engine->progressForUploadFile(upload) : 0.0; });
    QString status =
        QStringLiteral(
            "You selected to upload %1 files / %2mb. So far uploaded %3 files / %4 files and %5mb remaining.")
            .arg(progress.totalFiles)
            .arg(progress.totalMegabytes, 0, 'f', 2)
            .arg(progress.uploadedFiles)
            .arg(progress.remainingFiles)
            .arg(progress.remainingMegabytes, 0, 'f', 2);
    // The files that do not go are named too: the figures add up to the
    // files selected.
    if (progress.skippedFiles > 0)
        status += QStringLiteral(" %1 file%2 skipped.")
                      .arg(progress.skippedFiles)
                      .arg(progress.skippedFiles == 1 ? QString() : QStringLiteral("s"));
    overallStatus_->setText(status);
    overallProgress_->setText(QStringLiteral("%1%").arg(progress.percentage, 0, 'f', 0));
    overallIndicator_->setDoubleValue(progress.percentage);
    if (progress.percentage == 100.0 && progress.finished) {
        QPointer<VLBulkUploadViewController> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->endRun();
        });
    }
}

void VLBulkUploadViewController::endRun() {
    if (!VLBulkUploadState::uploadingInProgress()) return;
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    const bulk::Report report = bulk::buildReport(root, fileUploadService_);
    const QStringList folders = bulk::unpackFoldersOfTree(root);
    VLBulkUploadState::reset();
    timer_->stop();
    bulk::removeUnpackFolders(folders);
    if (navigation_.presentBulkUploadReportViewController) navigation_.presentBulkUploadReportViewController(report);
}

void VLBulkUploadViewController::reloadData() {
    // Rebuilding the rows keeps the folders the user opened open, and the
    // selected row selected.
    QList<QPointer<ManagedObject>> expanded;
    const std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, 0, parent);
            if (!outline_->isExpanded(index)) continue;
            expanded.append(model_->itemAt(index));
            collect(index);
        }
    };
    collect(QModelIndex());
    QPointer<ManagedObject> selected = selectedItem();
    model_->reload();
    for (const QPointer<ManagedObject>& item : expanded)
        if (alive(item)) outline_->expand(model_->indexOf(item));
    if (alive(selected)) outline_->setCurrentIndex(model_->indexOf(selected));
    updateReadyFilesCounter();
}

void VLBulkUploadViewController::refreshRows() {
    outline_->viewport()->update();
    updateReadyFilesCounter();
}

bool VLBulkUploadViewController::isTopLevel(const ManagedObject* item) {
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    return alive(item) && root && parentOf(item) == root;
}

void VLBulkUploadViewController::setClientSearchDelay(std::chrono::milliseconds delay) {
    clientSearchTimer_->setInterval(delay);
}

bool VLBulkUploadViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == outline_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!running_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && isTopLevel(selectedItem())) {
            openClientChooserForItem(selectedItem());
            return true;
        }
        if (!running_ && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
            discardItem(selectedItem());
            return true;
        }
    }
    if (watched == outline_ && event->type() == QEvent::KeyPress && running_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            openClientLinkForItem(selectedItem());
            return true;
        }
    }
    if (watched == outline_->viewport() && event->type() == QEvent::MouseButtonRelease && running_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = outline_->indexAt(mouse->position().toPoint());
        if (BulkUploadRowDelegate::clientRect(outline_->visualRect(index)).contains(mouse->position().toPoint())) {
            openClientLinkForItem(model_->itemAt(index));
            return true;
        }
    }
    if (watched == outline_->viewport() && event->type() == QEvent::MouseButtonRelease && !running_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = outline_->indexAt(mouse->position().toPoint());
        ManagedObject* item = model_->itemAt(index);
        if (item &&
            BulkUploadRowDelegate::discardRect(outline_->visualRect(index)).contains(mouse->position().toPoint())) {
            discardItem(item);
            return true;
        }
        if (isTopLevel(item) &&
            BulkUploadRowDelegate::clientRect(outline_->visualRect(index)).contains(mouse->position().toPoint())) {
            outline_->setCurrentIndex(index);
            openClientChooserForItem(item);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VLBulkUploadViewController::openClientChooserForItem(ManagedObject* item) {
    if (running_ || !isTopLevel(item)) return;
    chooserItem_ = item;
    const QModelIndex index = model_->indexOf(item);
    outline_->scrollTo(index);
    const QRect client = BulkUploadRowDelegate::clientRect(outline_->visualRect(index));
    if (!clientsPopoverController_) {
        VLPopoverViewControllerProtocol* made = VLPopoverViewController::popoverControllerForParentTextInputWithSize(
            QSizeF(client.width(), client.height()), &clientsPopoverController_);
        clientsPopover_ = dynamic_cast<VLPopoverViewController*>(made);
        if (!clientsPopover_ || !clientsPopoverController_) return;
        clientsPopover_->setIdentifier(QStringLiteral("clientsPopoverIdentifier"));
        clientsPopover_->setParentView(outline_->viewport());
        clientsPopover_->setShouldDisplayActionButton(true);
        clientsPopover_->actionButton()->setText(QStringLiteral("Create New"));
        QPointer<VLBulkUploadViewController> self(this);
        clientsPopover_->actionButton()->setButtonDidClickHandler([self] {
            if (!self) return;
            QPointer<ManagedObject> target(self->chooserItem_);
            if (self->clientsPopoverController_) self->clientsPopoverController_->forceClosePopover();
            self->showCreateNewClientForItem(target);
        });
        clientsPopover_->setVerticalScrollerEnabled(true);
        clientsPopover_->setShouldDisplaySearchView(true);
        clientList_->setPopover(clientsPopover_);
    }
    clientsPopover_->setDelegate(this);
    searchText_.clear();
    serverOrder_ = false;
    clientsPopover_->setSearchTerm(QString());
    reloadClientsList();
    clientsPopoverController_->presentPopoverFromRect(QRectF(client), outline_->viewport(), INPopoverArrowDirectionUp,
                                                      true);
    if (clientList_->clients().isEmpty()) downloadClients();
}

QList<Client*> VLBulkUploadViewController::arrangedClients() const {
    return clientList_->clients();
}

void VLBulkUploadViewController::reloadClientsList() {
    // The same list as the files list's chooser: the portal's answer in its
    // order, else the stored clients the text finds (letter case and the
    // marks on letters aside), sorted by name.
    if (serverOrder_)
        clientList_->showInServerOrder(serverIds_);
    else
        clientList_->filterBy(searchText_);
}

void VLBulkUploadViewController::downloadClients() {
    const QString term = searchText_;
    clientSearchTerm_ = term;
    QPointer<VLBulkUploadViewController> self(this);
    clientsController_->downloadClientsFilteredBy(
        term, false, [self, term](const std::optional<QList<Client*>>&, const std::optional<Error>& error) {
            if (!self) return;
            if (error && error->code() != -999) self->dialogs_.error(*error);
            // An answer for a text since changed or emptied does not
            // narrow the list.
            if (term != self->searchText_) return;
            self->serverOrder_ = !term.isEmpty();
            if (self->serverOrder_) self->serverIds_ = self->clientsController_->clientsDownloadedForSearchString();
            self->reloadClientsList();
        });
}

std::int64_t VLBulkUploadViewController::numberOfRowsInPopoverViewController(VLPopoverViewController*) {
    return clientList_->clients().size();
}

void VLBulkUploadViewController::popoverViewControllerWouldInitializeCellView(VLPopoverViewController*,
                                                                              VLPopoverCellView& cellView,
                                                                              std::int64_t row) {
    if (row < 0 || row >= clientList_->clients().size()) return;
    const Client* client = clientList_->clients().at(row);
    cellView.titleLabel.setText(client->code().isEmpty()
                                    ? client->accountName()
                                    : client->code() + QStringLiteral("   ") + client->accountName());
}

void VLBulkUploadViewController::popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t row) {
    if (row < 0 || row >= clientList_->clients().size()) return;
    chooseClientForItem(chooserItem_, clientList_->clients().at(row));
}

QVariant VLBulkUploadViewController::identityOfRowInPopoverViewController(VLPopoverViewController*, std::int64_t row) {
    return clientList_->identityOfRow(row);
}

std::int64_t VLBulkUploadViewController::initiallySelectedRowForPopoverViewController(VLPopoverViewController*) {
    ManagedObject* item = chooserItem_;
    Client* client = nullptr;
    if (auto* folder = dynamic_cast<Directory*>(item)) client = folder->bulkClient();
    if (auto* upload = dynamic_cast<FileUpload*>(item)) client = upload->client();
    return client ? clientList_->clients().indexOf(client) : -1;
}

void VLBulkUploadViewController::popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController*,
                                                                                const QString& value) {
    searchText_ = value;
    serverOrder_ = false;
    reloadClientsList();
    if (value.isEmpty()) {
        // An emptied field cancels the search still waiting to go out.
        clientSearchTimer_->stop();
        return;
    }
    clientSearchTimer_->start();
}

void VLBulkUploadViewController::popoverViewControllerDidReachBottomScrollView(VLPopoverViewController*,
                                                                               QAbstractScrollArea*) {
    downloadNextClientsPage();
}

void VLBulkUploadViewController::downloadNextClientsPage() {
    const qsizetype shownBefore = clientList_->clients().size();
    QPointer<VLBulkUploadViewController> self(this);
    clientsController_->downloadNextPageOfShownList(
        searchText_, [self, shownBefore](const std::optional<QList<Client*>>&, const std::optional<Error>& error) {
            if (!self) return;
            if (error) {
                if (error->code() != -999) self->dialogs_.error(*error);
                return;
            }
            // The page's clients reach the list through the store's notice
            // of them, given now so that the list has grown by them. A
            // search's next page adds to its answer.
            if (self->persistenceController_)
                if (ManagedObjectContext* context = self->persistenceController_->managedObjectContext())
                    context->processPendingChanges();
            if (self->serverOrder_ && self->clientsController_->currentSearchString() == self->searchText_) {
                self->serverIds_ = self->clientsController_->clientsDownloadedForSearchString();
                self->reloadClientsList();
            }
            // The list asks again only when it has grown: a page of clients
            // it already shows goes on to the next page by itself.
            if (self->clientList_->clients().size() == shownBefore && self->clientsPopover_ &&
                self->clientsPopover_->isVisible())
                self->downloadNextClientsPage();
        });
}

void VLBulkUploadViewController::showCreateNewClientForItem(ManagedObject* item) {
    std::unique_ptr<INPopoverController> popover;
    VLCreateNewClientViewController* form =
        VLCreateNewClientViewController::popoverController(persistenceController_, dialogs_, &popover);
    if (!form) return;
    if (newClientPopover_) newClientPopover_.release()->deleteLater();
    newClientPopover_ = std::move(popover);
    form->setParentView(outline_->viewport());
    auto* folder = dynamic_cast<Directory*>(item);
    form->setClientName(folder ? folder->name() : QString());
    QPointer<VLBulkUploadViewController> self(this);
    QPointer<ManagedObject> target(item);
    form->setDidCreateNewClientHandler([self, target](Client* client) {
        if (self && client) self->chooseClientForItem(target, client);
    });
    form->present(outline_->viewport());
}

bool VLBulkUploadViewController::shouldDisplayQuickLook() {
    auto* upload = dynamic_cast<FileUpload*>(selectedItem());
    if (!upload || !outline_->hasFocus()) return false;
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QPointer<VLBulkUploadViewController> self(this);
    panel->setItemsProvider(this, [self]() -> QStringList {
        if (!self) return {};
        auto* file = dynamic_cast<FileUpload*>(self->selectedItem());
        return file ? QStringList{file->path()} : QStringList();
    });
    panel->setKeyForwarder(this, [self](QKeyEvent* event) {
        if (self) QCoreApplication::sendEvent(self->outline_, event);
    });
    return true;
}

void VLBulkUploadViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (running_ && VLBulkUploadState::uploadingInProgress() && !timer_->isActive()) {
        timer_->start();
        QTimer::singleShot(0, this, &VLBulkUploadViewController::timerTick);
    }
}

void VLBulkUploadViewController::keyPressEvent(QKeyEvent* event) {
    if (!running_ && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        discardItem(selectedItem());
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vellora
