#pragma once

// One local file on its way to the portal (a local record: no portal id).

#include "services/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class Bill;
class Client;
class Directory;
class SignatureRequest;

class FileUpload : public ManagedObject {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "FileUpload";
    static FetchRequest fetchRequest();

    Client* client() const;
    void setClient(Client* v);
    Directory* remoteRootDir() const;
    void setRemoteRootDir(Directory* v);
    Directory* remoteDir() const;
    void setRemoteDir(Directory* v);
    Bill* bill() const;
    void setBill(Bill* v);
    SignatureRequest* signatureRequest() const;
    void setSignatureRequest(SignatureRequest* v);
    Directory* bulkParentDir() const;
    void setBulkParentDir(Directory* v);
};

}  // namespace vellora
