#include "filesystem/UnsentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/DriveLog.h"
#include "foundation/FileRules.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {
namespace {

// The list of one cache folder as marked (`entries`, `startedFrom`) and as
// last written (`saved`, `savedStartedFrom`): local file → drive path, and
// local file → the portal document it is an edit of.
struct ListState {
    bool loaded = false;
    std::map<std::string, std::string> entries;
    std::map<std::string, std::string> saved;
    std::map<std::string, std::int64_t> startedFrom;
    std::map<std::string, std::int64_t> savedStartedFrom;
};

// The member of the list's object that holds the documents the edits
// started from. Every other member names a local file (an absolute path)
// with its drive path as a string, which is all a list written before this
// member existed holds; a reader that knows only those members passes over
// this one, as it is no string.
constexpr const char* startedFromKey = "startedFrom";

std::mutex& listMutex() {
    static std::mutex mutex;
    return mutex;
}

// Under listMutex().
std::map<std::string, ListState>& listStates() {
    static std::map<std::string, ListState> states;
    return states;
}

std::filesystem::path listFile(const std::filesystem::path& cacheDir) {
    return cacheDir / UnsentFiles::listFileName;
}

// The list of `cacheDir`, read from its file the first time. Under
// listMutex().
ListState& stateOf(const std::filesystem::path& cacheDir) {
    auto key = cacheDir.lexically_normal();
    if (!key.has_filename()) key = key.parent_path();
    auto& state = listStates()[key.string()];
    if (state.loaded) return state;
    state.loaded = true;
    std::ifstream in(listFile(cacheDir));
    if (!in) return state;
    const auto stored = nlohmann::json::parse(in, nullptr, false);
    if (!stored.is_object()) return state;
    for (const auto& [local, volume] : stored.items()) {
        if (volume.is_string()) state.entries[local] = volume.get<std::string>();
    }
    if (const auto documents = stored.find(startedFromKey); documents != stored.end() && documents->is_object()) {
        for (const auto& [local, document] : documents->items()) {
            if (document.is_number_integer() && state.entries.contains(local)) {
                state.startedFrom[local] = document.get<std::int64_t>();
            }
        }
    }
    state.saved = state.entries;
    state.savedStartedFrom = state.startedFrom;
    return state;
}

// Under listMutex().
bool writeList(const std::filesystem::path& cacheDir, ListState& state) {
    if (state.entries == state.saved && state.startedFrom == state.savedStartedFrom) return true;
    std::error_code error;
    std::filesystem::create_directories(cacheDir, error);
    nlohmann::json list = nlohmann::json::object();
    for (const auto& [local, volume] : state.entries) list[local] = volume;
    if (!state.startedFrom.empty()) {
        auto& documents = list[startedFromKey] = nlohmann::json::object();
        for (const auto& [local, document] : state.startedFrom) documents[local] = document;
    }
    const std::string text = list.dump();
    const auto temporary = listFile(cacheDir).string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        written = put > 0;
        if (written) done += static_cast<std::size_t>(put);
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), listFile(cacheDir).c_str()) != 0) {
        ::unlink(temporary.c_str());
        driveLog(spdlog::level::err, "UnsentFiles", "could not write the list of unsent files in " + cacheDir.string());
        return false;
    }
    state.saved = state.entries;
    state.savedStartedFrom = state.startedFrom;
    return true;
}

std::mutex& observersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const void*, UnsentFiles::KeptObserver>& keptObservers() {
    static std::map<const void*, UnsentFiles::KeptObserver> observers;
    return observers;
}

