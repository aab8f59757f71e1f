// The page view: layout of pages at one point to one pixel, rendering only
// what is visible, drops worked out from the chip's press offset and moved
// onto the nearest page, and positions read back as fractions of the page
// the user sees.

#include "PdfFixtures.h"

#include "esign/PdfFieldKinds.h"
#include "kit/Palette.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vellora::test {
namespace {

class CountingDelegate : public VLPDFViewDelegate {
public:
    QStringList supportedPasteboardTypes() override { return pdffield::pasteboardTypes(); }
    VLPDFElementViewController* viewControllerForPasteboardType(const QString& type) override {
        const auto kind = pdffield::kindForPasteboardType(type);
        if (kind == pdffield::NoKind) return nullptr;
        auto* controller = new VLPDFElementViewController;
        controller->setType(kind);
        return controller;
    }
};

class VLPDFViewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void open(const QString& path) {
        document = openPdf(path);
        ASSERT_TRUE(document);
        view.setVlDelegate(&delegate);
        view.resize(900, 700);
        view.setDocument(document);
        view.show();
    }

    // Paints the view, waits for the pages it asked for, and paints again.
    void showRendered() {
        view.viewport()->grab();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 60000));
        view.viewport()->grab();
    }

    VLPDFTemplateElementView* chip(pdffield::Kind kind) {
        auto* made = new VLPDFTemplateElementView(&chipHost);
        made->setType(kind);
        made->setPasteboardType(pdffield::pasteboardTypes().at(static_cast<int>(kind) - 1));
        return made;
    }

    QTemporaryDir folder;
    std::shared_ptr<PdfFile> document;
    CountingDelegate delegate;
    VLPDFView view;
    QWidget chipHost;
};

TEST_F(VLPDFViewTest, PagesShowAtOnePointToOnePixelOneUnderTheOther) {
    const QList<QSizeF> sizes = {QSizeF(612, 792), QSizeF(300, 200), QSizeF(595, 842)};
    writePdf(folder.filePath(QStringLiteral("three.pdf")), sizes);
    open(folder.filePath(QStringLiteral("three.pdf")));
    double top = VLPDFView::kPageMargin;
    for (int i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.pageSize(i), sizes.at(i));
        EXPECT_EQ(view.pageRect(i).size(), sizes.at(i));
        EXPECT_EQ(view.pageRect(i).top(), top);
        top += sizes.at(i).height() + VLPDFView::kPageGap;
    }
}

TEST_F(VLPDFViewTest, OnlyVisiblePagesAreHeldRenderedAtTheDevicePixelRatio) {
    writePdf(folder.filePath(QStringLiteral("long.pdf")), QList<QSizeF>(300, QSizeF(200, 300)));
    open(folder.filePath(QStringLiteral("long.pdf")));
    showRendered();
    EXPECT_GE(view.renderedPageCount(), 1);
    EXPECT_LE(view.renderedPageCount(), 4);
    const QImage first = view.renderedPage(0);
    ASSERT_FALSE(first.isNull());
    const qreal ratio = view.documentView()->devicePixelRatioF();
    // ctest also runs this test on a screen scaled by QT_SCALE_FACTOR.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        EXPECT_EQ(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    EXPECT_EQ(first.devicePixelRatio(), ratio);
    EXPECT_EQ(first.size(), (QSizeF(200, 300) * ratio).toSize());

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    showRendered();
    EXPECT_LE(view.renderedPageCount(), 4);
    EXPECT_TRUE(view.renderedPage(0).isNull());
    EXPECT_FALSE(view.renderedPage(299).isNull());
}

