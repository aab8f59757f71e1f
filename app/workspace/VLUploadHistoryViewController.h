#pragma once

// The upload history: the single-file uploads of the session that have left
// the files list (uploading, done, failed or cancelled), newest first, each
// with its live state. A repeating one-second refresh runs while any listed
// upload is still active. Every row is bound to its record, so a cancel
// always stops the upload the user pointed at.

#include "workspace/WorkspaceDialogs.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace vellora {

class FileUpload;
class ManagedObjectContext;
class VLButton;
class VLFileUploadHistoryCellView;
class VLFileUploadService;
class VLPersistenceController;
struct ContextChanges;

class VLUploadHistoryViewController : public QWidget {
    Q_OBJECT
public:
    VLUploadHistoryViewController(VLPersistenceController* persistenceController,
                                  VLFileUploadService* fileUploadService, WorkspaceNavigation navigation,
                                  QWidget* parent = nullptr);
    ~VLUploadHistoryViewController() override;

    void setRefreshInterval(std::chrono::milliseconds interval);

    QList<FileUpload*> arrangedObjects() const;
    VLFileUploadHistoryCellView* cellAtRow(int row) const;
    int rowCount() const { return int(cells_.size()); }
    VLButton* clearHistoryButton() const { return clearHistoryButton_; }
    VLButton* backButton() const { return backButton_; }
    bool isRefreshTimerRunning() const;

    void clearHistoryButtonDidClick();
    void backButtonDidClick();
    void scheduleUploadingProgressTimerIfNeeded();
    // Rebuilds the rows from the store and redraws every row's state.
    void reloadData();

    static QString statusTextFor(const FileUpload& upload, double progress);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ManagedObjectContext* context() const;
    void storeChanged(const ContextChanges& changes);
    void configureCell(VLFileUploadHistoryCellView* cell);
    void timerTick();

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<VLFileUploadService> fileUploadService_;
    WorkspaceNavigation navigation_;
    QMetaObject::Connection contextConnection_;
    VLButton* backButton_ = nullptr;
    VLButton* clearHistoryButton_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QList<VLFileUploadHistoryCellView*> cells_;
    QTimer* uploadingProgressTimer_ = nullptr;
};

}  // namespace vellora
