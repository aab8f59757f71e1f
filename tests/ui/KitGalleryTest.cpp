// Renders every control of the kit in each of its states into the build
// folder (tests/ui/gallery), one sheet per control, for a person to look at.

#include "KitTestSupport.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLDirectoryCellView.h"
#include "kit/VLHintViewController.h"
#include "kit/VLOutlineView.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLProgressIndicator.h"
#include "kit/VLScroller.h"
#include "kit/VLSelectDatePopoverViewController.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "kit/VLView.h"

#include <QCursor>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <functional>
#include <memory>

namespace vellora {
namespace {

// Lays pictures out in rows on a light page, each with a caption.
class Sheet {
public:
    // The cell size is a minimum, since image() enlarges it to fit the pictures; QSize(0, 0)
    // leaves the size to the pictures alone. The column count is a divisor in image(), so it must
    // be at least 1.
    explicit Sheet(int columns, QSize cell) : columns_(columns), cell_(cell) {}
    void add(const QString& caption, const QImage& picture) { items_.append({caption, picture}); }
    QImage image() const {
        // Every cell as large as the largest picture, so none runs into the next.
        QSize cell = cell_;
        // expandedTo takes the larger width and the larger height separately, so a wide picture
        // and a tall one together give a cell as wide as the first and as tall as the second.
        for (const auto& item : items_) cell = cell.expandedTo(item.second.size());
        // Division rounded up, so that a last row only partly filled still gets its place: 54
        // pictures in 4 columns give (54 + 3) / 4 = 14 rows, the last one holding two.
        const int rows = (int(items_.size()) + columns_ - 1) / columns_;
        // A cell takes 16 pixels of gap sideways, and 32 downwards: 16 for the caption strip and
        // 16 of gap. The final 16 closes the page at the right and bottom, so four columns of 140
        // make it 4 * 156 + 16 = 640 wide.
        QImage page(columns_ * (cell.width() + 16) + 16, rows * (cell.height() + 32) + 16,
                    QImage::Format_ARGB32_Premultiplied);
        page.fill(color::vl_windowBackgroundColor());
        QPainter painter(&page);
        painter.setPen(color::vl_lightTitleTextColor());
        for (int i = 0; i < items_.size(); ++i) {
            // Fills the rows from left to right. With 4 columns of 140 by 36 cells, item 5 falls
            // in column 1 of row 1, at x = 16 + 156 = 172 and y = 16 + 68 = 84.
            const QPoint origin(16 + (i % columns_) * (cell.width() + 16), 16 + (i / columns_) * (cell.height() + 32));
            // A long caption may run 8 pixels past its cell, which leaves the other 8 of the 16
            // pixel gap clear before the next caption.
            const QString caption = painter.fontMetrics().elidedText(items_[i].first, Qt::ElideRight, cell.width() + 8);
            // drawText takes the baseline, not the top of the text. At 10 below the origin it
            // keeps the caption inside the 16 pixel strip above the picture.
            painter.drawText(origin + QPoint(0, 10), caption);
            // White goes down first, so that transparent parts of a picture show white and not the
            // colour of the page.
            painter.fillRect(QRect(origin + QPoint(0, 16), items_[i].second.size()), Qt::white);
            painter.drawImage(origin + QPoint(0, 16), items_[i].second);
        }
        return page;
    }
    // Returns nothing because ASSERT_TRUE leaves the function with a plain return. A failed write
    // ends only this function: the test is marked as failed, but its next lines still run.
    void save(const QString& name) const {
        // Makes the missing parent folders too, and succeeds when the folder is already there, so
        // any test can be the first to save.
        QDir().mkpath(QStringLiteral(VL_GALLERY_DIR));
        ASSERT_TRUE(image().save(path(name)));
    }
    // VL_GALLERY_DIR must be a string literal macro, as it is joined to the "/" at compile time.
    // The function is static so that a test can look for the file without a sheet at hand.
    static QString path(const QString& name) { return QStringLiteral(VL_GALLERY_DIR "/") + name + ".png"; }

private:
    int columns_;
    QSize cell_;
    // Caption and picture pairs in the order they were added, which is also their order on the
    // page.
    QList<QPair<QString, QImage>> items_;
};

// Pop-overs are drawn on this, not on white, so that a white pop-over's
// body and arrow show.
const QColor kTint(0xC9, 0xD1, 0xDE);

// Draws the widget without the DrawWindowBackground flag, so the tint stays wherever the widget
// and its children paint nothing. PopoverLists depends on this when it expects the tint in a
// corner. The image has one pixel for each unit of the widget, so widget coordinates can be used
// to read its pixels.
QImage renderOnTint(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(kTint);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Widgets where they stand on screen (a view and the pop-over beside it),
// in one picture on the tint; the views of a page over white.
struct Placed {
    // Not owned. The widget must be in its final place, because composite() reads its position on
    // the screen.
    QWidget* widget;
    // Set for a view that belongs to a page: white is painted behind it first, because the render
    // leaves out its window background.
    bool onWhite;
};
// Global coordinates are the common ground here, since a view and its pop-over lie in different
// windows. The picture covers the rectangle around all the widgets, with the margin on each side.
QImage composite(const QList<Placed>& placed, int margin = 8) {
    QRect bounds;
    // Uniting with a null rectangle gives the other one back, so the first widget sets the bounds
    // and the screen's origin is not drawn in.
    for (const Placed& p : placed) bounds |= QRect(p.widget->mapToGlobal(QPoint(0, 0)), p.widget->size());
    // The top left corner moves out along with the size. One widget of 260 by 77 gives a picture
    // of 276 by 93 and is drawn at (8, 8).
    bounds.adjust(-margin, -margin, margin, margin);
    QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(kTint);
    QPainter painter(&image);
    // Painted in list order, so where two widgets overlap the later one lies on top. The callers
    // put the pop-over last for that reason.
    for (const Placed& p : placed) {
        const QPoint at = p.widget->mapToGlobal(QPoint(0, 0)) - bounds.topLeft();
        if (p.onWhite) painter.fillRect(QRect(at, p.widget->size()), Qt::white);
        p.widget->render(&painter, at, QRegion(), QWidget::DrawChildren);
    }
    return image;
}

// A client's code badge, then the name, as the screens give a chooser.
std::unique_ptr<QTextDocument> galleryBadgeAndName(const QString& code, const QString& name) {
    // 64 by 32 pixels at a ratio of 2 make a badge of 32 by 16 units, so it has two pixels to the
    // unit. The ratio has to be set before the painter is opened, as the drawing below is in
    // units.
    QImage badge(64, 32, QImage::Format_ARGB32_Premultiplied);
    badge.setDevicePixelRatio(2);
    badge.fill(Qt::transparent);
    {
        // The block ends the painter before the badge is handed on, so the image is no longer
        // being painted when it is read.
        QPainter painter(&badge);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the rounded shape gets no outline, and its clear corners remain
        // transparent around the fill.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color::vl_blueFilledButtonNormalColor());
        painter.drawRoundedRect(QRectF(0, 0, 32, 16), 4, 4);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(10);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, 32, 16), Qt::AlignCenter, code);
    }
    // The caller owns the document. The tests pass get() on the temporary, so the document lives
    // only until the end of that statement.
    return vellora::test::pictureAndName(badge, name);
}

// Gives each test a fresh, active window to hold its controls. Tests that start editing or set
// keyboard focus need the active window, and they hand the focus back to it between pictures.
class KitGalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        // Large enough for the places the tests use, including the point (880, 680) where Hints
        // parks the pointer.
        window->resize(900, 700);
        window->setFocusPolicy(Qt::StrongFocus);
        window->show();
        // Focus only takes effect in an active window. A fatal failure in SetUp makes the test
        // body be skipped, so no pictures are drawn in the wrong state.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The focus starts on the window itself, so no control begins with it.
        window->setFocus();
    }
    std::unique_ptr<QWidget> window;
};

