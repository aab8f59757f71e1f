#pragma once

// One row of the upload history: the document's name, its client as a
// link, and its state: a percentage with a progress bar and a cancel button
// while uploading, "Success", the error text (whole in a hint), or
// "Cancelled". The row is bound to its record: its buttons act on that
// record, whatever rows arrive above it.

#include "services/records/FileUpload.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace vellora {

class FileUpload;
class INPopoverController;
class VLButton;
class VLProgressIndicator;

class VLFileUploadHistoryCellView : public QWidget {
    Q_OBJECT
public:
    explicit VLFileUploadHistoryCellView(QWidget* parent = nullptr);
    ~VLFileUploadHistoryCellView() override;

    FileUpload* fileUpload() const { return fileUpload_.data(); }
    void setFileUpload(FileUpload* upload) { fileUpload_ = upload; }

    QLabel* remoteFileNameWithoutExtTextField() const { return nameField_; }
    // The document's name on one line, its middle elided ("...") when it
    // does not fit, so that the extension stays in sight.
    void setRemoteFileName(const QString& name);
    QPushButton* clientNameButton() const { return clientNameButton_; }
    VLProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QLabel* statusTextField() const { return statusTextField_; }
    VLButton* statusButton() const { return statusButton_; }
    INPopoverController* errorPopover() const { return errorPopover_.get(); }
    QString errorPopoverMessage() const { return errorMessage_; }
    // Replaces the error hint unless its message is the same; an empty
    // message closes and forgets it.
    void setErrorMessage(const QString& message);

    void setClientNameButtonDidClickHandler(std::function<void(VLFileUploadHistoryCellView*)> handler) {
        clientHandler_ = std::move(handler);
    }
    void setStatusButtonDidClickHandler(std::function<void()> handler) { statusHandler_ = std::move(handler); }
    void clientNameButtonDidClick();
    void statusButtonDidClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void elideRemoteFileName();
    QString shownName_;
    QPointer<FileUpload> fileUpload_;
    QLabel* nameField_ = nullptr;
    QPushButton* clientNameButton_ = nullptr;
    VLProgressIndicator* progressIndicator_ = nullptr;
    QLabel* statusTextField_ = nullptr;
    VLButton* statusButton_ = nullptr;
    std::unique_ptr<INPopoverController> errorPopover_;
    QString errorMessage_;
    std::function<void(VLFileUploadHistoryCellView*)> clientHandler_;
    std::function<void()> statusHandler_;
};

}  // namespace vellora
