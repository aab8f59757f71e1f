#pragma once

// The e-signature settings of one upload (a local record): the fields placed
// on the PDF's pages, identity verification, reminders, and whether to send
// the request at once. Builds the body of the signature request.

#include "services/records/VLManagedObjectJSONSerializable.h"
#include "services/records/VLPDFField.h"
#include "services/store/ManagedObjectContext.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace vellora {

class FileUpload;

class SignatureRequest : public ManagedObject, public VLManagedObjectJSONSerializable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "SignatureRequest";
    static FetchRequest fetchRequest();

    // The archived list of placed fields.
    QByteArray fields() const;
    void setFields(const QByteArray& v);
    bool requireKBA() const;
    void setRequireKBA(bool v);
    bool send() const;
    void setSend(bool v);
    bool reminderEnabled() const;
    void setReminderEnabled(bool v);
    std::optional<qint64> reminderRepeatCount() const;
    void setReminderRepeatCount(std::optional<qint64> v);
    std::optional<qint64> reminderRepeatDelayDays() const;
    void setReminderRepeatDelayDays(std::optional<qint64> v);
    qint64 userId() const;
    void setUserId(qint64 v);

    FileUpload* fileUpload() const;
    void setFileUpload(FileUpload* v);

    // The working list while fields are placed (not stored; none until reset).
    const std::optional<QList<VLPDFField>>& pdfFields() const { return pdfFields_; }
    void setPdfFields(std::optional<QList<VLPDFField>> v) { pdfFields_ = std::move(v); }
    void resetPDFElements();
    // Appends to the working list; nothing is kept before resetPDFElements().
    void addPDFElement(const QString& type, qint64 page, QPointF location, qint64 userId);
    // Archives the working list (an empty one when there is none) into fields.
    void updateFieldsData();
    // Calls the handler once per archived field, in order; nothing when
    // fields was never set or cannot be read.
    void enumerateFieldsWithHandler(
        const std::function<void(const QString& type, qint64 page, QPointF location, qint64 userId)>& handler) const;

    QJsonObject vl_serializedToJson() const override;

private:
    std::optional<QList<VLPDFField>> pdfFields_;
};

}  // namespace vellora