TEST_F(KitGalleryTest, Buttons) {
    // The first entry of each table is a blank filler, because the types, schemes and states are
    // numbered from 1 and index these names directly.
    const char* types[] = {"", "filled", "outlined", "text", "dashed"};
    const char* schemes[] = {"", "blue", "blue-red", "green"};
    const char* states[] = {"", "normal", "focused", "pressed", "disabled"};
    Sheet sheet(4, QSize(140, 36));
    // Gives 4 * 3 * 4 = 48 pictures. The sheet has four columns and the state changes fastest, so
    // a row shows one type and scheme in its four states.
    for (unsigned type = 1; type <= 4; ++type) {
        for (unsigned scheme = 1; scheme <= 3; ++scheme) {
            for (unsigned state = 1; state <= 4; ++state) {
                // A child of the window but on the stack: it is destroyed at the end of the pass
                // and takes itself off its parent, so the window never deletes it.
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
                // Checks the filled blue button in all four states against the colour the button
                // itself reports for the state. The point lies near the left end, half way down
                // the 36 pixel height.
                if (type == 1 && scheme == 1) {
                    EXPECT_TRUE(test::near(picture.pixelColor(10, 18), button.vl_backgroundColor()));
                }
                sheet.add(QStringLiteral("%1 %2 %3").arg(types[type], schemes[scheme], states[state]), picture);
            }
        }
    }
    // Focus cannot be faked with a state number on a disabled button, so these three stay enabled
    // and really take it. The first entry spells out std::pair, which gives the braces after it
    // their type. The enum values also index the caption tables, so they must match the numbering
    // there.
    for (auto [type, scheme] : {std::pair{VLButtonTypeFilled, VLButtonColorSchemaBlue},
                                {VLButtonTypeOutlined, VLButtonColorSchemaBlue},
                                {VLButtonTypeDashed, VLButtonColorSchemaGreen}}) {
        VLButton button(window.get());
        button.setText(QStringLiteral("Upload"));
        button.setVl_type(type);
        button.setVl_colorSchema(scheme);
        button.setGeometry(0, 0, 140, 36);
        // Must come before setFocus, because a hidden widget does not get the focus at once. The
        // tab reason makes it arrive as it would from the keyboard.
        button.show();
        button.setFocus(Qt::TabFocusReason);
        sheet.add(QStringLiteral("%1 %2 keyboard focus").arg(types[type], schemes[scheme]),
                  test::renderOnWhite(&button));
    }
    VLToggleButton off(window.get()), on(window.get()), disabled(window.get());
    on.setChecked(true);
    disabled.setEnabled(false);
    // Holds pointers because widgets cannot be copied.
    for (auto [caption, toggle] : {std::pair{"toggle off", &off}, {"toggle on", &on}, {"toggle disabled", &disabled}}) {
        toggle->resize(18, 18);
        sheet.add(caption, test::renderOnWhite(toggle));
    }
    sheet.save("sheet-buttons");
}

