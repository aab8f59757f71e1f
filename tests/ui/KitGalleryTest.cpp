// Renders every control of the kit in each of its states into the build
// folder (tests/ui/gallery), one sheet per control, for a person to look at.

#include "KitImages.h"
#include "KitTestSupport.h"
#include "VLButton.h"
#include "VLDirectoryCellView.h"
#include "VLPopoverViewController.h"
#include "VLProgressIndicator.h"
#include "VLScroller.h"
#include "VLTableView.h"
#include "VLTextInputView.h"
#include "VLView.h"
#include "kit/NSColor+AppColors.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include <functional>
#include <memory>

namespace vellora {
namespace {

// Lays pictures out in rows on a light page, each with a caption.
class Sheet {
public:
    explicit Sheet(int columns, QSize cell)
        : m_columns(columns)
        , m_cell(cell)
    {
    }
    void add(const QString& caption, const QImage& picture) { m_items.append({caption, picture}); }
    QImage image() const
    {
        const int rows = (int(m_items.size()) + m_columns - 1) / m_columns;
        QImage page(m_columns * (m_cell.width() + 16) + 16, rows * (m_cell.height() + 32) + 16,
                    QImage::Format_ARGB32_Premultiplied);
        page.fill(color::vl_windowBackgroundColor());
        QPainter painter(&page);
        painter.setPen(color::vl_lightTitleTextColor());
        for (int i = 0; i < m_items.size(); ++i) {
            const QPoint origin(16 + (i % m_columns) * (m_cell.width() + 16), 16 + (i / m_columns) * (m_cell.height() + 32));
            painter.drawText(origin + QPoint(0, 10), m_items[i].first);
            painter.fillRect(QRect(origin + QPoint(0, 16), m_cell), Qt::white);
            painter.drawImage(origin + QPoint(0, 16), m_items[i].second);
        }
        return page;
    }
    void save(const QString& name) const
    {
        QDir().mkpath(QStringLiteral(VL_GALLERY_DIR));
        ASSERT_TRUE(image().save(path(name)));
    }
    static QString path(const QString& name) { return QStringLiteral(VL_GALLERY_DIR "/") + name + ".png"; }

private:
    int m_columns;
    QSize m_cell;
    QList<QPair<QString, QImage>> m_items;
};

class KitGalleryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->setFocusPolicy(Qt::StrongFocus);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->setFocus();
    }
    std::unique_ptr<QWidget> window;
};

TEST_F(KitGalleryTest, Buttons)
{
    const char* types[] = {"", "filled", "outlined", "text", "dashed"};
    const char* schemes[] = {"", "blue", "blue-red", "green"};
    const char* states[] = {"", "normal", "focused", "pressed", "disabled"};
    Sheet sheet(4, QSize(140, 36));
    for (unsigned type = 1; type <= 4; ++type) {
        for (unsigned scheme = 1; scheme <= 3; ++scheme) {
            for (unsigned state = 1; state <= 4; ++state) {
                VLButton button(window.get());
                button.setText(QStringLiteral("Upload"));
                button.setVl_type(type);
                button.setVl_colorSchema(scheme);
                button.setGeometry(0, 0, 140, 36);
                // A disabled button keeps the state it is given, so each
                // state can be drawn without a pointer.
                button.setEnabled(false);
                button.setVl_state(state);
                const QImage picture = test::renderOnWhite(&button);
                if (type == 1 && scheme == 1) {
                    EXPECT_TRUE(test::near(picture.pixelColor(10, 18), button.vl_backgroundColor()));
                }
                sheet.add(QStringLiteral("%1 %2 %3").arg(types[type], schemes[scheme], states[state]), picture);
            }
        }
    }
    VLToggleButton off(window.get()), on(window.get()), disabled(window.get());
    on.setChecked(true);
    disabled.setEnabled(false);
    for (auto [caption, toggle] : {std::pair{"toggle off", &off}, {"toggle on", &on}, {"toggle disabled", &disabled}}) {
        toggle->resize(18, 18);
        sheet.add(caption, test::renderOnWhite(toggle));
    }
    sheet.save("sheet-buttons");
}

