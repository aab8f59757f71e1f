// drive-runner: mounts the drive with VelloraFileSystem until SIGINT or
// SIGTERM, for tests, benchmarks and the demo.
//
//   drive-runner --server URL --firm F --token T --mount DIR [--connect HOST:PORT]
//
// --connect sends every request (firm sub-domains included) to HOST:PORT, so
// "--server http://portal.test:PORT --connect 127.0.0.1:PORT" reaches
// vellora-portal without touching name resolution.

#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "filesystem/VelloraFileSystem.h"
#include "rest/ApiClient.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

int usage() {
    std::cerr << "usage: drive-runner --server URL --firm F --token T --mount DIR [--connect HOST:PORT]\n";
    return 2;
}

using Outcome = std::optional<vellora::fuse::FoundationError>;

Outcome await(const std::function<void(vellora::fuse::VelloraFileSystem::Completion)>& request) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    request([promise](Outcome outcome) { promise->set_value(outcome); });
    return future.get();
}

int report(const vellora::fuse::FoundationError& error) {
    std::cerr << "error " << error.code << ": " << error.localizedDescription << " (" << error.domain << ")\n";
    return error.code > 0 && error.code < 256 ? static_cast<int>(error.code) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM stay blocked except inside sigsuspend, so a signal
    // that comes before the wait is kept pending instead of being missed
    // between the check and the wait. Blocked before any thread starts:
    // every thread inherits the mask, and only the waiting one takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waitMask;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    std::string server, firm, token, mountPath, connect;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--server")
            server = value;
        else if (key == "--firm")
            firm = value;
        else if (key == "--token")
            token = value;
        else if (key == "--mount")
            mountPath = value;
        else if (key == "--connect")
            connect = value;
        else
            return usage();
    }
    if (argc % 2 == 0 || server.empty() || firm.empty() || token.empty() || mountPath.empty()) return usage();

    auto configuration = vellora::fuse::ApiClientConfiguration::defaults();
    configuration.serverUrl = server;
    if (!connect.empty()) {
        const auto colon = connect.rfind(':');
        if (colon == std::string::npos) return usage();
        configuration.hostMappings.push_back({"", 0, connect.substr(0, colon), std::atoi(connect.c_str() + colon + 1)});
    }
    vellora::fuse::ApiClient::setStandartConfiguration(configuration);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The drive captures this process's standard output and error into its
    // log; what we say to our caller goes to the saved descriptors.
    const int out = ::dup(STDOUT_FILENO);
    const int err = ::dup(STDERR_FILENO);
    auto say = [](int fd, const std::string& text) { [[maybe_unused]] auto n = ::write(fd, text.data(), text.size()); };

    int status = 0;
    {
        vellora::fuse::VelloraFileSystem drive;
        const auto mounted = await([&](auto done) { drive.mount(mountPath, token, firm, done); });
        if (mounted) {
            say(err, "error " + std::to_string(mounted->code) + ": " + mounted->localizedDescription + "\n");
            return mounted->code > 0 && mounted->code < 256 ? static_cast<int>(mounted->code) : 1;
        }
        say(out, "mounted " + mountPath + "\n");
        while (!stopRequested) ::sigsuspend(&waitMask);
        for (;;) {
            const auto unmounted = await([&](auto done) { drive.unmount(done); });
            if (!unmounted) break;
            say(err, "error " + std::to_string(unmounted->code) + ": " + unmounted->localizedDescription + "\n");
            if (unmounted->code != 211) {
                status = report(*unmounted);
                break;
            }
            ::sleep(1);  // busy: try again until the files are closed
        }
    }
    say(out, "unmounted " + mountPath + "\n");
    return status;
}
