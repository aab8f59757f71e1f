// The folder picker and its new-folder dialog against the fake portal.

#include "DetailPanesFixture.h"

#include "kit/INPopoverController.h"
#include "kit/VLButton.h"
#include "kit/VLDirectoryCellDelegate.h"
#include "kit/VLOutlineView.h"
#include "kit/VLTextInputView.h"
#include "workspace/VLAddDirectoryViewController.h"
#include "workspace/VLSelectDirectoryViewController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace vellora::test {
namespace {

// A test makes its own picker, through makePicker() or openNewFolderDialog(), so it can first
// change the upload or the environment. Local folders are the picker's own unsaved rows, and
// child() looks past them to the folders the portal has.
class FolderPickerTest : public DetailPanesFixture {
protected:
    void SetUp() override {
        DetailPanesFixture::SetUp();
        // Copied once the base class has set up, and handed to the picker in its constructor. A
        // test that wants other settings has to change this copy before makePicker().
        environment = recorded.environment();
    }
    // The picker is shown at a fixed size so that its rows have real rectangles for the tests that
    // aim the mouse.
    void makePicker() {
        picker = std::make_unique<VLSelectDirectoryViewController>(store.get(), environment);
        picker->resize(420, 600);
        picker->show();
    }
    void TearDown() override {
        // The picker holds plain pointers into the fixture, such as store.get(), so it has to go
        // before the base class tears down.
        picker.reset();
        DetailPanesFixture::TearDown();
    }
    // The portal folder of that name under `parent`.
    Directory* child(Directory* parent, const QString& name) const {
        for (Directory* found : parent->children()) {
            // While a folder is being made, a local row can carry the same name. Without the
            // isLocal() test, a wait for the portal's folder could end on that row.
            if (found->name() == name && !found->isLocal()) return found;
        }
        // Null also means "not there yet", which lets the tests poll this from waitUntil().
        return nullptr;
    }
    // Shows the record, then opens the new-folder dialog under `parent`.
    VLAddDirectoryViewController* openNewFolderDialog(Directory* parent) {
        // This replaces any picker already made, so a test calls either this or makePicker(), not
        // both.
        makePicker();
        picker->setFileUpload(upload);
        settle();
        picker->startNewDirectoryUnder(parent);
        return picker->addDirectoryViewController();
    }
    // Opens the dialog under `parent` and submits `name`.
    VLAddDirectoryViewController* submitNewFolder(Directory* parent, const QString& name) {
        // Needs a picker that has already been given its upload.
        picker->startNewDirectoryUnder(parent);
        VLAddDirectoryViewController* dialog = picker->addDirectoryViewController();
        EXPECT_NE(dialog, nullptr);
        // EXPECT_NE records the failure but carries on, so the null has to be caught here before
        // the dialog is used.
        if (!dialog) return nullptr;
        dialog->directoryNameTextView()->setValueString(name);
        dialog->submitButton()->click();
        // The click may start a request that ends with the dialog gone. A caller that uses this
        // pointer after running the event loop first checks that the picker still has the dialog.
        return dialog;
    }

    DetailPanesEnvironment environment;
    std::unique_ptr<VLSelectDirectoryViewController> picker;
};

TEST_F(FolderPickerTest, RevealsTheChosenFolderFoundWhenTheDelayEnds) {
    // A reload during the delay puts another folder on the chosen one's row.
    environment.revealDelay = std::chrono::milliseconds(100);
    makePicker();
    upload->setRemoteDir(folder(1002));
    picker->setFileUpload(upload);
    // The newcomer goes to the front of the children, so the chosen folder moves down one row. A
    // picker that remembered the row instead of the folder would now reveal 9001.
    auto* earlier = managedobject::vl_newInContext<Directory>(context());
    earlier->setId_(9001);
    earlier->setName(QStringLiteral("2021"));
    earlier->setParentId(1001);
    QList<Directory*> children = folder(1001)->children();
    children.prepend(earlier);
    folder(1001)->setChildren(children);
    // The spy is in place before the event loop runs again, so the delayed signal cannot be
    // missed.
    QSignalSpy revealed(picker.get(), &VLSelectDirectoryViewController::chosenFolderRevealed);
    picker->reloadData();
    // Checked once the delay has ended and the reveal has run.
    ASSERT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed.first().first().value<Directory*>(), folder(1002));
    // The current row and the chosen folder are checked apart, since one could be right while the
    // other still follows the old row.
    EXPECT_EQ(picker->directoryAtIndex(picker->outlineView()->currentIndex()), folder(1002));
    EXPECT_EQ(picker->selectedDirectory(), folder(1002));
    EXPECT_TRUE(picker->titleLabel()->text().contains(QStringLiteral("Report.pdf")));
}

