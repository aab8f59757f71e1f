/*
 * Shows one file at a time in a tool window, with file access and drawing kept on the PDF thread
 * and widget work on the window's thread. An item goes from the provider through showItem, which
 * empties the window and posts a read; showRead then picks an image, a file icon or the opening of
 * a PDF, and showPdf lays out blank pages that renderPages fills. The steps share generation_:
 * showItem raises it, and a later step that finds another number than its own gives up. Placement
 * runs beside this, and is repeated when the window's frame margins become known.
 */
#include "workspace/VLPreviewPanelController.h"

#include "esign/PdfFile.h"
#include "kit/Fonts.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace vellora {

namespace {
// Pages past this many are not drawn: a preview, not a reader.
constexpr int kMaximumPages = 20;
constexpr int kPageWidth = 520;
// A page taller than this (a strip, a page of the format's largest height)
// is previewed narrower: every page image stays under 3.2 MB.
constexpr int kPageMaximumHeight = 3 * kPageWidth;
// The panel's own size: a page across, and a few pages down.
constexpr int kPanelWidth = kPageWidth + 60;
constexpr int kPanelHeight = 680;
// Kept between the panel and the window beside it.
constexpr int kGap = 8;
}  // namespace

VLPreviewPanelController* VLPreviewPanelController::sharedPanel() {
    static QPointer<VLPreviewPanelController> panel;
    // The QPointer turns null when the panel is deleted, so a later call builds and registers a
    // new one instead of returning a dangling pointer.
    if (!panel) {
        panel = new VLPreviewPanelController;
        VLPreviewPanel::setShared(panel);
    }
    return panel;
}

VLPreviewPanelController::VLPreviewPanelController(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("previewPanel"));
    setWindowTitle(tr("Preview"));
    resize(kPanelWidth, kPanelHeight);
    auto* column = new QVBoxLayout(this);
    titleLabel_ = new QLabel(this);
    // Plain text keeps a file name that contains markup characters from being rendered as rich
    // text.
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(font::vl_boldFontWithSize(14));
    titleLabel_->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel_);
    scrollArea_ = new QScrollArea(this);
    // The page column is stretched to the viewport, which lets its own alignment centre the pages.
    scrollArea_->setWidgetResizable(true);
    // Without focus the scroll area can't take the arrow keys for scrolling; they reach
    // keyPressEvent.
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(scrollArea_, 1);
    detailLabel_ = new QLabel(this);
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setAlignment(Qt::AlignCenter);
    detailLabel_->setWordWrap(true);
    detailLabel_->setFont(font::vl_regularFontWithSize(12));
    column->addWidget(detailLabel_);
}

VLPreviewPanelController::~VLPreviewPanelController() {
    // The PDF thread stops at its next page; nothing it drew is wanted, and
    // nothing here waits for it.
    ++*generation_;
    // Cleared only when this panel is the registered one, so deleting another instance leaves the
    // shared pointer alone.
    if (VLPreviewPanel::shared() == this) VLPreviewPanel::setShared(nullptr);
}

void VLPreviewPanelController::orderOut() {
    hide();
}

void VLPreviewPanelController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window that opened the panel gets the keyboard back: without a
    // window manager to hand it over, no window would have it.
    QWidget* active = QApplication::activeWindow();
    // If some other window is already active, the user has moved on and the focus is left there.
    if (openedFrom_ && openedFrom_->isVisible() && (!active || active == this)) openedFrom_->activateWindow();
}

void VLPreviewPanelController::makeKeyAndOrderFront(VLQuickLookProtocol*) {
    // Must come before activateWindow below, after which the panel itself is active. Calling this
    // while the panel has the focus keeps the opener noted earlier. placeOnScreen also depends on
    // it.
    if (QWidget* active = QApplication::activeWindow(); active && active != this) openedFrom_ = active;
    reloadData();
    placeOnScreen();
    show();
    raise();
    activateWindow();
}

QSize VLPreviewPanelController::wantedFrameSize(const QMargins& frame) {
    return QSize(kPanelWidth + frame.left() + frame.right(), kPanelHeight + frame.top() + frame.bottom());
}

