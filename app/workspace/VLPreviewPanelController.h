#pragma once

// The preview panel: a small tool window beside the main window that shows
// the selected file of the screen that asked for it: the pages of a PDF,
// an image, or else the file's type, name and size. One for the process;
// Space in the main window opens and closes it, and while it is open the
// arrow keys go on to the screen's list so the preview follows the
// selection.

#include "kit/VLQuickLookProtocol.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QKeyEvent;
class QLabel;
class QScrollArea;

namespace vellora {

class PdfFile;
struct PdfFailure;

class VLPreviewPanelController : public QWidget, public VLPreviewPanel {
    Q_OBJECT
public:
    // The panel of the process, made and registered on first use.
    static VLPreviewPanelController* sharedPanel();

    explicit VLPreviewPanelController(QWidget* parent = nullptr);
    ~VLPreviewPanelController() override;

    bool isVisible() const override { return QWidget::isVisible(); }
    void orderOut() override;
    void makeKeyAndOrderFront(VLQuickLookProtocol* source) override;

    // The screen that feeds the panel: its selected files' paths, and where
    // the panel's key presses go. Both end with `owner`.
    void setItemsProvider(QObject* owner, std::function<QStringList()> provider);
    void setKeyForwarder(QObject* owner, std::function<void(QKeyEvent*)> forwarder);
    QObject* source() const { return owner_.data(); }

    // Shows the current item again (the selection changed).
    void reloadData();

    // What is shown: the path, and the kind ("pdf", "image", "file", or
    // "" with no item, "loading" while the item is read); the PDF's page
    // count. The item is read off the window's thread (it may lie on the
    // drive, where a read waits for the portal).
    QString currentPath() const { return path_; }
    QString currentKind() const { return kind_; }
    int pageCount() const { return pageCount_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }

    // Where the panel's frame goes on a screen whose free area (without
    // panels and docks) is `available`: to the right of `beside` (the frame
    // of the window that opened it) where it fits, else to its left, else
    // at the right edge of the area over that window; at `wanted` size
    // (its frame's), shrunk to the area. Always wholly inside the area.
    static QRect placement(const QRect& available, const QRect& beside, const QSize& wanted);
    // The size the panel's frame asks for before it is shrunk to a screen.
    static QSize wantedFrameSize(const QMargins& frame);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private slots:
    // Puts the panel inside the screen of the window that opened it.
    void placeOnScreen();

private:
    void showItem(const QString& path);
    // The margins the window manager's frame adds (none until it is known).
    QMargins frameMargins() const;
    // What was read of the item, on the window's thread.
    struct Read;
    void showRead(const Read& read, quint64 generation);
    void showPdf(const std::shared_ptr<PdfFile>& file, const PdfFailure& failure, qint64 size, quint64 generation);
    // The page column, replacing the one shown.
    QWidget* newPages();
    void showFileIcon(QWidget* pages, const QString& detail);
    // Draws the PDF's first pages at these sizes on the PDF thread, each
    // into its blank label as it comes.
    void renderPages(const std::shared_ptr<PdfFile>& file, const QList<QSize>& sizes, quint64 generation);

    QPointer<QObject> owner_;
    // The window active when the panel opened: it gets the keyboard back.
    QPointer<QWidget> openedFrom_;
    std::function<QStringList()> provider_;
    std::function<void(QKeyEvent*)> forwarder_;
    QLabel* titleLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* pages_ = nullptr;
    QString path_;
    QString kind_;
    int pageCount_ = 0;
    QList<QPointer<QLabel>> pageLabels_;
    // The frame's margins once the window manager has framed the panel: a
    // placement made before then is made again with them.
    QMargins placedWithFrame_;
    bool placing_ = false;
    // Each item shown gets a number; pages of an earlier one are dropped,
    // and the worker stops drawing them.
    std::shared_ptr<std::atomic<quint64>> generation_ = std::make_shared<std::atomic<quint64>>(0);
};

}  // namespace vellora
