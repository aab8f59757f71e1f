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

    VLButton* disclosureButton() const { return m_disclosureButton; }
    QLabel* folderImage() const { return m_folderImage; }
    QLabel* title() const { return m_title; }
    VLButton* createSubDirButton() const { return m_createSubDirButton; }

    bool shouldHideDisclosureButton() const { return m_shouldHideDisclosureButton; }
    void setShouldHideDisclosureButton(bool hide);

private:
    VLButton* m_disclosureButton;
    QLabel* m_folderImage;
    QLabel* m_title;
    VLButton* m_createSubDirButton;
    bool m_shouldHideDisclosureButton = false;
};

} // namespace vellora