// Makes `folder` and the folders above it that are missing, each private
// to the user (0700) whatever the umask, and makes `root` and every folder
// from it down to `folder` private even where they were there before: they
// hold client documents. A name in the way that is not a folder fails the
// whole.
bool makePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& folder) {
    auto top = root.lexically_normal();
    if (!top.has_filename()) top = top.parent_path();
    std::filesystem::path made;
    bool belowRoot = false;
    for (const auto& component : folder.lexically_normal()) {
        if (component.empty()) continue;
        made /= component;
        if (made == top) belowRoot = true;
        if (made.empty() || made == made.root_path()) continue;
        const bool created = ::mkdir(made.c_str(), 0700) == 0;
        if (!created) {
            struct stat info {};
            if (errno != EEXIST || ::stat(made.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        }
        if ((created || belowRoot) && ::chmod(made.c_str(), 0700) != 0) return false;
    }
    return true;
}

// A free name for `target`: "name (2).ext", "name (3).ext", ...
std::filesystem::path freeName(const std::filesystem::path& target) {
    std::error_code error;
    const auto free = claimFreeName(
        target, FreeNameStyle::bracketed,
        [](const std::filesystem::path& candidate) {
            std::error_code missing;
            return std::filesystem::exists(candidate, missing) ? EEXIST : missing.value();
        },
        error);
    return free.value_or(target);
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Flushes a folder's entries (a new name in it) to the disk.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies `from` to the new file `to`, all of it and on the disk, or fails.
std::error_code copyWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return lastError();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const auto error = lastError();
        ::close(in);
        return error;
    }
    std::error_code error;
    char buffer[64 * 1024];
    while (!error) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = lastError();
        if (got <= 0) break;
        for (ssize_t done = 0; !error && done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0)
                error = lastError();
            else
                done += put;
        }
    }
    if (!error && ::fsync(out) != 0) error = lastError();
    if (::close(out) != 0 && !error) error = lastError();
    ::close(in);
    return error;
}

// Puts `from` at `target`, whole or not at all. A rename within one file
// system is that already; from another, the copy is made under a hidden
// name beside the target, which it takes only once it is complete and on
// the disk, and is removed when any step fails (a full disk): the recovery
// folder never shows a cut or empty copy under a document's name. The
// original goes only once the copy is in place.
std::error_code moveWhole(const std::filesystem::path& from, const std::filesystem::path& target) {
    if (::rename(from.c_str(), target.c_str()) == 0) {
        syncFolder(target.parent_path());
        return {};
    }
    if (errno != EXDEV) return lastError();
    // A short hidden name, whatever the length of the target's.
    const auto partial = target.parent_path() / (".partial-" + newUuidString());
    auto error = copyWhole(from, partial);
    if (!error && ::rename(partial.c_str(), target.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(partial.c_str());
        return error;
    }
    syncFolder(target.parent_path());
    ::unlink(from.c_str());
    return {};
}

// Removes the folders from `folder` up to and with `top` that are empty
// (made for a copy that failed).
void removeEmptyFolders(std::filesystem::path folder, const std::filesystem::path& top) {
    for (; !folder.empty(); folder = folder.parent_path()) {
        if (::rmdir(folder.c_str()) != 0) return;
        if (folder == top) return;
    }
}

}  // namespace

void UnsentFiles::markUnsent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile,
                             const std::string& volumePath, std::optional<std::int64_t> startedFrom) {
    std::lock_guard lock(listMutex());
    auto& state = stateOf(cacheDir);
    state.entries[localFile.string()] = volumePath;
    if (startedFrom) {
        state.startedFrom[localFile.string()] = *startedFrom;
    } else {
        state.startedFrom.erase(localFile.string());
    }
    writeList(cacheDir, state);
}

void UnsentFiles::markSent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile) {
    std::lock_guard lock(listMutex());
    auto& state = stateOf(cacheDir);
    state.startedFrom.erase(localFile.string());
    if (state.entries.erase(localFile.string()) > 0) writeList(cacheDir, state);
}

std::optional<std::int64_t> UnsentFiles::startedFrom(const std::filesystem::path& cacheDir,
                                                     const std::filesystem::path& localFile) {
    std::lock_guard lock(listMutex());
    const auto& documents = stateOf(cacheDir).startedFrom;
    const auto found = documents.find(localFile.string());
    if (found == documents.end()) return std::nullopt;
    return found->second;
}

