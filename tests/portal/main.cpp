// vellora-portal: the fake portal as a program, for the demo, benchmarks and
// anything that runs outside a test process.
//
//   vellora-portal --port N --fixture FILE [--host NAME]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "FakePortal.h"

namespace {

int usage() {
    std::cerr << "usage: vellora-portal --port N --fixture FILE [--host NAME]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = -1;
    std::string fixture;
    std::string host = "portal.test";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--port") {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || value < 0 || value > 65535) return usage();
            port = static_cast<int>(value);
        } else if (arg == "--fixture") {
            fixture = argv[++i];
        } else if (arg == "--host") {
            host = argv[++i];
        } else {
            return usage();
        }
    }
    if (port < 0 || fixture.empty()) return usage();

    // SIGINT and SIGTERM are taken with sigwait: blocked here, before any
    // thread starts, so that every thread inherits the mask and no signal can
    // slip in between a check and a wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<vellora::portal::FakePortal> portal;
    try {
        portal = vellora::portal::FakePortal::fromFixtureFile(fixture, host);
    } catch (const std::exception& e) {
        std::cerr << "vellora-portal: " << e.what() << "\n";
        return 1;
    }
    const int bound = portal->start(port);
    if (bound < 0) {
        std::cerr << "vellora-portal: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::cout << "listening on http://127.0.0.1:" << bound << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    portal->stop();
    return 0;
}
