// The e-signature pane needs the width for the document's pages: while it
// is open the files list's header and rows step aside and the details area
// takes their room, the submit bar staying in reach; closing it gives the
// room back.

#include "WorkspaceFixture.h"

#include "services/records/FileUpload.h"
#include "workspace/VLDetailPanesController.h"
#include "workspace/VLFilesListViewController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vellora::test {
namespace {

class SignaturePaneRoomTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        screen = std::make_unique<VLFilesListViewController>(store.get(), engine.get(), recorded.dialogs(),
                                                             recorded.navigationHooks());
        // The footer wired as the main window wires it.
        QPointer<VLFilesListViewController> list(screen.get());
        DetailPanesFooter footer;
        footer.showSubmitChangesControls = [list](const QString& title) { list->showSubmitChangesControls(title); };
        footer.showFileUploadsControls = [list] { list->showFileUploadsControls(); };
        footer.setSubmitChangesDidClickHandler = [list](std::function<void()> h) {
            list->setSubmitChangesDidClickHandler(std::move(h));
        };
        footer.setCancelChangesDidClickHandler = [this](std::function<void()> h) { cancel = std::move(h); };
        footer.setDetailsTakeListRoom = [list](bool takes) { list->setDetailsTakeListRoom(takes); };
        panes = std::make_unique<VLDetailPanesController>(store.get(), screen->fileUploadDetailsView(),
                                                          std::move(footer), DetailPanesEnvironment{});
        panes->setSignatureRequestPaneMaker([](FileUpload*) {
            SignatureRequestPane pane;
            pane.view = new QWidget;
            pane.validate = [] { return true; };
            return pane;
        });
        upload = managedobject::vl_newInContext<FileUpload>(context());
        upload->updateWithPath(write(QStringLiteral("return.pdf")), 7);
        context()->processPendingChanges();
        screen->resize(1000, 640);
        screen->show();
        panes->reloadFileUploadViewForFileUpload(upload);
        settle();
    }
    void TearDown() override {
        panes.reset();
        screen.reset();
        WorkspaceFixture::TearDown();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    int detailsWidth() const { return screen->fileUploadDetailsView()->width(); }

    std::unique_ptr<VLFilesListViewController> screen;
    std::unique_ptr<VLDetailPanesController> panes;
    FileUpload* upload = nullptr;
    std::function<void()> cancel;
};

TEST_F(SignaturePaneRoomTest, TheSignaturePaneTakesTheListsRoomAndGivesItBack) {
    const int formWidth = detailsWidth();
    EXPECT_LT(formWidth, screen->width() / 2);
    EXPECT_TRUE(screen->fileUploadsTableView()->isVisibleTo(screen.get()));

    panes->presentRequestSignatureViewController();
    settle();
    ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::signature);
    EXPECT_FALSE(screen->fileUploadsTableView()->isVisibleTo(screen.get()));
    EXPECT_GE(detailsWidth(), screen->width() * 3 / 4);
    // "SAVE" and "CANCEL" stay on screen, whole.
    QWidget* bar = screen->submitChangesControlsView();
    EXPECT_TRUE(bar->isVisibleTo(screen.get()));
    EXPECT_GE(bar->width(), bar->sizeHint().width());
    // No strip is left beside the pane: it spans the window's width, and
    // the submit bar sits right under it across the same width.
    QWidget* details = screen->fileUploadDetailsView();
    const QRect pane(details->mapTo(screen.get(), QPoint(0, 0)), details->size());
    QWidget* footer = bar->parentWidget();
    const QRect footerArea(footer->mapTo(screen.get(), QPoint(0, 0)), footer->size());
    EXPECT_EQ(pane.left(), 0);
    EXPECT_EQ(pane.width(), screen->width());
    EXPECT_EQ(pane.top(), 0);
    EXPECT_EQ(footerArea.top(), pane.bottom() + 1);
    EXPECT_EQ(footerArea.width(), screen->width());
    EXPECT_EQ(footerArea.bottom(), screen->height() - 1);

    // Another pane than the e-signature one keeps the list.
    ASSERT_TRUE(cancel);
    cancel();
    settle();
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::form);
    EXPECT_TRUE(screen->fileUploadsTableView()->isVisibleTo(screen.get()));
    EXPECT_EQ(detailsWidth(), formWidth);
    EXPECT_LT(bar->parentWidget()->width(), screen->width() - formWidth + 2);
}

