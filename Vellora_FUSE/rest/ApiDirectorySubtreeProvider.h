#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/ApiProvider.h"
#include "rest/BackendDateFormatter.h"

namespace vellora::fuse {

// Reads a client's folders: all of them (the root form) or one folder, with
// what the includes ask for.
struct DownloadBackendDirectorySubtreeRequest {
    // Which folder: one by id, or the client's root.
    struct RootDir {
        std::optional<std::int64_t> id;
        static RootDir root() { return RootDir{}; }
        static RootDir dirId(std::int64_t id) { return RootDir{id}; }
        bool operator==(const RootDir&) const = default;
    };
    enum class Include { documents, subtree, fileSize };

    DownloadBackendDirectorySubtreeRequest(std::int64_t clientId, RootDir rootDir,
                                           std::optional<std::vector<Include>> includes = std::nullopt)
        : clientId(clientId), rootDir(rootDir), includes(std::move(includes)) {}

    std::int64_t clientId = 0;
    RootDir rootDir;
    std::optional<std::vector<Include>> includes;

    static const char* rawValue(Include include);
    // "clients/<c>/directories/" and the folder id, if any.
    std::string apiPath() const;
    void encodeQuery(QueryItems& query) const;
};

struct DownloadBackendDirectorySubtreeResponse {
    struct Directory {
        std::int64_t id = 0;
        std::string name;
        std::optional<std::int64_t> parentId;
        std::optional<BackendDate> createdAt;
        std::optional<BackendDate> updatedAt;
        std::optional<std::string> kind;
        bool operator==(const Directory&) const = default;
    };
    struct Document {
        std::int64_t id = 0;
        std::string name;
        BackendDate uploadedAt;
        std::int64_t docDirId = 0;
        std::int64_t fileSize = 0;
        bool operator==(const Document&) const = default;
    };

    Directory directory;
    std::optional<std::vector<Directory>> subtree;
    std::optional<std::vector<Document>> documents;

    static DownloadBackendDirectorySubtreeResponse decode(const nlohmann::json& json);
    // The same answer read straight from its text, without a tree: a
    // folder's listing can hold tens of thousands of documents, and reading
    // them through a tree costs more than the rest of the listing. Only an
    // answer whose documents are all plain and readable is read here (every
    // required value present, of its type, no escapes in the strings read);
    // any other gives none, and is read by `decode` through the tree, which
    // skips and logs the records it cannot read. What this gives always
    // equals what `decode` gives for the same text.
    static std::optional<DownloadBackendDirectorySubtreeResponse> decodePlain(std::string_view body);
};

struct DownloadAllBackendDirectoriesResponse {
    struct Directory {
        std::int64_t id = 0;
        std::string name;
        std::optional<std::int64_t> parentId;
        std::string kind;
        std::optional<std::string> path;
        bool operator==(const Directory&) const = default;
    };
    std::vector<Directory> directories;

    static DownloadAllBackendDirectoriesResponse decode(const nlohmann::json& json);
};

struct CreateBackendDirectoryRequest {
    std::int64_t parentId = 0;
    std::string name;

    // {"directory": {"parent_id": parent, "name": name}}
    nlohmann::ordered_json jsonBody() const;
};

struct RemoveBackendDirectoryRequest {
    std::int64_t clientId = 0;
    std::int64_t directoryId = 0;

    std::string apiPath() const;
    nlohmann::ordered_json jsonBody() const { return nlohmann::ordered_json::object(); }
};

struct RenameBackendDirectoryRequest {
    std::int64_t clientId = 0;
    std::int64_t directoryId = 0;
    std::string name;

    std::string apiPath() const;
    // {"directory": {"name": name}}
    nlohmann::ordered_json jsonBody() const;
};

struct MoveBackendDirectoryRequest {
    std::int64_t clientId = 0;
    std::int64_t directoryId = 0;
    std::int64_t targetDirectoryId = 0;

    std::string apiPath() const;
    // {"directory_ids": [folder], "target_directory_id": new parent}
    nlohmann::ordered_json jsonBody() const;
};

class VELLORA_FUSE_EXPORT ApiDirectorySubtreeProvider : public ApiProvider {
public:
    using ApiProvider::ApiProvider;

    // GET .../directories/ (200): every folder of the client.
    virtual RequestHandle downloadAllDirs(const DownloadBackendDirectorySubtreeRequest& allDirs,
                                          RecordCompletion<DownloadAllBackendDirectoriesResponse> completion);
    // GET .../directories/<id> (200): one folder and what the includes ask for.
    virtual RequestHandle downloadDirectorySubtree(
        const DownloadBackendDirectorySubtreeRequest& directorySubtree,
        RecordCompletion<DownloadBackendDirectorySubtreeResponse> completion);
    // POST /api/v1/directories (201).
    virtual RequestHandle create(const CreateBackendDirectoryRequest& directory,
                                 RecordCompletion<DownloadBackendDirectorySubtreeResponse> completion);
    // DELETE .../directories/<id> (204).
    virtual RequestHandle remove(const RemoveBackendDirectoryRequest& directory, ErrorCompletion completion);
    // PATCH .../directories/<id> (204).
    virtual RequestHandle rename(const RenameBackendDirectoryRequest& directory, ErrorCompletion completion);
    // POST .../document_tree_nodes/move (204).
    virtual RequestHandle move(const MoveBackendDirectoryRequest& directory, ErrorCompletion completion);
};

}  // namespace vellora::fuse