TEST_F(FolderPickerTest, TheTitleShowsTheFileNamesDirectionControlsInsteadOfObeyingThem) {
    // U+202E makes the text after it run right to left, so this name would read as "Evil exe.txt"
    // and hide that it is a program. The escape takes exactly four hex digits, so the "t" that
    // follows stays part of the name.
    upload->setPath(QStringLiteral("/tmp/Evil \u202Etxt.exe"));
    makePicker();
    picker->setFileUpload(upload);
    settle();
    const QString title = picker->titleLabel()->text();
    EXPECT_FALSE(title.contains(QChar(0x202E))) << title.toStdString();
    // The angle brackets are expected as entities, because a label that reads its text as HTML
    // would take the bare marker for a tag and show nothing.
    EXPECT_TRUE(title.contains(QStringLiteral("Evil &lt;U+202E&gt;txt.exe"))) << title.toStdString();
}

TEST_F(FolderPickerTest, SelectingTheRootChoosesNoFolder) {
    makePicker();
    // A folder is chosen to begin with, so the null at the end can only come from selecting the
    // root.
    upload->setRemoteDir(folder(1002));
    picker->setFileUpload(upload);
    settle();
    picker->outlineView()->setCurrentIndex(picker->indexOfDirectory(folder(1001)));
    EXPECT_EQ(picker->selectedDirectory(), nullptr);
}

TEST_F(FolderPickerTest, ANewFolderAppearsAmongItsSiblingsAndTheLocalRowGoes) {
    makePicker();
    picker->setFileUpload(upload);
    settle();
    VLAddDirectoryViewController* dialog = submitNewFolder(folder(1001), QStringLiteral("2019"));
    ASSERT_NE(dialog, nullptr);
    // The portal answers later, so the test waits for the folder itself before it looks at the
    // rows.
    ASSERT_TRUE(waitUntil([&] { return child(folder(1001), QStringLiteral("2019")) != nullptr; }));
    settle();
    EXPECT_EQ(picker->aNewDir(), nullptr);
    QStringList names;
    for (const Directory* at : folder(1001)->children()) names << at->name();
    // The new folder comes before "2022". Had it just been appended, the list would read 2022,
    // 2019.
    EXPECT_EQ(names, QStringList({"2019", "2022"}));
    // Looks through the whole store, not just the tree, so a local folder that was unhooked from
    // its parent but never deleted is caught too.
    for (const Directory* at : all<Directory>()) EXPECT_FALSE(at->isLocal());
    EXPECT_TRUE(picker->indexOfDirectory(child(folder(1001), QStringLiteral("2019"))).isValid());
}

