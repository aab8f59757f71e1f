#include "esign/VLPDFView.h"

#include "esign/VLPDFElementViewController.h"
#include "esign/VLPDFTemplateElementView.h"
#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLView.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

namespace vellora {

namespace {

double clampTo(double value, double low, double high) {
    return std::clamp(value, low, std::max(low, high));
}

// The range an anchor coordinate may take so that an overlay of `extent`
// starting `lead` before the anchor lies on a page of `size`; the whole page
// when the overlay does not fit.
std::pair<double, double> anchorRange(double size, double lead, double extent) {
    if (extent > size) return {0.0, size};
    return {lead, size - extent + lead};
}

}  // namespace

// What the GUI thread hands the PDF thread: the pages wanted now, most
// recent list only, and the file they come from.
struct VLPDFView::RenderQueue {
    std::mutex mutex;
    std::deque<RenderJob> jobs;
    std::shared_ptr<PdfFile> file;
    bool running = false;
};

// The pages and the overlays: paints the visible pages and takes the drops.
class VLPDFView::DocumentView : public QWidget {
public:
    explicit DocumentView(VLPDFView* owner) : QWidget(nullptr), owner_(owner) {
        setAcceptDrops(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), color::vl_windowBackgroundColor());
        owner_->paintPages(painter, event->rect(), visibleRegion().boundingRect());
    }
    void dragEnterEvent(QDragEnterEvent* event) override { acceptIfTaken(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { acceptIfTaken(event); }
    void dropEvent(QDropEvent* event) override {
        const QString type = owner_->acceptedType(event->mimeData());
        if (type.isEmpty()) return event->ignore();
        // The dragged image is the chip: its corner lies at the pointer less
        // the point where the chip was pressed.
        auto* chip = qobject_cast<VLPDFTemplateElementView*>(event->source());
        if (!chip) chip = VLPDFTemplateElementView::draggingTemplate();
        const QPointF offset = chip ? QPointF(chip->pressOffset()) : QPointF();
        // Without a chip of ours the pointer itself is the anchor.
        const QSizeF size = chip ? QSizeF(chip->size()) : QSizeF(VLPDFElementViewController::overlaySize());
        if (!owner_->dropField(type, event->position(), offset, size)) return event->ignore();
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

private:
    void acceptIfTaken(QDragMoveEvent* event) {
        if (owner_->acceptedType(event->mimeData()).isEmpty()) return event->ignore();
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    VLPDFView* owner_;
};

VLPDFView::VLPDFView(QWidget* parent) : QScrollArea(parent), queue_(std::make_shared<RenderQueue>()) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    documentView_ = new DocumentView(this);
    setWidget(documentView_);
    viewport()->installEventFilter(this);
    // The pages are one stop of the keyboard: the arrow keys, Page Up and
    // Page Down, Home and End scroll them, so that a later page can be
    // reached (and a field placed on it) without a pointer. A ring around
    // what is in sight shows it has the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
    auto* ring = new VLView(viewport());
    ring->setBorderWidth(3);
    ring->setBorderColor(color::vl_blueFocusColor());
    ring->setShouldDrawAllBorders(true);
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring->hide();
    focusRing_ = ring;
    relayout();
}

VLPDFView::~VLPDFView() {
    // A page being drawn is not waited for: its image finds no view.
    stopRendering();
}

QWidget* VLPDFView::documentView() const {
    return documentView_;
}

void VLPDFView::setDocument(std::shared_ptr<PdfFile> document) {
    removeAllElements();
    stopRendering();
    document_ = std::move(document);
    pointSizes_ = document_ ? document_->pageSizes() : QList<QSizeF>();
    {
        std::lock_guard lock(queue_->mutex);
        queue_->file = document_;
    }
    relayout();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    documentView_->update();
}

QSizeF VLPDFView::pageSize(int page) const {
    return page >= 0 && page < pointSizes_.size() ? pointSizes_.at(page) : QSizeF();
}

QRectF VLPDFView::pageRect(int page) const {
    return page >= 0 && page < pageRects_.size() ? pageRects_.at(page) : QRectF();
}

qreal VLPDFView::pageScale(int page) const {
    return page >= 0 && page < pageScales_.size() ? pageScales_.at(page) : 1.0;
}

// Lays the pages out for a view `room` wide: each at 100 %, or at the scale
// that fits a page wider than that. Answers the height they take.
double VLPDFView::layoutPages(double room) {
    pageRects_.clear();
    pageScales_.clear();
    const int count = int(pointSizes_.size());
    // A view too narrow for anything still shows the pages, small.
    const double fit = std::max(room - 2 * kPageMargin, 48.0);
    double y = kPageMargin;
    for (int i = 0; i < count; ++i) {
        const QSizeF points = pageSize(i);
        const qreal scale = points.width() > fit ? fit / points.width() : 1.0;
        const QSizeF size = points * scale;
        const double x = std::max<double>(kPageMargin, std::floor((room - size.width()) / 2));
        pageRects_.append(QRectF(QPointF(x, y), size));
        pageScales_.append(scale);
        y += size.height() + kPageGap;
    }
    return count ? y - kPageGap + kPageMargin : 0.0;
}

void VLPDFView::relayout() {
    // Worked out from the room without scroll bars, and again less the
    // vertical bar when the pages are taller: the scale never depends on
    // whether the bar is shown at the moment, so it cannot flip back and
    // forth.
    const QSize room = maximumViewportSize();
    double height = layoutPages(room.width());
    double width = room.width();
    if (height > room.height()) {
        width = room.width() - verticalScrollBar()->sizeHint().width();
        height = layoutPages(width);
    }
    for (const Placed& placed : placed_) layoutOverlay(placed);
    // Wide enough for every page and every overlay (one may hang over a
    // page narrower than itself).
    QRectF content(0, 0, width, height);
    for (const QRectF& rect : pageRects_) content |= rect.adjusted(0, 0, kPageMargin, kPageMargin);
    for (const Placed& placed : placed_) {
        if (placed.controller)
            content |= QRectF(placed.controller->geometry()).adjusted(0, 0, kPageMargin, kPageMargin);
    }
    // (Less a hair: a page scaled to fit may come out a rounding error wider.)
    documentView_->resize(static_cast<int>(std::ceil(content.right() - 1e-6)),
                          std::max(viewport()->height(), static_cast<int>(std::ceil(content.bottom() - 1e-6))));
    documentView_->update();
}

void VLPDFView::layoutOverlay(const Placed& placed) {
    if (!placed.controller) return;
    const QPointF origin = pageRect(placed.page).topLeft() + placed.anchor * pageScale(placed.page) +
                           VLPDFElementViewController::originOffset();
    placed.controller->move(origin.toPoint());
}

void VLPDFView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

bool VLPDFView::eventFilter(QObject* watched, QEvent* event) {
    // Scrolling shows other pages: paint (and render) only what is visible.
    if (watched == viewport() && event->type() == QEvent::Resize) {
        relayout();
        focusRing_->setGeometry(viewport()->rect());
    }
    return QScrollArea::eventFilter(watched, event);
}

void VLPDFView::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(event->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
        return event->accept();
    }
    QScrollArea::keyPressEvent(event);
}

void VLPDFView::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    focusRing_->setGeometry(viewport()->rect());
    focusRing_->show();
    focusRing_->raise();
}

void VLPDFView::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    focusRing_->hide();
}