QRect VLPreviewPanelController::placement(const QRect& available, const QRect& beside, const QSize& wanted) {
    // With no free area the clamps below would get a lower bound above the upper one, so the
    // wanted size is used as it is.
    if (available.isEmpty()) return QRect(beside.topLeft(), wanted);
    // Bounding the size first also guarantees valid ranges for both clamps.
    const QSize size = wanted.boundedTo(available.size());
    int x = available.right() + 1 - size.width();
    int y = available.top();
    if (beside.isValid()) {
        // QRect::right() is the last pixel inside, left + width - 1. With an area 1920 wide from 0
        // and a window at x 100, 1200 wide, right() is 1299; 1299 + 8 + 580 = 1887 fits within
        // 1919, so x becomes 1308. For a window at x 700 that wide, the right side fails and the
        // left gives 700 - 8 - 580 = 112.
        if (beside.right() + kGap + size.width() <= available.right())
            x = beside.right() + 1 + kGap;
        else if (beside.left() - kGap - size.width() >= available.left())
            x = beside.left() - kGap - size.width();
        y = beside.top();
    }
    // Pulls in what still sticks out: in an area 1040 high from 0, a window top at 500 with a 680
    // high panel gives y = 360.
    x = std::clamp(x, available.left(), available.right() + 1 - size.width());
    y = std::clamp(y, available.top(), available.bottom() + 1 - size.height());
    return QRect(QPoint(x, y), size);
}

QMargins VLPreviewPanelController::frameMargins() const {
    // A hidden panel has no frame to measure, so the margins of the last placement serve as the
    // estimate when it opens again.
    if (!isVisible()) return placedWithFrame_;
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

void VLPreviewPanelController::placeOnScreen() {
    QWidget* from = openedFrom_ && openedFrom_->isVisible() ? openedFrom_.data() : nullptr;
    QScreen* screen = from ? from->screen() : this->screen();
    if (!screen) return;
    const QMargins frame = frameMargins();
    // Stored before moving, so that showEvent and moveEvent can tell whether the margins have
    // changed since this placement.
    placedWithFrame_ = frame;
    const QRect place =
        placement(screen->availableGeometry(), from ? from->frameGeometry() : QRect(), wantedFrameSize(frame));
    // move() can deliver a moveEvent from within this function; the flag keeps that one from
    // queuing another placement.
    placing_ = true;
    // resize() takes the size without the frame while move() positions the frame, so the margins
    // are taken off here only.
    resize(place.size().shrunkBy(frame));
    move(place.topLeft());
    placing_ = false;
}

void VLPreviewPanelController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Queued so that the placement runs after the show event has been handled, not in the middle
    // of it.
    if (frameMargins() != placedWithFrame_)
        QMetaObject::invokeMethod(this, &VLPreviewPanelController::placeOnScreen, Qt::QueuedConnection);
}

void VLPreviewPanelController::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager framed the panel after it was placed: placed
    // again with the frame's margins, so that the frame too is on screen.
    if (!placing_ && isVisible() && frameMargins() != placedWithFrame_)
        QMetaObject::invokeMethod(this, &VLPreviewPanelController::placeOnScreen, Qt::QueuedConnection);
}

void VLPreviewPanelController::setItemsProvider(QObject* owner, std::function<QStringList()> provider) {
    // Both setters write the same owner_, so the provider and the forwarder must belong to one
    // object; once it is deleted neither is called.
    owner_ = owner;
    provider_ = std::move(provider);
}

void VLPreviewPanelController::setKeyForwarder(QObject* owner, std::function<void(QKeyEvent*)> forwarder) {
    owner_ = owner;
    forwarder_ = std::move(forwarder);
}

void VLPreviewPanelController::reloadData() {
    // The provider is asked anew on each reload and only its first path is shown. No owner, no
    // provider or an empty list clears the panel.
    const QStringList items = owner_ && provider_ ? provider_() : QStringList();
    showItem(items.isEmpty() ? QString() : items.first());
}

void VLPreviewPanelController::keyPressEvent(QKeyEvent* event) {
    // Space closes only without modifiers; Shift+Space, for one, goes on to the forwarder.
    if (event->key() == Qt::Key_Escape || (event->text() == QLatin1String(" ") && !event->modifiers())) {
        orderOut();
        return;
    }
    if (owner_ && forwarder_) {
        forwarder_(event);
        // The forwarder may have moved the selection, so the item is fetched again after it
        // returns, whatever the key was.
        reloadData();
        return;
    }
    QWidget::keyPressEvent(event);
}

