#pragma once

// The upload history: the single-file uploads of the session that have left
// the files list (uploading, done, failed or cancelled), newest first, each
// with its live state. A repeating one-second refresh runs while any listed
// upload is still active. Every row is bound to its record, so a cancel
// always stops the upload the user pointed at.
//
// Only the rows in sight (and one beyond each edge, so that Tab can move
// on into the next row) have a row view; views are reused as the list
// scrolls and are never made per upload: a history of thousands of uploads
// costs a screenful of views, and a change of the store re-reads the
// records without laying out every row.

#include "workspace/WorkspaceDialogs.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>

class QLabel;
class QScrollArea;
class QTimer;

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
    // The row's view while the row has one (in sight or next to it); null
    // otherwise.
    VLFileUploadHistoryCellView* cellAtRow(int row) const;
    int rowCount() const { return int(records_.size()); }
    // Row views made so far: a screenful, whatever the number of rows.
    int rowViewCount() const { return int(bound_.size() + spare_.size()); }
    // Scrolls the row into sight; it then has its view.
    void scrollToRow(int row);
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ManagedObjectContext* context() const;
    void storeChanged(const ContextChanges& changes);
    void configureCell(VLFileUploadHistoryCellView* cell);
    void timerTick();
    // Gives the rows in sight their views, at their places, and takes the
    // views of the other rows back for reuse.
    void placeRows();
    int rowHeight();

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<VLFileUploadService> fileUploadService_;
    WorkspaceNavigation navigation_;
    QMetaObject::Connection contextConnection_;
    VLButton* backButton_ = nullptr;
    VLButton* clearHistoryButton_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    QWidget* listView_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    // The listed records, newest first.
    QList<QPointer<FileUpload>> records_;
    // Views bound to a row's record, and views waiting for reuse.
    QHash<const FileUpload*, VLFileUploadHistoryCellView*> bound_;
    QList<VLFileUploadHistoryCellView*> spare_;
    int rowHeight_ = 0;
    QTimer* uploadingProgressTimer_ = nullptr;
};

}  // namespace vellora
