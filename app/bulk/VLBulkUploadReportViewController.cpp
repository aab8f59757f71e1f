#include "bulk/VLBulkUploadReportViewController.h"

#include "kit/VLButton.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QVBoxLayout>

namespace vellora {

namespace {

QString plural(qint64 count) {
    return count == 1 ? QString() : QStringLiteral("s");
}

}  // namespace

VLBulkUploadReportViewController::VLBulkUploadReportViewController(std::function<void(const QString&)> showError,
                                                                   std::function<void()> presentFilesList,
                                                                   QWidget* parent)
    : QWidget(parent), showError_(std::move(showError)), presentFilesList_(std::move(presentFilesList)) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    reportTextField_ = new QLabel(this);
    reportTextField_->setTextFormat(Qt::PlainText);
    reportTextField_->setAlignment(Qt::AlignCenter);
    QFont font = reportTextField_->font();
    font.setPointSizeF(24.0);
    reportTextField_->setFont(font);
    downloadReportButton_ = new VLButton(this);
    downloadReportButton_->setText(tr("Download Report"));
    downloadReportButton_->setButtonDidClickHandler([this] { downloadReportButtonDidClick(); });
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
    chooser_ = [this](std::function<void(const QString&)> done) {
        auto* dialog = new QFileDialog(this, tr("Save Report"), QDir::homePath() + QStringLiteral("/report.csv"),
                                       QStringLiteral("CSV (*.csv)"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setDefaultSuffix(QStringLiteral("csv"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::finished, this, [dialog, done](int result) {
            const QStringList chosen = dialog->selectedFiles();
            done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
        });
        dialog->open();
    };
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

void VLBulkUploadReportViewController::updateReport() {
    reportTextField_->setText(QStringLiteral("Uploaded %1 file%2 for %3 client%4\n%5 file%6 skipped")
                                  .arg(files_)
                                  .arg(plural(files_))
                                  .arg(clients_)
                                  .arg(plural(clients_))
                                  .arg(skipped_)
                                  .arg(plural(skipped_)));
}

void VLBulkUploadReportViewController::downloadReportButtonDidClick() {
    if (csv_.isEmpty() || !chooser_) return;
    QPointer<VLBulkUploadReportViewController> self(this);
    chooser_([self](const QString& path) {
        if (self && !path.isEmpty()) self->saveReportTo(path);
    });
}

bool VLBulkUploadReportViewController::saveReportTo(QString path) {
    if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
    QSaveFile file(path);
    const QByteArray bytes = csv_.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (showError_) showError_(tr("The report could not be saved: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

}  // namespace vellora