// Pages as large as a PDF page may be (14400 points a side), a scan
// without a resolution (3825 × 4950) and a tall strip shown at 100 %: each
// is rendered away from the GUI thread, into one image of at most
// kMaxPagePixels, and still shows its content where it lies on the page.
TEST_F(VLPDFViewTest, HugePagesRenderWithinTheBoundAwayFromTheGuiThread) {
    const QSizeF sizes[] = {QSizeF(14400, 14400), QSizeF(3825, 4950), QSizeF(800, 14400)};
    for (const QSizeF& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        const QString path = folder.filePath(QStringLiteral("huge.pdf"));
        writeBlackCentrePdf(path, size);
        open(path);

        // The paint asks for the page and returns: the image comes later.
        view.viewport()->grab();
        EXPECT_TRUE(view.isRendering());
        EXPECT_TRUE(view.renderedPage(0).isNull());
        showRendered();
        const QImage page = view.renderedPage(0);
        ASSERT_FALSE(page.isNull());
        EXPECT_LE(qint64(page.width()) * page.height(), VLPDFView::kMaxPagePixels);
        EXPECT_LE(view.largestRenderPixels(), VLPDFView::kMaxPagePixels);
        const QRectF shown = view.pageRect(0);
        EXPECT_NEAR(double(page.width()) / page.height(), shown.width() / shown.height(), 0.01);
        // The black square in the middle of the page, nothing drawn at its
        // corner (the page's white shows through).
        const QRgb middle = page.pixel(page.width() / 2, page.height() / 2);
        EXPECT_EQ(qAlpha(middle), 255);
        EXPECT_LT(qGray(middle), 64);
        EXPECT_EQ(qAlpha(page.pixel(2, 2)), 0);
        view.setDocument(nullptr);
        document.reset();
    }
}

TEST_F(VLPDFViewTest, DropsLandOnTheNearestPageAndReadAsFractionsOfIt) {
    const QList<QSizeF> sizes = {QSizeF(600, 800), QSizeF(400, 500)};
    writePdf(folder.filePath(QStringLiteral("two.pdf")), sizes);
    open(folder.filePath(QStringLiteral("two.pdf")));
    auto* signature = chip(pdffield::Signature);
    const QPoint press(20, 10);
    const QRectF first = view.pageRect(0);
    const QRectF second = view.pageRect(1);
    const QSizeF overlay = VLPDFElementViewController::overlaySize();

    struct Case {
        const char* name;
        QPointF chipTopLeft;  // where the released chip's top-left lies
        int page;
        QPointF anchor;  // expected, in points from the page's top-left
    } cases[] = {
        {"inside page 1", first.topLeft() + QPointF(150, 200), 0, QPointF(150, 200)},
        {"inside page 2", second.topLeft() + QPointF(100, 50), 1, QPointF(100, 50)},
        // The gap between the pages: nearer to page 2's top.
        {"gap near page 2", QPointF(second.left() + 100, second.top() - 3), 1, QPointF(100, 0)},
        // Over the right edge: moved left until the overlay lies on the page.
        {"over the right edge", first.topLeft() + QPointF(590, 300), 0, QPointF(600 - overlay.width() + 30, 300)},
        // Left of the page: the anchor keeps 30 points for the overlay's lead.
        {"left of the page", first.topLeft() + QPointF(-50, 300), 0, QPointF(30, 300)},
        {"below the last page", second.bottomLeft() + QPointF(100, 40), 1, QPointF(100, 500 - overlay.height())},
    };
    int placed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dropFromChip(&view, signature, press, c.chipTopLeft + QPointF(press)));
        ++placed;
        const QList<VLPDFElement> elements = view.pdfElements();
        ASSERT_EQ(elements.size(), placed);
        const VLPDFElement& element = elements.last();
        const QSizeF size = sizes.at(c.page);
        EXPECT_EQ(element.page, c.page);
        EXPECT_DOUBLE_EQ(element.locationOnPage.x(), c.anchor.x() / size.width());
        EXPECT_DOUBLE_EQ(element.locationOnPage.y(), c.anchor.y() / size.height());
        EXPECT_GE(element.locationOnPage.x(), 0.0);
        EXPECT_LE(element.locationOnPage.x(), 1.0);
        // The overlay covers the released chip: its left edge 30 points
        // before the anchor, its top at the anchor.
        const QRect frame = element.viewController->geometry();
        EXPECT_EQ(QPointF(frame.topLeft()), view.pageRect(c.page).topLeft() + c.anchor - QPointF(30, 0));
    }
}

