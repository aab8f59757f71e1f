#include "esign/VLPDFView.h"

#include "esign/VLPDFElementViewController.h"
#include "esign/VLPDFTemplateElementView.h"
#include "kit/Palette.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>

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

VLPDFView::VLPDFView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    documentView_ = new DocumentView(this);
    setWidget(documentView_);
    viewport()->installEventFilter(this);
    relayout();
}

VLPDFView::~VLPDFView() = default;

QWidget* VLPDFView::documentView() const {
    return documentView_;
}

void VLPDFView::setDocument(QPdfDocument* document) {
    removeAllElements();
    document_ = document;
    rendered_.clear();
    relayout();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    documentView_->update();
}

QSizeF VLPDFView::pageSize(int page) const {
    if (!document_ || page < 0 || page >= document_->pageCount()) return {};
    return document_->pagePointSize(page);
}

QRectF VLPDFView::pageRect(int page) const {
    return page >= 0 && page < pageRects_.size() ? pageRects_.at(page) : QRectF();
}

void VLPDFView::relayout() {
    pageRects_.clear();
    const int count = document_ ? document_->pageCount() : 0;
    double widest = 0;
    for (int i = 0; i < count; ++i) widest = std::max(widest, pageSize(i).width());
    const double width = std::max<double>(viewport()->width(), widest + 2 * kPageMargin);
    double y = kPageMargin;
    for (int i = 0; i < count; ++i) {
        const QSizeF size = pageSize(i);
        const double x = std::max<double>(kPageMargin, std::floor((width - size.width()) / 2));
        pageRects_.append(QRectF(QPointF(x, y), size));
        y += size.height() + kPageGap;
    }
    const double height = count ? y - kPageGap + kPageMargin : viewport()->height();
    documentView_->resize(static_cast<int>(std::ceil(width)),
                          std::max(viewport()->height(), static_cast<int>(std::ceil(height))));
    for (const Placed& placed : placed_) layoutOverlay(placed);
    documentView_->update();
}

void VLPDFView::layoutOverlay(const Placed& placed) {
    if (!placed.controller) return;
    const QPointF origin = pageRect(placed.page).topLeft() + placed.anchor + VLPDFElementViewController::originOffset();
    placed.controller->move(origin.toPoint());
}

void VLPDFView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

bool VLPDFView::eventFilter(QObject* watched, QEvent* event) {
    // Scrolling shows other pages: paint (and render) only what is visible.
    if (watched == viewport() && event->type() == QEvent::Resize) relayout();
    return QScrollArea::eventFilter(watched, event);
}

void VLPDFView::paintPages(QPainter& painter, const QRect& exposed, const QRect& visible) {
    const qreal ratio = documentView_->devicePixelRatioF();
    // Only the pages on screen stay rendered; the rest are dropped.
    for (auto it = rendered_.begin(); it != rendered_.end();) {
        if (!pageRect(it.key()).intersects(visible) || it->devicePixelRatio() != ratio)
            it = rendered_.erase(it);
        else
            ++it;
    }
    for (int i = 0; i < pageRects_.size(); ++i) {
        const QRectF rect = pageRects_.at(i);
        if (!rect.intersects(exposed) || !rect.intersects(visible)) continue;
        auto found = rendered_.find(i);
        if (found == rendered_.end()) {
            const QSize pixels = (rect.size() * ratio).toSize();
            QImage image = document_ ? document_->render(i, pixels) : QImage();
            if (image.isNull()) {
                image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::white);
            }
            image.setDevicePixelRatio(ratio);
            found = rendered_.insert(i, image);
        }
        painter.fillRect(rect.translated(1, 2), color::vl_darkBorderColor());
        painter.fillRect(rect, Qt::white);
        painter.drawImage(rect.topLeft(), *found);
    }
}

QString VLPDFView::acceptedType(const QMimeData* data) const {
    if (!delegate_ || !data || !document_ || pageRects_.isEmpty()) return {};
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
    if (!delegate_ || pageRects_.isEmpty() || !delegate_->supportedPasteboardTypes().contains(type)) return false;
    VLPDFElementViewController* controller = delegate_->viewControllerForPasteboardType(type);
    if (!controller) return false;
    // The overlay's top-left goes 30 points left of the image's left edge,
    // one overlay height above its bottom: the overlay covers the released
    // chip and its anchor is the chip's top-left.
    const QPointF imageTopLeft = position - pressOffset;
    const double overlayHeight = controller->height();
    const QPointF overlayTopLeft(imageTopLeft.x() + VLPDFElementViewController::originOffset().x(),
                                 imageTopLeft.y() + imageSize.height() - overlayHeight);
    placeAtDocumentPoint(controller, overlayTopLeft - VLPDFElementViewController::originOffset());
    return true;
}

bool VLPDFView::placeFieldInView(const QString& type) {
    if (!delegate_ || pageRects_.isEmpty() || !delegate_->supportedPasteboardTypes().contains(type)) return false;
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
    const QRectF rect = pageRect(page);
    const QSizeF overlay = controller->size();
    const double lead = -VLPDFElementViewController::originOffset().x();
    const auto [xLow, xHigh] = anchorRange(rect.width(), lead, overlay.width());
    const auto [yLow, yHigh] = anchorRange(rect.height(), 0.0, overlay.height());
    const QPointF local = documentPoint - rect.topLeft();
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
    layoutOverlay(placed_.last());
    controller->show();
    emit pdfElementsChanged();
}

void VLPDFView::moveElementBy(VLPDFElementViewController* controller, QPointF delta) {
    for (Placed& placed : placed_) {
        if (placed.controller != controller) continue;
        const QSizeF size = pageSize(placed.page);
        placed.anchor = QPointF(clampTo(placed.anchor.x() + delta.x(), 0, size.width()),
                                clampTo(placed.anchor.y() + delta.y(), 0, size.height()));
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
