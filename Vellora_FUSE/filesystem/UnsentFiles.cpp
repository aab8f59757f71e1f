#include "filesystem/UnsentFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/DriveLog.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {
namespace {

std::mutex& listMutex() {
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path listFile(const std::filesystem::path& cacheDir) {
    return cacheDir / UnsentFiles::listFileName;
}

nlohmann::json readList(const std::filesystem::path& cacheDir) {
    std::ifstream in(listFile(cacheDir));
    if (!in) return nlohmann::json::object();
    auto list = nlohmann::json::parse(in, nullptr, false);
    return list.is_object() ? list : nlohmann::json::object();
}

void writeList(const std::filesystem::path& cacheDir, const nlohmann::json& list) {
    std::error_code error;
    std::filesystem::create_directories(cacheDir, error);
    const auto temporary = listFile(cacheDir).string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << list.dump();
    }
    ::chmod(temporary.c_str(), 0600);
    std::filesystem::rename(temporary, listFile(cacheDir), error);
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
    if (!std::filesystem::exists(target)) return target;
    for (int n = 2;; ++n) {
        auto candidate = target.parent_path() /
                         (target.stem().string() + " (" + std::to_string(n) + ")" + target.extension().string());
        if (!std::filesystem::exists(candidate)) return candidate;
    }
}

}  // namespace

void UnsentFiles::markUnsent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile,
                             const std::string& volumePath) {
    std::lock_guard lock(listMutex());
    auto list = readList(cacheDir);
    list[localFile.string()] = volumePath;
    writeList(cacheDir, list);
}

void UnsentFiles::markSent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile) {
    std::lock_guard lock(listMutex());
    auto list = readList(cacheDir);
    if (list.erase(localFile.string()) == 0) return;
    writeList(cacheDir, list);
}

std::vector<std::pair<std::filesystem::path, std::string>> UnsentFiles::list(const std::filesystem::path& cacheDir) {
    std::lock_guard lock(listMutex());
    std::vector<std::pair<std::filesystem::path, std::string>> entries;
    const auto stored = readList(cacheDir);
    for (const auto& [local, volume] : stored.items()) {
        if (volume.is_string()) entries.emplace_back(local, volume.get<std::string>());
    }
    return entries;
}

std::vector<std::filesystem::path> UnsentFiles::preserve(const std::filesystem::path& cacheDir,
                                                         const std::filesystem::path& recoveryRoot,
                                                         std::chrono::system_clock::time_point now) {
    std::vector<std::filesystem::path> kept;
    const auto entries = list(cacheDir);
    if (entries.empty()) return kept;

    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const auto folder = recoveryRoot / stamp;

    for (const auto& [localFile, volumePath] : entries) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(localFile, error)) continue;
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
            continue;
        }
        target = freeName(target);
        std::filesystem::rename(localFile, target, error);
        if (error) {
            // Another file system: copy, then remove the original.
            std::filesystem::copy_file(localFile, target, error);
            if (!error) std::filesystem::remove(localFile, error);
        }
        if (error) {
            driveLog(spdlog::level::err, "preserveUnsentFiles",
                     "could not keep " + localFile.string() + " (" + volumePath + "): " + error.message());
            continue;
        }
        ::chmod(target.c_str(), 0600);
        driveLog(spdlog::level::warn, "preserveUnsentFiles",
                 "kept " + volumePath + ", not sent to the portal, at " + target.string());
        kept.push_back(target);
    }
    return kept;
}

std::filesystem::path UnsentFiles::defaultRecoveryRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::filesystem::path(data) / "Vellora" / "Recovered";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] == '/' ? home : "/tmp") / ".local" / "share" / "Vellora" / "Recovered";
}

}  // namespace vellora::fuse