bool VLPDFView::showsFocusRing() const {
    return focusRing_->isVisible();
}

QSize VLPDFView::renderSize(int page, qreal ratio) const {
    QSizeF pixels = pageRect(page).size() * ratio;
    const double area = pixels.width() * pixels.height();
    if (area > kMaxPagePixels) pixels *= std::sqrt(kMaxPagePixels / area);
    return QSize(std::max(1, static_cast<int>(pixels.width())), std::max(1, static_cast<int>(pixels.height())));
}

void VLPDFView::paintPages(QPainter& painter, const QRect& exposed, const QRect& visible) {
    const qreal ratio = documentView_->devicePixelRatioF();
    // Only the pages on screen stay rendered; the rest are dropped.
    for (auto it = rendered_.begin(); it != rendered_.end();) {
        if (!pageRect(it.key()).intersects(visible))
            it = rendered_.erase(it);
        else
            ++it;
    }
    QList<RenderJob> wanted;
    for (int i = 0; i < pageRects_.size(); ++i) {
        const QRectF rect = pageRects_.at(i);
        if (!rect.intersects(visible)) continue;
        const QSize pixels = renderSize(i, ratio);
        const auto found = rendered_.constFind(i);
        // A page rendered for another size (a resize, another screen) is
        // shown stretched until its new image comes.
        if (found == rendered_.constEnd() || found->size() != pixels) wanted.append(RenderJob{i, pixels, generation_});
        if (!rect.intersects(exposed)) continue;
        painter.fillRect(rect.translated(1, 2), color::vl_darkBorderColor());
        painter.fillRect(rect, Qt::white);
        if (pageFailure_.isFailure() && found == rendered_.constEnd()) {
            // A page that could not be drawn says why, in its upper part.
            painter.save();
            painter.setPen(color::vl_redErrorColor());
            painter.setFont(font::vl_regularFontWithSize(14));
            const QRectF text = rect.adjusted(24, 24, -24, -24);
            painter.drawText(QRectF(text.topLeft(), QSizeF(text.width(), std::min(text.height(), 160.0))),
                             Qt::AlignCenter | Qt::TextWordWrap, pageFailureText());
            painter.restore();
        }
        if (found != rendered_.constEnd()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, found->size() != pixels);
            painter.drawImage(rect, *found);
        }
    }
    requestRenders(wanted);
}

