#pragma once

// The About dialog's content: the product name with its version, and the
// release notes of the running version, read-only. The notes are sanitised
// HTML and the view loads nothing from anywhere: no pictures, no links.

#include <QTextBrowser>
#include <QWidget>

#include <functional>

class QLabel;

namespace vellora {

class AppDelegate;
class VLButton;

// A notes view that never fetches a resource.
class ReleaseNotesView : public QTextBrowser {
    Q_OBJECT
public:
    explicit ReleaseNotesView(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    int resourceRequests() const { return resourceRequests_; }

private:
    int resourceRequests_ = 0;
};

class VLAboutViewController : public QWidget {
    Q_OBJECT
public:
    explicit VLAboutViewController(AppDelegate* delegate, QWidget* parent = nullptr);

    QString versionString() const;
    QLabel* versionLabel() const { return versionLabel_; }
    ReleaseNotesView* whatsNewTextView() const { return whatsNewTextView_; }
    VLButton* okButton() const { return okButton_; }
    void setOkHandler(std::function<void()> handler);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppDelegate* delegate_;
    QLabel* versionLabel_ = nullptr;
    ReleaseNotesView* whatsNewTextView_ = nullptr;
    VLButton* okButton_ = nullptr;
    std::function<void()> okHandler_;
};

}  // namespace vellora
