#include "rest/ApiDirectorySubtreeProvider.h"

#include "rest/JsonScanner.h"

namespace vellora::fuse {
namespace {

DownloadBackendDirectorySubtreeResponse::Directory decodeSubtreeDirectory(const JsonReader& reader) {
    DownloadBackendDirectorySubtreeResponse::Directory directory;
    directory.id = reader.requiredPortalId("id");
    directory.name = reader.requiredString("name");
    directory.parentId = reader.optionalInt("parent_id");
    directory.createdAt = reader.optionalDate("created_at");
    directory.updatedAt = reader.optionalDate("updated_at");
    directory.kind = reader.optionalString("kind");
    return directory;
}

DownloadBackendDirectorySubtreeResponse::Document decodeDocument(const JsonReader& reader) {
    DownloadBackendDirectorySubtreeResponse::Document document;
    document.id = reader.requiredPortalId("id");
    document.name = reader.requiredString("name");
    document.uploadedAt = reader.requiredDate("uploaded_at");
    document.docDirId = reader.requiredInt("doc_dir_id");
    document.fileSize = reader.requiredInt("file_size");
    return document;
}

// The "documents" array of a listing, when every record in it is plain and
// reads as decodeDocument reads it; none as soon as one is not.
std::optional<std::vector<DownloadBackendDirectorySubtreeResponse::Document>> plainDocuments(JsonScanner& scanner) {
    using Document = DownloadBackendDirectorySubtreeResponse::Document;
    if (!scanner.consume('[')) return std::nullopt;
    std::vector<Document> documents;
    if (scanner.consume(']')) return documents;
    do {
        if (!scanner.consume('{')) return std::nullopt;
        Document document;
        // The keys read so far: each once, and all of them in the end.
        enum : unsigned { id = 1, name = 2, uploadedAt = 4, docDirId = 8, fileSize = 16, all = 31 };
        unsigned seen = 0;
        const auto first = [&](unsigned key) {
            const bool again = (seen & key) != 0;
            seen |= key;
            return !again;
        };
        const auto readInteger = [&](std::int64_t& into) {
            const auto value = scanner.integer();
            if (value) into = *value;
            return value.has_value();
        };
        if (!scanner.consume('}')) {
            do {
                const auto key = scanner.plainString();
                if (!key || !scanner.consume(':')) return std::nullopt;
                bool read = false;
                if (*key == "id") {
                    read = first(id) && readInteger(document.id) && document.id >= 0;
                } else if (*key == "name") {
                    const auto text = scanner.plainString();
                    read = first(name) && text && text->find(JsonReader::invalidUtf8Marker) == std::string_view::npos;
                    if (read) document.name = *text;
                } else if (*key == "uploaded_at") {
                    const auto text = scanner.plainString();
                    const auto date = text ? BackendDateFormatter::date(*text) : std::nullopt;
                    read = first(uploadedAt) && date;
                    if (read) document.uploadedAt = *date;
                } else if (*key == "doc_dir_id") {
                    read = first(docDirId) && readInteger(document.docDirId);
                } else if (*key == "file_size") {
                    read = first(fileSize) && readInteger(document.fileSize);
                } else {
                    read = scanner.skipValue().has_value();
                }
                if (!read) return std::nullopt;
            } while (scanner.consume(','));
            if (!scanner.consume('}')) return std::nullopt;
        }
        if (seen != all) return std::nullopt;
        documents.push_back(std::move(document));
    } while (scanner.consume(','));
    if (!scanner.consume(']')) return std::nullopt;
    return documents;
}

std::string directoryPath(std::int64_t clientId, std::int64_t directoryId) {
    return "clients/" + std::to_string(clientId) + "/directories/" + std::to_string(directoryId);
}

}  // namespace

const char* DownloadBackendDirectorySubtreeRequest::rawValue(Include include) {
    switch (include) {
        case Include::documents:
            return "documents";
        case Include::subtree:
            return "subtree";
        case Include::fileSize:
            return "file_size";
    }
    return "";
}

std::string DownloadBackendDirectorySubtreeRequest::apiPath() const {
    return "clients/" + std::to_string(clientId) + "/directories/" +
           (rootDir.id ? std::to_string(*rootDir.id) : std::string());
}

void DownloadBackendDirectorySubtreeRequest::encodeQuery(QueryItems& query) const {
    if (!includes) return;
    for (const auto include : *includes) query.add("includes[]", rawValue(include));
}

DownloadBackendDirectorySubtreeResponse DownloadBackendDirectorySubtreeResponse::decode(const nlohmann::json& json) {
    const JsonReader reader(json);
    DownloadBackendDirectorySubtreeResponse response;
    response.directory = decodeSubtreeDirectory(reader.requiredObject("directory"));
    response.subtree = reader.optionalReadableArray<Directory>("subtree", "folder", decodeSubtreeDirectory);
    response.documents = reader.optionalReadableArray<Document>("documents", "document", decodeDocument);
    return response;
}

std::optional<DownloadBackendDirectorySubtreeResponse> DownloadBackendDirectorySubtreeResponse::decodePlain(
    std::string_view body) {
    // An answer without documents (a folder's subfolders) is the tree's:
    // it is left at once, before any of its members is read.
    if (body.find("\"documents\"") == std::string_view::npos) return std::nullopt;
    // Bytes that are not UTF-8 are the tree's to mark.
    if (markedInvalidUtf8(body)) return std::nullopt;
    JsonScanner scanner(body);
    if (!scanner.consume('{')) return std::nullopt;
    // The answer's other members are few and small: they are read through
    // a tree of their own, by `decode` itself.
    auto others = nlohmann::json::object();
    std::optional<std::vector<Document>> documents;
    if (!scanner.consume('}')) {
        do {
            const auto key = scanner.plainString();
            if (!key || !scanner.consume(':')) return std::nullopt;
            if (*key == "documents") {
                if (documents) return std::nullopt;
                documents = plainDocuments(scanner);
                if (!documents) return std::nullopt;
                continue;
            }
            const auto value = scanner.skipValue();
            if (!value) return std::nullopt;
            auto parsed = nlohmann::json::parse(*value, nullptr, false);
            if (parsed.is_discarded()) return std::nullopt;
            others[std::string(*key)] = std::move(parsed);
        } while (scanner.consume(','));
        if (!scanner.consume('}')) return std::nullopt;
    }
    if (!scanner.atEnd() || !documents) return std::nullopt;
    try {
        auto response = decode(others);
        response.documents = std::move(documents);
        return response;
    } catch (const DecodingFailure&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

DownloadAllBackendDirectoriesResponse DownloadAllBackendDirectoriesResponse::decode(const nlohmann::json& json) {
    const JsonReader reader(json);
    return DownloadAllBackendDirectoriesResponse{
        reader.readableArray<Directory>("directories", "folder", [](const JsonReader& entry) {
            Directory directory;
            directory.id = entry.requiredPortalId("id");
            directory.name = entry.requiredString("name");
            directory.parentId = entry.optionalInt("parent_id");
            directory.kind = entry.requiredString("kind");
            directory.path = entry.optionalString("path");
            return directory;
        })};
}

nlohmann::ordered_json CreateBackendDirectoryRequest::jsonBody() const {
    nlohmann::ordered_json inner;
    inner["parent_id"] = parentId;
    inner["name"] = name;
    nlohmann::ordered_json body;
    body["directory"] = std::move(inner);
    return body;
}

std::string RemoveBackendDirectoryRequest::apiPath() const {
    return directoryPath(clientId, directoryId);
}

std::string RenameBackendDirectoryRequest::apiPath() const {
    return directoryPath(clientId, directoryId);
}

nlohmann::ordered_json RenameBackendDirectoryRequest::jsonBody() const {
    nlohmann::ordered_json inner;
    inner["name"] = name;
    nlohmann::ordered_json body;
    body["directory"] = std::move(inner);
    return body;
}

std::string MoveBackendDirectoryRequest::apiPath() const {
    return "clients/" + std::to_string(clientId) + "/document_tree_nodes/move";
}

nlohmann::ordered_json MoveBackendDirectoryRequest::jsonBody() const {
    nlohmann::ordered_json body;
    body["directory_ids"] = nlohmann::ordered_json::array({directoryId});
    body["target_directory_id"] = targetDirectoryId;
    return body;
}

RequestHandle ApiDirectorySubtreeProvider::downloadAllDirs(
    const DownloadBackendDirectorySubtreeRequest& allDirs,
    RecordCompletion<DownloadAllBackendDirectoriesResponse> completion) {
    return apiClient->get<DownloadAllBackendDirectoriesResponse>(ApiVersion::v1, allDirs.apiPath(), allDirs,
                                                                 std::vector<long>{200}, std::move(completion));
}

RequestHandle ApiDirectorySubtreeProvider::downloadDirectorySubtree(
    const DownloadBackendDirectorySubtreeRequest& directorySubtree,
    RecordCompletion<DownloadBackendDirectorySubtreeResponse> completion) {
    return apiClient->get<DownloadBackendDirectorySubtreeResponse>(
        ApiVersion::v1, directorySubtree.apiPath(), directorySubtree, std::vector<long>{200}, std::move(completion));
}

RequestHandle ApiDirectorySubtreeProvider::create(
    const CreateBackendDirectoryRequest& directory,
    RecordCompletion<DownloadBackendDirectorySubtreeResponse> completion) {
    return apiClient->post<DownloadBackendDirectorySubtreeResponse>(ApiVersion::v1, "directories", directory,
                                                                    std::vector<long>{201}, std::move(completion));
}

RequestHandle ApiDirectorySubtreeProvider::remove(const RemoveBackendDirectoryRequest& directory,
                                                  ErrorCompletion completion) {
    return apiClient->delete_(ApiVersion::v1, directory.apiPath(), directory, std::vector<long>{204},
                              std::move(completion));
}

RequestHandle ApiDirectorySubtreeProvider::rename(const RenameBackendDirectoryRequest& directory,
                                                  ErrorCompletion completion) {
    return apiClient->patch(ApiVersion::v1, directory.apiPath(), directory, std::vector<long>{204},
                            std::move(completion));
}

RequestHandle ApiDirectorySubtreeProvider::move(const MoveBackendDirectoryRequest& directory,
                                                ErrorCompletion completion) {
    return apiClient->post(ApiVersion::v1, directory.apiPath(), directory, std::vector<long>{204},
                           std::move(completion));
}

}  // namespace vellora::fuse
