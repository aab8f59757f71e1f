#pragma once

// PDFs written byte by byte, for what QPdfWriter cannot make (a turned or
// cropped page, a page of any size up to the format's largest, a locked
// file): the objects in order and their cross-reference table.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

namespace vellora::test {

// Writes a PDF of the given objects (numbered from 1, the first the
// catalogue) with its cross-reference table, byte by byte; `trailerEntries`
// go into the trailer after /Size and /Root.
inline void writeObjectsPdf(const QString& path, const QList<QByteArray>& objects,
                            const QByteArray& trailerEntries = {}) {
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + trailerEntries +
           " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
}

}  // namespace vellora::test