TEST_F(KitGalleryTest, TextInputs)
{
    Sheet sheet(5, QSize(260, 77));
    const char* names[] = {"", "standard", "multi-line", "boxed", "compact"};
    for (unsigned type = 1; type <= 4; ++type) {
        const std::function<void(VLTextInputView*)> states[] = {
            [](VLTextInputView*) {},
            [](VLTextInputView* input) { input->setValueString("Jane Roe"); },
            [](VLTextInputView* input) {
                input->setValueString("Jane");
                input->becomeFirstResponder();
            },
            [](VLTextInputView* input) {
                input->setValueString("12a");
                input->setKeepErrorOnResignKey(true);
                input->setErrorMessage("Only numbers supported");
            },
            [](VLTextInputView* input) {
                input->setShouldDisplayPopupIcon(true);
                input->setValueString("Acme Tax LLC");
                input->setEnabled(false);
            },
        };
        const char* stateNames[] = {"empty", "value", "editing", "error", "chooser disabled"};
        for (int i = 0; i < 5; ++i) {
            auto* input = new VLTextInputView(type, window.get());
            input->setGeometry(0, 0, 260, 77);
            input->setTitle("Client name");
            input->setShouldDisplayCounter(i == 1);
            input->setMaxChars(i == 1 ? 100 : 0);
            input->show();
            states[i](input);
            test::spin();
            sheet.add(QStringLiteral("%1, %2").arg(names[type], stateNames[i]), test::renderOnWhite(input));
            window->setFocus();
            delete input;
        }
    }
    sheet.save("sheet-text-inputs");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-text-inputs")));
}

TEST_F(KitGalleryTest, MultiLineInputs)
{
    const QString longText = QStringLiteral(
        "Quarterly statements for the second half of the year, with the receipts the client sent by post");
    const struct {
        const char* caption;
        std::function<void(VLTextInputView*)> state;
    } states[] = {
        {"empty", [](VLTextInputView*) {}},
        {"one line", [](VLTextInputView* input) { input->setValueString("Bank statements"); }},
        {"wrapped, counter", [&](VLTextInputView* input) {
             input->setMaxChars(150);
             input->setShouldDisplayCounter(true);
             input->setValueString(longText);
         }},
        {"editing, caret at the end", [&](VLTextInputView* input) {
             input->setValueString(longText.left(60));
             input->becomeFirstResponder();
         }},
        {"at the limit", [&](VLTextInputView* input) {
             input->setMaxChars(40);
             input->setShouldDisplayCounter(true);
             input->setValueString(longText.left(40));
         }},
        {"error kept", [](VLTextInputView* input) {
             input->setKeepErrorOnResignKey(true);
             input->setInputStringValidator(VLStringValidator::stringValidatorNotEmpty());
             input->performValidate();
         }},
        {"line breaks and suffix", [](VLTextInputView* input) {
             input->setValueSuffix(" (notes)");
             input->setValueString("First line\nSecond line");
         }},
        {"disabled", [](VLTextInputView* input) {
             input->setValueString("Bank statements for 2025");
             input->setEnabled(false);
         }},
    };
    Sheet sheet(4, QSize(260, 140));
    for (const auto& s : states) {
        auto* input = new VLTextInputView(2, window.get());
        input->setGeometry(0, 0, 260, 77);
        input->setTitle("Description (Optional)");
        input->show();
        s.state(input);
        test::spin();
        EXPECT_LE(input->height(), 140) << s.caption;
        sheet.add(s.caption, test::renderOnWhite(input));
        window->setFocus();
        delete input;
    }
    sheet.save("sheet-multiline-inputs");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-multiline-inputs")));
}

struct GalleryList : VLPopoverViewControllerDelegate {
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController*) override { return 8; }
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController*, VLPopoverCellView& cell,
                                                      std::int64_t row) override
    {
        static const char* names[] = {"Acme Tax LLC", "Baker & Sons", "Carter, Jane", "Delta Holdings",
                                      "Evans Family Trust", "Fox, Robert", "Green Bakery", "Hill Partners"};
        cell.titleLabel.setText(names[row]);
    }
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController*) override { return 2; }
};