TEST_F(KitGalleryTest, ButtonsWithImages) {
    const char* stateNames[] = {"", "normal", "focused", "pressed", "disabled"};
    const struct {
        const char* caption;
        unsigned type, scheme;
        int position;
        const char* text;
        const char* image;
        // Null where the button has no second image; the loop then leaves setAlternateImage out.
        const char* alternate;
    } buttons[] = {
        {"image only, text type", VLButtonTypeText, VLButtonColorSchemaBlue, VLImageOnly, "", "SearchIcon", nullptr},
        {"image left, outlined, tinted", VLButtonTypeOutlined, VLButtonColorSchemaBlue, VLImageLeft, "Search",
         "SearchIcon", nullptr},
        {"image left, filled, tinted", VLButtonTypeFilled, VLButtonColorSchemaGreen, VLImageLeft, "Upload", "Folder",
         nullptr},
        {"overlapping, dashed, tinted", VLButtonTypeDashed, VLButtonColorSchemaGreen, VLImageOverlaps, "Add folder",
         "Folder", nullptr},
        {"overlapping, blue-red, tinted", VLButtonTypeText, VLButtonColorSchemaBlueRed, VLImageOverlaps, "Discard",
         "SearchIcon", nullptr},
        {"left, alternate image", VLButtonTypeOutlined, VLButtonColorSchemaBlue, VLImageLeft, "Open", "TriangleRight",
         "TriangleDown"},
    };
    // Six buttons in four states fill 24 cells, one row for each button.
    Sheet sheet(4, QSize(210, 36));
    for (const auto& b : buttons) {
        // Counts from the first state to the last, so the enum values must be contiguous and in
        // the order of stateNames.
        for (unsigned state = VLButtonStateNormal; state <= VLButtonStateDisabled; ++state) {
            VLButton button(window.get());
            button.setText(b.text);
            button.setVl_type(b.type);
            button.setVl_colorSchema(b.scheme);
            button.setImagePosition(b.position);
            button.setImage(kitImageNamed(b.image));
            if (b.alternate) button.setAlternateImage(kitImageNamed(b.alternate));
            button.setGeometry(0, 0, 210, 36);
            button.setEnabled(false);  // keeps the state it is given, as above
            button.setVl_state(state);
            sheet.add(QStringLiteral("%1, %2").arg(b.caption, stateNames[state]), test::renderOnWhite(&button));
        }
    }
    sheet.save("sheet-buttons-images");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-buttons-images")));
}

