/*
 * Paints a client's code as a small image coloured by status, and builds a one-line text document
 * that shows it before the account name. Both document functions go through badgedName, which
 * calls codeBadge for the image and varies only the text colour and underline. Code and name pass
 * through displayname::oneLine first, so a line break in either can't split the line. Nothing is
 * kept between calls.
 */
#include "kit/ClientBadge.h"

#include <QPainter>
#include <QTextCursor>

#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/Palette.h"

namespace vellora::clientbadge {

QImage codeBadge(const Client& client, qreal devicePixelRatio) {
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    // A zero or negative ratio counts as 1, so the image size stays valid; a ratio of 2 gives 64 x
    // 32 pixels.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QImage badge(qRound(kWidth * ratio), qRound(kHeight * ratio), QImage::Format_ARGB32_Premultiplied);
    // Set before painting starts, so that the painter works in 32 x 16 coordinates whatever the
    // pixel size.
    badge.setDevicePixelRatio(ratio);
    // A new QImage starts with uninitialised pixels, and the corners outside the rounded outline
    // are not painted later.
    badge.fill(Qt::transparent);

    uint32_t fill = 0xE3E7EE;
    uint32_t text = 0xB0B3C4;
    uint32_t border = 0xD5D6E4;
    const QString state = client.status();
    if (state == QLatin1String("online")) {
        fill = 0xE3FBEF;
        text = 0x0D9B53;
        border = 0xA6DDC1;
    } else if (state == QLatin1String("offline")) {
        fill = 0xFAF2D7;
        text = 0xDCA76C;
        border = 0xF7CFA2;
    }

    QPainter painter(&badge);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // The 1-pixel border lies wholly inside the badge.
    const QRectF outline(0.5, 0.5, kWidth - 1.0, kHeight - 1.0);
    painter.setPen(QPen(color::vl_colorWithRGBHex(border), 1.0));
    painter.setBrush(color::vl_colorWithRGBHex(fill));
    painter.drawRoundedRect(outline, 4.0, 4.0);
    painter.setPen(color::vl_colorWithRGBHex(text));
    painter.setFont(font::vl_boldFontWithSize(8));
    painter.drawText(QRectF(0, 0, kWidth, kHeight), Qt::AlignCenter | Qt::TextSingleLine,
                     displayname::oneLine(client.code()));
    painter.end();
    return badge;
}

namespace {

std::unique_ptr<QTextDocument> badgedName(const Client& client, bool asLink) {
    auto document = std::make_unique<QTextDocument>();
    const QFont font = font::vl_regularFontWithSize(13);
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);  // clipped at the line end
    document->setDefaultTextOption(option);

    const QUrl badgeName(QStringLiteral("vellora-badge:code"));
    // Drawn at twice the density but laid out at 32 x 16 below, which keeps it sharp on
    // high-density screens. The image format must use this same name to find the resource.
    document->addResource(QTextDocument::ImageResource, badgeName, codeBadge(client, 2.0));
    QTextCursor cursor(document.get());
    QTextImageFormat image;
    image.setName(badgeName.toString());
    image.setWidth(32);
    image.setHeight(16);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(image);

    QTextCharFormat plain;
    plain.setFont(font);
    plain.setForeground(asLink ? QColor(0x00, 0x7A, 0xFF) : color::vl_textFieldTextColor());
    cursor.insertText(QStringLiteral("   "), plain);
    QTextCharFormat name = plain;
    if (asLink) name.setFontUnderline(true);
    cursor.insertText(displayname::oneLine(client.accountName()), name);
    return document;
}

}  // namespace

std::unique_ptr<QTextDocument> badgeAndFullName(const Client& client) {
    return badgedName(client, false);
}

std::unique_ptr<QTextDocument> badgeAndFullNameLink(const Client& client) {
    return badgedName(client, true);
}

}  // namespace vellora::clientbadge
