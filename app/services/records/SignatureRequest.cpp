/*
 * Collects the fields placed on a PDF and turns them, with the other settings, into the JSON body
 * of a request. The working list pdfFields_ lives only in memory: resetPDFElements starts it,
 * addPDFElement fills it and updateFieldsData archives it into the "fields" attribute.
 * vl_serializedToJson reads that archive through enumerateFieldsWithHandler and not the working
 * list, so elements added after the last updateFieldsData call are missing from the body. The
 * writer and the reader of the archive must agree on mark, version, stream version and order.
 */
#include "services/records/SignatureRequest.h"

#include "services/records/FileUpload.h"
#include "services/records/RecordValues.h"

#include <QDataStream>
#include <QIODevice>
#include <QJsonArray>

namespace vellora {

namespace {

// The archive starts with a mark and a version, so data of another kind is
// never read as fields.
constexpr quint32 kFieldsMark = 0x564C5046;  // "VLPF"
// The reader accepts this exact number only. Raising it makes archives written earlier enumerate
// as having no fields.
constexpr quint32 kFieldsVersion = 1;

}  // namespace

FetchRequest SignatureRequest::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

QByteArray SignatureRequest::fields() const {
    return value(QStringLiteral("fields")).toByteArray();
}

void SignatureRequest::setFields(const QByteArray& v) {
    // A null array is stored as absent, which enumerateFieldsWithHandler treats as never set.
    setValue(QStringLiteral("fields"), v.isNull() ? QVariant() : QVariant(v));
}

bool SignatureRequest::requireKBA() const {
    return value(QStringLiteral("requireKBA")).toBool();
}

void SignatureRequest::setRequireKBA(bool v) {
    setValue(QStringLiteral("requireKBA"), v);
}

bool SignatureRequest::send() const {
    return value(QStringLiteral("send")).toBool();
}

void SignatureRequest::setSend(bool v) {
    setValue(QStringLiteral("send"), v);
}

bool SignatureRequest::reminderEnabled() const {
    return value(QStringLiteral("reminderEnabled")).toBool();
}

void SignatureRequest::setReminderEnabled(bool v) {
    setValue(QStringLiteral("reminderEnabled"), v);
}

std::optional<qint64> SignatureRequest::reminderRepeatCount() const {
    return recordvalues::optionalInteger(value(QStringLiteral("reminderRepeatCount")));
}

void SignatureRequest::setReminderRepeatCount(std::optional<qint64> v) {
    setValue(QStringLiteral("reminderRepeatCount"), recordvalues::fromOptional(v));
}

std::optional<qint64> SignatureRequest::reminderRepeatDelayDays() const {
    return recordvalues::optionalInteger(value(QStringLiteral("reminderRepeatDelayDays")));
}

void SignatureRequest::setReminderRepeatDelayDays(std::optional<qint64> v) {
    setValue(QStringLiteral("reminderRepeatDelayDays"), recordvalues::fromOptional(v));
}

qint64 SignatureRequest::userId() const {
    // An absent user id reads as 0, unlike the reminder numbers, which stay optional.
    return recordvalues::optionalInteger(value(QStringLiteral("userId"))).value_or(0);
}

void SignatureRequest::setUserId(qint64 v) {
    setValue(QStringLiteral("userId"), v);
}

FileUpload* SignatureRequest::fileUpload() const {
    return toOneAs<FileUpload>(QStringLiteral("fileUpload"));
}

void SignatureRequest::setFileUpload(FileUpload* v) {
    setToOne(QStringLiteral("fileUpload"), v);
}

void SignatureRequest::resetPDFElements() {
    // An empty list is not the same as no list: it discards earlier elements and also lets
    // addPDFElement start appending.
    pdfFields_ = QList<VLPDFField>{};
}

void SignatureRequest::addPDFElement(const QString& type, qint64 page, QPointF location, qint64 userId) {
    if (pdfFields_) pdfFields_->append(VLPDFField(type, page, location, userId));
}

void SignatureRequest::updateFieldsData() {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // Pins the encoding so that an archive stays readable under another Qt version.
    // enumerateFieldsWithHandler sets the same value.
    out.setVersion(QDataStream::Qt_6_0);
    out << kFieldsMark << kFieldsVersion << (pdfFields_ ? *pdfFields_ : QList<VLPDFField>{});
    setFields(data);
}

void SignatureRequest::enumerateFieldsWithHandler(
    const std::function<void(const QString&, qint64, QPointF, qint64)>& handler) const {
    const QByteArray data = fields();
    // Calling an empty std::function would throw, so a missing handler ends here too.
    if (data.isNull() || !handler) return;
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 mark = 0;
    quint32 version = 0;
    QList<VLPDFField> list;
    in >> mark >> version;
    // An archive that is too short leaves zeros here, so it is refused as well, before any of the
    // list is decoded.
    if (mark != kFieldsMark || version != kFieldsVersion) return;
    in >> list;
    // Checked before the first handler call, so a list that is cut off gives no fields at all and
    // not just the first few.
    if (in.status() != QDataStream::Ok) return;
    for (const VLPDFField& field : list) handler(field.type, field.page, field.location, field.userId);
}

QJsonObject SignatureRequest::vl_serializedToJson() const {
    QJsonObject json{{QStringLiteral("state"), QStringLiteral("created")}};
    enumerateFieldsWithHandler([&json](const QString& type, qint64 page, QPointF location, qint64 userId) {
        // Fields are grouped by type, with the type as the key in the body. A key not seen yet
        // gives an empty array, so two name fields and one date field end as one list of two and
        // one of one.
        QJsonArray list = json.value(type).toArray();
        list.append(QJsonObject{{QStringLiteral("x"), location.x()},
                                {QStringLiteral("y"), location.y()},
                                {QStringLiteral("state"), QStringLiteral("created")},
                                {QStringLiteral("page"), page},
                                {QStringLiteral("user_id"), userId}});
        // The array taken out above is a copy, so without this insert the appended field would be
        // lost.
        json.insert(type, list);
    });
    json.insert(QStringLiteral("kba_required"), requireKBA());
    if (send()) {
        // The body carries either "state" or "state_event", never both: sending swaps the initial
        // "created" for the "request" event. The states inside the placed fields stay as they are.
        json.remove(QStringLiteral("state"));
        json.insert(QStringLiteral("state_event"), QStringLiteral("request"));
    }
    if (reminderEnabled()) {
        // A missing number is left out rather than sent as null.
        QJsonObject reminder;
        if (const auto count = reminderRepeatCount()) reminder.insert(QStringLiteral("repeat_count"), *count);
        if (const auto days = reminderRepeatDelayDays()) reminder.insert(QStringLiteral("repeat_delay_days"), *days);
        // Inserted even when both numbers are absent, so enabled reminders then go out as an empty
        // object.
        json.insert(QStringLiteral("reminder"), reminder);
    }
    return json;
}

}  // namespace vellora
