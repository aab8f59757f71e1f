#pragma once

// What the e-signature editor shares between its pieces: the field kinds
// (1 signature, 2 initials, 3 date), the drag types of the three field
// templates, the key of each kind's list in the request, and each kind's
// title and icon (drawn in code).

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace vellora::pdffield {

enum Kind : std::uint64_t { NoKind = 0, Signature = 1, Initials = 2, Date = 3 };

// The drag types: "application/x-" followed by the maker's reverse-DNS
// prefix and ".pasteboard.pdfSignature" (".pdfInitials", ".pdfDate"). The
// payload is the type alone.
QString signaturePasteboardType();
QString initialsPasteboardType();
QString datePasteboardType();
// Signature, initials, date.
QStringList pasteboardTypes();

// The kind a drag type stands for; NoKind for any other type.
Kind kindForPasteboardType(const QString& type);

// "name_placeholders_attributes", "initials_placeholders_attributes",
// "date_placeholders_attributes"; empty for another kind.
QString requestKeyForKind(std::uint64_t kind);
// The kind a request key stands for; NoKind for another key.
Kind kindForRequestKey(const QString& key);

// "Signature", "Initials", "Date"; empty for another kind.
QString titleForKind(std::uint64_t kind);
// The kind's 16 × 16 point icon at the given device-pixel ratio; a null
// image for another kind.
QImage iconForKind(std::uint64_t kind, qreal devicePixelRatio = 1.0);

}  // namespace vellora::pdffield
