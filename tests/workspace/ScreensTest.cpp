// Screenshots of the form, the two pickers and the new-bill form, written
// into the build folder (screens/) for a person to look at. Run under
// xvfb-run with QT_QPA_PLATFORM=xcb for real fonts and windows.

#include "DetailPanesFixture.h"

#include "kit/VLButton.h"
#include "workspace/VLCreateNewBillViewController.h"
#include "workspace/VLDetailPanesController.h"
#include "workspace/VLFileUploadViewController.h"
#include "workspace/VLSelectBillViewController.h"
#include "workspace/VLSelectDirectoryViewController.h"

#include <QDir>
#include <QPixmap>

namespace vellora::test {
namespace {

// One test walks a single set of panes, and each step starts from the state the last one left: the
// filled form, the folder picker, the bill picker, then the new-bill form that the bill picker
// opens. The order at each stop is change, settle() and save(), so that a picture is taken only
// after pending work has run.
class ScreensTest : public DetailPanesFixture {};

// Checks only that a picture was taken and written, not what it looks like. A picture of the same
// name from an earlier run is overwritten.
void save(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    const QPixmap shot = widget->grab();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(VL_SCREENSHOT_DIR "/%1.png").arg(name)));
}

TEST_F(ScreensTest, DrawsEachPaneIntoAPicture) {
    QWidget host;
    host.resize(440, 640);
    VLDetailPanesController panes(store.get(), &host, {}, recorded.environment());
    host.show();
    upload->setRemoteDir(folder(1002));
    upload->setApprovalRequestType(1);
    upload->setBill(storeBill(alice, 601, 250, QStringLiteral("2023 tax return preparation")));
    panes.reloadFileUploadViewForFileUpload(upload);
    settle();
    save(&host, QStringLiteral("upload-form"));

    panes.fileUploadViewController()->chooseDirectoryButton()->click();
    settle();
    save(&host, QStringLiteral("folder-picker"));
    // Leaves the folder picker before the form's next button is pressed.
    panes.cancelChanges();

    panes.fileUploadViewController()->changeBillButton()->click();
    // The bills are not there as soon as the picker opens; without this wait the picture could
    // show an empty list.
    ASSERT_TRUE(waitUntil([&] { return !panes.selectBillViewController()->bills().isEmpty(); }));
    settle();
    save(&host, QStringLiteral("bill-picker"));

    panes.selectBillViewController()->createNewBillButton()->click();
    // Also guards first() below, which must not be called on an empty list.
    ASSERT_EQ(recorded.modalWindows.size(), 1);
    QWidget* form = recorded.modalWindows.first().content;
    form->resize(520, 300);
    ASSERT_TRUE(waitUntil([&] {
        auto* bill = qobject_cast<VLCreateNewBillViewController*>(form);
        // The creator is filled in after the form opens. If the window holds another type, the
        // cast gives null, and the wait runs out and fails the test.
        return bill && bill->bill()->creator();
    }));
    settle();
    save(form, QStringLiteral("new-bill"));
}

}  // namespace
}  // namespace vellora::test