// The list comes back from under the pane scrolled where it was.
TEST_F(SignaturePaneRoomTest, TheListKeepsItsScrollAcrossThePane) {
    for (int i = 0; i < 12; ++i) {
        managedobject::vl_newInContext<FileUpload>(context())->updateWithPath(
            write(QStringLiteral("page-%1.pdf").arg(i, 2, 10, QLatin1Char('0'))), 7);
    }
    context()->processPendingChanges();
    QPointer<VLDetailPanesController> panesRef(panes.get());
    screen->setSelectionDidChangeHandler([panesRef](FileUpload* selected) {
        if (panesRef) panesRef->reloadFileUploadViewForFileUpload(selected);
    });
    settle();
    QScrollBar* bar = screen->fileUploadsScrollView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    for (const int row : {1, 6}) {
        SCOPED_TRACE(row);
        bar->setValue(0);
        screen->selectRow(row);
        settle();
        const int before = bar->value();
        panes->presentRequestSignatureViewController();
        settle();
        ASSERT_EQ(panes->currentPane(), VLDetailPanesController::Pane::signature);
        ASSERT_TRUE(cancel);
        cancel();
        settle();
        EXPECT_EQ(bar->value(), before);
    }
}

// The form hides as the pane shows: the keyboard focus it held must not
// fall into the list on its way out, where a row taking it is selected and
// reloads the form over the pane that was just opened.
TEST_F(SignaturePaneRoomTest, TheFocusLeavingTheFormDoesNotCloseThePaneItOpened) {
    FileUpload* other = managedobject::vl_newInContext<FileUpload>(context());
    other->updateWithPath(write(QStringLiteral("another.pdf")), 7);
    context()->processPendingChanges();
    QPointer<VLDetailPanesController> panesRef(panes.get());
    screen->setSelectionDidChangeHandler([panesRef](FileUpload* selected) {
        if (panesRef) panesRef->reloadFileUploadViewForFileUpload(selected);
    });
    settle();
    const int row = screen->arrangedObjects().indexOf(upload);
    ASSERT_GE(row, 0);
    screen->selectRow(row);
    settle();
    ASSERT_EQ(screen->selectedFileUpload(), upload);
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    // The form's last stop, as its e-signature box is when clicked: the
    // next one in the window's chain is the list's.
    QWidget* details = screen->fileUploadDetailsView();
    QWidget* field = nullptr;
    for (QWidget* w = details->nextInFocusChain(); w && w != details; w = w->nextInFocusChain()) {
        if (!details->isAncestorOf(w)) break;
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) field = w;
    }
    ASSERT_NE(field, nullptr);
    // Next in the chain, a row's client chooser, as when rows were added
    // after the form was made.
    QWidget* chooser = nullptr;
    for (QWidget* w :
         screen->fileUploadsTableView()->findChildren<QWidget*>(QStringLiteral("clientsPopoverIdentifier"))) {
        if (w->isVisible()) chooser = w;
    }
    ASSERT_NE(chooser, nullptr);
    QWidget::setTabOrder(field, chooser);
    field->setFocus(Qt::MouseFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), field);

    panes->presentRequestSignatureViewController();
    settle();
    EXPECT_EQ(panes->currentPane(), VLDetailPanesController::Pane::signature);
    EXPECT_EQ(screen->selectedFileUpload(), upload);
    ASSERT_NE(panes->currentView(), nullptr);
    EXPECT_TRUE(panes->currentView()->isVisible());
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(screen->submitChangesControlsView()->isVisible());
}

}  // namespace
}  // namespace vellora::test
