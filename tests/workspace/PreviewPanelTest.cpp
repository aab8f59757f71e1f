// The preview panel: PDF pages through Qt Pdf, images, and any other file
// by its type, name and size.

#include "HandWrittenPdf.h"

#include "esign/PdfFile.h"
#include "workspace/VLPreviewPanelController.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace vellora::test {
namespace {

// A PDF of `count` pages, each with a dark square.
void writeDarkPages(const QString& path, int count) {
    QPdfWriter writer(path);
    QPainter painter(&writer);
    for (int page = 0; page < count; ++page) {
        if (page > 0) writer.newPage();
        painter.fillRect(QRect(0, 0, 2000, 2000), Qt::black);
    }
}

// The item is read on the PDF thread: waits until the panel shows it.
void waitUntilRead(VLPreviewPanelController* panel) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->currentKind() != QLatin1String("loading"); }, 60000));
}

TEST(PreviewPanelTest, ShowsPdfPagesImagesAndOtherFilesByName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("two pages.pdf"));
    writeDarkPages(pdf, 2);
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png));
    const QString other = dir.filePath(QStringLiteral("notes <i>x.docx"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1234");
    file.close();
    const QString brokenPdf = dir.filePath(QStringLiteral("broken.pdf"));
    QFile broken(brokenPdf);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a pdf");
    broken.close();

    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    EXPECT_EQ(VLPreviewPanel::shared(), panel);
    QObject owner;
    QString current;
    panel->setItemsProvider(&owner, [&current] { return current.isEmpty() ? QStringList() : QStringList{current}; });

    struct Case {
        QString path;
        QString kind;
        int pages;
    };
    for (const Case& c : {Case{pdf, QStringLiteral("pdf"), 2}, Case{png, QStringLiteral("image"), 0},
                          Case{other, QStringLiteral("file"), 0}, Case{brokenPdf, QStringLiteral("file"), 0},
                          Case{QString(), QString(), 0}}) {
        SCOPED_TRACE(c.path.toStdString());
        current = c.path;
        panel->makeKeyAndOrderFront(nullptr);
        EXPECT_TRUE(panel->isVisible());
        waitUntilRead(panel);
        EXPECT_EQ(panel->currentKind(), c.kind);
        EXPECT_EQ(panel->pageCount(), c.pages);
        EXPECT_EQ(panel->titleLabel()->text(), QFileInfo(c.path).fileName());
        EXPECT_EQ(panel->titleLabel()->textFormat(), Qt::PlainText);
        panel->orderOut();
        EXPECT_FALSE(panel->isVisible());
    }
}

// A page 60 points wide and 14400 high (the format's largest) would be
// previewed 520 pixels wide and 124,800 high, 260 MB: it is previewed
// narrower instead, within the panel's bound for one page.
TEST(PreviewPanelTest, ATallPdfPageIsPreviewedWithinABoundedImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("strip.pdf"));
    writeObjectsPdf(pdf,
                    {
                        "<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 14400] /Contents 4 0 R /Resources << >> >>",
                        "<< /Length 28 >>\nstream\n0 0 0 rg 10 10 40 14380 re f\nendstream",
                    });

    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QObject owner;
    panel->setItemsProvider(&owner, [&pdf] { return QStringList{pdf}; });
    panel->makeKeyAndOrderFront(nullptr);
    waitUntilRead(panel);
    ASSERT_EQ(panel->currentKind(), QStringLiteral("pdf"));
    const auto pictures = [panel] {
        QList<QPixmap> found;
        for (const QLabel* label : panel->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull()) found.append(label->pixmap());
        }
        return found;
    };
    // The page is drawn on the panel's worker, into a blank page of its
    // size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pictures().isEmpty(); }, 60000));
    ASSERT_EQ(pictures().size(), 1);
    const QPixmap picture = pictures().first();
    EXPECT_LE(qint64(picture.width()) * picture.height(), 1'000'000);
    EXPECT_GT(picture.height(), 10 * picture.width());
    EXPECT_EQ(qGray(picture.toImage().pixel(picture.width() / 2, picture.height() / 2)), 0);
    panel->orderOut();
}

