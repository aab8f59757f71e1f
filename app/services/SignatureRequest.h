#pragma once

// The e-signature settings of one upload (a local record).

#include "services/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class FileUpload;

class SignatureRequest : public ManagedObject {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "SignatureRequest";
    static FetchRequest fetchRequest();

    FileUpload* fileUpload() const;
    void setFileUpload(FileUpload* v);
};

}  // namespace vellora