// What the user sees is what is sent: the framed box of a dropped field
// starts at the anchor that is stored, not 30 points to its left.
TEST_F(VLPDFViewTest, TheFieldBoxIsDrawnWhereTheFieldIsStored) {
    writePdf(folder.filePath(QStringLiteral("one.pdf")), {QSizeF(600, 800)});
    open(folder.filePath(QStringLiteral("one.pdf")));
    const QPointF anchor(200, 300);
    ASSERT_TRUE(dropFromChip(&view, chip(pdffield::Signature), QPoint(7, 5),
                             view.pageRect(0).topLeft() + anchor + QPointF(7, 5)));
    const VLPDFElement element = view.pdfElements().first();
    EXPECT_DOUBLE_EQ(element.locationOnPage.x(), 200.0 / 600);
    EXPECT_DOUBLE_EQ(element.locationOnPage.y(), 300.0 / 800);

    // No signer yet: the box is framed in the error colour. Its left edge,
    // on the middle row of the box, lies at the anchor.
    const QImage shown = view.documentView()->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const QPointF onScreen = view.pageRect(0).topLeft() + anchor;
    const QRect overlay = element.viewController->geometry();
    const int row = qRound((onScreen.y() + overlay.height() / 2.0) * ratio);
    int leftEdge = -1;
    for (int x = qRound((overlay.left() - 10) * ratio); x < qRound(overlay.right() * ratio); ++x) {
        if (shown.pixelColor(x, row) == color::vl_redErrorColor()) {
            leftEdge = x;
            break;
        }
    }
    EXPECT_EQ(leftEdge, qRound(onScreen.x() * ratio));
    // The box's top edge is at the anchor too.
    int topEdge = -1;
    const int column = qRound((onScreen.x() + 60) * ratio);
    for (int y = qRound((overlay.top() - 10) * ratio); y < qRound(overlay.bottom() * ratio); ++y) {
        if (shown.pixelColor(column, y) == color::vl_redErrorColor()) {
            topEdge = y;
            break;
        }
    }
    EXPECT_EQ(topEdge, qRound(onScreen.y() * ratio));
}

// A page wider than the view is shown at the scale that fits its width, so
// a field dropped at its right edge shows whole, signer and remove button
// included; the fractions are still of the page in points.
TEST_F(VLPDFViewTest, APageWiderThanTheViewFitsItsWidthAndFieldsStayInView) {
    writePdf(folder.filePath(QStringLiteral("wide.pdf")), {QSizeF(612, 792), QSizeF(1224, 792)});
    open(folder.filePath(QStringLiteral("wide.pdf")));
    view.resize(420, 600);
    const int room = view.viewport()->width();
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        const QRectF rect = view.pageRect(page);
        EXPECT_GE(rect.left(), VLPDFView::kPageMargin - 0.5);
        EXPECT_LE(rect.right(), room - VLPDFView::kPageMargin + 0.5);
        EXPECT_NEAR(rect.width() / rect.height(), view.pageSize(page).width() / view.pageSize(page).height(), 0.01);
    }
    EXPECT_LE(view.documentView()->width(), room);

    // Released over the right edge of page 2: moved left until it shows.
    const QRectF second = view.pageRect(1);
    view.ensureVisible(0, static_cast<int>(second.top()) + 100, 0, 0);
    ASSERT_TRUE(
        dropFromChip(&view, chip(pdffield::Date), QPoint(0, 0), second.topLeft() + QPointF(second.width() - 4, 100)));
    auto* overlay = view.pdfElementViewControllers().last();
    EXPECT_LE(overlay->geometry().right(), second.right() + 1);
    EXPECT_LE(overlay->geometry().right(), room);
    EXPECT_GE(overlay->geometry().left(), second.left() - 1);
    const VLPDFElement element = view.pdfElements().last();
    EXPECT_EQ(element.page, 1);
    EXPECT_LE(element.locationOnPage.x(), 1.0);
    // The anchor read back is where the box shows, in the page's points.
    const double scale = second.width() / 1224;
    EXPECT_NEAR(second.left() + element.locationOnPage.x() * 1224 * scale,
                overlay->geometry().left() - VLPDFElementViewController::originOffset().x(), 1.0);

    // Released well inside the scaled page, away from every edge where
    // clamping could hide a wrong scale: stored at the fraction of the page
    // the user sees under the chip.
    const struct {
        const char* name;
        QPointF fraction;
    } inside[] = {{"upper left", QPointF(0.3, 0.2)}, {"middle left", QPointF(0.2, 0.5)}};
    for (const auto& c : inside) {
        SCOPED_TRACE(c.name);
        const QPointF onScreen =
            second.topLeft() + QPointF(second.width() * c.fraction.x(), second.height() * c.fraction.y());
        view.ensureVisible(0, static_cast<int>(onScreen.y()), 0, 50);
        ASSERT_TRUE(dropFromChip(&view, chip(pdffield::Signature), QPoint(0, 0), onScreen));
        const VLPDFElement dropped = view.pdfElements().last();
        EXPECT_EQ(dropped.page, 1);
        EXPECT_NEAR(dropped.locationOnPage.x(), c.fraction.x(), 0.005);
        EXPECT_NEAR(dropped.locationOnPage.y(), c.fraction.y(), 0.005);
    }

    // Stored fields come back on the scaled page where they were.
    view.setPdfElements({{[] {
                              auto* made = new VLPDFElementViewController;
                              made->setType(pdffield::Signature);
                              return made;
                          }(),
                          1, QPointF(0.5, 0.25)}});
    EXPECT_NEAR(view.pdfElementViewControllers().first()->x() - VLPDFElementViewController::originOffset().x(),
                second.left() + 0.5 * second.width(), 1.0);
    EXPECT_EQ(view.pdfElements().first().locationOnPage, QPointF(0.5, 0.25));
}

