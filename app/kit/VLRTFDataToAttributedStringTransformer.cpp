#include "kit/VLRTFDataToAttributedStringTransformer.h"

#include <QStringDecoder>

namespace vellora {

QMetaType VLRTFDataToAttributedStringTransformer::transformedValueClass() const {
    return QMetaType::fromType<QByteArray>();
}

QVariant VLRTFDataToAttributedStringTransformer::transformedValue(const QVariant& value) const {
    if (!value.isValid() || value.isNull() || !value.canConvert<QByteArray>()) return {};
    const std::optional<QTextDocumentFragment> text = attributedStringFromData(value.toByteArray());
    return text ? QVariant::fromValue(*text) : QVariant();
}

namespace {

// The stored notes as text: the encoding comes from a byte-order mark, then
// from a charset the HTML declares, else UTF-8 (also when the declared
// charset is unknown). Null when the bytes are not text in that encoding.
QString decodedNotes(const QByteArray& data) {
    const QStringDecoder detected = QStringDecoder::decoderForHtml(data);
    // Stateless: a character cut at the end is an error, not held back.
    QStringDecoder decoder = detected.isValid()
                                 ? QStringDecoder(detected.name(), QStringConverter::Flag::Stateless)
                                 : QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArrayView name(decoder.name());
    // Qt reads a cut UTF-16 or UTF-32 code unit without an error: count.
    if ((name.startsWith("UTF-16") && data.size() % 2 != 0) || (name.startsWith("UTF-32") && data.size() % 4 != 0))
        return {};
    const QString text = decoder.decode(data);
    if (decoder.hasError() || text.contains(QChar(0)) || !text.isValidUtf16()) return {};
    return text;
}

}  // namespace

std::optional<QTextDocumentFragment> VLRTFDataToAttributedStringTransformer::attributedStringFromData(
    const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    const QString html = decodedNotes(data);
    if (html.isNull()) return std::nullopt;
    QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(html);
    if (fragment.isEmpty() || fragment.toPlainText().trimmed().isEmpty()) return std::nullopt;
    return fragment;
}

}  // namespace vellora
