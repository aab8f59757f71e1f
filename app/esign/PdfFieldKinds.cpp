/*
 * Maps the three field kinds to the strings and pictures that stand for them, and maps drag types
 * and request keys back to a kind. Each reverse lookup compares against the strings its forward
 * function builds, so the two directions stay in step when a string changes. Nothing is cached or
 * shared: each call builds its result anew, and input outside the three kinds gives NoKind, an
 * empty string or a null image.
 */
#include "esign/PdfFieldKinds.h"

#include "kit/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora::pdffield {

namespace {

// The maker's reverse-DNS prefix of the drag types.
constexpr char kPasteboardPrefix[] = "application/x-com.vellora.pasteboard.";

}  // namespace

QString signaturePasteboardType() {
    return QLatin1String(kPasteboardPrefix) + QLatin1String("pdfSignature");
}

QString initialsPasteboardType() {
    return QLatin1String(kPasteboardPrefix) + QLatin1String("pdfInitials");
}

QString datePasteboardType() {
    return QLatin1String(kPasteboardPrefix) + QLatin1String("pdfDate");
}

QStringList pasteboardTypes() {
    return {signaturePasteboardType(), initialsPasteboardType(), datePasteboardType()};
}

// The match is exact and case-sensitive; a type with only the shared prefix gives NoKind.
Kind kindForPasteboardType(const QString& type) {
    if (type == signaturePasteboardType()) return Signature;
    if (type == initialsPasteboardType()) return Initials;
    if (type == datePasteboardType()) return Date;
    return NoKind;
}

// Takes a plain integer, so a number outside the enum can arrive; the default branch answers it.
QString requestKeyForKind(std::uint64_t kind) {
    switch (kind) {
        case Signature:
            return QStringLiteral("name_placeholders_attributes");
        case Initials:
            return QStringLiteral("initials_placeholders_attributes");
        case Date:
            return QStringLiteral("date_placeholders_attributes");
        default:
            return {};
    }
}

Kind kindForRequestKey(const QString& key) {
    // NoKind is left out of the list, so the empty key of an unknown kind is never compared.
    for (const Kind kind : {Signature, Initials, Date}) {
        if (key == requestKeyForKind(kind)) return kind;
    }
    return NoKind;
}

QString titleForKind(std::uint64_t kind) {
    switch (kind) {
        case Signature:
            return QStringLiteral("Signature");
        case Initials:
            return QStringLiteral("Initials");
        case Date:
            return QStringLiteral("Date");
        default:
            return {};
    }
}

QImage iconForKind(std::uint64_t kind, qreal devicePixelRatio) {
    if (kind != Signature && kind != Initials && kind != Date) return {};
    // Zero, negative and NaN ratios all fail this test and fall back to 1, which keeps the image
    // from having no pixels.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // The size is in device pixels, rounded: a ratio of 1.5 gives 24 × 24.
    QImage image(QSize(16, 16) * ratio, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that the coordinates below stay in 16 × 16 units at any
    // ratio.
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels, so it is cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = color::vl_blueFocusColor();
    // The width scales too: 1.4 units are 2.8 pixels at ratio 2.
    painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (kind == Signature) {
        // A pen stroke over a base line.
        QPainterPath stroke(QPointF(1.5, 11));
        stroke.cubicTo(QPointF(4, 2), QPointF(6, 2), QPointF(6.5, 10));
        stroke.cubicTo(QPointF(7, 13), QPointF(9, 5), QPointF(11, 8));
        stroke.cubicTo(QPointF(12, 10), QPointF(13.5, 9), QPointF(14.5, 7));
        painter.drawPath(stroke);
        painter.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 14.5));
    } else if (kind == Initials) {
        // Two letters' strokes: an A and a B.
        painter.drawPolyline(QPolygonF{QPointF(1.5, 13), QPointF(4.5, 3), QPointF(7.5, 13)});
        // At y = 9.5 the legs are at x = 2.55 and 6.45, so the bar ends just inside them.
        painter.drawLine(QPointF(2.7, 9.5), QPointF(6.3, 9.5));
        QPainterPath b(QPointF(9.5, 13));
        b.lineTo(9.5, 3);
        b.lineTo(12, 3);
        b.cubicTo(QPointF(14.5, 3), QPointF(14.5, 8), QPointF(12, 8));
        b.lineTo(9.5, 8);
        // Starts the lower bowl at the upper one's end; without it the curve would leave from the
        // stem at x = 9.5.
        b.moveTo(12, 8);
        b.cubicTo(QPointF(15, 8), QPointF(15, 13), QPointF(12, 13));
        b.lineTo(9.5, 13);
        painter.drawPath(b);
    } else {
        // A calendar leaf.
        painter.drawRoundedRect(QRectF(1.5, 3, 13, 11.5), 1.5, 1.5);
        painter.drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
        painter.drawLine(QPointF(5, 1.5), QPointF(5, 4.5));
        painter.drawLine(QPointF(11, 1.5), QPointF(11, 4.5));
        // Set only now, so the leaf's outline stays unfilled and just the two day marks are solid.
        painter.setBrush(ink);
        painter.drawRect(QRectF(4, 9, 2, 2));
        painter.drawRect(QRectF(8, 9, 2, 2));
    }
    return image;
}

}  // namespace vellora::pdffield