TEST_F(VLPDFViewTest, ADropOfAnotherTypeOrWithoutADelegatePlacesNothing) {
    writePdf(folder.filePath(QStringLiteral("one.pdf")), {QSizeF(300, 300)});
    open(folder.filePath(QStringLiteral("one.pdf")));
    auto* other = chip(pdffield::Signature);
    other->setPasteboardType(QStringLiteral("application/x-com.vellora.pasteboard.pdfStamp"));
    EXPECT_FALSE(dropFromChip(&view, other, QPoint(5, 5), view.pageRect(0).center()));
    view.setVlDelegate(nullptr);
    EXPECT_FALSE(dropFromChip(&view, chip(pdffield::Date), QPoint(5, 5), view.pageRect(0).center()));
    EXPECT_TRUE(view.pdfElements().isEmpty());
}

TEST_F(VLPDFViewTest, StoredElementsComeBackAtTheSameFractionsAndBadPagesAreSkipped) {
    writePdf(folder.filePath(QStringLiteral("two.pdf")), {QSizeF(612, 792), QSizeF(300, 400)});
    open(folder.filePath(QStringLiteral("two.pdf")));
    auto make = [](pdffield::Kind kind) {
        auto* controller = new VLPDFElementViewController;
        controller->setType(kind);
        return controller;
    };
    QPointer<VLPDFElementViewController> outOfRange = make(pdffield::Date);
    view.setPdfElements({{make(pdffield::Signature), 0, QPointF(0, 0)},
                         {outOfRange, 7, QPointF(0.5, 0.5)},
                         {make(pdffield::Initials), 1, QPointF(1, 1)},
                         {make(pdffield::Date), 1, QPointF(0.25, 0.75)},
                         {make(pdffield::Date), -1, QPointF(0.5, 0.5)}});
    const QList<VLPDFElement> elements = view.pdfElements();
    ASSERT_EQ(elements.size(), 3);
    EXPECT_EQ(elements[0].page, 0);
    EXPECT_EQ(elements[0].locationOnPage, QPointF(0, 0));
    EXPECT_EQ(elements[1].page, 1);
    EXPECT_EQ(elements[1].locationOnPage, QPointF(1, 1));
    EXPECT_EQ(elements[2].locationOnPage, QPointF(0.25, 0.75));
    EXPECT_EQ(elements[2].viewController->type(), pdffield::Date);

    // Deleting one keeps the others in order; a new document drops them all.
    elements[1].viewController->deleteButtonDidClick();
    ASSERT_EQ(view.pdfElements().size(), 2);
    EXPECT_EQ(view.pdfElements()[1].locationOnPage, QPointF(0.25, 0.75));
    view.setDocument(document);
    EXPECT_TRUE(view.pdfElements().isEmpty());
}