TEST_F(KitGalleryTest, TextInputs) {
    // Five columns for the five states, so each input type has a row of its own.
    Sheet sheet(5, QSize(260, 77));
    const char* names[] = {"", "standard", "multi-line", "boxed", "compact"};
    for (unsigned type = 1; type <= 4; ++type) {
        // Each entry brings a new input into one state. The order must match stateNames below, and
        // index 1 is also the one that gets the counter.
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
                // The message is set directly and no validator is given, so the picture does not
                // depend on what "12a" would be judged to be.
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
            // Only the "value" column gets a counter and a limit of 100. Both are set before its
            // value of 8 characters goes in.
            input->setShouldDisplayCounter(i == 1);
            input->setMaxChars(i == 1 ? 100 : 0);
            // Shown before the state is applied, so that the entry which starts editing works on a
            // visible input.
            input->show();
            states[i](input);
            test::spin();
            sheet.add(QStringLiteral("%1, %2").arg(names[type], stateNames[i]), test::renderOnWhite(input));
            // Takes the focus off the input while it still exists, so editing ends before the
            // delete and the next input starts without focus.
            window->setFocus();
            // The window would delete it only at the end of the test; until then the old inputs
            // would pile up at the same place.
            delete input;
        }
    }
    sheet.save("sheet-text-inputs");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-text-inputs")));
}

TEST_F(KitGalleryTest, PasswordsChoosersAndFormattedValues) {
    // Shared set-up for the four password pictures. The eye's handler treats state 0 as hidden and
    // any other state as shown, so the text begins as bullets and one click on the eye reveals it.
    const auto password = [](VLTextInputView* input) {
        input->setIconInactiveState(kitImageNamed("PasswordShowInactive"));
        input->setIconActiveState(kitImageNamed("PasswordShowActive"));
        input->setSecureText(true);
        input->setActionButtonDidClickHandler([input](int state) { input->setSecureText(state == 0); });
        input->setValueString("correct horse");
    };
    const struct {
        const char* caption;
        unsigned type;
        std::function<void(VLTextInputView*)> state;
    } states[] = {
        {"password, bullets, eye", 1, password},
        {"password, shown by the eye", 1,
         [&](VLTextInputView* input) {
             password(input);
             // A real click, so the picture goes through the handler set above and not through a
             // direct setSecureText(false). The input must already be visible, which the loop
             // below sees to.
             QTest::mouseClick(input->iconButton(), Qt::LeftButton);
         }},
        {"password, editing", 1,
         [&](VLTextInputView* input) {
             password(input);
             input->becomeFirstResponder();
         }},
        {"password, boxed, error", 3,
         [&](VLTextInputView* input) {
             password(input);
             input->setKeepErrorOnResignKey(true);
             input->setErrorMessage("At least 8 characters");
         }},
        {"chooser", 1,
         [](VLTextInputView* input) {
             input->setShouldDisplayPopupIcon(true);
             input->setValueString("Acme Tax LLC");
         }},
        {"chooser, empty", 1, [](VLTextInputView* input) { input->setShouldDisplayPopupIcon(true); }},
        {"chooser, keyboard focus", 1,
         [](VLTextInputView* input) {
             input->setShouldDisplayPopupIcon(true);
             input->setValueString("Acme Tax LLC");
             // Gives a chooser the focus as the tab key would, in contrast to the editing entries,
             // which call becomeFirstResponder.
             input->setFocus(Qt::TabFocusReason);
         }},
        {"chooser, compact, keyboard focus", 4,
         [](VLTextInputView* input) {
             input->setShouldDisplayPopupIcon(true);
             input->setValueString("Acme Tax LLC");
             input->setFocus(Qt::TabFocusReason);
         }},
        {"chooser, compact, badge and name", 4,
         [](VLTextInputView* input) {
             input->setShouldDisplayPopupIcon(true);
             input->setValueAttributedString(galleryBadgeAndName("AC", "Acme Tax LLC").get());
         }},
        {"chooser, badge and name", 1,
         [](VLTextInputView* input) {
             input->setShouldDisplayPopupIcon(true);
             input->setValueAttributedString(galleryBadgeAndName("BS", "Baker & Sons").get());
         }},
        {"suffix", 1,
         [](VLTextInputView* input) {
             // The suffix is kept apart from the value, so the value set next is the name without
             // ".pdf".
             input->setValueSuffix(".pdf");
             input->setValueString("Engagement letter");
         }},
        {"suffix, editing", 1,
         [](VLTextInputView* input) {
             input->setValueSuffix(".pdf");
             input->setValueString("Engagement letter");
             input->becomeFirstResponder();
         }},
    };
    // Twelve states in four columns make three rows, the first holding the four passwords.
    Sheet sheet(4, QSize(260, 77));
    for (const auto& s : states) {
        auto* input = new VLTextInputView(s.type, window.get());
        input->setGeometry(0, 0, 260, 77);
        // The title follows from how the caption begins, with case counting: a new password entry
        // must start with "password" in small letters, or it is titled "Client".
        input->setTitle(QString(s.caption).startsWith("password") ? "Password" : "Client");
        input->show();
        s.state(input);
        test::spin();
        sheet.add(s.caption, test::renderOnWhite(input));
        window->setFocus();
        delete input;
    }
    sheet.save("sheet-input-states");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-input-states")));
}

