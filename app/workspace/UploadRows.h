#pragma once

// The rows of a list of uploads (the files list, the upload history), bound
// to their records and rearranged after each reload: a row whose record is
// still listed is kept as it is, a row whose record left is retired, and a
// row is made for each new record. The list's layout then holds the rows in
// the records' order, ahead of the widgets it keeps (the empty-list label).

#include <QHash>
#include <QLayoutItem>
#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include "services/records/FileUpload.h"

namespace vellora {

template <typename Row>
struct UploadRowsHandlers {
    // A row for a record that has none yet.
    std::function<Row*(FileUpload*)> make;
    // What a row must let go of before it is hidden and deleted.
    std::function<void(Row*)> retire;
    // Called once `rows` is emptied, before the rows are placed again.
    std::function<void()> cleared;
    // Each row once it stands at its place, shown.
    std::function<void(Row*, FileUpload*, int)> placed;
};

template <typename Row>
void arrangeUploadRows(QList<Row*>& rows, const QList<FileUpload*>& records, QVBoxLayout* listLayout,
                       const QWidget* keptWidget, const UploadRowsHandlers<Row>& handlers) {
    QHash<const FileUpload*, Row*> kept;
    for (Row* row : rows) {
        if (row->fileUpload() && records.contains(row->fileUpload())) {
            kept.insert(row->fileUpload(), row);
        } else {
            if (handlers.retire) handlers.retire(row);
            row->hide();
            row->deleteLater();
        }
    }
    rows.clear();
    if (handlers.cleared) handlers.cleared();
    for (int i = listLayout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = listLayout->itemAt(i);
        if (item->widget() && item->widget() != keptWidget) delete listLayout->takeAt(i);
    }
    int index = 0;
    for (FileUpload* upload : records) {
        Row* row = kept.value(upload);
        if (!row) row = handlers.make(upload);
        listLayout->insertWidget(index, row);
        row->show();
        rows.append(row);
        if (handlers.placed) handlers.placed(row, upload, index);
        ++index;
    }
}

}  // namespace vellora
