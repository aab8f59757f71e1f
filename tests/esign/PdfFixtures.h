#pragma once

// PDFs for the e-signature tests, made in the test: pages of given sizes
// through QPdfWriter, and a small hand-written file with what QPdfWriter
// cannot make (a page turned by /Rotate, a CropBox inside a MediaBox that
// does not start at the origin).

#include "esign/VLPDFElementViewController.h"
#include "esign/VLPDFTemplateElementView.h"
#include "esign/VLPDFView.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QList>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSizeF>
#include <QString>

#include <gtest/gtest.h>

namespace vellora::test {

// One page per size (in points), each with a frame drawn on it.
inline void writePdf(const QString& path, const QList<QSizeF>& pageSizes) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(pageSizes.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < pageSizes.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(pageSizes.at(i), QPageSize::Point));
            writer.newPage();
        }
        painter.drawRect(QRectF(QPointF(10, 10), pageSizes.at(i) - QSizeF(20, 20)));
        painter.drawText(QPointF(30, 40), QStringLiteral("Page %1").arg(i + 1));
    }
    painter.end();
}

// Two pages: page 1 has MediaBox [0 0 200 400] and /Rotate 90 (shown
// 400 × 200); page 2 has MediaBox [100 200 500 800] and CropBox
// [150 250 450 750] (shown 300 × 500).
inline void writeRotatedAndCroppedPdf(const QString& path) {
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Rotate 90 /Contents 5 0 R /Resources << >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [100 200 500 800] /CropBox [150 250 450 750] /Contents 5 0 R "
        "/Resources << >> >>",
        "<< /Length 22 >>\nstream\n20 20 100 100 re S\n\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
}

// Drops a field of `type` as the platform would after a drag from `chip`
// pressed at `pressOffset`: the pointer at `point` in the document view.
inline bool dropFromChip(VLPDFView* view, VLPDFTemplateElementView* chip, QPoint pressOffset, QPointF point) {
    QMimeData* data = chip->makeMimeData();
    chip->beginDragging(pressOffset);
    QWidget* target = view->documentView();
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(point, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    chip->endDragging();
    delete data;
    return drop.isAccepted();
}

}  // namespace vellora::test