std::vector<std::pair<std::filesystem::path, std::string>> UnsentFiles::list(const std::filesystem::path& cacheDir) {
    std::lock_guard lock(listMutex());
    std::vector<std::pair<std::filesystem::path, std::string>> entries;
    for (const auto& [local, volume] : stateOf(cacheDir).entries) entries.emplace_back(local, volume);
    return entries;
}

void UnsentFiles::addKeptObserver(const void* owner, KeptObserver observer) {
    std::lock_guard lock(observersMutex());
    keptObservers()[owner] = std::move(observer);
}

void UnsentFiles::removeKeptObserver(const void* owner) {
    std::lock_guard lock(observersMutex());
    keptObservers().erase(owner);
}

void UnsentFiles::announceKept(const KeptFile& kept) {
    std::vector<KeptObserver> observers;
    {
        std::lock_guard lock(observersMutex());
        for (const auto& [owner, observer] : keptObservers()) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(kept);
}

std::vector<std::filesystem::path> UnsentFiles::preserve(const std::filesystem::path& cacheDir,
                                                         const std::filesystem::path& recoveryRoot,
                                                         std::chrono::system_clock::time_point now,
                                                         const std::optional<std::filesystem::path>& only) {
    std::vector<std::filesystem::path> kept;
    auto entries = list(cacheDir);
    if (only) std::erase_if(entries, [&](const auto& entry) { return entry.first != *only; });
    if (entries.empty()) return kept;

    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const auto folder = recoveryRoot / stamp;

    // What is moved, or gone, leaves the list; what stays is tried again at
    // the next wipe of the cache.
    std::vector<std::filesystem::path> done;
    for (const auto& [localFile, volumePath] : entries) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(localFile, error)) {
            if (!std::filesystem::exists(localFile, error) && !error) done.push_back(localFile);
            continue;
        }
        // The drive path's names become folders; anything that could step
        // outside the recovery folder is dropped.
        auto target = folder;
        for (const auto& component : pathComponents(volumePath)) {
            if (component == "/" || component == "." || component == "..") continue;
            target /= component;
        }
        if (target == folder) target /= localFile.filename();
        if (!makePrivateFolders(recoveryRoot, target.parent_path())) {
            driveLog(spdlog::level::err, "preserveUnsentFiles",
                     "could not keep " + localFile.string() + " (" + volumePath + "): cannot make the private folder " +
                         target.parent_path().string());
            removeEmptyFolders(target.parent_path(), folder);
            announceKept({volumePath, localFile, false});
            continue;
        }
        target = freeName(target);
        if (const auto failure = moveWhole(localFile, target)) {
            removeEmptyFolders(target.parent_path(), folder);
            driveLog(spdlog::level::err, "preserveUnsentFiles",
                     "could not keep " + localFile.string() + " (" + volumePath + "): " + failure.message());
            announceKept({volumePath, localFile, false});
            continue;
        }
        ::chmod(target.c_str(), 0600);
        driveLog(spdlog::level::warn, "preserveUnsentFiles",
                 "kept " + volumePath + ", not sent to the portal, at " + target.string());
        kept.push_back(target);
        done.push_back(localFile);
        announceKept({volumePath, target, true});
    }
    std::lock_guard lock(listMutex());
    auto& state = stateOf(cacheDir);
    for (const auto& localFile : done) {
        state.entries.erase(localFile.string());
        state.startedFrom.erase(localFile.string());
    }
    writeList(cacheDir, state);
    return kept;
}

std::filesystem::path UnsentFiles::defaultRecoveryRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::filesystem::path(data) / "Vellora" / "Recovered";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] == '/' ? home : "/tmp") / ".local" / "share" / "Vellora" / "Recovered";
}

}  // namespace vellora::fuse