// The folder NEW FOLDER made is selected, so CHOOSE DIRECTORY files into
// it, and the keyboard is on the list at its row.
TEST_F(FolderPickerTest, TheNewFolderIsSelectedWithTheKeyboardOnIt) {
    makePicker();
    picker->activateWindow();
    // Qt gives keyboard focus only within an active window, so the test stops here if the desktop
    // does not activate the picker.
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker.get()));
    picker->setFileUpload(upload);
    settle();
    ASSERT_NE(submitNewFolder(folder(1001), QStringLiteral("Receipts")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return child(folder(1001), QStringLiteral("Receipts")) != nullptr; }));
    settle();
    Directory* made = child(folder(1001), QStringLiteral("Receipts"));
    EXPECT_EQ(picker->selectedDirectory(), made);
    EXPECT_EQ(picker->directoryAtIndex(picker->outlineView()->currentIndex()), made);
    // One row exactly: the earlier selection must not stay beside the new one.
    EXPECT_EQ(picker->outlineView()->selectionModel()->selectedRows().size(), 1);
    // The keyboard's place in the picker's window, whichever window the
    // desktop has made active once the dialog went.
    EXPECT_EQ(picker->window()->focusWidget(), picker->outlineView());
    // The keyboard goes on from there: Up leaves the new folder's row.
    QTest::keyClick(picker->outlineView(), Qt::Key_Up);
    // The parent's row lies above the new folder, so Up has somewhere to go wherever the folder is
    // sorted.
    EXPECT_NE(picker->directoryAtIndex(picker->outlineView()->currentIndex()), made);
}

TEST_F(FolderPickerTest, EmptyNameDoesNothingAndCancelDropsTheEmptyRow) {
    VLAddDirectoryViewController* dialog = openNewFolderDialog(folder(1001));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->height(), 48);
    dialog->submitButton()->click();
    // The button is still enabled and the local row still there, so the empty name started no
    // request and the user can go on typing.
    EXPECT_TRUE(dialog->submitButton()->isEnabled());
    EXPECT_NE(picker->aNewDir(), nullptr);
    dialog->cancelButton()->click();
    settle();
    EXPECT_EQ(picker->aNewDir(), nullptr);
    for (const Directory* at : all<Directory>()) EXPECT_FALSE(at->isLocal());
    EXPECT_TRUE(requestsTo("POST", "/api/v1/directories").empty());
}

TEST_F(FolderPickerTest, UnderAFolderWithoutPortalIdTheDialogReportsAndTheLocalFolderGoes) {
    makePicker();
    // This folder is never given an id, so there is no parent_id to send for a folder inside it.
    auto* orphan = managedobject::vl_newInContext<Directory>(context());
    orphan->setName(QStringLiteral("Not yet made"));
    orphan->setParent(folder(1001));
    picker->setFileUpload(upload);
    settle();
    submitNewFolder(orphan, QStringLiteral("Inside"));
    settle();
    // One error, naming the parent that has no id. The check for POST requests below shows that
    // the picker gave up before asking the portal.
    ASSERT_EQ(recorded.errors.size(), 1);
    EXPECT_TRUE(recorded.errors.first().contains(QStringLiteral("Not yet made")));
    EXPECT_EQ(picker->aNewDir(), nullptr);
    EXPECT_TRUE(requestsTo("POST", "/api/v1/directories").empty());
}

TEST_F(FolderPickerTest, UnderTheUnsortedPlaceholderUnsortedIsMadeFirst) {
    makePicker();
    Directory* placeholder = unsortedPlaceholder(folder(1001));
    picker->setFileUpload(upload);
    settle();
    submitNewFolder(placeholder, QStringLiteral("Receipts"));
    // The wait looks under the placeholder object itself: it becomes the real folder in place, and
    // the new folder hangs from it.
    ASSERT_TRUE(waitUntil([&] { return child(placeholder, QStringLiteral("Receipts")) != nullptr; }));
    ASSERT_EQ(requestsTo("POST", "/api/v1/directories").size(), 2u);
    EXPECT_EQ(bodyOf("POST", "/api/v1/directories", 0)["directory"]["name"], "Unsorted");
    EXPECT_EQ(bodyOf("POST", "/api/v1/directories", 1)["directory"]["name"], "Receipts");
    // The placeholder's id is known only once the first request is answered, so this match proves
    // that the second request waited for it.
    EXPECT_EQ(bodyOf("POST", "/api/v1/directories", 1)["directory"]["parent_id"], *placeholder->id_());
}

