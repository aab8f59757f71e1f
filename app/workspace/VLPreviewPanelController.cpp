#include "workspace/VLPreviewPanelController.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPdfDocument>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vellora {

namespace {
// Pages past this many are not drawn: a preview, not a reader.
constexpr int kMaximumPages = 20;
constexpr int kPageWidth = 520;
// A page taller than this (a strip, a page of the format's largest height)
// is previewed narrower: every page image stays under 3.2 MB.
constexpr int kPageMaximumHeight = 3 * kPageWidth;
}  // namespace

VLPreviewPanelController* VLPreviewPanelController::sharedPanel() {
    static QPointer<VLPreviewPanelController> panel;
    if (!panel) {
        panel = new VLPreviewPanelController;
        VLPreviewPanel::setShared(panel);
    }
    return panel;
}

VLPreviewPanelController::VLPreviewPanelController(QWidget* parent) : QWidget(parent, Qt::Tool) {
    // One page at a time; pdfium draws one at a time in any case.
    renderPool_.setMaxThreadCount(1);
    setObjectName(QStringLiteral("previewPanel"));
    setWindowTitle(tr("Preview"));
    resize(kPageWidth + 60, 680);
    auto* column = new QVBoxLayout(this);
    titleLabel_ = new QLabel(this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(font::vl_boldFontWithSize(14));
    titleLabel_->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel_);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(scrollArea_, 1);
    detailLabel_ = new QLabel(this);
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setAlignment(Qt::AlignCenter);
    detailLabel_->setFont(font::vl_regularFontWithSize(12));
    column->addWidget(detailLabel_);
}

VLPreviewPanelController::~VLPreviewPanelController() {
    // The worker stops at its next page; nothing it drew is wanted.
    ++*generation_;
    renderPool_.clear();
    renderPool_.waitForDone();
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
    if (openedFrom_ && openedFrom_->isVisible() && (!active || active == this)) openedFrom_->activateWindow();
}

void VLPreviewPanelController::makeKeyAndOrderFront(VLQuickLookProtocol*) {
    if (QWidget* active = QApplication::activeWindow(); active && active != this) openedFrom_ = active;
    reloadData();
    show();
    raise();
    activateWindow();
}

void VLPreviewPanelController::setItemsProvider(QObject* owner, std::function<QStringList()> provider) {
    owner_ = owner;
    provider_ = std::move(provider);
}

void VLPreviewPanelController::setKeyForwarder(QObject* owner, std::function<void(QKeyEvent*)> forwarder) {
    owner_ = owner;
    forwarder_ = std::move(forwarder);
}

void VLPreviewPanelController::reloadData() {
    const QStringList items = owner_ && provider_ ? provider_() : QStringList();
    showItem(items.isEmpty() ? QString() : items.first());
}

void VLPreviewPanelController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || (event->text() == QLatin1String(" ") && !event->modifiers())) {
        orderOut();
        return;
    }
    if (owner_ && forwarder_) {
        forwarder_(event);
        reloadData();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VLPreviewPanelController::showItem(const QString& path) {
    path_ = path;
    pageCount_ = 0;
    auto* pages = new QWidget;
    auto* column = new QVBoxLayout(pages);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    const QFileInfo info(path);
    titleLabel_->setText(info.fileName());
    const QString size = path.isEmpty() ? QString() : QLocale().formattedDataSize(info.size());

    auto addPicture = [pages, column](const QImage& image) {
        auto* label = new QLabel(pages);
        label->setPixmap(QPixmap::fromImage(image));
        column->addWidget(label);
    };

    // Pages of the item shown before are no longer wanted.
    const quint64 generation = ++*generation_;
    pageLabels_.clear();
    kind_.clear();
    if (!path.isEmpty()) {
        kind_ = QStringLiteral("file");
        if (info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
            QPdfDocument document;
            if (document.load(path) == QPdfDocument::Error::None && document.pageCount() > 0) {
                kind_ = QStringLiteral("pdf");
                pageCount_ = document.pageCount();
                // Blank pages of their size now, drawn on the worker.
                QList<QSize> sizes;
                for (int page = 0; page < std::min(pageCount_, kMaximumPages); ++page) {
                    const QSizeF points = document.pagePointSize(page);
                    const qreal scale =
                        points.width() > 0 && points.height() > 0
                            ? std::min(kPageWidth / points.width(), kPageMaximumHeight / points.height())
                            : 1.0;
                    const QSize size = (points * scale).toSize().expandedTo(QSize(1, 1));
                    auto* label = new QLabel(pages);
                    label->setFixedSize(size);
                    label->setStyleSheet(QStringLiteral("QLabel { background: white; }"));
                    column->addWidget(label);
                    pageLabels_.append(label);
                    sizes.append(size);
                }
                renderPages(path, sizes, generation);
            }
        } else {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            if (reader.canRead()) {
                QSize target = reader.size();
                if (target.isValid() && target.width() > kPageWidth)
                    target.scale(kPageWidth, 10000, Qt::KeepAspectRatio);
                if (target.isValid()) reader.setScaledSize(target);
                const QImage image = reader.read();
                if (!image.isNull()) {
                    kind_ = QStringLiteral("image");
                    addPicture(image);
                }
            }
        }
        if (kind_ == QLatin1String("file")) {
            auto* icon = new QLabel(info.suffix().toUpper().left(6), pages);
            icon->setTextFormat(Qt::PlainText);
            icon->setAlignment(Qt::AlignCenter);
            icon->setFixedSize(96, 120);
            icon->setFont(font::vl_boldFontWithSize(18));
            icon->setStyleSheet(
                QStringLiteral("QLabel { border: 2px solid #D5D6E4; border-radius: 6px; color: #7D829B; }"));
            column->addWidget(icon, 0, Qt::AlignHCenter);
        }
    }
    scrollArea_->setWidget(pages);
    pages_ = pages;
    detailLabel_->setText(path.isEmpty()
                              ? QString()
                              : (pageCount_ > 0 ? tr("%1 \u2014 %n page(s)", nullptr, pageCount_).arg(size) : size));
}

void VLPreviewPanelController::renderPages(const QString& path, const QList<QSize>& sizes, quint64 generation) {
    // The panel outlives its worker (it waits for it as it goes): each page
    // drawn is handed to the GUI thread, which shows it if it is still
    // wanted.
    const std::shared_ptr<std::atomic<quint64>> current = generation_;
    renderPool_.start([this, current, path, sizes, generation] {
        QPdfDocument document;
        if (document.load(path) != QPdfDocument::Error::None) return;
        for (int page = 0; page < sizes.size() && page < document.pageCount(); ++page) {
            if (current->load() != generation) return;
            const QImage image = document.render(page, sizes.at(page));
            QMetaObject::invokeMethod(
                this,
                [this, current, generation, page, image] {
                    if (current->load() != generation || page >= pageLabels_.size()) return;
                    if (QLabel* label = pageLabels_.at(page)) label->setPixmap(QPixmap::fromImage(image));
                },
                Qt::QueuedConnection);
        }
    });
}

}  // namespace vellora
