#pragma once

// The screen shown when a bulk run has ended: how many files went to how
// many clients, how many were skipped, and the CSV report of the skipped
// files, saved whole or not at all.

#include <QColor>
#include <QLabel>
#include <QList>
#include <QWidget>

#include <functional>

namespace vellora {

class VLButton;
struct WorkspaceDialogs;

class VLBulkUploadReportViewController : public QWidget {
    Q_OBJECT
public:
    VLBulkUploadReportViewController(std::function<void(const QString& error)> showError,
                                     std::function<void()> presentFilesList, QWidget* parent = nullptr);

    void setFilesCount(qint64 count);
    void setClientsCount(qint64 count);
    void setSkippedFilesCount(qint64 count);
    // Empty: nothing was skipped, and the save button hides.
    void setCsvReportString(const QString& csv);
    QString csvReportString() const { return csv_; }

    // The summary's pieces in order, each in its own colour: "Uploaded",
    // the uploaded files (green), the clients, the skipped files (red),
    // "skipped".
    struct SummaryPiece {
        QString text;
        QColor color;
    };
    static QList<SummaryPiece> summaryPieces(qint64 files, qint64 clients, qint64 skipped);
    // The summary as plain text.
    QString reportText() const;

    QLabel* reportTextField() const { return reportTextField_; }
    VLButton* downloadReportButton() const { return downloadReportButton_; }
    VLButton* backButton() const { return backButton_; }

    // Asks where to save ("report.csv", filter "CSV (*.csv)"); an empty
    // answer is a cancel. Replaceable for tests.
    using SavePathChooser = std::function<void(std::function<void(const QString&)>)>;
    void setSavePathChooser(SavePathChooser chooser) { chooser_ = std::move(chooser); }
    void downloadReportButtonDidClick();
    // Writes the report to `path` (".csv" added when missing) as a whole,
    // UTF-8; false, with the error shown, when it fails.
    bool saveReportTo(QString path);

private:
    void updateReport();

    std::function<void(const QString&)> showError_;
    std::function<void()> presentFilesList_;
    SavePathChooser chooser_;
    qint64 files_ = 0;
    qint64 clients_ = 0;
    qint64 skipped_ = 0;
    QString csv_;
    QLabel* reportTextField_ = nullptr;
    VLButton* downloadReportButton_ = nullptr;
    VLButton* backButton_ = nullptr;
};

}  // namespace vellora