TEST_F(FolderPickerTest, AFailedUnsortedCreationReEnablesTheDialogAndMakesNoFolder) {
    makePicker();
    Directory* placeholder = unsortedPlaceholder(folder(1001));
    picker->setFileUpload(upload);
    settle();
    // The status says created but the body is an empty object, so there is no id to file the new
    // folder under. The fault has to be set before the submit below.
    portal->addFault({"POST", "/api/v1/directories", 1, portal::Fault::Kind::status, 201, "{}"});
    VLAddDirectoryViewController* dialog = submitNewFolder(placeholder, QStringLiteral("Receipts"));
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    settle();
    EXPECT_EQ(requestsTo("POST", "/api/v1/directories").size(), 1u);  // not asked again
    ASSERT_NE(picker->addDirectoryViewController(), nullptr);
    // The same dialog object is still up, which also makes the pointer good for the checks that
    // follow.
    EXPECT_EQ(picker->addDirectoryViewController(), dialog);
    EXPECT_TRUE(dialog->submitButton()->isEnabled());
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->requestInProgress());
    dialog->cancelButton()->click();
    settle();
    EXPECT_EQ(picker->aNewDir(), nullptr);
}

// A name the folder has already: after the portal's error the dialog is
// back on its row with the name typed and the keyboard in it; one request a
// submit, and the next new folder starts empty.
TEST_F(FolderPickerTest, ARefusedFolderNameComesBackTypedWithTheKeyboardInIt) {
    VLAddDirectoryViewController* dialog = openNewFolderDialog(folder(1001));
    ASSERT_NE(dialog, nullptr);
    settle();
    dialog->directoryNameTextView()->becomeFirstResponder();
    // Typed as key events, not set as a value, so the whole path from keyboard to submit is
    // covered.
    QTest::keyClicks(dialog->directoryNameTextView()->textEntryWidget(), QStringLiteral("2022"));
    ASSERT_EQ(dialog->directoryNameTextView()->valueString(), QStringLiteral("2022"));
    QTest::keyClick(dialog->directoryNameTextView()->textEntryWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    EXPECT_TRUE(recorded.errors.first().startsWith(QStringLiteral("Name has already been taken")))
        << recorded.errors.first().toStdString();
    EXPECT_EQ(requestsTo("POST", "/api/v1/directories").size(), 1u);
    settle();
    EXPECT_EQ(picker->aNewDir(), nullptr);  // not back before the dialog is read

    // Closing the error is what brings the dialog back; the check above shows that nothing returns
    // before then.
    recorded.closeError();
    settle();
    // A QPointer turns null if the dialog is deleted while the event loop runs, so later checks
    // would not touch a dead object.
    QPointer<VLAddDirectoryViewController> again = picker->addDirectoryViewController();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(picker->aNewDir(), nullptr);
    EXPECT_EQ(picker->aNewDir()->parent(), folder(1001));
    // The local row carries the refused name as well, so list and dialog agree.
    EXPECT_EQ(picker->aNewDir()->name(), QStringLiteral("2022"));
    ASSERT_NE(again->popoverController(), nullptr);
    EXPECT_TRUE(again->popoverController()->popoverIsVisible());
    EXPECT_EQ(again->directoryNameTextView()->valueString(), QStringLiteral("2022"));
    ASSERT_TRUE(waitUntil([&] {
        // There may be no focus widget for a moment, hence the null check. The focus sits on the
        // entry widget inside the name view, so the test asks for an ancestor.
        QWidget* focused = QApplication::focusWidget();
        return focused && again->directoryNameTextView()->isAncestorOf(focused);
    }));

    // Put right from the keyboard, it goes up once.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" bis"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return child(folder(1001), QStringLiteral("2022 bis")) != nullptr; }));
    // Two in all: the refused one and this one.
    EXPECT_EQ(requestsTo("POST", "/api/v1/directories").size(), 2u);
    EXPECT_EQ(recorded.errors.size(), 1);
    settle();
    picker->startNewDirectoryUnder(folder(1001));
    ASSERT_NE(picker->addDirectoryViewController(), nullptr);
    EXPECT_EQ(picker->addDirectoryViewController()->directoryNameTextView()->valueString(), QString());
    // Cancelled so that no pending folder is left when the fixture is torn down.
    picker->addDirectoryViewController()->cancelButton()->click();
    settle();
}

TEST_F(FolderPickerTest, AnotherUploadDiscardsAPendingNewFolder) {
    makePicker();
    picker->setFileUpload(upload);
    settle();
    picker->startNewDirectoryUnder(folder(1001));
    ASSERT_NE(picker->aNewDir(), nullptr);
    // The pending folder was never submitted, so changing the upload is all that can remove it.
    picker->setFileUpload(makeUpload(QStringLiteral("Other.pdf"), alice, folder(1003)));
    settle();
    EXPECT_EQ(picker->aNewDir(), nullptr);
    for (const Directory* at : all<Directory>()) EXPECT_FALSE(at->isLocal());
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(FolderPickerTest, HoverHighlightsARowOnlyRightOfItsIndentation) {
    makePicker();
    picker->setFileUpload(upload);
    settle();
    VLOutlineView* outline = picker->outlineView();
    const QModelIndex row = picker->indexOfDirectory(folder(1002));
    const QRect rect = outline->visualRect(row);
    const int indentation = static_cast<int>(picker->identationForItem(row));
    // Both points lie on the same height in the row, five pixels either side of the indentation,
    // so only the horizontal position decides.
    picker->mouseMovedTo(QPoint(indentation + 5, rect.center().y()));
    EXPECT_EQ(picker->hoveredRow(), row);
    EXPECT_TRUE(outline->rowViewForIndex(row, false)->drawAsSelected());
    EXPECT_TRUE(picker->showsCreateSubDirButton(row));
    picker->mouseMovedTo(QPoint(indentation - 5, rect.center().y()));
    EXPECT_FALSE(picker->hoveredRow().isValid());
    EXPECT_FALSE(outline->rowViewForIndex(row)->drawAsSelected());
    EXPECT_FALSE(picker->showsCreateSubDirButton(row));

    // The row's own button starts a folder in it, without choosing the
    // row; meanwhile no row offers one.
    const QModelIndex root = picker->indexOfDirectory(folder(1001));
    // With the root current no folder is chosen. If the click on the button also chose its row,
    // selectedDirectory() would give 1002 below.
    outline->setCurrentIndex(root);
    QTest::mouseMove(outline->viewport(), QPoint(indentation + 5, rect.center().y()));
    // The picker is told directly as well, so the hover does not depend on the move event being
    // delivered.
    picker->mouseMovedTo(QPoint(indentation + 5, rect.center().y()));
    ASSERT_TRUE(picker->showsCreateSubDirButton(row));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                      VLDirectoryCellDelegate::createSubDirRect(outline->visualRect(row)).center());
    ASSERT_NE(picker->aNewDir(), nullptr);
    EXPECT_EQ(picker->aNewDir()->parent(), folder(1002));
    EXPECT_EQ(picker->selectedDirectory(), nullptr);
    // The local row has changed the model since the first lookup, and a plain QModelIndex does not
    // survive such a change, so it is looked up again.
    const QModelIndex rootAgain = picker->indexOfDirectory(folder(1001));
    picker->mouseMovedTo(outline->visualRect(rootAgain).center());
    EXPECT_FALSE(picker->showsCreateSubDirButton(rootAgain));
}

TEST_F(FolderPickerTest, TheDisclosureButtonFoldsAndUnfoldsARow) {
    makePicker();
    picker->setFileUpload(upload);
    settle();
    VLOutlineView* outline = picker->outlineView();
    const QModelIndex root = picker->indexOfDirectory(folder(1001));
    EXPECT_EQ(picker->directoryAtIndex(root), folder(1001));
    EXPECT_TRUE(picker->cellDelegate()->showsDisclosure(root));
    EXPECT_FALSE(picker->cellDelegate()->showsDisclosure(picker->indexOfDirectory(folder(1002))));
    EXPECT_TRUE(outline->isExpanded(root));
    // The point serves for both clicks, because folding the root moves only the rows below it.
    const QPoint button = VLDirectoryCellDelegate::disclosureRect(outline->visualRect(root)).center();
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, button);
    EXPECT_FALSE(outline->isExpanded(root));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, button);
    EXPECT_TRUE(outline->isExpanded(root));
    // The clicks fold and unfold; they choose nothing.
    EXPECT_EQ(picker->selectedDirectory(), nullptr);
    EXPECT_EQ(picker->aNewDir(), nullptr);
}

