/*
 * Turns the figures of an ended run into a coloured summary and hands its CSV text to a file the
 * user picks. Each count setter stores its number and rebuilds the label, so the counts may come
 * in any order. The label and the plain text are both built from summaryPieces, which keeps their
 * wording the same. A click on the download button goes through the replaceable chooser to
 * saveReportTo and on to writeReport, and a failure comes back through showError_.
 */
#include "bulk/VLBulkUploadReportViewController.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QVBoxLayout>

namespace vellora {

namespace {

// Only exactly 1 drops the "s", so zero reads "0 files".
QString plural(qint64 count) {
    return count == 1 ? QString() : QStringLiteral("s");
}

}  // namespace

VLBulkUploadReportViewController::VLBulkUploadReportViewController(std::function<void(const QString&)> showError,
                                                                   std::function<void()> presentFilesList,
                                                                   QWidget* parent)
    : QWidget(parent), showError_(std::move(showError)), presentFilesList_(std::move(presentFilesList)) {
    setObjectName(QStringLiteral("bulkUploadReport"));
    // A child widget does not fill its own background by default; with this on, Qt paints the
    // palette's Window colour, the white set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    reportTextField_ = new QLabel(this);
    // Rich text only for the colours of our own words and numbers: nothing
    // from the portal or the user is ever in it.
    reportTextField_->setTextFormat(Qt::RichText);
    reportTextField_->setAlignment(Qt::AlignCenter);
    reportTextField_->setFont(font::vl_regularFontWithSize(24.0));
    downloadReportButton_ = new VLButton(this);
    downloadReportButton_->setText(tr("Download Report"));
    downloadReportButton_->setButtonDidClickHandler([this] { downloadReportButtonDidClick(); });
    // Stays hidden until setCsvReportString brings a text that is not empty.
    downloadReportButton_->setHidden(true);
    backButton_ = new VLButton(this);
    backButton_->setText(tr("Back"));
    backButton_->setButtonDidClickHandler([this] {
        if (presentFilesList_) presentFilesList_();
    });
    layout->addStretch();
    layout->addWidget(reportTextField_);
    layout->addWidget(downloadReportButton_, 0, Qt::AlignHCenter);
    layout->addWidget(backButton_, 0, Qt::AlignHCenter);
    layout->addStretch();
    chooser_ = [this](std::function<void(const QString&)> done) { chooseReportPath(this, std::move(done)); };
    updateReport();
}

void VLBulkUploadReportViewController::setFilesCount(qint64 count) {
    files_ = count;
    updateReport();
}

void VLBulkUploadReportViewController::setClientsCount(qint64 count) {
    clients_ = count;
    updateReport();
}

void VLBulkUploadReportViewController::setSkippedFilesCount(qint64 count) {
    skipped_ = count;
    updateReport();
}

void VLBulkUploadReportViewController::setCsvReportString(const QString& csv) {
    csv_ = csv;
    downloadReportButton_->setHidden(csv.isEmpty());
}

// The blanks and the line break belong to the pieces, so joining them needs no separator: 3, 1 and
// 2 give "Uploaded 3 files for 1 client", then "2 files skipped" on the next line.
QList<VLBulkUploadReportViewController::SummaryPiece> VLBulkUploadReportViewController::summaryPieces(qint64 files,
                                                                                                      qint64 clients,
                                                                                                      qint64 skipped) {
    const QColor ink = color::vl_colorWithRGBHex(0x191E41);
    return {
        {QStringLiteral("Uploaded"), ink},
        {QStringLiteral(" %1 file%2 ").arg(files).arg(plural(files)), color::vl_colorWithRGBHex(0x23C472)},
        {QStringLiteral("for %1 client%2\n").arg(clients).arg(plural(clients)), ink},
        {QStringLiteral("%1 file%2 ").arg(skipped).arg(plural(skipped)), color::vl_colorWithRGBHex(0xEB5858)},
        {QStringLiteral("skipped"), ink},
    };
}

QString VLBulkUploadReportViewController::reportText() const {
    QString text;
    for (const SummaryPiece& piece : summaryPieces(files_, clients_, skipped_)) text += piece.text;
    // The pieces end and start words with their blanks.
    return text.replace(QStringLiteral(" \n"), QStringLiteral("\n")).trimmed();
}

void VLBulkUploadReportViewController::updateReport() {
    QString html;
    for (const SummaryPiece& piece : summaryPieces(files_, clients_, skipped_)) {
        // Escaping comes before the line breaks are replaced, otherwise the <br> tags would be
        // escaped too and show as text.
        QString text = piece.text.toHtmlEscaped();
        text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        html += QStringLiteral("<span style=\"color:%1; white-space:pre\">%2</span>").arg(piece.color.name(), text);
    }
    reportTextField_->setText(html);
}

void VLBulkUploadReportViewController::downloadReportButtonDidClick() {
    // The hidden button does not guard this public method, and setSavePathChooser may have set an
    // empty function.
    if (csv_.isEmpty() || !chooser_) return;
    QPointer<VLBulkUploadReportViewController> self(this);
    chooser_([self](const QString& path) {
        // The answer may come after the screen is gone, hence the guarded pointer. An empty path
        // must stop here, because writeReport would turn it into a file named ".csv".
        if (self && !path.isEmpty()) self->saveReportTo(path);
    });
}

void VLBulkUploadReportViewController::chooseReportPath(QWidget* parent, std::function<void(const QString&)> done) {
    auto* dialog = new QFileDialog(parent, tr("Save Report"), QDir::homePath() + QStringLiteral("/report.csv"),
                                   QStringLiteral("CSV (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The finished signal comes for a cancel as well as an accept, so the caller gets an answer
    // either way. The result is checked because a cancelled dialog can still hold a selected name.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList chosen = dialog->selectedFiles();
        done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
    });
    // Returns at once; the choice arrives later through done.
    dialog->open();
}

bool VLBulkUploadReportViewController::writeReport(const QString& csv, QString path, QString* error) {
    // "report.CSV" stays as it is, while "report.txt" becomes "report.txt.csv".
    if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
    QSaveFile file(path);
    const QByteArray bytes = csv.toUtf8();
    // The order matters: QSaveFile replaces the target only on commit, so a failed open or a short
    // write returns before that and leaves an existing file untouched. The length compared is in
    // UTF-8 bytes, which can exceed the character count.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

// Writes csv_ as it is now, not as it was when the dialog opened.
bool VLBulkUploadReportViewController::saveReportTo(QString path) {
    QString error;
    if (!writeReport(csv_, std::move(path), &error)) {
        if (showError_) showError_(tr("The report could not be saved: %1").arg(error));
        return false;
    }
    return true;
}

}  // namespace vellora
