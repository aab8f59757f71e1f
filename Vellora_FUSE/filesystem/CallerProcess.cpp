#include "filesystem/CallerProcess.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vellora::fuse {

std::optional<std::string> executablePathOf(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 1024> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool isPreviewExecutable(const std::string& executablePath) {
    std::string lower = executablePath;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr const char* kMarks[] = {"quicklook", "thumbnail", "tumbler"};
    return std::any_of(std::begin(kMarks), std::end(kMarks),
                       [&lower](const char* mark) { return lower.find(mark) != std::string::npos; });
}

bool isPreviewProcess(pid_t pid) {
    const auto path = executablePathOf(pid);
    return path && isPreviewExecutable(*path);
}

}  // namespace vellora::fuse