TEST_F(KitGalleryTest, ChooserWithItsPopoverOpen) {
    // Serves as delegate twice. The chooser tells it that a pop-over is about to appear, and it
    // then makes itself the delegate of the list, which asks it for the rows.
    struct Owner : VLTextInputViewDelegate, VLPopoverViewControllerDelegate {
        void popoverWillAppear(VLPopoverViewControllerProtocol* controller) override {
            // The cast is not checked at run time. It holds because this chooser is given no
            // pop-over class of its own; a date picker here would need another cast.
            auto* list = static_cast<VLPopoverViewController*>(controller);
            // Without the delay the selection can be made within the short wait before the
            // picture.
            list->setInitialSelectionDelay(std::chrono::milliseconds(0));
            list->setShouldDisplaySearchView(search);
            list->setDelegate(this);
        }
        // Must not exceed the number of names below, as the row indexes that array directly.
        std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController*) override { return 4; }
        void popoverViewControllerWouldInitializeCellView(VLPopoverViewController*, VLPopoverCellView& cell,
                                                          std::int64_t row) override {
            static const char* names[] = {"Acme Tax LLC", "Baker & Sons", "Carter, Jane", "Delta Holdings"};
            cell.titleLabel.setText(names[row]);
        }
        // Row 1 is "Baker & Sons", the same client the chooser is given as its value, so the two
        // agree in the picture.
        std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController*) override { return 1; }
        bool search = false;
    };
    Sheet sheet(2, QSize(0, 0));  // as large as the pictures
    for (bool search : {false, true}) {
        Owner owner;
        owner.search = search;
        auto* chooser = new VLTextInputView(1, window.get());
        chooser->setGeometry(40, 20, 260, 77);
        chooser->setTitle("Client");
        chooser->setDelegate(&owner);
        chooser->setShouldDisplayPopupIcon(true);
        chooser->setValueString("Baker & Sons");
        chooser->show();
        // Opens the list by a click inside the input, as a user would; the date test calls
        // openPopover instead.
        QTest::mouseClick(chooser, Qt::LeftButton, {}, QPoint(100, 40));
        // Fatal checks, because the lines after them use the pop-over and would crash on null.
        ASSERT_NE(chooser->popover(), nullptr);
        ASSERT_TRUE(chooser->popover()->popoverIsVisible());
        QTest::qWait(30);
        // The chooser's icon has to stay checked as long as its list is open.
        EXPECT_TRUE(chooser->iconButton()->isChecked());
        sheet.add(search ? "chooser open, list with search" : "chooser open, list",
                  composite({{chooser, true}, {chooser->popover()->popoverWindow(), false}}));
        // The order matters: the pop-over closes while the chooser is alive, then the delegate is
        // cleared, so that deleting the chooser cannot call an owner about to go out of scope.
        chooser->popover()->forceClosePopover();
        chooser->setDelegate(nullptr);
        delete chooser;
    }
    sheet.save("sheet-chooser-open");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-chooser-open")));
}

TEST_F(KitGalleryTest, Hints) {
    Sheet sheet(2, QSize(0, 0));
    // Two ways to the same hint: the pointer entering the view, or a direct call by the owner.
    for (bool hover : {true, false}) {
        auto* view = new VLButton(window.get());
        view->setText("Report 2025.pdf");
        view->setVl_type(VLButtonTypeText);
        view->setGeometry(60, 60, 160, 36);
        view->show();
        // Filled in through the last argument of the call below. The test owns the pop-over and
        // frees it before the view it points at.
        std::unique_ptr<INPopoverController> popover;
        VLHintViewController* hint = VLHintViewController::hintViewControllerForView(
            view, 50, "Quarterly statements for the second half of 2025.pdf", hover, &popover);
        if (hover) {
            hint->setHoverDelay(std::chrono::milliseconds(0));
            // The real pointer goes to the same spot that the event reports, so both agree on
            // where it is. The event is sent by hand because the test does not rely on the
            // platform to deliver one.
            QCursor::setPos(view->mapToGlobal(QPoint(20, 18)));
            QEnterEvent enter(QPointF(20, 18), QPointF(20, 18), view->mapToGlobal(QPointF(20, 18)));
            QCoreApplication::sendEvent(view, &enter);
            // Polls until the hint shows, since even a zero delay may need a turn of the event
            // loop. A timeout ends the test before the window is drawn.
            ASSERT_TRUE(QTest::qWaitFor([&] { return popover->popoverIsVisible(); }));
        } else {
            hint->showPopover();
        }
        QTest::qWait(20);
        sheet.add(hover ? "hint on hover: above, arrow down" : "hint shown by its owner: below, arrow up",
                  composite({{view, true}, {popover->popoverWindow(), false}}));
        popover->forceClosePopover();
        popover.reset();
        // Moves the pointer well away from the view, which covers (60, 60) to (220, 96), so the
        // view of the next pass does not appear under it.
        QCursor::setPos(window->mapToGlobal(QPoint(880, 680)));
        delete view;
    }
    sheet.save("sheet-hints");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-hints")));
}

