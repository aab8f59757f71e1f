#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesystem/UserFileSystemDelegate.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse::testing {

// A volume kept in memory, to test the FUSE adapter on its own.
class MemoryDelegate : public UserFileSystemDelegate {
public:
    struct Node {
        bool directory = false;
        std::string data;
    };
    // An open file. It follows its file through renames; once its name is
    // removed it keeps the bytes it had, as an unlinked inode does.
    struct Handle : OpenFileData {
        explicit Handle(MemoryDelegate& owner) : owner(owner) { ++owner.liveHandles; }
        ~Handle() override {
            std::lock_guard lock(owner.mutex);
            owner.handles.erase(this);
            --owner.liveHandles;
        }
        MemoryDelegate& owner;
        bool wrote = false;
        std::string path;
        std::shared_ptr<std::string> unlinked;
    };

    MemoryDelegate() { nodes["/"] = Node{true, {}}; }

    // Whether every open file is released within `limit`. The kernel sends
    // a release after close has returned, on its own time: a check right
    // after a close, or an unmount right after one (which drops a release
    // still queued), must first wait for it.
    bool allReleasedWithin(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (liveHandles != 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static ItemAttributes attributesOf(const Node& node) {
        ItemAttributes attributes;
        attributes.type = node.directory ? ItemAttributes::Type::directory : ItemAttributes::Type::regular;
        attributes.size = node.data.size();
        attributes.permissions = node.directory ? 0700 : 0600;
        return attributes;
    }

    std::mutex mutex;
    std::map<std::string, Node> nodes;
    std::atomic<int> liveHandles{0};
    std::atomic<int> flushes{0};
    std::set<Handle*> handles;  // the open files, guarded by `mutex`
    int flushError = 0;         // what flush answers for a written file
    int openError = 0;          // what open answers after making its container

    // Counts of the calls that a listing may or may not bring.
    std::atomic<int> listings{0};
    std::atomic<int> lookUps{0};

    FsResult<std::vector<DirectoryEntry>> entriesOfDirectory(const std::string& path) override {
        ++listings;
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it == nodes.end() || !it->second.directory) return FsResult<std::vector<DirectoryEntry>>::fail(ENOENT);
        std::vector<DirectoryEntry> entries;
        for (const auto& [p, node] : nodes) {
            if (p != "/" && parentPath(p) == path) entries.push_back({lastPathComponent(p), attributesOf(node)});
        }
        return FsResult<std::vector<DirectoryEntry>>::ok(entries);
    }
    FsResult<ItemAttributes> attributesOfItem(const std::string& path, OpenFileData* userData) override {
        ++lookUps;
        std::lock_guard lock(mutex);
        const auto* handle = static_cast<Handle*>(userData);
        if (handle && handle->unlinked) {
            ItemAttributes attributes;
            attributes.size = handle->unlinked->size();
            attributes.permissions = 0600;
            return FsResult<ItemAttributes>::ok(attributes);
        }
        auto it = nodes.find(handle && !handle->path.empty() ? handle->path : path);
        if (it == nodes.end()) return FsResult<ItemAttributes>::fail(ENOENT);
        return FsResult<ItemAttributes>::ok(attributesOf(it->second));
    }
    int truncateFile(const std::string& path, std::uint64_t size, OpenFileData* userData) override {
        std::lock_guard lock(mutex);
        auto* data = contentOf(path, userData);
        if (!data) return ENOENT;
        data->resize(size);
        return 0;
    }
    int openFile(const std::string& path, int, int flags, std::unique_ptr<OpenFileData>& userData) override {
        auto handle = std::make_unique<Handle>(*this);
        auto* opened = handle.get();
        userData = std::move(handle);
        if (openError) return openError;
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it == nodes.end()) return ENOENT;
        if (flags & O_TRUNC) it->second.data.clear();
        opened->path = path;
        handles.insert(opened);
        return 0;
    }
    FsResult<std::size_t> readFile(const std::string& path, OpenFileData* userData, char* buffer, std::size_t size,
                                   off_t offset) override {
        std::lock_guard lock(mutex);
        const auto* data = contentOf(path, userData);
        if (!data) return FsResult<std::size_t>::fail(ENOENT);
        if (static_cast<std::size_t>(offset) >= data->size()) return FsResult<std::size_t>::ok(0);
        const std::size_t count = std::min(size, data->size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, data->data() + offset, count);
        return FsResult<std::size_t>::ok(count);
    }
    FsResult<std::size_t> writeFile(const std::string& path, OpenFileData* userData, const char* buffer,
                                    std::size_t size, off_t offset) override {
        std::lock_guard lock(mutex);
        auto* data = contentOf(path, userData);
        if (!data) return FsResult<std::size_t>::fail(ENOENT);
        if (data->size() < offset + size) data->resize(offset + size);
        std::memcpy(data->data() + offset, buffer, size);
        static_cast<Handle*>(userData)->wrote = true;
        return FsResult<std::size_t>::ok(size);
    }
    int flushFile(const std::string&, OpenFileData* userData) override {
        ++flushes;
        return static_cast<Handle*>(userData)->wrote ? flushError : 0;
    }
    void releaseFile(const std::string&, OpenFileData*) override {}
    int createDirectory(const std::string& path) override {
        std::lock_guard lock(mutex);
        nodes[path] = Node{true, {}};
        return 0;
    }
    int createFile(const std::string& path, int, std::unique_ptr<OpenFileData>& userData) override {
        std::lock_guard lock(mutex);
        nodes[path] = Node{false, {}};
        auto handle = std::make_unique<Handle>(*this);
        handle->path = path;
        handles.insert(handle.get());
        userData = std::move(handle);
        return 0;
    }
    int removeItem(const std::string& path) override {
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it == nodes.end()) return ENOENT;
        if (it->second.directory) return EISDIR;
        unlinkOpenFiles(path);
        nodes.erase(it);
        return 0;
    }
    int removeDirectory(const std::string& path) override {
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it != nodes.end() && !it->second.directory) return ENOTDIR;
        for (const auto& [p, node] : nodes) {
            if (p != path && parentPath(p) == path) return ENOTEMPTY;
        }
        return nodes.erase(path) ? 0 : ENOENT;
    }
    int moveItem(const std::string& from, const std::string& to) override {
        std::lock_guard lock(mutex);
        auto it = nodes.find(from);
        if (it == nodes.end()) return ENOENT;
        if (nodes.count(to)) unlinkOpenFiles(to);
        nodes[to] = it->second;
        nodes.erase(from);
        // A folder's contents go with it.
        std::vector<std::pair<std::string, Node>> inside;
        for (auto child = nodes.begin(); child != nodes.end();) {
            if (child->first.rfind(from + "/", 0) == 0) {
                inside.emplace_back(to + child->first.substr(from.size()), child->second);
                child = nodes.erase(child);
            } else {
                ++child;
            }
        }
        for (auto& [path, node] : inside) nodes[path] = std::move(node);
        for (auto* handle : handles) {
            if (handle->unlinked) continue;
            if (handle->path == from) handle->path = to;
            if (handle->path.rfind(from + "/", 0) == 0) handle->path = to + handle->path.substr(from.size());
        }
        return 0;
    }

private:
    // The bytes an open file or a path reads and writes; null when there is
    // no such file. Called with `mutex` held.
    // An open file is found by its own path, whatever path the call names.
    std::string* contentOf(const std::string& path, OpenFileData* userData) {
        const auto* handle = static_cast<Handle*>(userData);
        if (handle && handle->unlinked) return handle->unlinked.get();
        auto it = nodes.find(handle && !handle->path.empty() ? handle->path : path);
        return it == nodes.end() || it->second.directory ? nullptr : &it->second.data;
    }
    // The name `path` goes away: its open files keep its bytes between them.
    void unlinkOpenFiles(const std::string& path) {
        std::shared_ptr<std::string> kept;
        for (auto* handle : handles) {
            if (handle->unlinked || handle->path != path) continue;
            if (!kept) kept = std::make_shared<std::string>(nodes[path].data);
            handle->unlinked = kept;
        }
    }
};

}  // namespace vellora::fuse::testing
