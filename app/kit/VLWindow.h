#pragma once

#include <QMainWindow>

#include <functional>

namespace vellora {

class VLQuickLookProtocol;

// The main window. Space without Shift, Control, Alt or Meta opens the
// preview panel for the screen shown, or closes it when it is open; the key
// still reaches the window's widgets. Shown, and framed by a window
// manager, it keeps within its screen's free area, frame included: on a
// small screen a title bar would otherwise push its bottom, where its
// buttons are, past the screen's edge.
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

    // Where a window's frame goes on a screen whose free area is
    // `available`: as it is when it fits, else shrunk to the area (never
    // below `minimum`, the inner size the window cannot go under) and moved
    // wholly into it. `frame` is the frame's rectangle, `margins` the
    // frame's edges around the inner area.
    static QRect fittedFrame(const QRect& available, const QRect& frame, const QMargins& margins, const QSize& minimum);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QMargins frameMargins() const;
    // Keeps the window, its frame included, within its screen's free area.
    void fitToScreen();

    CurrentQuickLookProvider provider_;
    // The frame's margins when the window was last fitted: a window manager
    // that frames it later (or changes its frame) moves it, and it is
    // fitted again; a move by the user keeps the margins and is left alone.
    QMargins fittedWithFrame_;
    bool fitting_ = false;
};

}  // namespace vellora
