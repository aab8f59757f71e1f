#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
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
    struct Handle : OpenFileData {
        explicit Handle(MemoryDelegate& owner) : owner(owner) { ++owner.liveHandles; }
        ~Handle() override { --owner.liveHandles; }
        MemoryDelegate& owner;
        bool wrote = false;
    };

    MemoryDelegate() { nodes["/"] = Node{true, {}}; }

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
    int flushError = 0;  // what flush answers for a written file
    int openError = 0;   // what open answers after making its container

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
    FsResult<ItemAttributes> attributesOfItem(const std::string& path, OpenFileData*) override {
        ++lookUps;
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it == nodes.end()) return FsResult<ItemAttributes>::fail(ENOENT);
        return FsResult<ItemAttributes>::ok(attributesOf(it->second));
    }
    int truncateFile(const std::string& path, std::uint64_t size, OpenFileData*) override {
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it == nodes.end()) return ENOENT;
        it->second.data.resize(size);
        return 0;
    }
    int openFile(const std::string& path, int, int flags, std::unique_ptr<OpenFileData>& userData) override {
        userData = std::make_unique<Handle>(*this);
        if (openError) return openError;
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it == nodes.end()) return ENOENT;
        if (flags & O_TRUNC) it->second.data.clear();
        return 0;
    }
    FsResult<std::size_t> readFile(const std::string& path, OpenFileData*, char* buffer, std::size_t size,
                                   off_t offset) override {
        std::lock_guard lock(mutex);
        const auto& data = nodes[path].data;
        if (static_cast<std::size_t>(offset) >= data.size()) return FsResult<std::size_t>::ok(0);
        const std::size_t count = std::min(size, data.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, data.data() + offset, count);
        return FsResult<std::size_t>::ok(count);
    }
    FsResult<std::size_t> writeFile(const std::string& path, OpenFileData* userData, const char* buffer,
                                    std::size_t size, off_t offset) override {
        std::lock_guard lock(mutex);
        auto& data = nodes[path].data;
        if (data.size() < offset + size) data.resize(offset + size);
        std::memcpy(data.data() + offset, buffer, size);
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
        userData = std::make_unique<Handle>(*this);
        return 0;
    }
    int removeItem(const std::string& path) override {
        std::lock_guard lock(mutex);
        return nodes.erase(path) ? 0 : ENOENT;
    }
    int removeDirectory(const std::string& path) override {
        std::lock_guard lock(mutex);
        for (const auto& [p, node] : nodes) {
            if (p != path && parentPath(p) == path) return ENOTEMPTY;
        }
        return nodes.erase(path) ? 0 : ENOENT;
    }
    int moveItem(const std::string& from, const std::string& to) override {
        std::lock_guard lock(mutex);
        auto it = nodes.find(from);
        if (it == nodes.end()) return ENOENT;
        nodes[to] = it->second;
        nodes.erase(from);
        return 0;
    }
};

}  // namespace vellora::fuse::testing
