#pragma once

#include "services/support/ValueTransformer.h"

#include <QTextDocumentFragment>

#include <optional>

namespace vellora {

// Release notes as they are stored (HTML bytes) into formatted text for the
// update window. The bytes may be UTF-8 or, marked by a byte-order mark or a
// declared charset, another encoding (UTF-16 with a byte-order mark, as the
// notes of an appcast item are kept). Empty or unreadable data gives none.
class VLRTFDataToAttributedStringTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    // A QTextDocumentFragment, or a null QVariant for none.
    QVariant transformedValue(const QVariant& value) const override;
    static std::optional<QTextDocumentFragment> attributedStringFromData(const QByteArray& data);
};

}  // namespace vellora