// Opening the panel never waits for a page to be drawn: each page is a
// blank of its size once the file is read, drawn on the PDF thread; showing another
// item drops the pages still to come.
TEST(PreviewPanelTest, PdfPagesAreBlanksOfTheirSizeUntilTheWorkerDrawsThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("three pages.pdf"));
    writeDarkPages(pdf, 3);
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QObject owner;
    QString current = pdf;
    panel->setItemsProvider(&owner, [&current] { return QStringList{current}; });
    const auto pages = [panel] {
        QList<QLabel*> found;
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (label != panel->titleLabel() && label != panel->detailLabel()) found.append(label);
        }
        return found;
    };
    panel->makeKeyAndOrderFront(nullptr);
    waitUntilRead(panel);
    ASSERT_EQ(panel->pageCount(), 3);
    ASSERT_EQ(pages().size(), 3);
    for (QLabel* page : pages()) {
        EXPECT_TRUE(page->pixmap().isNull());
        EXPECT_GT(page->minimumHeight(), 100);
        EXPECT_EQ(page->minimumWidth(), 520);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QLabel* page : pages()) {
                if (page->pixmap().isNull()) return false;
            }
            return true;
        },
        60000));
    for (QLabel* page : pages()) EXPECT_EQ(page->pixmap().size(), page->minimumSize());

    // Another item at once: its own pages only.
    current = dir.filePath(QStringLiteral("none.pdf"));
    panel->reloadData();
    EXPECT_TRUE(pages().size() <= 1);
    panel->orderOut();
}

// A PDF gone between the panel's look at it and its open says it is
// missing, as one gone before the look does, not its size: the panel goes
// by the kind of the failure.
TEST(PreviewPanelTest, APdfGoneBeforeItsOpenSaysTheFileIsMissing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("return.pdf"));
    writeDarkPages(pdf, 1);
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QObject owner;
    panel->setItemsProvider(&owner, [&pdf] { return QStringList{pdf}; });
    for (const bool goneBeforeTheLook : {false, true}) {
        SCOPED_TRACE(goneBeforeTheLook ? "gone before the look" : "gone before the open");
        if (goneBeforeTheLook) {
            ASSERT_FALSE(QFile::exists(pdf));
        }
        // The PDF thread is held once it has looked at the file, so the
        // open the panel asks for next waits behind the hold.
        std::mutex mutex;
        std::condition_variable changed;
        std::atomic<bool> holding = false;
        bool released = false;
        panel->makeKeyAndOrderFront(nullptr);
        runOnPdfThread([&] {
            std::unique_lock lock(mutex);
            holding = true;
            changed.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return holding.load(); }, 60000));
        // The look's answer is queued by now: the panel takes it and asks
        // for the open.
        QCoreApplication::processEvents();
        if (!goneBeforeTheLook) {
            ASSERT_TRUE(QFile::remove(pdf));
        }
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        waitUntilRead(panel);
        EXPECT_EQ(panel->currentKind(), QStringLiteral("file"));
        EXPECT_EQ(panel->detailLabel()->text(), QStringLiteral("The file is missing."));
        panel->orderOut();
    }
}

// A PDF the panel cannot show says why, in the words of the e-signature
// pane, beside its size: not only an icon.
TEST(PreviewPanelTest, APdfThatDoesNotOpenSaysWhyInTheWordsOfTheSignaturePane) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString damaged = dir.filePath(QStringLiteral("broken.pdf"));
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\nthis is not a PDF at all\n");
    }
    // A page whose content unpacks to 80 MB, past the bound of one part.
    const QString huge = dir.filePath(QStringLiteral("huge page.pdf"));
    const QByteArray content = qCompress(QByteArray(80 * 1024 * 1024, ' '), 9).mid(4);
    writeObjectsPdf(huge, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>",
                           "<< /Length " + QByteArray::number(content.size()) + " /Filter /FlateDecode >>\nstream\n" +
                               content + "\nendstream"});
    struct Case {
        QString path;
        QString says;
    } cases[] = {
        {damaged, QStringLiteral("\"broken.pdf\" could not be opened: the file is damaged or is not a PDF.")},
        {huge, QStringLiteral("\"huge page.pdf\" could not be opened: it is too large to show: a part of it unpacks "
                              "to more than 64 MB.")},
    };
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QObject owner;
    QString current;
    panel->setItemsProvider(&owner, [&current] { return QStringList{current}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        current = c.path;
        panel->makeKeyAndOrderFront(nullptr);
        waitUntilRead(panel);
        EXPECT_EQ(panel->currentKind(), QStringLiteral("file"));
        EXPECT_EQ(panel->detailLabel()->text(),
                  c.says + QLatin1Char('\n') + QLocale().formattedDataSize(QFileInfo(c.path).size()));
        EXPECT_TRUE(panel->detailLabel()->isVisible());
        panel->orderOut();
    }
}

