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
    // The same for any report: the text written to `path` whole or not at
    // all (".csv" added when missing); on failure, why in `error`.
    static bool writeReport(const QString& csv, QString path, QString* error);
    // Asks where to save a report (a save dialog over `parent`, starting at
    // "report.csv" in the home folder); an empty answer when cancelled.
    static void chooseReportPath(QWidget* parent, std::function<void(const QString&)> done);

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
