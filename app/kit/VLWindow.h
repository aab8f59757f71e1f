#pragma once

#include <QMainWindow>

#include <functional>

namespace vellora {

class VLQuickLookProtocol;

// The main window. Space without Shift, Control, Alt or Meta opens the
// preview panel for the screen shown, or closes it when it is open; the key
// still reaches the window's widgets.
class VLWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit VLWindow(QWidget* parent = nullptr);
    ~VLWindow() override;

    // The screen shown in the window, when it can preview its files; set by
    // the main window controller.
    using CurrentQuickLookProvider = std::function<VLQuickLookProtocol*()>;
    void setCurrentQuickLookProvider(CurrentQuickLookProvider provider) { provider_ = std::move(provider); }

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return isVisible(); }

    void togglePreviewPanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CurrentQuickLookProvider provider_;
};

}  // namespace vellora
