#include "VLRTFDataToAttributedStringTransformer.h"

#include <QStringDecoder>

namespace vellora {

QMetaType VLRTFDataToAttributedStringTransformer::transformedValueClass() const
{
    return QMetaType::fromType<QByteArray>();
}

QVariant VLRTFDataToAttributedStringTransformer::transformedValue(const QVariant& value) const
{
    if (!value.isValid() || value.isNull() || !value.canConvert<QByteArray>())
        return {};
    const std::optional<QTextDocumentFragment> text = attributedStringFromData(value.toByteArray());
    return text ? QVariant::fromValue(*text) : QVariant();
}

std::optional<QTextDocumentFragment> VLRTFDataToAttributedStringTransformer::attributedStringFromData(
    const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString html = decoder.decode(data);
    if (decoder.hasError() || html.contains(QChar(0)))
        return std::nullopt;
    QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(html);
    if (fragment.isEmpty() || fragment.toPlainText().trimmed().isEmpty())
        return std::nullopt;
    return fragment;
}

} // namespace vellora
