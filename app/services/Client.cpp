/*
 * Wraps a stored client record in typed accessors and turns it into something to show. Plain
 * fields and relations are reached by key strings through the base class's value and relation
 * helpers, so no copy of them is held here. A server answer is written through the same setters,
 * and the status and code it brings decide how the badge looks. The badge is then placed in front
 * of the account name in a small text document.
 */
#include "services/Client.h"

#include "services/RecordValues.h"
#include "services/NSDictionary+JSON.h"

#include "kit/NSColor+AppColors.h"
#include "kit/NSFont+AppFonts.h"

#include <QPainter>
#include <QTextCursor>
#include "services/Bill.h"
#include "services/ClientUser.h"
#include "services/Directory.h"
#include "services/Employee.h"
#include "services/FileUpload.h"
#include "services/User.h"

namespace vellora {

// Names the entity only; the other parts of the request stay empty or zero.
FetchRequest Client::fetchRequest()
{
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

// The id is optional, so that a caller can tell a record without an id from one whose id is 0.
std::optional<qint64> Client::id_() const
{
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void Client::setId_(std::optional<qint64> v)
{
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

QString Client::accountName() const
{
    return value(QStringLiteral("accountName")).toString();
}

void Client::setAccountName(const QString& v)
{
    setValue(QStringLiteral("accountName"), recordvalues::fromText(v));
}

QString Client::code() const
{
    return value(QStringLiteral("code")).toString();
}

void Client::setCode(const QString& v)
{
    setValue(QStringLiteral("code"), recordvalues::fromText(v));
}

QString Client::fullName() const
{
    return value(QStringLiteral("fullName")).toString();
}

void Client::setFullName(const QString& v)
{
    setValue(QStringLiteral("fullName"), recordvalues::fromText(v));
}

QString Client::status() const
{
    return value(QStringLiteral("status")).toString();
}

void Client::setStatus(const QString& v)
{
    setValue(QStringLiteral("status"), recordvalues::fromText(v));
}

QString Client::url() const
{
    return value(QStringLiteral("url")).toString();
}

void Client::setUrl(const QString& v)
{
    setValue(QStringLiteral("url"), recordvalues::fromText(v));
}

QString Client::email() const
{
    return value(QStringLiteral("email")).toString();
}

void Client::setEmail(const QString& v)
{
    setValue(QStringLiteral("email"), recordvalues::fromText(v));
}

// The four methods of a relation reach it by the same key string; a key changed in one of them
// would make that one work on a different relation.
QList<Directory*> Client::rootDirs() const
{
    return toManyAs<Directory>(QStringLiteral("rootDirs"));
}

void Client::setRootDirs(const QList<Directory*>& v)
{
    // The typed list has to be converted first, because a QList of one pointer type does not
    // convert by itself to a QList of another.
    setToMany(QStringLiteral("rootDirs"), asObjects(v));
}

void Client::addRootDirsObject(Directory* v)
{
    addToMany(QStringLiteral("rootDirs"), v);
}

void Client::removeRootDirsObject(Directory* v)
{
    removeFromMany(QStringLiteral("rootDirs"), v);
}

QList<ClientUser*> Client::clientUser() const
{
    return toManyAs<ClientUser>(QStringLiteral("clientUser"));
}

void Client::setClientUser(const QList<ClientUser*>& v)
{
    setToMany(QStringLiteral("clientUser"), asObjects(v));
}

void Client::addClientUserObject(ClientUser* v)
{
    addToMany(QStringLiteral("clientUser"), v);
}

void Client::removeClientUserObject(ClientUser* v)
{
    removeFromMany(QStringLiteral("clientUser"), v);
}

QList<Employee*> Client::employees() const
{
    return toManyAs<Employee>(QStringLiteral("employees"));
}

void Client::setEmployees(const QList<Employee*>& v)
{
    setToMany(QStringLiteral("employees"), asObjects(v));
}

void Client::addEmployeesObject(Employee* v)
{
    addToMany(QStringLiteral("employees"), v);
}

void Client::removeEmployeesObject(Employee* v)
{
    removeFromMany(QStringLiteral("employees"), v);
}

QList<Bill*> Client::bill() const
{
    return toManyAs<Bill>(QStringLiteral("bill"));
}

void Client::setBill(const QList<Bill*>& v)
{
    setToMany(QStringLiteral("bill"), asObjects(v));
}

void Client::addBillObject(Bill* v)
{
    addToMany(QStringLiteral("bill"), v);
}

void Client::removeBillObject(Bill* v)
{
    removeFromMany(QStringLiteral("bill"), v);
}

// The key is spelt exactly like the method name, and the four methods here must agree on it letter
// for letter.
QList<FileUpload*> Client::fileUloads() const
{
    return toManyAs<FileUpload>(QStringLiteral("fileUloads"));
}

void Client::setFileUloads(const QList<FileUpload*>& v)
{
    setToMany(QStringLiteral("fileUloads"), asObjects(v));
}

void Client::addFileUloadsObject(FileUpload* v)
{
    addToMany(QStringLiteral("fileUloads"), v);
}

void Client::removeFileUloadsObject(FileUpload* v)
{
    removeFromMany(QStringLiteral("fileUloads"), v);
}

User* Client::user() const
{
    return toOneAs<User>(QStringLiteral("user"));
}

void Client::setUser(User* v)
{
    setToOne(QStringLiteral("user"), v);
}

// Anything but a JSON object leaves the record untouched. With an object all seven fields are
// written, whichever keys it holds, so this is no merge of the keys present. The relations are not
// changed.
void Client::vl_updateFromServerResponse(const QJsonValue& response)
{
    if (!response.isObject())
        return;
    // Reads one text field by its server key, which is in snake case where the record's own key is
    // in camel case: "full_name" is stored as "fullName".
    auto read = [&response](const char* key) {
        return recordvalues::text(json::vl_responseObjectForKey(response, QString::fromLatin1(key)));
    };
    setId_(recordvalues::optionalInteger(
        recordvalues::number(json::vl_responseObjectForKey(response, QStringLiteral("id")))));
    setAccountName(read("account_name"));
    setCode(read("code"));
    setFullName(read("full_name"));
    setStatus(read("status"));
    setUrl(read("url"));
    setEmail(read("email"));
}

// Tests only that there is an address, not that it is well formed.
bool Client::canSendNotification() const
{
    return !email().isEmpty();
}

// Draws the client's code on a rounded badge coloured by status. All drawing is in logical units
// of 32 by 16; a ratio of 2 gives an image of 64 by 32 pixels, and a ratio of zero or less counts
// as 1.
QImage Client::codeBadge(qreal devicePixelRatio) const
{
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QImage badge(qRound(kWidth * ratio), qRound(kHeight * ratio), QImage::Format_ARGB32_Premultiplied);
    badge.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, which would otherwise show outside the rounded corners.
    badge.fill(Qt::transparent);

    // These colours stand for every status but the two tested below, the empty one included. The
    // comparison is case sensitive, so "Online" keeps them too.
    uint32_t fill = 0xE3E7EE;
    uint32_t text = 0xB0B3C4;
    uint32_t border = 0xD5D6E4;
    const QString state = status();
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
    painter.drawText(QRectF(0, 0, kWidth, kHeight), Qt::AlignCenter | Qt::TextSingleLine, code());
    // Ends painting while the image is still in place, so that the returned image has no active
    // painter on it.
    painter.end();
    return badge;
}

namespace {

// Builds the document for both public variants; the caller owns it. It is a snapshot: later
// changes to the client do not reach it.
std::unique_ptr<QTextDocument> badgedName(const Client& client, bool asLink)
{
    auto document = std::make_unique<QTextDocument>();
    const QFont font = font::vl_regularFontWithSize(13);
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);  // clipped at the line end
    document->setDefaultTextOption(option);

    const QUrl badgeName(QStringLiteral("vellora-badge:code"));
    // Registering the image under this name lets the document find it in its own resources instead
    // of loading it. It is drawn at ratio 2 for dense screens and shown at half its pixel size.
    document->addResource(QTextDocument::ImageResource, badgeName, client.codeBadge(2.0));
    QTextCursor cursor(document.get());
    QTextImageFormat image;
    image.setName(badgeName.toString());
    // Width and height must match the logical size used in codeBadge(), or the badge is scaled.
    image.setWidth(32);
    image.setHeight(16);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(image);

    QTextCharFormat plain;
    plain.setFont(font);
    // The link variant differs in colour and underline only; no anchor is set on the text.
    plain.setForeground(asLink ? QColor(0x00, 0x7A, 0xFF) : color::vl_textFieldTextColor());
    cursor.insertText(QStringLiteral("   "), plain);
    // The underline goes on a copy of the format, so the three spaces after the badge stay without
    // it.
    QTextCharFormat name = plain;
    if (asLink)
        name.setFontUnderline(true);
    cursor.insertText(client.accountName(), name);
    return document;
}

}  // namespace

std::unique_ptr<QTextDocument> Client::badgeAndFullName() const
{
    return badgedName(*this, false);
}

std::unique_ptr<QTextDocument> Client::badgeAndFullNameLink() const
{
    return badgedName(*this, true);
}

}  // namespace vellora
