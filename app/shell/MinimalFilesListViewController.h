#pragma once

// The files list in its smallest form: a heading, the files waiting to be
// uploaded (the paths the shell kept and those that arrive), and a sign-out
// button. The full files list replaces it through FilesListScreen's factory.

#include "shell/FilesListScreen.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;

namespace vellora {

class VLButton;

class MinimalFilesListViewController : public QWidget, public FilesListScreen {
    Q_OBJECT
public:
    explicit MinimalFilesListViewController(QWidget* parent = nullptr);
    ~MinimalFilesListViewController() override;

    QStringList paths() const { return paths_; }
    QListWidget* listView() const { return list_; }
    VLButton* logoutButton() const { return logoutButton_; }

    // Holds no portal data: counts the asks (tests).
    void refreshServerData() override { ++refreshCount_; }
    int refreshCount() const { return refreshCount_; }

private:
    void takeKeptPaths();

    QLabel* heading_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QListWidget* list_ = nullptr;
    VLButton* logoutButton_ = nullptr;
    QStringList paths_;
    int observer_ = 0;
    int refreshCount_ = 0;
};

}  // namespace vellora
