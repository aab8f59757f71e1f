// Files list memory benchmark: what a waiting file costs once its row is in
// the files list, against Qt's plain list view holding the same rows, in
// one run, offscreen. Heap bytes are read from the allocator (mallinfo2),
// so the figures hold whatever the machine's load.
//
//   files_list_bytes_per_row               heap per waiting file with the files list shown
//                                          (its record included), 2,000 files
//   plain_list_view_bytes_per_row          heap per row of a QListView over a QStandardItemModel
//   files_list_bytes_per_row_over_plain    the ratio of the two
//   files_list_row_views                   row views the files list made for those 2,000 files
//   files_list_bytes_per_row_view          heap of one row view: what every file cost when each
//                                          row had a view of its own

#include "BenchSupport.h"

#include "services/records/Client.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/VLFileUploadCellView.h"
#include "workspace/VLFilesListViewController.h"

#include <QApplication>
#include <QDateTime>
#include <QListView>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

using namespace vellora;

const int rowCount = bench::sized(2000, 50);

long long heapInUse() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    malloc_trim(0);
    return static_cast<long long>(mallinfo2().uordblks);
}

// The heap `addItems` adds, per item, once the event loop has settled.
double heapPerItem(int items, const std::function<void()>& addItems) {
    const long long before = heapInUse();
    addItems();
    const long long after = heapInUse();
    return double(after - before) / items;
}

void print(const char* name, double value, const char* unit) {
    std::printf("%s %.1f %s\n", name, value, unit);
}

double filesListBytesPerRow(int* rowViews) {
    VLPersistenceController store([](VLPersistenceController*, const std::optional<Error>&) {});
    VLFileUploadService engine(&store);
    ManagedObjectContext* context = store.managedObjectContext();
    // A client, so that the screen does not ask a portal for its clients.
    Client* client = managedobject::vl_newInContext<Client>(context);
    client->setId_(1);
    client->setAccountName(QStringLiteral("Alice Smith"));
    client->setCode(QStringLiteral("AS"));
    context->processPendingChanges();

    VLFilesListViewController screen(&store, &engine, {}, {});
    screen.resize(1024, 720);
    screen.show();
    QTemporaryDir folder;
    const double perRow = heapPerItem(rowCount, [&] {
        const QDateTime start = QDateTime::currentDateTime();
        for (int row = 0; row < rowCount; ++row) {
            FileUpload* upload = managedobject::vl_newInContext<FileUpload>(context);
            upload->updateWithPath(folder.filePath(QStringLiteral("Scan %1 client statement.pdf").arg(row)), 1000);
            upload->setCreationDate(start.addMSecs(row));
            upload->setClient(client);
        }
        context->processPendingChanges();
    });
    *rowViews = screen.rowViewCount();
    return perRow;
}

double plainListViewBytesPerRow() {
    QListView view;
    view.resize(1024, 720);
    view.show();
    auto model = std::make_unique<QStandardItemModel>();
    view.setModel(model.get());
    return heapPerItem(rowCount, [&] {
        for (int row = 0; row < rowCount; ++row)
            model->appendRow(new QStandardItem(QStringLiteral("Scan %1 client statement.pdf").arg(row)));
    });
}

double bytesPerRowView() {
    QWidget host;
    host.resize(600, 100);
    host.show();
    // The views live on until the heap has been read.
    std::vector<std::unique_ptr<VLFileUploadCellView>> views;
    return heapPerItem(50, [&] {
        for (int i = 0; i < 50; ++i) {
            auto view = std::make_unique<VLFileUploadCellView>(&host);
            view->setFileName(QStringLiteral("Scan %1 client statement.pdf").arg(i));
            view->setGeometry(0, 0, 600, 100);
            view->show();
            views.push_back(std::move(view));
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int rowViews = 0;
    const double plain = plainListViewBytesPerRow();
    const double list = filesListBytesPerRow(&rowViews);
    print("files_list_bytes_per_row", list, "bytes");
    print("plain_list_view_bytes_per_row", plain, "bytes");
    print("files_list_bytes_per_row_over_plain", plain > 0 ? list / plain : 0.0, "ratio");
    std::printf("files_list_row_views %d count\n", rowViews);
    print("files_list_bytes_per_row_view", bytesPerRowView(), "bytes");
    return 0;
}
