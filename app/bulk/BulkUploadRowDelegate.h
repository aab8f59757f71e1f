#pragma once

// Paints the bulk upload's rows: name, client and status in the set-up
// view (framed in green once ready); name, client, progress bar and outcome
// in the run view. Rows are painted, never made of widgets: thousands of
// rows cost nothing until they are on screen.

#include <QStyledItemDelegate>

#include <functional>

namespace vellora {

class Client;
class FileUpload;
class ManagedObject;

class BulkUploadRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using ItemAt = std::function<ManagedObject*(const QModelIndex&)>;
    using ProgressOf = std::function<double(FileUpload*)>;
    using IsExpanded = std::function<bool(const QModelIndex&)>;
    using FoldersLoaded = std::function<bool(const Client*)>;
    BulkUploadRowDelegate(ItemAt itemAt, ProgressOf progress, QObject* parent = nullptr);

    // Tells the painter which folder rows are open (their image).
    void setIsExpanded(IsExpanded isExpanded) { isExpanded_ = std::move(isExpanded); }
    // Tells the painter whose folders have come from the portal: a row of
    // such a client without a "source" folder says so, a row of any other
    // client that its folders are being loaded (set-up view).
    void setFoldersLoaded(FoldersLoaded foldersLoaded) { foldersLoaded_ = std::move(foldersLoaded); }
    // What a row of a client whose folders have not come yet says.
    static QString foldersLoadingText();
    // Tells the painter why a client's folders could not be loaded (empty:
    // they were not asked for, or came): its rows say so in place of a
    // destination (set-up view).
    using FolderLookupFailure = std::function<QString(const Client*)>;
    void setFolderLookupFailure(FolderLookupFailure failure) { folderLookupFailure_ = std::move(failure); }

    // Tells the painter what a row without a client says of the search for
    // its folder's client: that it is being matched, or why none could be
    // (`failed`: the portal did not answer); empty once the portal answered
    // with no client, or for a row with one. Said in place of a destination
    // (set-up view).
    struct MatchStatus {
        QString text;
        bool failed = false;
    };
    using MatchStatusOf = std::function<MatchStatus(const ManagedObject*)>;
    void setMatchStatus(MatchStatusOf status) { matchStatus_ = std::move(status); }

    void setRunView(bool running) { running_ = running; }
    // The client box of a row, where a click opens the client list.
    static QRect clientRect(const QRect& row);
    // The row's discard button (set-up view only).
    static QRect discardRect(const QRect& row);

    // What a row shows, as plain texts (the painter and the tests use it).
    struct RowTexts {
        QString name;
        QString client;
        QString status;
        QColor statusColor;
        // Said after the name in the set-up view: why an archive goes up as
        // it is instead of unpacked, or why it is held (the status, too
        // long for its column, is whole in the tooltip).
        QString note;
        QColor noteColor;
        // -1: no bar.
        double progress = -1;
        bool ready = false;
        // "OpenedFolder" or "ClosedFolder" for a folder, the file's
        // extension icon for a file.
        QString image;
        // Only top-level rows choose a client; the others show the chooser
        // disabled (set-up view).
        bool clientEnabled = false;
    };
    RowTexts textsFor(ManagedObject* item, bool expanded = false) const;
    // What the pointer over a row shows: each of its texts whole, one a line.
    QStringList toolTipLinesFor(ManagedObject* item) const;
    // The image a row shows before its name, drawn in code.
    static QImage rowImage(const QString& name);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    MatchStatus noDestinationReason(const Client* client) const;
    // Why the item has no destination: its client's reason (red), or with
    // no client where the search for one stands.
    MatchStatus noDestinationReason(const ManagedObject* item, const Client* client) const;

    ItemAt itemAt_;
    ProgressOf progress_;
    IsExpanded isExpanded_;
    FoldersLoaded foldersLoaded_;
    FolderLookupFailure folderLookupFailure_;
    MatchStatusOf matchStatus_;
    bool running_ = false;
};

}  // namespace vellora