// Another file set while a page of the first is being rendered: the view
// shows the new file's pages, and the old page's image is dropped.
TEST_F(VLPDFViewTest, AnotherFileSetWhileAPageRendersShowsItsPages) {
    writeBlackCentrePdf(folder.filePath(QStringLiteral("big.pdf")), QSizeF(3825, 4950));
    writePdf(folder.filePath(QStringLiteral("small.pdf")), {QSizeF(300, 200), QSizeF(200, 300)});
    open(folder.filePath(QStringLiteral("big.pdf")));
    view.viewport()->grab();
    open(folder.filePath(QStringLiteral("small.pdf")));
    EXPECT_EQ(view.pageSize(0), QSizeF(300, 200));
    EXPECT_EQ(view.pageSize(1), QSizeF(200, 300));
    showRendered();
    ASSERT_FALSE(view.renderedPage(0).isNull());
    EXPECT_GT(view.renderedPage(0).width(), view.renderedPage(0).height());
}

TEST_F(VLPDFViewTest, ResizingTheViewKeepsThePositions) {
    writePdf(folder.filePath(QStringLiteral("one.pdf")), {QSizeF(400, 400)});
    open(folder.filePath(QStringLiteral("one.pdf")));
    ASSERT_TRUE(
        dropFromChip(&view, chip(pdffield::Initials), QPoint(0, 0), view.pageRect(0).topLeft() + QPointF(100, 100)));
    const QPointF before = view.pdfElements().first().locationOnPage;
    const QPointF pageBefore = view.pageRect(0).topLeft();
    view.resize(1400, 700);
    EXPECT_NE(view.pageRect(0).topLeft(), pageBefore);
    EXPECT_EQ(view.pdfElements().first().locationOnPage, before);
    EXPECT_EQ(QPointF(view.pdfElements().first().viewController->pos()),
              view.pageRect(0).topLeft() + QPointF(100, 100) - QPointF(30, 0));
}

// Qt Pdf shows a /Rotate page turned and a cropped page by its crop box,
// origin removed: fractions are of the page as shown.
TEST_F(VLPDFViewTest, RotatedAndCroppedPagesUseTheirDisplayedSize) {
    writeRotatedAndCroppedPdf(folder.filePath(QStringLiteral("odd.pdf")));
    open(folder.filePath(QStringLiteral("odd.pdf")));
    ASSERT_EQ(document->pageCount(), 2);
    EXPECT_EQ(view.pageSize(0), QSizeF(400, 200));
    EXPECT_EQ(view.pageSize(1), QSizeF(300, 500));
    auto* date = chip(pdffield::Date);
    // The sizes the user sees, known from the file: a fraction of the
    // media box (200 × 400, or 400 × 600 for page 2) would differ.
    struct Case {
        int page;
        QPointF anchor;
        QSizeF shown;
    } cases[] = {{0, QPointF(100, 50), QSizeF(400, 200)}, {1, QPointF(60, 125), QSizeF(300, 500)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(
            dropFromChip(&view, date, QPoint(3, 4), view.pageRect(c.page).topLeft() + c.anchor + QPointF(3, 4)));
        const VLPDFElement element = view.pdfElements().last();
        EXPECT_EQ(element.page, c.page);
        EXPECT_DOUBLE_EQ(element.locationOnPage.x(), c.anchor.x() / c.shown.width());
        EXPECT_DOUBLE_EQ(element.locationOnPage.y(), c.anchor.y() / c.shown.height());
    }
    // The rotated page renders turned: wider than high.
    showRendered();
    ASSERT_FALSE(view.renderedPage(0).isNull());
    EXPECT_GT(view.renderedPage(0).width(), view.renderedPage(0).height());
}

}  // namespace
}  // namespace vellora::test
