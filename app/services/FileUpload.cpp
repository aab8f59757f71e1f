/*
 * Gives an upload record typed links to its client, remote folders, bill, signature request and
 * bulk folder. The getters read a to-one relation by name and return it as its own type, and the
 * setters write under the same name, so no link is held in this class itself.
 */
#include "services/FileUpload.h"

#include "services/RecordValues.h"
#include "services/Bill.h"
#include "services/Client.h"
#include "services/Directory.h"
#include "services/SignatureRequest.h"

namespace vellora {

FetchRequest FileUpload::fetchRequest()
{
    // Names only the entity; the remaining fields stay empty or 0.
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

Client* FileUpload::client() const
{
    // The relation name is plain text that the compiler cannot check, so getter and setter must
    // spell it alike.
    return toOneAs<Client>(QStringLiteral("client"));
}

void FileUpload::setClient(Client* v)
{
    setToOne(QStringLiteral("client"), v);
}

Directory* FileUpload::remoteRootDir() const
{
    return toOneAs<Directory>(QStringLiteral("remoteRootDir"));
}

void FileUpload::setRemoteRootDir(Directory* v)
{
    setToOne(QStringLiteral("remoteRootDir"), v);
}

Directory* FileUpload::remoteDir() const
{
    return toOneAs<Directory>(QStringLiteral("remoteDir"));
}

void FileUpload::setRemoteDir(Directory* v)
{
    setToOne(QStringLiteral("remoteDir"), v);
}

Bill* FileUpload::bill() const
{
    return toOneAs<Bill>(QStringLiteral("bill"));
}

void FileUpload::setBill(Bill* v)
{
    setToOne(QStringLiteral("bill"), v);
}

SignatureRequest* FileUpload::signatureRequest() const
{
    return toOneAs<SignatureRequest>(QStringLiteral("signatureRequest"));
}

void FileUpload::setSignatureRequest(SignatureRequest* v)
{
    setToOne(QStringLiteral("signatureRequest"), v);
}

Directory* FileUpload::bulkParentDir() const
{
    return toOneAs<Directory>(QStringLiteral("bulkParentDir"));
}

void FileUpload::setBulkParentDir(Directory* v)
{
    setToOne(QStringLiteral("bulkParentDir"), v);
}

}  // namespace vellora
