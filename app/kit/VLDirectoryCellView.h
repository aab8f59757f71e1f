#pragma once

#include <QWidget>

class QLabel;

namespace vellora {

class VLButton;

// The cell of a folder row: disclosure button, folder picture, name and a
// button that starts a sub-folder. The name is plain text.
class VLDirectoryCellView : public QWidget {
    Q_OBJECT
public:
    explicit VLDirectoryCellView(QWidget* parent = nullptr);

    VLButton* disclosureButton() const { return disclosureButton_; }
    QLabel* folderImage() const { return folderImage_; }
    QLabel* title() const { return title_; }
    VLButton* createSubDirButton() const { return createSubDirButton_; }

    bool shouldHideDisclosureButton() const { return shouldHideDisclosureButton_; }
    void setShouldHideDisclosureButton(bool hide);

private:
    VLButton* disclosureButton_;
    QLabel* folderImage_;
    QLabel* title_;
    VLButton* createSubDirButton_;
    bool shouldHideDisclosureButton_ = false;
};

}  // namespace vellora