// What the PDF thread read of an item: its size, and an image's picture.
struct VLPreviewPanelController::Read {
    // Stays -1 when stat fails, which keeps an unknown size apart from an empty file's 0.
    qint64 size = -1;
    PdfFailure failure;
    QImage image;
    bool pdf = false;
};

void VLPreviewPanelController::showItem(const QString& path) {
    path_ = path;
    pageCount_ = 0;
    pageLabels_.clear();
    titleLabel_->setText(QFileInfo(path).fileName());
    detailLabel_->clear();
    newPages();
    // Pages and reads of the item shown before are no longer wanted.
    const quint64 generation = ++*generation_;
    kind_.clear();
    if (path.isEmpty()) return;
    kind_ = QStringLiteral("loading");
    // Everything about the file is read on the PDF thread, never here: it
    // may lie on the drive, where a read waits for the portal.
    const bool pdf = QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
    QPointer<VLPreviewPanelController> self(this);
    const std::shared_ptr<std::atomic<quint64>> current = generation_;
    runOnPdfThread([self, current, generation, path, pdf] {
        // Uses the shared counter, not the panel, which may be gone by now. Reads outdated by
        // quick selection changes end here before touching the disk.
        if (current->load() != generation) return;
        Read read;
        read.pdf = pdf;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            read.size = info.st_size;
        else
            read.failure = PdfFailure::ofRead(errno);
        if (!pdf && !read.failure.isFailure()) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            if (reader.canRead()) {
                QSize target = reader.size();
                // Only wider images are scaled down; narrower ones keep their size. The height of
                // 10000 rarely decides: 4000x3000 becomes 520x390, but a 600x60000 strip becomes
                // 100x10000.
                if (target.isValid() && target.width() > kPageWidth)
                    target.scale(kPageWidth, 10000, Qt::KeepAspectRatio);
                if (target.isValid()) reader.setScaledSize(target);
                read.image = reader.read();
            }
        }
        // Posted to the application object because the panel may be deleted meanwhile; self is
        // tested on the window's thread, where the panel lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, read, generation] {
                if (self) self->showRead(read, generation);
            },
            Qt::QueuedConnection);
    });
}

QWidget* VLPreviewPanelController::newPages() {
    auto* pages = new QWidget;
    auto* column = new QVBoxLayout(pages);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The scroll area takes ownership and deletes the previous column with its labels, so pointers
    // to the old pages must not be used after this.
    scrollArea_->setWidget(pages);
    pages_ = pages;
    return pages;
}

// Expects a column from newPages(), since the layout is cast to QVBoxLayout, and reads the
// extension from path_, which must still be the item concerned.
void VLPreviewPanelController::showFileIcon(QWidget* pages, const QString& detail) {
    kind_ = QStringLiteral("file");
    auto* icon = new QLabel(QFileInfo(path_).suffix().toUpper().left(6), pages);
    icon->setTextFormat(Qt::PlainText);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(96, 120);
    icon->setFont(font::vl_boldFontWithSize(18));
    icon->setStyleSheet(QStringLiteral("QLabel { border: 2px solid #D5D6E4; border-radius: 6px; color: #7D829B; }"));
    pages->layout()->addWidget(icon);
    static_cast<QVBoxLayout*>(pages->layout())->setAlignment(icon, Qt::AlignHCenter);
    detailLabel_->setText(detail);
}