void VLPDFView::requestRenders(const QList<RenderJob>& jobs) {
    requested_.clear();
    for (const RenderJob& job : jobs) {
        requested_.insert(job.page, job.pixels);
        largestRenderPixels_ = std::max(largestRenderPixels_, qint64(job.pixels.width()) * job.pixels.height());
    }
    std::lock_guard lock(queue_->mutex);
    // No page is drawn once the reader has ended over one.
    if (!queue_->file || pageFailure_.isFailure()) {
        requested_.clear();
        queue_->jobs.clear();
        return;
    }
    queue_->jobs.assign(jobs.cbegin(), jobs.cend());
    if (queue_->running || queue_->jobs.empty()) return;
    queue_->running = true;
    // The PDF thread takes the most recent list each time, so pages
    // scrolled past before their turn are never drawn. Each image comes
    // back queued to the application's thread and is dropped there when
    // the view is gone.
    runOnPdfThread([queue = queue_, view = QPointer<VLPDFView>(this)] {
        for (;;) {
            RenderJob job;
            std::shared_ptr<PdfFile> file;
            {
                std::lock_guard lock(queue->mutex);
                if (queue->jobs.empty() || !queue->file) {
                    queue->running = false;
                    return;
                }
                job = queue->jobs.front();
                queue->jobs.pop_front();
                file = queue->file;
            }
            PdfFailure failure;
            QImage image = file->renderOnPdfThread(job.page, job.pixels, &failure);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [view, job, image = std::move(image), failure]() mutable {
                    if (view) view->pageRendered(job, std::move(image), failure);
                },
                Qt::QueuedConnection);
        }
    });
}

void VLPDFView::pageRendered(const RenderJob& job, QImage image, const PdfFailure& failure) {
    if (job.generation != generation_) return;
    if (requested_.value(job.page) == job.pixels) requested_.remove(job.page);
    if (failure.isFailure()) {
        // No page of it can be drawn now: each shows why, and the screen
        // learns it once.
        const bool first = !pageFailure_.isFailure();
        pageFailure_ = failure;
        requested_.clear();
        {
            std::lock_guard lock(queue_->mutex);
            queue_->jobs.clear();
        }
        documentView_->update();
        if (first) emit pageFailed(failure);
        return;
    }
    if (image.isNull()) {
        // A page pdfium cannot draw shows blank.
        image = QImage(job.pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
    }
    const QRectF rect = pageRect(job.page);
    if (rect.isEmpty()) return;
    image.setDevicePixelRatio(image.width() / rect.width());
    rendered_.insert(job.page, std::move(image));
    documentView_->update(rect.toAlignedRect());
}

void VLPDFView::stopRendering() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.clear();
    }
    // Nothing waits for a page being drawn: its image comes back with an
    // older generation and is dropped.
    ++generation_;
    requested_.clear();
    rendered_.clear();
    pageFailure_ = PdfFailure();
}

