#pragma once

// The page view of the e-signature editor: the PDF's pages one under the
// other, each at 100 % (one point to one logical pixel) or, when it is
// wider than the view, at the scale that fits its width; and the fields
// placed on them as overlays.
//
// Rendering. Only the pages on screen are held rendered, each as one image
// of at most kMaxPagePixels device pixels (16 MB): a page whose full
// resolution would be larger (a scan without a resolution, a page of the
// format's largest size) is rendered at a lower resolution and drawn
// stretched. Pages render on the PDF thread (PdfFile.h), one at a time;
// until its image arrives a page shows blank, and the window stays
// responsive: nothing here ever waits for a page being drawn, not even
// setting another document or the view's going.
//
// Positions. A placed field is held by its page and its anchor on that page
// (in points from the displayed page's top-left corner), so scrolling, a
// resize or a change of scale never moves it. The anchor is the top-left
// corner of the field's framed box; the overlay starts 30 points before it
// (the controller's origin offset (-30, 0)) with its remove button.
// `pdfElements` gives each anchor as fractions of the displayed page (Qt
// Pdf reports a page turned by /Rotate with its turned size and a cropped
// page by its crop box, so the fractions are of the page as the user sees
// it), clamped to 0..1.
//
// Drops. The drag's payload is only its type; the dragged image is the
// template chip, so the image's corner is worked out from the pointer and
// the chip's press offset. A drop anywhere, between pages or over an edge
// included, lands on the nearest page, moved as little as needed to lie on
// it: what the user sees is what is sent.

#include <QImage>
#include <QList>
#include <QMap>
#include "esign/PdfFile.h"

#include <QPointF>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

#include <memory>

class QMimeData;

namespace vellora {

class VLPDFElementViewController;

// One placed field as the request screen stores it.
struct VLPDFElement {
    QPointer<VLPDFElementViewController> viewController;
    qint64 page = 0;         // from 0
    QPointF locationOnPage;  // fractions of the displayed page, from its top-left
};

class VLPDFViewDelegate {
public:
    virtual ~VLPDFViewDelegate() = default;
    // The drag types the view accepts.
    virtual QStringList supportedPasteboardTypes() = 0;
    // A new overlay for a field of this type, or null for a type it does not
    // know (then nothing is placed). The view takes ownership.
    virtual VLPDFElementViewController* viewControllerForPasteboardType(const QString& type) = 0;
};

class VLPDFView : public QScrollArea {
    Q_OBJECT
public:
    explicit VLPDFView(QWidget* parent = nullptr);
    ~VLPDFView() override;

    // Not owned; the delegate says which drag types are taken.
    VLPDFViewDelegate* vlDelegate() const { return delegate_; }
    void setVlDelegate(VLPDFViewDelegate* delegate) { delegate_ = delegate; }

    // Shared with whoever opened it (null: no document). Removes every
    // placed field.
    const std::shared_ptr<PdfFile>& document() const { return document_; }
    void setDocument(std::shared_ptr<PdfFile> document);

    // The overlays in placement order.
    QList<VLPDFElementViewController*> pdfElementViewControllers() const;
    QList<VLPDFElement> pdfElements() const;
    // Replaces every placed field; elements on a page the document does not
    // have, or without a controller, are skipped (their controllers deleted).
    void setPdfElements(const QList<VLPDFElement>& elements);

    // Places a field of the type as a drop would: `position` is the pointer
    // in the document view and `pressOffset`/`imageSize` describe the
    // dragged image under it (the chip). False when nothing was placed.
    bool dropField(const QString& type, QPointF position, QPointF pressOffset, QSizeF imageSize);
    // Places a field of the type near the top-left of the visible part of
    // the page in the middle of the view (the keyboard's way to place one).
    bool placeFieldInView(const QString& type);

    // The document view: the pages' and overlays' coordinate space.
    QWidget* documentView() const;
    // Where the page lies in the document view (empty for no such page).
    QRectF pageRect(int page) const;
    // The displayed size of a page in points.
    QSizeF pageSize(int page) const;
    // Logical pixels per point of the page as shown (1 unless the page is
    // wider than the view).
    qreal pageScale(int page) const;
    // The overlay's page and anchor (points from the page's top-left).
    int pageOfElement(const VLPDFElementViewController* controller) const;
    QPointF anchorOfElement(const VLPDFElementViewController* controller) const;

    // How many pages are held rendered now (those visible at the last paint).
    int renderedPageCount() const { return rendered_.size(); }
    // The rendered image of a page, null when it is not held.
    QImage renderedPage(int page) const { return rendered_.value(page); }
    // Whether pages asked for at the last paint are still being rendered.
    bool isRendering() const { return !requested_.isEmpty(); }
    // The largest image, in pixels, the view has asked to render.
    qint64 largestRenderPixels() const { return largestRenderPixels_; }
    // Why pages of the document can no longer be drawn (the reader ended
    // over one past its time or memory), or empty. Such a page shows the
    // reason on it; no field can be placed from then on.
    PdfFailure pageFailure() const { return pageFailure_; }
    // The words shown on a page that could not be drawn.
    QString pageFailureText() const;
    // Whether the ring that shows the view has the keyboard is on screen.
    bool showsFocusRing() const;

    static constexpr int kPageMargin = 16;
    static constexpr int kPageGap = 12;
    // 4 Mi pixels: 16 MB a page image.
    static constexpr qint64 kMaxPagePixels = 4 * 1024 * 1024;

signals:
    void pdfElementsChanged();
    // Once a document, the first time a page could not be drawn.
    void pageFailed(const PdfFailure& failure);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class DocumentView;
    friend class DocumentView;

    // Drawn over what is in sight while the view has the keyboard.
    QWidget* focusRing_ = nullptr;

    struct Placed {
        QPointer<VLPDFElementViewController> controller;
        int page = 0;
        QPointF anchor;
    };

    struct RenderJob {
        int page = 0;
        QSize pixels;
        quint64 generation = 0;
    };
    struct RenderQueue;

    void relayout();
    double layoutPages(double room);
    // The device pixels a page is rendered at: its shown size at the
    // screen's ratio, shrunk to kMaxPagePixels.
    QSize renderSize(int page, qreal ratio) const;
    void requestRenders(const QList<RenderJob>& jobs);
    void pageRendered(const RenderJob& job, QImage image, const PdfFailure& failure);
    // Stops the worker and forgets every rendered page.
    void stopRendering();
    void layoutOverlay(const Placed& placed);
    int nearestPage(QPointF point) const;
    // Adds the overlay with its anchor at `documentPoint`, moved onto the
    // nearest page.
    void placeAtDocumentPoint(VLPDFElementViewController* controller, QPointF documentPoint);
    void adopt(VLPDFElementViewController* controller, int page, QPointF anchor);
    void removeElement(VLPDFElementViewController* controller);
    void removeAllElements();
    void paintPages(QPainter& painter, const QRect& exposed, const QRect& visible);
    QString acceptedType(const QMimeData* data) const;
    void moveElementBy(VLPDFElementViewController* controller, QPointF delta);

    VLPDFViewDelegate* delegate_ = nullptr;
    std::shared_ptr<PdfFile> document_;
    DocumentView* documentView_ = nullptr;
    QList<Placed> placed_;
    QList<QSizeF> pointSizes_;
    QList<QRectF> pageRects_;
    QList<qreal> pageScales_;
    QMap<int, QImage> rendered_;
    QMap<int, QSize> requested_;
    qint64 largestRenderPixels_ = 0;
    PdfFailure pageFailure_;
    quint64 generation_ = 0;
    std::shared_ptr<RenderQueue> queue_;
};

}  // namespace vellora
