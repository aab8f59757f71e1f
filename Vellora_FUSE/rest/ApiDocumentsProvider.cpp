#include "rest/ApiDocumentsProvider.h"

#include <algorithm>
#include <cctype>

namespace vellora::fuse {

std::string DownloadBackendDocumentRequest::apiPath() const {
    return "app/clients/" + std::to_string(clientId) + "/docs/downloads/" + std::to_string(docId);
}

std::string DownloadBackendDocumentRequest::fileId() const {
    return std::to_string(clientId) + "_" + std::to_string(docId);
}

const char* UploadBackendDocumentRequest::rawValue(MimeType type) {
    return type == MimeType::pdf ? "application/pdf" : "application/octet-stream";
}

std::optional<UploadBackendDocumentRequest::MimeType> UploadBackendDocumentRequest::mimeTypeFromRawValue(
    std::string_view raw) {
    if (raw == "application/pdf") return MimeType::pdf;
    if (raw == "application/octet-stream") return MimeType::blob;
    return std::nullopt;
}

UploadBackendDocumentRequest::MimeType UploadBackendDocumentRequest::mimeTypeForFileName(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return MimeType::blob;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "pdf" ? MimeType::pdf : MimeType::blob;
}

UploadBackendDocumentResponse UploadBackendDocumentResponse::decode(const nlohmann::json& json) {
    const JsonReader reader(json);
    return UploadBackendDocumentResponse{Blob{reader.requiredObject("blob").requiredString("signed_id")}};
}

std::string AddBackendDocumentsRequest::apiPath() const {
    return "clients/" + std::to_string(clientId) + "/documents/batch_create";
}

nlohmann::ordered_json AddBackendDocumentsRequest::jsonBody() const {
    auto list = nlohmann::ordered_json::array();
    for (const auto& document : documents) {
        nlohmann::ordered_json entry;
        entry["blob_signed_id"] = document.blobSignedId;
        entry["name"] = document.name;
        entry["doc_dir_id"] = document.docDirId;
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json body;
    body["documents"] = std::move(list);
    if (notifyClient) body["notify_client"] = *notifyClient;
    return body;
}

AddBackendDocumentsResponse AddBackendDocumentsResponse::decode(const nlohmann::json& json) {
    const JsonReader reader(json);
    return AddBackendDocumentsResponse{reader.requiredArray<Document>("documents", [](const JsonReader& entry) {
        Document document;
        document.id = entry.requiredInt("id");
        document.name = entry.requiredString("name");
        document.blobSignedId = entry.requiredString("blob_signed_id");
        return document;
    })};
}

std::string RemoveBackendDocumentRequest::apiPath() const {
    return "clients/" + std::to_string(clientId) + "/documents/" + std::to_string(documentId);
}

std::string RenameBackendDocumentRequest::apiPath() const {
    return "clients/" + std::to_string(clientId) + "/documents/" + std::to_string(documentId);
}

nlohmann::ordered_json RenameBackendDocumentRequest::jsonBody() const {
    nlohmann::ordered_json inner;
    inner["name"] = name;
    nlohmann::ordered_json body;
    body["document"] = std::move(inner);
    return body;
}

std::string MoveBackendDocumentRequest::apiPath() const {
    return "clients/" + std::to_string(clientId) + "/document_tree_nodes/move";
}

nlohmann::ordered_json MoveBackendDocumentRequest::jsonBody() const {
    nlohmann::ordered_json body;
    body["document_ids"] = nlohmann::ordered_json::array({documentId});
    body["target_directory_id"] = targetDirectoryId;
    return body;
}

RequestHandle ApiDocumentsProvider::download(const DownloadBackendDocumentRequest& document,
                                             FileCompletion completion) {
    return apiClient->download(ApiVersion::nonVersioned, document.apiPath(), EmptyParameters{}, document.fileId(),
                               document.maximumSize, std::vector<long>{200}, std::move(completion));
}

RequestHandle ApiDocumentsProvider::upload(const UploadBackendDocumentRequest& document,
                                           RecordCompletion<UploadBackendDocumentResponse> completion) {
    return apiClient->upload<UploadBackendDocumentResponse>(
        ApiVersion::v1, "blobs", document.formName, document.formData,
        UploadBackendDocumentRequest::rawValue(document.mimeType), document.fileName, std::vector<long>{201},
        std::move(completion));
}

RequestHandle ApiDocumentsProvider::add(const AddBackendDocumentsRequest& document,
                                        RecordCompletion<AddBackendDocumentsResponse> completion) {
    return apiClient->post<AddBackendDocumentsResponse>(ApiVersion::v1, document.apiPath(), document,
                                                        std::vector<long>{200}, std::move(completion));
}

RequestHandle ApiDocumentsProvider::remove(const RemoveBackendDocumentRequest& document, ErrorCompletion completion) {
    return apiClient->delete_(ApiVersion::v1, document.apiPath(), document, std::vector<long>{204},
                              std::move(completion));
}

RequestHandle ApiDocumentsProvider::rename(const RenameBackendDocumentRequest& document, ErrorCompletion completion) {
    return apiClient->patch(ApiVersion::v1, document.apiPath(), document, std::vector<long>{200},
                            std::move(completion));
}

RequestHandle ApiDocumentsProvider::move(const MoveBackendDocumentRequest& document, ErrorCompletion completion) {
    return apiClient->post(ApiVersion::v1, document.apiPath(), document, std::vector<long>{204}, std::move(completion));
}

}  // namespace vellora::fuse