QString VLPDFView::pageFailureText() const {
    if (!pageFailure_.isFailure()) return {};
    return tr("This page is not shown: %1.").arg(pageFailure_.reason);
}

QString VLPDFView::acceptedType(const QMimeData* data) const {
    if (!delegate_ || !data || !document_ || pageRects_.isEmpty() || pageFailure_.isFailure()) return {};
    for (const QString& type : delegate_->supportedPasteboardTypes()) {
        if (data->hasFormat(type)) return type;
    }
    return {};
}

int VLPDFView::nearestPage(QPointF point) const {
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < pageRects_.size(); ++i) {
        const QRectF rect = pageRects_.at(i);
        const double dx = std::max({rect.left() - point.x(), 0.0, point.x() - rect.right()});
        const double dy = std::max({rect.top() - point.y(), 0.0, point.y() - rect.bottom()});
        const double distance = std::hypot(dx, dy);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

bool VLPDFView::dropField(const QString& type, QPointF position, QPointF pressOffset, QSizeF imageSize) {
    if (!delegate_ || pageRects_.isEmpty() || pageFailure_.isFailure() ||
        !delegate_->supportedPasteboardTypes().contains(type))
        return false;
    VLPDFElementViewController* controller = delegate_->viewControllerForPasteboardType(type);
    if (!controller) return false;
    // The anchor is the released chip's top-left (or, for an image of
    // another height than the overlay, one overlay height above its
    // bottom): the field's box shows where the chip was let go, the
    // overlay's remove button just before it.
    const QPointF imageTopLeft = position - pressOffset;
    const double overlayHeight = controller->height();
    const QPointF overlayTopLeft(imageTopLeft.x() + VLPDFElementViewController::originOffset().x(),
                                 imageTopLeft.y() + imageSize.height() - overlayHeight);
    placeAtDocumentPoint(controller, overlayTopLeft - VLPDFElementViewController::originOffset());
    return true;
}

bool VLPDFView::placeFieldInView(const QString& type) {
    if (!delegate_ || pageRects_.isEmpty() || pageFailure_.isFailure() ||
        !delegate_->supportedPasteboardTypes().contains(type))
        return false;
    const QRectF visible(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()),
                         QSizeF(viewport()->size()));
    const int page = nearestPage(visible.center());
    VLPDFElementViewController* controller = delegate_->viewControllerForPasteboardType(type);
    if (!controller) return false;
    const QRectF onPage = pageRect(page).intersected(visible);
    const QPointF corner = onPage.isEmpty() ? pageRect(page).topLeft() : onPage.topLeft();
    placeAtDocumentPoint(controller, corner + QPointF(48, 24));
    controller->setFocus(Qt::OtherFocusReason);
    return true;
}

void VLPDFView::placeAtDocumentPoint(VLPDFElementViewController* controller, QPointF documentPoint) {
    const int page = nearestPage(documentPoint);
    // In the page's points: the overlay keeps its size on screen, so on a
    // page shown smaller it covers more of the page.
    const qreal scale = pageScale(page);
    const QSizeF size = pageSize(page);
    const QSizeF overlay = QSizeF(controller->size()) / scale;
    const double lead = -VLPDFElementViewController::originOffset().x() / scale;
    const auto [xLow, xHigh] = anchorRange(size.width(), lead, overlay.width());
    const auto [yLow, yHigh] = anchorRange(size.height(), 0.0, overlay.height());
    const QPointF local = (documentPoint - pageRect(page).topLeft()) / scale;
    adopt(controller, page, QPointF(clampTo(local.x(), xLow, xHigh), clampTo(local.y(), yLow, yHigh)));
}

