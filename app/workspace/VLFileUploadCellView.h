#pragma once

// One row of the files list: the file-type mark, the file name as a link,
// the client chooser, the status line, the lock-to-bill line and a delete
// button, in a bordered frame that turns green when the upload is ready.
// The files list fills it and decides every value; the row owns its look
// and forwards its buttons to handlers.

#include "services/records/FileUpload.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vellora {

class FileUpload;
class INPopoverController;
class VLButton;
class VLHintViewController;
class VLTextInputView;
class VLView;

class VLFileUploadCellView : public QWidget {
    Q_OBJECT
public:
    explicit VLFileUploadCellView(QWidget* parent = nullptr);
    ~VLFileUploadCellView() override;

    // The record the row shows; the files list sets it and finds rows by it.
    FileUpload* fileUpload() const { return fileUpload_.data(); }
    void setFileUpload(FileUpload* upload);

    QLabel* fileExtImageView() const { return fileExtImageView_; }
    QPushButton* fileNameButton() const { return fileNameButton_; }
    VLTextInputView* clientsPopover() const { return clientsPopover_; }
    QLabel* statusTextField() const { return statusTextField_; }
    QLabel* statusImageView() const { return statusImageView_; }
    QLabel* lockToBillTextField() const { return lockToBillTextField_; }
    VLButton* deleteButton() const { return deleteButton_; }
    VLView* containerView() const { return containerView_; }
    VLView* fileNameView() const { return fileNameView_; }
    VLView* clientNameView() const { return clientNameView_; }
    // The whole file name in a hover hint; replaced when the name changes.
    // The name shows on one line with its control characters visible; a
    // click on it saves a copy, a click beside it in its box only selects.
    VLHintViewController* fileNameHint() const { return fileNameHint_; }
    void setFileName(const QString& name);

    using DeleteHandler = std::function<void(QObject* sender)>;
    using FileNameHandler = std::function<void()>;
    void setDeleteButtonDidClickHandler(DeleteHandler handler) { deleteHandler_ = std::move(handler); }
    void setFileNameDidClickHandler(FileNameHandler handler) { fileNameHandler_ = std::move(handler); }
    void deleteFileUploadButtonDidClick(QObject* sender);
    void fileNameButtonDidClick();

    bool highlightGreen() const { return highlightGreen_; }
    // Nothing happens when the value does not change.
    void setHighlightGreen(bool highlight);
    bool shouldDrawBorderTop() const { return shouldDrawBorderTop_; }
    void setShouldDrawBorderTop(bool draw);
    bool shouldCollapseStatusTextFieldSpace() const { return collapseStatus_; }
    // Applied on every call: the status line's top distance is 5 when
    // collapsed, 25 otherwise.
    void setShouldCollapseStatusTextFieldSpace(bool collapse);
    int statusTextFieldTopConstraint() const { return statusTop_; }

    // Drawn as the selected row of the list.
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    // The highlight green (#24C875) and the plain box border (#D5D6E4).
    static QColor highlightColor(qreal alpha);
    static QColor boxBorderColor();

signals:
    // A press anywhere in the row, the client chooser included.
    void pressed(vellora::VLFileUploadCellView* cell);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyStatusSpace();
    void elideFileName();
    // Whether a point of the name button lies on the name's text.
    bool isOverFileName(const QPoint& point) const;

    QPointer<FileUpload> fileUpload_;
    QString fileName_;
    QString shownFileName_;
    int elidedFileNameWidth_ = 0;
    VLHintViewController* fileNameHint_ = nullptr;
    std::unique_ptr<INPopoverController> popoverViewController_;
    VLView* containerView_ = nullptr;
    VLView* fileNameView_ = nullptr;
    VLView* clientNameView_ = nullptr;
    QLabel* fileExtImageView_ = nullptr;
    QPushButton* fileNameButton_ = nullptr;
    VLTextInputView* clientsPopover_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* statusImageView_ = nullptr;
    QLabel* statusTextField_ = nullptr;
    QLabel* lockToBillTextField_ = nullptr;
    VLButton* deleteButton_ = nullptr;
    DeleteHandler deleteHandler_;
    FileNameHandler fileNameHandler_;
    bool highlightGreen_ = false;
    bool shouldDrawBorderTop_ = false;
    bool collapseStatus_ = false;
    bool selected_ = false;
    int statusTop_ = 25;
};

}  // namespace vellora
