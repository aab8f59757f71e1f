/*
 * Builds the app's fonts from one family at a given weight and pixel size, falling back to the
 * default font when the face isn't installed. The three size functions go through makeFont, which
 * asks isFaceAvailable on each call and shares a locked set of names already warned about.
 * roomForMarks works on any font, measuring how far accented capitals reach beyond its line.
 */
#include "kit/Fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(vlFonts, "vellora.kit.fonts")

namespace vellora::font {

namespace {

const QString kFamily = QStringLiteral("Lato");

// The full font name, the family it lives in and the weight that selects it.
struct Face {
    QString fullName;
    QFont::Weight weight;
};

QFont makeFont(const Face& face, qreal size) {
    QFont font;
    if (isFaceAvailable(face.fullName)) {
        font.setFamilies({kFamily});
    } else {
        static QMutex mutex;
        static QSet<QString> warned;
        QMutexLocker lock(&mutex);
        if (!warned.contains(face.fullName)) {
            warned.insert(face.fullName);
            qCWarning(vlFonts) << "Font" << face.fullName << "is not installed; using the default font instead";
        }
    }
    // Applied to the fallback font too, so bold text stays bold without the family.
    font.setWeight(face.weight);
    font.setStyle(QFont::StyleNormal);
    // Rounded to whole pixels and kept at 1 or more, because Qt rejects a pixel size of zero or
    // less: 12.5 gives 13, 0.2 gives 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

bool isFaceAvailable(const QString& fullName) {
    if (!QFontDatabase::families().contains(kFamily)) return false;
    // Drops the family name and the blank after it: "Lato Bold" becomes "Bold".
    const QString style = fullName == kFamily ? QStringLiteral("Regular") : fullName.mid(kFamily.size() + 1);
    return QFontDatabase::styles(kFamily).contains(style);
}

QMargins roomForMarks(const QFont& font) {
    const QFontMetrics metrics(font);
    const QRect ink =
        metrics.tightBoundingRect(QStringLiteral("\u00c5\u00c9\u00ce\u00d6\u00dc\u0176\u00c7\u0104\u0162"));
    // The ink rectangle is relative to the baseline: its top lies above
    // (negative), its bottom below.
    const int above = std::max(0, -ink.top() - metrics.ascent() + 1);
    // With an ink bottom of 5 and a descent of 3, this gives 5 - 3 + 1 = 3 pixels; ink well inside
    // the descent gives 0.
    const int below = std::max(0, ink.bottom() - metrics.descent() + 1);
    return QMargins(0, above, 0, below);
}

QFont vl_regularFontWithSize(qreal size) {
    return makeFont({kFamily, QFont::Normal}, size);
}

QFont vl_mediumFontWithSize(qreal size) {
    return makeFont({QStringLiteral("Lato Medium"), QFont::Medium}, size);
}

QFont vl_boldFontWithSize(qreal size) {
    return makeFont({QStringLiteral("Lato Bold"), QFont::Bold}, size);
}

}  // namespace vellora::font