void VLPDFView::adopt(VLPDFElementViewController* controller, int page, QPointF anchor) {
    controller->setParent(documentView_);
    QPointer<VLPDFView> self(this);
    controller->setDeleteButtonDidClickHandler([self](VLPDFElementViewController* removed) {
        if (self) self->removeElement(removed);
    });
    controller->setMoveHandler([self](VLPDFElementViewController* moved, QPointF delta) {
        if (self) self->moveElementBy(moved, delta);
    });
    placed_.append(Placed{controller, page, anchor});
    controller->show();
    // Places it, and widens the document view for one that hangs over a
    // page narrower than itself.
    relayout();
    emit pdfElementsChanged();
}

void VLPDFView::moveElementBy(VLPDFElementViewController* controller, QPointF delta) {
    for (Placed& placed : placed_) {
        if (placed.controller != controller) continue;
        const QSizeF size = pageSize(placed.page);
        const QPointF step = delta / pageScale(placed.page);
        placed.anchor = QPointF(clampTo(placed.anchor.x() + step.x(), 0, size.width()),
                                clampTo(placed.anchor.y() + step.y(), 0, size.height()));
        layoutOverlay(placed);
        ensureWidgetVisible(controller);
        emit pdfElementsChanged();
        return;
    }
}

void VLPDFView::removeElement(VLPDFElementViewController* controller) {
    for (int i = 0; i < placed_.size(); ++i) {
        if (placed_.at(i).controller != controller) continue;
        placed_.removeAt(i);
        controller->hide();
        controller->deleteLater();
        emit pdfElementsChanged();
        return;
    }
}

void VLPDFView::removeAllElements() {
    for (const Placed& placed : placed_) {
        if (!placed.controller) continue;
        placed.controller->hide();
        placed.controller->deleteLater();
    }
    placed_.clear();
}

QList<VLPDFElementViewController*> VLPDFView::pdfElementViewControllers() const {
    QList<VLPDFElementViewController*> list;
    for (const Placed& placed : placed_) {
        if (placed.controller) list.append(placed.controller);
    }
    return list;
}

int VLPDFView::pageOfElement(const VLPDFElementViewController* controller) const {
    for (const Placed& placed : placed_) {
        if (placed.controller == controller) return placed.page;
    }
    return -1;
}

QPointF VLPDFView::anchorOfElement(const VLPDFElementViewController* controller) const {
    for (const Placed& placed : placed_) {
        if (placed.controller == controller) return placed.anchor;
    }
    return {};
}

QList<VLPDFElement> VLPDFView::pdfElements() const {
    QList<VLPDFElement> elements;
    for (const Placed& placed : placed_) {
        const QSizeF size = pageSize(placed.page);
        if (!placed.controller || size.isEmpty()) continue;
        // Guarded: a position is always a fraction of its page.
        const QPointF fraction(std::clamp(placed.anchor.x() / size.width(), 0.0, 1.0),
                               std::clamp(placed.anchor.y() / size.height(), 0.0, 1.0));
        elements.append(VLPDFElement{placed.controller, placed.page, fraction});
    }
    return elements;
}

void VLPDFView::setPdfElements(const QList<VLPDFElement>& elements) {
    removeAllElements();
    for (const VLPDFElement& element : elements) {
        if (!element.viewController) continue;
        const QSizeF size =
            element.page >= 0 && element.page < pageRects_.size() ? pageSize(static_cast<int>(element.page)) : QSizeF();
        if (size.isEmpty()) {
            element.viewController->deleteLater();
            continue;
        }
        const QPointF anchor(std::clamp(element.locationOnPage.x(), 0.0, 1.0) * size.width(),
                             std::clamp(element.locationOnPage.y(), 0.0, 1.0) * size.height());
        adopt(element.viewController, static_cast<int>(element.page), anchor);
    }
    emit pdfElementsChanged();
}

}  // namespace vellora
