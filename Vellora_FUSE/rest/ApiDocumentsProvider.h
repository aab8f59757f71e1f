#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/ApiProvider.h"

namespace vellora::fuse {

// Which document to fetch into the drive cache.
struct DownloadBackendDocumentRequest {
    std::int64_t clientId = 0;
    std::int64_t docId = 0;
    // The most bytes the download may write; none: only the answer's own
    // Content-Length bounds it.
    std::optional<std::uint64_t> maximumSize = std::nullopt;

    // "app/clients/<client>/docs/downloads/<document>", below "/".
    std::string apiPath() const;
    // "<client>_<document>": names the cached copy "Vellora_<fileId>".
    std::string fileId() const;
};

// One file sent to the portal's blob store as a multipart form.
struct UploadBackendDocumentRequest {
    enum class MimeType { pdf, blob };

    UploadBackendDocumentRequest(FormData formData, std::string fileName, MimeType mimeType = MimeType::blob,
                                 std::string formName = "file")
        : formData(std::move(formData)),
          fileName(std::move(fileName)),
          mimeType(mimeType),
          formName(std::move(formName)) {}

    FormData formData;
    std::string fileName;
    MimeType mimeType = MimeType::blob;
    std::string formName = "file";

    static const char* rawValue(MimeType type);
    // Exactly "application/pdf" or "application/octet-stream".
    static std::optional<MimeType> mimeTypeFromRawValue(std::string_view raw);
    // `pdf` for a name whose extension is "pdf" in any case, else `blob`.
    static MimeType mimeTypeForFileName(std::string_view name);
};

struct UploadBackendDocumentResponse {
    struct Blob {
        std::string signedId;
        bool operator==(const Blob&) const = default;
    };
    Blob blob;

    static UploadBackendDocumentResponse decode(const nlohmann::json& json);
};

// Creates documents in a client's folders from uploaded blobs.
struct AddBackendDocumentsRequest {
    struct Document {
        std::string blobSignedId;
        std::string name;
        std::int64_t docDirId = 0;
    };

    AddBackendDocumentsRequest(std::int64_t clientId, std::optional<bool> notifyClient = std::nullopt,
                               std::vector<Document> documents = {})
        : clientId(clientId), notifyClient(notifyClient), documents(std::move(documents)) {}

    std::int64_t clientId = 0;
    std::optional<bool> notifyClient;
    std::vector<Document> documents;

    std::string apiPath() const;
    nlohmann::ordered_json jsonBody() const;
};

struct AddBackendDocumentsResponse {
    struct Document {
        std::int64_t id = 0;
        std::string name;
        std::string blobSignedId;
        bool operator==(const Document&) const = default;
    };
    std::vector<Document> documents;

    static AddBackendDocumentsResponse decode(const nlohmann::json& json);
};

struct RemoveBackendDocumentRequest {
    std::int64_t clientId = 0;
    std::int64_t documentId = 0;

    std::string apiPath() const;
    nlohmann::ordered_json jsonBody() const { return nlohmann::ordered_json::object(); }
};

struct RenameBackendDocumentRequest {
    std::int64_t clientId = 0;
    std::int64_t documentId = 0;
    std::string name;

    std::string apiPath() const;
    // {"document": {"name": name}}
    nlohmann::ordered_json jsonBody() const;
};

struct MoveBackendDocumentRequest {
    std::int64_t clientId = 0;
    std::int64_t documentId = 0;
    std::int64_t targetDirectoryId = 0;

    std::string apiPath() const;
    // {"document_ids": [document], "target_directory_id": folder}
    nlohmann::ordered_json jsonBody() const;
};

class VELLORA_FUSE_EXPORT ApiDocumentsProvider : public ApiProvider {
public:
    using ApiProvider::ApiProvider;

    // GET /app/clients/<c>/docs/downloads/<d> (200) into the drive cache;
    // completes with the cached copy's path.
    virtual RequestHandle download(const DownloadBackendDocumentRequest& document, FileCompletion completion);
    // POST /api/v1/blobs (201), the file streamed as a multipart form.
    virtual RequestHandle upload(const UploadBackendDocumentRequest& document,
                                 RecordCompletion<UploadBackendDocumentResponse> completion);
    // POST /api/v1/clients/<c>/documents/batch_create (200).
    virtual RequestHandle add(const AddBackendDocumentsRequest& document,
                              RecordCompletion<AddBackendDocumentsResponse> completion);
    // DELETE /api/v1/clients/<c>/documents/<d> (204).
    virtual RequestHandle remove(const RemoveBackendDocumentRequest& document, ErrorCompletion completion);
    // PATCH /api/v1/clients/<c>/documents/<d> (200).
    virtual RequestHandle rename(const RenameBackendDocumentRequest& document, ErrorCompletion completion);
    // POST /api/v1/clients/<c>/document_tree_nodes/move (204).
    virtual RequestHandle move(const MoveBackendDocumentRequest& document, ErrorCompletion completion);
};

}  // namespace vellora::fuse