TEST_F(KitGalleryTest, MultiLineInputs) {
    // 95 characters. That is below the limit of 150 in the counter entry, and the first 40 end
    // exactly after "half", which gives the entry at the limit whole words.
    const QString longText = QStringLiteral(
        "Quarterly statements for the second half of the year, with the receipts the client sent by post");
    const struct {
        const char* caption;
        std::function<void(VLTextInputView*)> state;
    } states[] = {
        {"empty", [](VLTextInputView*) {}},
        {"one line", [](VLTextInputView* input) { input->setValueString("Bank statements"); }},
        {"wrapped, counter",
         [&](VLTextInputView* input) {
             input->setMaxChars(150);
             input->setShouldDisplayCounter(true);
             input->setValueString(longText);
         }},
        {"editing, caret at the end",
         [&](VLTextInputView* input) {
             input->setValueString(longText.left(60));
             input->becomeFirstResponder();
         }},
        {"at the limit",
         [&](VLTextInputView* input) {
             input->setMaxChars(40);
             input->setShouldDisplayCounter(true);
             input->setValueString(longText.left(40));
         }},
        {"error kept",
         [](VLTextInputView* input) {
             input->setKeepErrorOnResignKey(true);
             // No value is set, so the error comes from running the validator on an empty input
             // and not from setErrorMessage as in the other tests.
             input->setInputStringValidator(VLStringValidator::stringValidatorNotEmpty());
             input->performValidate();
         }},
        {"line breaks and suffix",
         [](VLTextInputView* input) {
             input->setValueSuffix(" (notes)");
             input->setValueString("First line\nSecond line");
         }},
        {"disabled",
         [](VLTextInputView* input) {
             input->setValueString("Bank statements for 2025");
             input->setEnabled(false);
         }},
    };
    Sheet sheet(4, QSize(260, 140));
    for (const auto& s : states) {
        auto* input = new VLTextInputView(2, window.get());
        // Starts at the height of a one-line input and may grow with its text; the sheet allows
        // for 140.
        input->setGeometry(0, 0, 260, 77);
        input->setTitle("Description (Optional)");
        input->show();
        s.state(input);
        test::spin();
        // The sheet would quietly enlarge all its cells for a taller input, so the limit is
        // checked here, with the caption naming the state that broke it.
        EXPECT_LE(input->height(), 140) << s.caption;
        sheet.add(s.caption, test::renderOnWhite(input));
        window->setFocus();
        delete input;
    }
    sheet.save("sheet-multiline-inputs");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-multiline-inputs")));
}