void VLPreviewPanelController::showRead(const Read& read, quint64 generation) {
    if (generation != generation_->load()) return;
    const QString size = read.size >= 0 ? QLocale().formattedDataSize(read.size) : QString();
    // Comes before the PDF branch, so a file that could not be examined is never opened.
    if (read.failure.isFailure()) return showFileIcon(newPages(), read.failure.sentence());
    if (read.pdf) {
        QPointer<VLPreviewPanelController> self(this);
        // The callback takes the size by value, as `read` no longer exists when it runs. The
        // generation goes along because the item may change during the opening.
        PdfFile::open(
            path_, this,
            [self, generation, bytes = read.size](std::shared_ptr<PdfFile> file, const PdfFile::Failure& failure) {
                if (self) self->showPdf(file, failure, bytes, generation);
            });
        return;
    }
    QWidget* pages = newPages();
    // An unsupported format and a failed decode both leave a null image, and are shown as a plain
    // file with its size.
    if (read.image.isNull()) return showFileIcon(pages, size);
    kind_ = QStringLiteral("image");
    auto* label = new QLabel(pages);
    label->setPixmap(QPixmap::fromImage(read.image));
    pages->layout()->addWidget(label);
    detailLabel_->setText(size);
}

void VLPreviewPanelController::showPdf(const std::shared_ptr<PdfFile>& file, const PdfFailure& failure, qint64 bytes,
                                       quint64 generation) {
    if (generation != generation_->load()) return;
    const QString size = bytes >= 0 ? QLocale().formattedDataSize(bytes) : QString();
    QWidget* pages = newPages();
    // A PDF that does not open shows as a file, saying why in the words of
    // the e-signature pane, with its size when it is there.
    if (!file) {
        const QString why = failure.openingSentence(QFileInfo(path_).fileName());
        const bool unread = failure.kind == PdfFailure::Kind::missing || failure.kind == PdfFailure::Kind::unreadable;
        if (unread) return showFileIcon(pages, failure.sentence());
        return showFileIcon(pages, size.isEmpty() ? why : why + QLatin1Char('\n') + size);
    }
    kind_ = QStringLiteral("pdf");
    // The full count, though at most kMaximumPages labels are made: a PDF of 35 pages reports 35
    // and shows 20.
    pageCount_ = file->pageCount();
    // Blank pages of their size now, drawn on the PDF thread.
    QList<QSize> sizes;
    for (int page = 0; page < std::min(pageCount_, kMaximumPages); ++page) {
        const QSizeF points = file->pageSizes().at(page);
        // The smaller factor wins. A 595x842 page gets min(0.874, 1.853) and becomes 520x736; a
        // 100x2000 strip gets min(5.2, 0.78) and becomes 78x1560. A page without a usable size
        // avoids the division.
        const qreal scale = points.width() > 0 && points.height() > 0
                                ? std::min(kPageWidth / points.width(), kPageMaximumHeight / points.height())
                                : 1.0;
        const QSize shown = (points * scale).toSize().expandedTo(QSize(1, 1));
        auto* label = new QLabel(pages);
        label->setFixedSize(shown);
        label->setStyleSheet(QStringLiteral("QLabel { background: white; }"));
        pages->layout()->addWidget(label);
        // Labels and sizes grow together, so one page index serves both in renderPages.
        pageLabels_.append(label);
        sizes.append(shown);
    }
    detailLabel_->setText(tr("%1 \u2014 %n page(s)", nullptr, pageCount_).arg(size));
    renderPages(file, sizes, generation);
}

void VLPreviewPanelController::renderPages(const std::shared_ptr<PdfFile>& file, const QList<QSize>& sizes,
                                           quint64 generation) {
    // Each page drawn is handed to the window's thread, which shows it if
    // the panel is there and the item still wanted.
    const std::shared_ptr<std::atomic<quint64>> current = generation_;
    QPointer<VLPreviewPanelController> self(this);
    // Capturing the file's shared pointer keeps it alive until the last page is drawn, even if the
    // panel has moved on.
    runOnPdfThread([self, file, current, sizes, generation] {
        for (int page = 0; page < sizes.size() && page < file->pageCount(); ++page) {
            // Tested between pages: a page already being drawn is finished, and the rest are
            // skipped.
            if (current->load() != generation) return;
            const QImage image = file->renderOnPdfThread(page, sizes.at(page));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, current, generation, page, image] {
                    // Tested again because the item may have changed while this call waited in the
                    // queue; pageLabels_ would then belong to another file.
                    if (!self || current->load() != generation || page >= self->pageLabels_.size()) return;
                    if (QLabel* label = self->pageLabels_.at(page)) label->setPixmap(QPixmap::fromImage(image));
                },
                Qt::QueuedConnection);
        }
    });
}

}  // namespace vellora