// The panel's frame lies wholly on the screen of the window that opened
// it, at every size of screen and wherever that window is: beside it where
// there is room, else over it at the screen's edge, shrunk to a small
// screen.
TEST(PreviewPanelTest, ThePanelIsPlacedWithinTheScreensFreeArea) {
    const QSize wanted = VLPreviewPanelController::wantedFrameSize(QMargins(1, 24, 1, 1));
    struct Case {
        const char* name;
        QRect available;
        QRect beside;
        QRect placed;
    } cases[] = {
        {"1440x900, the window maximised", {0, 0, 1440, 876}, {0, 0, 1440, 876}, {858, 0, 582, 705}},
        {"1440x900, a window at the left", {0, 0, 1440, 876}, {0, 0, 800, 600}, {808, 0, 582, 705}},
        {"1440x900, a window at the right", {0, 0, 1440, 876}, {700, 100, 740, 600}, {110, 100, 582, 705}},
        {"1024x720, the window maximised", {0, 0, 1024, 720}, {0, 0, 1024, 720}, {442, 0, 582, 705}},
        {"1024x720, a window low down", {0, 0, 1024, 720}, {100, 300, 800, 400}, {442, 15, 582, 705}},
        {"800x600", {0, 0, 800, 600}, {0, 0, 800, 600}, {218, 0, 582, 600}},
        {"a panel at the top", {0, 30, 1440, 870}, {0, 0, 1440, 900}, {858, 30, 582, 705}},
        {"a second screen", {1440, 0, 1024, 768}, {1500, 50, 900, 600}, {1882, 50, 582, 705}},
        {"no window", {0, 0, 1440, 876}, {}, {858, 0, 582, 705}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = VLPreviewPanelController::placement(c.available, c.beside, wanted);
        EXPECT_EQ(placed, c.placed);
        EXPECT_TRUE(c.available.contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    }

    // The real panel on the offscreen screen, opened from a window that
    // fills it: there is no room beside it.
    QWidget window;
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QObject owner;
    panel->setItemsProvider(&owner, [] { return QStringList(); });
    panel->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const QRect screen = panel->screen()->availableGeometry();
    // Placed again once the frame's margins are known.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(panel->frameGeometry()); }, 5000))
        << panel->frameGeometry().x() << "," << panel->frameGeometry().y() << " " << panel->frameGeometry().width()
        << "x" << panel->frameGeometry().height() << " on " << screen.width() << "x" << screen.height();
    panel->orderOut();
}

// A picked file whose reads stall (one on the drive while the portal is
// slow): the panel opens at once with its name, and shows the file when
// the read ends; the window's thread never waits for it.
TEST(PreviewPanelTest, AFileWhoseReadsStallShowsWhenItsReadEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stalled = dir.filePath(QStringLiteral("scan.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(stalled).constData(), 0600), 0);
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QObject owner;
    panel->setItemsProvider(&owner, [&stalled] { return QStringList{stalled}; });
    panel->makeKeyAndOrderFront(nullptr);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // (Nothing may end the test before the pipe is written: the PDF thread
    // waits on it.)
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("scan.png"));
    EXPECT_EQ(panel->currentKind(), QStringLiteral("loading"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::thread writer([&] {
        QFile pipe(stalled);
        if (pipe.open(QIODevice::WriteOnly)) pipe.write(png);
    });
    const bool shown = QTest::qWaitFor([&] { return panel->currentKind() == QLatin1String("image"); }, 60000);
    writer.join();
    EXPECT_TRUE(shown);
    panel->orderOut();
}

// The panel takes the keyboard while it is open; as it closes the window
// that opened it gets the keyboard back, with or without a window manager
// to hand it over, so Space and the arrows go on working in its list.
TEST(PreviewPanelTest, ClosingThePanelGivesTheKeyboardBackToTheWindowThatOpenedIt) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    QObject owner;
    panel->setItemsProvider(&owner, [] { return QStringList(); });
    panel->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));

    QTest::keyClick(panel, Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 5000));
}

}  // namespace
}  // namespace vellora::test