TEST_F(KitGalleryTest, DateChooserWithItsPickerOpen) {
    // Needs to be the delegate of the chooser only: the picker has no rows to ask for, just a date
    // to start from.
    struct Owner : VLTextInputViewDelegate {
        void popoverWillAppear(VLPopoverViewControllerProtocol* controller) override {
            // The cast relies on the setPopoverClass call below, which makes the chooser build
            // this kind of controller. An invalid date is passed on as it is; that is the case
            // with no date yet.
            static_cast<VLSelectDatePopoverViewController*>(controller)->setDate(date);
        }
        QDateTime date;
    };
    Sheet sheet(2, QSize(0, 0));
    for (const auto& [caption, date] :
         {std::pair{"date chooser open, no date yet: today", QDateTime()},
          {"date chooser open, a date chosen", QDateTime(QDate(2026, 3, 7), QTime(9, 0))}}) {
        Owner owner;
        owner.date = date;
        auto* chooser = new VLTextInputView(1, window.get());
        chooser->setGeometry(40, 20, 260, 77);
        chooser->setTitle("Posted date");
        // Must be set before openPopover, which is when the pop-over is made.
        chooser->setPopoverClass(&VLSelectDatePopoverViewController::popoverControllerForParentTextInputWithSize);
        chooser->setDelegate(&owner);
        chooser->setShouldDisplayPopupIcon(true);
        // An invalid date leaves the chooser empty. The other case is written with the month
        // first, as Mar-07-2026 where month names are English.
        if (date.isValid()) chooser->setValueString(date.toString("MMM-dd-yyyy"));
        chooser->show();
        chooser->openPopover();
        ASSERT_NE(chooser->popover(), nullptr);
        ASSERT_TRUE(chooser->popover()->popoverIsVisible());
        QTest::qWait(30);
        sheet.add(caption, composite({{chooser, true}, {chooser->popover()->popoverWindow(), false}}));
        // Closes, clears the delegate and deletes in that order, so that no call can reach the
        // owner once it is gone.
        chooser->popover()->forceClosePopover();
        chooser->setDelegate(nullptr);
        delete chooser;
    }
    sheet.save("sheet-date-picker");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-date-picker")));
}

TEST_F(KitGalleryTest, Outline) {
    auto* outline = new VLOutlineView(window.get());
    outline->setGeometry(0, 0, 300, 330);
    // Owned by the outline and deleted along with it at the end of the test.
    auto* model = new QStandardItemModel(outline);
    const struct {
        const char* folder;
        QStringList children;
    } folders[] = {{"Tax 2025", {"Receipts", "Bank statements", "Payroll"}},
                   {"Engagement letters", {}},
                   {"Tax 2024", {"Receipts", "Returns"}}};
    for (const auto& f : folders) {
        auto* item = new QStandardItem(f.folder);
        // The item owns its children, and the model takes over the item when it is appended, so
        // nothing here is deleted by hand.
        for (const QString& child : f.children) item->appendRow(new QStandardItem(child));
        model->appendRow(item);
    }
    outline->setModel(model);
    // Has to follow setModel, as it can only open rows the view already knows.
    outline->expandAll();
    outline->setRowViewConfigurator(
        [](VLTableRowView& rowView, const QModelIndex&) { rowView.setBottomLineColor(color::vl_lightBorderColor()); });
    // Row 1 under row 0 is "Bank statements" in "Tax 2025". It must come after setModel, which
    // gives the view a new selection model.
    outline->setCurrentIndex(model->index(1, 0, model->index(0, 0)));
    outline->show();
    test::spin();
    Sheet sheet(1, QSize(300, 330));
    sheet.add("outline: folders and sub-folders, one selected", test::renderOnWhite(outline));
    sheet.save("sheet-outline");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-outline")));
    delete outline;
}

// The rows for PopoverLists: eight, matching the eight names, with "Carter, Jane" at row 2
// selected at first.
struct GalleryList : VLPopoverViewControllerDelegate {
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController*) override { return 8; }
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController*, VLPopoverCellView& cell,
                                                      std::int64_t row) override {
        static const char* names[] = {"Acme Tax LLC",       "Baker & Sons", "Carter, Jane", "Delta Holdings",
                                      "Evans Family Trust", "Fox, Robert",  "Green Bakery", "Hill Partners"};
        cell.titleLabel.setText(names[row]);
    }
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController*) override { return 2; }
};