TEST_F(FolderPickerTest, FolderRowsArePaintedAsTheCellLaysThemOut) {
    makePicker();
    upload->setRemoteDir(folder(1002));
    picker->setFileUpload(upload);
    settle();
    VLOutlineView* outline = picker->outlineView();
    // No widget per row: the rows are painted.
    for (QModelIndex at = outline->model()->index(0, 0); at.isValid(); at = outline->indexBelow(at))
        EXPECT_EQ(outline->indexWidget(at), nullptr);
    const QModelIndex row = picker->indexOfDirectory(folder(1002));
    picker->mouseMovedTo(
        QPoint(static_cast<int>(picker->identationForItem(row)) + 5, outline->visualRect(row).center().y()));
    // QImage::save() does not create directories, so the path is made first.
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    // The grab paints the viewport as it is now, so the hover has to be set before it.
    const QImage shot = outline->viewport()->grab().toImage();
    shot.save(QStringLiteral(VL_SCREENSHOT_DIR "/folder-rows.png"));
    // The hovered row's "+" is drawn: its box holds pixels of the button's blue.
    const QRect plus = VLDirectoryCellDelegate::createSubDirRect(outline->visualRect(row));
    bool blue = false;
    // QRect's right() and bottom() are the last pixels inside the box, hence the <= in both loops.
    for (int x = plus.left(); x <= plus.right() && !blue; ++x)
        for (int y = plus.top(); y <= plus.bottom() && !blue; ++y) {
            // The rectangle is in logical pixels and the image in device pixels. At a ratio of 2,
            // the point (10, 4) is read at (20, 8).
            const QColor pixel = shot.pixelColor(x * shot.devicePixelRatio(), y * shot.devicePixelRatio());
            // Greys and white have equal red and blue, so they never pass. A pixel with red 40 and
            // blue 200 does, as 200 is more than 100.
            blue = pixel.blue() > pixel.red() + 60;
        }
    EXPECT_TRUE(blue);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(FolderPickerTest, TheNewFolderNameShowsAsItIsTyped) {
    VLAddDirectoryViewController* dialog = openNewFolderDialog(folder(1001));
    ASSERT_NE(dialog, nullptr);
    settle();
    VLTextInputView* input = dialog->directoryNameTextView();
    input->becomeFirstResponder();
    QWidget* field = input->textEntryWidget();
    QTest::keyClicks(field, QStringLiteral("Letters"));
    settle();
    EXPECT_EQ(input->valueString(), QStringLiteral("Letters"));
    // The field is inside the dialog and tall enough for a line of text.
    ASSERT_TRUE(field->isVisible());
    // Only the part of the field inside the dialog counts. A field 30 high that began at y 40 in a
    // dialog 48 high would show just 8 pixels and fail.
    const QRect shown = QRect(field->mapTo(dialog, QPoint(0, 0)), field->size()).intersected(dialog->rect());
    EXPECT_GE(shown.height(), field->fontMetrics().height()) << shown.height();
    // Wider than the typed word, so all of it fits without scrolling.
    EXPECT_GT(shown.width(), field->fontMetrics().horizontalAdvance(QStringLiteral("Letters")));
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    dialog->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/new-folder-typed.png"));
}

}  // namespace
}  // namespace vellora::test