TEST_F(KitGalleryTest, PopoverListWithSearchAndAction)
{
    GalleryList owner;
    std::unique_ptr<INPopoverController> popover;
    auto* list = static_cast<VLPopoverViewController*>(
        VLPopoverViewController::popoverControllerForParentTextInputWithSize(QSizeF(260, 77), &popover));
    list->setInitialSelectionDelay(std::chrono::milliseconds(0));
    list->setDelegate(&owner);
    list->setShouldDisplaySearchView(true);
    list->setShouldDisplayActionButton(true);
    list->setVerticalScrollerEnabled(true);
    list->actionButton()->setText("New client");
    popover->setContentSize(QSizeF(292, 320));
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(20, 20, 260, 77);
    anchor->show();
    popover->presentPopoverFromRect(QRectF(0, 76, 260, 1), anchor, INPopoverArrowDirectionUp, true);
    QTest::qWait(30);
    Sheet sheet(1, popover->popoverWindow()->size());
    sheet.add("list pop-over: search, rounded selection, action", test::renderOnWhite(popover->popoverWindow()));
    sheet.save("sheet-popover-list");
    EXPECT_EQ(list->tableView()->selectedRow(), 2);
    popover->forceClosePopover();
    list->setDelegate(nullptr);
}

TEST_F(KitGalleryTest, ViewsProgressRowsAndScroller)
{
    Sheet sheet(3, QSize(240, 60));
    for (double value : {0.0, 25.0, 100.0, 180.0}) {
        VLProgressIndicator bar(window.get());
        bar.resize(240, 10);
        bar.setDoubleValue(value);
        sheet.add(QStringLiteral("progress %1").arg(value), test::renderOnWhite(&bar));
    }
    VLProgressIndicator indeterminate(window.get());
    indeterminate.resize(240, 10);
    indeterminate.setIndeterminate(true);
    sheet.add("progress indeterminate at 0", test::renderOnWhite(&indeterminate));

    VLView box(window.get());
    box.resize(240, 60);
    box.setBackgroundColor(color::vl_contentViewBackgroundColor());
    box.setBorderColor(color::vl_contentViewBorderColor());
    box.setBorderWidth(2);
    box.setCornerRadius(6);
    box.setShouldDrawAllBorders(true);
    sheet.add("view, all borders, rounded", test::renderOnWhite(&box));
    VLView bottom(window.get());
    bottom.resize(240, 60);
    bottom.setBorderColor(color::vl_darkBorderColor());
    bottom.setBorderWidth(2);
    bottom.setShouldDrawBorderBottom(true);
    sheet.add("view, bottom border", test::renderOnWhite(&bottom));

    for (auto [caption, rounded, green] : {std::tuple{"row selected", false, false},
                                           {"row selected, rounded", true, false},
                                           {"row green, selected", false, true}}) {
        QImage picture(240, 36, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        VLTableRowView row;
        row.setRounded(rounded);
        row.setBackgroundLeftOffset(rounded ? 20 : 0);
        row.setHighlightGreen(green);
        row.setBottomLineColor(color::vl_lightBorderColor());
        QPainter painter(&picture);
        row.draw(painter, QRectF(0, 0, 240, 36), true, false);
        sheet.add(caption, picture);
    }
    VLDirectoryCellView cell(window.get());
    cell.resize(240, 36);
    cell.title()->setText("Receipts 2025");
    cell.show();
    test::spin();
    sheet.add("folder cell", test::renderOnWhite(&cell));
    sheet.save("sheet-views");

    VLScroller scroller(window.get());
    scroller.resize(16, 200);
    scroller.setRange(0, 400);
    scroller.setPageStep(100);
    scroller.setValue(120);
    Sheet bars(1, QSize(16, 200));
    bars.add("scroller", test::render(&scroller));
    bars.save("sheet-scroller");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-views")));
}

} // namespace
} // namespace vellora
