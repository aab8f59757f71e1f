// The page view: layout of pages at one point to one pixel, rendering only
// what is visible, drops worked out from the chip's press offset and moved
// onto the nearest page, and positions read back as fractions of the page
// the user sees.

#include "PdfFixtures.h"

#include "esign/PdfFieldKinds.h"

#include <QPdfDocument>
#include <QScrollBar>
#include <QTemporaryDir>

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
        ASSERT_EQ(document.load(path), QPdfDocument::Error::None);
        view.setVlDelegate(&delegate);
        view.resize(900, 700);
        view.setDocument(&document);
        view.show();
    }

    VLPDFTemplateElementView* chip(pdffield::Kind kind) {
        auto* made = new VLPDFTemplateElementView(&chipHost);
        made->setType(kind);
        made->setPasteboardType(pdffield::pasteboardTypes().at(static_cast<int>(kind) - 1));
        return made;
    }

    QTemporaryDir folder;
    QPdfDocument document;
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
    view.viewport()->grab();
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
    view.viewport()->grab();
    EXPECT_LE(view.renderedPageCount(), 4);
    EXPECT_TRUE(view.renderedPage(0).isNull());
    EXPECT_FALSE(view.renderedPage(299).isNull());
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
    view.setDocument(&document);
    EXPECT_TRUE(view.pdfElements().isEmpty());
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
    ASSERT_EQ(document.pageCount(), 2);
    EXPECT_EQ(view.pageSize(0), QSizeF(400, 200));
    EXPECT_EQ(view.pageSize(1), QSizeF(300, 500));
    auto* date = chip(pdffield::Date);
    struct Case {
        int page;
        QPointF anchor;
    } cases[] = {{0, QPointF(100, 50)}, {1, QPointF(60, 125)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(
            dropFromChip(&view, date, QPoint(3, 4), view.pageRect(c.page).topLeft() + c.anchor + QPointF(3, 4)));
        const VLPDFElement element = view.pdfElements().last();
        EXPECT_EQ(element.page, c.page);
        EXPECT_DOUBLE_EQ(element.locationOnPage.x(), c.anchor.x() / view.pageSize(c.page).width());
        EXPECT_DOUBLE_EQ(element.locationOnPage.y(), c.anchor.y() / view.pageSize(c.page).height());
    }
    // The rotated page renders turned: wider than high.
    view.viewport()->grab();
    ASSERT_FALSE(view.renderedPage(0).isNull());
    EXPECT_GT(view.renderedPage(0).width(), view.renderedPage(0).height());
}

}  // namespace
}  // namespace vellora::test