TEST_F(KitGalleryTest, PopoverLists) {
    const struct {
        const char* caption;
        bool search, action;
    } lists[] = {
        {"list: search, rounded selection, action", true, true},
        {"list alone: no search, no action strip", false, false},
        {"list with search, no action strip", true, false},
    };
    Sheet sheet(3, QSize(292, 330));
    for (const auto& l : lists) {
        // Declared before the pop-over, so it is destroyed after it and stays valid as delegate
        // throughout.
        GalleryList owner;
        std::unique_ptr<INPopoverController> popover;
        auto* list = static_cast<VLPopoverViewController*>(
            VLPopoverViewController::popoverControllerForParentTextInputWithSize(QSizeF(260, 77), &popover));
        list->setInitialSelectionDelay(std::chrono::milliseconds(0));
        list->setDelegate(&owner);
        list->setShouldDisplaySearchView(l.search);
        list->setShouldDisplayActionButton(l.action);
        list->setVerticalScrollerEnabled(true);
        list->actionButton()->setText("New client");
        // The list is made for an input 260 wide and then set to 292 by 320, so the content size
        // differs from the width of the input.
        popover->setContentSize(QSizeF(292, 320));
        // A plain widget of the size of an input stands in for one, as only a place to point at is
        // needed.
        auto* anchor = new QWidget(window.get());
        anchor->setGeometry(20, 20, 260, 77);
        anchor->show();
        // The rectangle is the bottom pixel row of the 77 high anchor, 76 being its last row, so
        // the pop-over hangs from its lower edge with the arrow pointing up.
        popover->presentPopoverFromRect(QRectF(0, 76, 260, 1), anchor, INPopoverArrowDirectionUp, true);
        QTest::qWait(30);
        const QImage picture = renderOnTint(popover->popoverWindow());
        // The arrow above the body is white on the tint.
        const INPopoverWindow* frame = popover->popoverWindow();
        EXPECT_TRUE(test::near(picture.pixelColor(int(frame->arrowTipX()), 6), Qt::white, 40)) << l.caption;
        // A corner beside the arrow must still be bare tint, which shows that the window paints
        // nothing outside its shape.
        EXPECT_TRUE(test::near(picture.pixelColor(2, 2), kTint)) << l.caption;
        sheet.add(l.caption, picture);
        // Confirms that the first selection was made within the wait, so the picture shows a
        // selected row.
        EXPECT_EQ(list->tableView()->selectedRow(), 2);
        popover->forceClosePopover();
        list->setDelegate(nullptr);
        delete anchor;
    }
    sheet.save("sheet-popover-list");
}

TEST_F(KitGalleryTest, ViewsProgressRowsAndScroller) {
    Sheet sheet(3, QSize(240, 60));
    // Both ends, a value between them, and 180 to show what the bar does with a value above 100.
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
    // Has no background, radius or full border, so the bottom line is all that is asked of it.
    VLView bottom(window.get());
    bottom.resize(240, 60);
    bottom.setBorderColor(color::vl_darkBorderColor());
    bottom.setBorderWidth(2);
    bottom.setShouldDrawBorderBottom(true);
    sheet.add("view, bottom border", test::renderOnWhite(&bottom));

    // The tuple carries only the rounding and the green; whether the row is selected is read from
    // the caption further down, so its wording decides what is drawn.
    for (auto [caption, rounded, green] : {std::tuple{"row selected", false, false},
                                           {"row selected, rounded", true, false},
                                           {"row green", false, true},
                                           {"row green, selected", false, true}}) {
        QImage picture(240, 36, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        // Not a widget: it paints straight into the picture through a painter, so the white has to
        // be filled in by hand first.
        VLTableRowView row;
        row.setRounded(rounded);
        // Only the rounded row has its background moved in, by 20 from the left; the others start
        // at the edge.
        row.setBackgroundLeftOffset(rounded ? 20 : 0);
        row.setHighlightGreen(green);
        row.setBottomLineColor(color::vl_lightBorderColor());
        QPainter painter(&picture);
        // True for the captions that contain "selected": "row green" is drawn plain, "row green,
        // selected" is not.
        row.draw(painter, QRectF(0, 0, 240, 36), QString(caption).contains("selected"), false);
        sheet.add(caption, picture);
    }
    // State 1 is the closed folder and 0 the open one. In the last case the button is hidden, so
    // its state has no effect on the picture.
    for (auto [caption, state, hidden] : {std::tuple{"folder cell, collapsed", 1, false},
                                          {"folder cell, expanded", 0, false},
                                          {"folder cell, no disclosure", 0, true}}) {
        VLDirectoryCellView cell(window.get());
        cell.resize(240, 36);
        cell.title()->setText("Receipts 2025");
        cell.disclosureButton()->setState(state);
        cell.setShouldHideDisclosureButton(hidden);
        cell.show();
        test::spin();
        sheet.add(caption, test::renderOnWhite(&cell));
    }
    sheet.save("sheet-views");

    VLScroller scroller(window.get());
    scroller.resize(16, 200);
    // The range goes in before the value, because a Qt slider clamps a value to the range it has
    // at that moment. A range of 400 and a page of 100 stand for content 500 long, and 120 is 30
    // percent of the way down.
    scroller.setRange(0, 400);
    scroller.setPageStep(100);
    scroller.setValue(120);
    // A sheet of its own, since a picture 200 high would make the 60 high cells of the other sheet
    // just as tall.
    Sheet bars(1, QSize(16, 200));
    bars.add("scroller", test::render(&scroller));
    bars.save("sheet-scroller");
    EXPECT_TRUE(QFileInfo::exists(Sheet::path("sheet-views")));
}

}  // namespace
}  // namespace vellora
