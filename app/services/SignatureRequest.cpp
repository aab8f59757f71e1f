/*
 * Links a signature request to its upload through a to-one relation read and written by the same
 * name, and names the entity for fetches.
 */
#include "services/SignatureRequest.h"

#include "services/RecordValues.h"
#include "services/FileUpload.h"

namespace vellora {

FetchRequest SignatureRequest::fetchRequest()
{
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

FileUpload* SignatureRequest::fileUpload() const
{
    return toOneAs<FileUpload>(QStringLiteral("fileUpload"));
}

void SignatureRequest::setFileUpload(FileUpload* v)
{
    setToOne(QStringLiteral("fileUpload"), v);
}

}  // namespace vellora
