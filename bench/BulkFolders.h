#pragma once

// The folder trees the bulk upload benchmarks read: one folder per client
// under a year folder, each holding a few small PDF files.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace vellora::bench {

// Writes in `scratch` a year folder holding a folder for each of `names`,
// each with `filesPerFolder` files "document-0.pdf", "document-1.pdf"...;
// answers the year folder's path, or an empty one when it cannot be written.
inline QString writeYearFolder(const QTemporaryDir& scratch, const QStringList& names, int filesPerFolder) {
    if (!scratch.isValid()) return {};
    const QString top = scratch.filePath(QStringLiteral("year"));
    for (const QString& name : names) {
        const QString dir = top + QLatin1Char('/') + name;
        QDir().mkpath(dir);
        for (int file = 0; file < filesPerFolder; ++file) {
            QFile out(QStringLiteral("%1/document-%2.pdf").arg(dir).arg(file));
            if (!out.open(QIODevice::WriteOnly)) return {};
            out.write("%PDF-1.4\n");
        }
    }
    return top;
}

// Whether every folder was matched to its client; says on the error output
// when not.
inline bool allFoldersMatched(int matched, int folders) {
    if (matched == folders) return true;
    std::fprintf(stderr, "matched %d of %d folders\n", matched, folders);
    return false;
}

}  // namespace vellora::bench
