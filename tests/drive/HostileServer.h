#pragma once

// A small misbehaving HTTP server on 127.0.0.1 for the drive's tests. It
// reads each request and asks the test's rule what to do with it: answer it
// in a hostile way (a trickle, a huge or endless body, canned bytes) or pass
// it on to the fake portal behind it, whose answer is relayed unchanged.
// Every connection serves one request and is closed, so the rule sees every
// request. Every loop ends by itself: on stop(), when the client goes away,
// or after `maximumAnswerTime`.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vellora::fuse::testing {

class HostileServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query
        std::string path;
        std::string head;  // request line and headers
        std::string body;
    };

    // What to do with one request.
    struct Answer {
        enum class Kind { forward, bytes, trickle, endlessChunked, slowReader, held };
        Kind kind = Kind::forward;
        std::string bytes;  // `bytes`: the whole answer, head and body
        // `trickle`: this head, then the body one byte per `interval`.
        std::string head;
        std::string body;
        std::chrono::milliseconds interval{100};
        // `endlessChunked`: this chunk again and again after the head.
        std::string chunk;

        static Answer forward() { return {}; }
        // Read, then held unanswered until the test lets it go (`release`),
        // and answered as the test says then.
        static Answer held() {
            Answer answer;
            answer.kind = Kind::held;
            return answer;
        }
        static Answer slowReader() {
            Answer answer;
            answer.kind = Kind::slowReader;
            return answer;
        }
        static Answer raw(std::string bytes) {
            Answer answer;
            answer.kind = Kind::bytes;
            answer.bytes = std::move(bytes);
            return answer;
        }
        static Answer json(const std::string& body, int status = 200) {
            return raw("HTTP/1.1 " + std::to_string(status) +
                       " OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        // A JSON answer announced whole and sent one byte at a time.
        static Answer trickle(std::string body, std::chrono::milliseconds interval = std::chrono::milliseconds(100)) {
            Answer answer;
            answer.kind = Kind::trickle;
            answer.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n";
            answer.body = std::move(body);
            answer.interval = interval;
            return answer;
        }
        static Answer endless(std::string chunk) {
            Answer answer;
            answer.kind = Kind::endlessChunked;
            answer.head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                "Transfer-Encoding: chunked\r\n\r\n";
            answer.chunk = std::move(chunk);
            return answer;
        }
    };

    // A huge answer, generated as it is sent: a head announcing
    // `size` bytes of a JSON body whose items repeat `item`.
    struct Generated {
        std::string prefix, item, suffix;
        std::size_t size = 0;
    };

    using Rule = std::function<Answer(const Request&)>;

    HostileServer(int upstreamPort, Rule rule) : upstreamPort_(upstreamPort), rule_(std::move(rule)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~HostileServer() { stop(); }

    int port() const { return port_; }
    // How many requests the rule answered itself.
    int hostileAnswers() const { return hostileAnswers_.load(); }
    // The most bytes the portal sent for one request that was passed on.
    std::size_t largestForwardedAnswer() const { return largestForwarded_.load(); }
    void setRule(Rule rule) {
        std::lock_guard lock(mutex_);
        rule_ = std::move(rule);
    }
    // Sets a generated answer for requests the rule answers with
    // `Answer::raw("generated")`.
    void setGenerated(Generated generated) {
        std::lock_guard lock(mutex_);
        generated_ = std::move(generated);
    }

    // The longest any hostile answer lasts.
    std::chrono::seconds maximumAnswerTime{60};

    // How many requests were held (`Answer::held`) so far.
    int heldRequests() const {
        std::lock_guard lock(mutex_);
        return heldRequests_;
    }
    // Waits until `count` requests have been held, at most `bound`.
    bool waitForHeld(int count, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return heldChanged_.wait_for(lock, bound, [&] { return heldRequests_ >= count; });
    }
    // Lets the request held longest go, answered with `answer`.
    void release(Answer answer) {
        std::lock_guard lock(mutex_);
        releases_.push_back(std::move(answer));
        heldChanged_.notify_all();
    }

    void stop() {
        if (stopping_.exchange(true)) return;
        {
            std::lock_guard lock(mutex_);
            heldChanged_.notify_all();
        }
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        std::list<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
            workers.swap(workers_);
        }
        for (auto& worker : workers) worker.join();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                break;
            }
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool expired(std::chrono::steady_clock::time_point started) const {
        return stopping_ || std::chrono::steady_clock::now() - started > maximumAnswerTime;
    }

    static bool sendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    // Reads a request's head; what came after it is the start of the body.
    bool readHead(int fd, Request& request, std::size_t& length) {
        std::string data;
        char buffer[65536];
        std::size_t headEnd;
        const auto started = std::chrono::steady_clock::now();
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (expired(started)) return false;
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        request.head = data.substr(0, headEnd + 4);
        const auto firstSpace = request.head.find(' ');
        const auto secondSpace = request.head.find(' ', firstSpace + 1);
        request.method = request.head.substr(0, firstSpace);
        request.target = request.head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        request.path = request.target.substr(0, request.target.find('?'));
        length = 0;
        std::string lower = request.head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        }
        request.body = data.substr(headEnd + 4);
        return true;
    }

    // Reads the rest of the body, at most `step` bytes per `pause`.
    bool readBody(int fd, Request& request, std::size_t length, std::size_t step = 65536,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        char buffer[65536];
        const auto started = std::chrono::steady_clock::now();
        while (request.body.size() < length) {
            if (expired(started)) return false;
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const ssize_t got = ::recv(fd, buffer, std::min(step, sizeof buffer), 0);
            if (got <= 0) return false;
            request.body.append(buffer, static_cast<std::size_t>(got));
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
        return true;
    }

    // Passes the request to the portal with "Connection: close" and relays
    // the answer until the portal closes.
    void forward(int fd, const Request& request) {
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(upstream);
            return;
        }
        std::string head = request.head.substr(0, request.head.size() - 2);
        head += "Connection: close\r\n\r\n";
        if (sendAll(upstream, head.data(), head.size()) &&
            sendAll(upstream, request.body.data(), request.body.size())) {
            char buffer[65536];
            std::size_t relayed = 0;
            const auto started = std::chrono::steady_clock::now();
            while (!expired(started)) {
                pollfd waiting{upstream, POLLIN, 0};
                if (::poll(&waiting, 1, 100) <= 0) continue;
                const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
                if (got <= 0 || !sendAll(fd, buffer, static_cast<std::size_t>(got))) break;
                relayed += static_cast<std::size_t>(got);
            }
            std::size_t largest = largestForwarded_.load();
            while (relayed > largest && !largestForwarded_.compare_exchange_weak(largest, relayed)) {
            }
        }
        ::close(upstream);
    }

    void answer(int fd, const Answer& answer) {
        const auto started = std::chrono::steady_clock::now();
        switch (answer.kind) {
            case Answer::Kind::forward:
            case Answer::Kind::slowReader:
            case Answer::Kind::held:
                return;
            case Answer::Kind::bytes: {
                if (answer.bytes == "generated") return sendGenerated(fd, started);
                sendAll(fd, answer.bytes.data(), answer.bytes.size());
                return;
            }
            case Answer::Kind::trickle: {
                if (!sendAll(fd, answer.head.data(), answer.head.size())) return;
                for (const char c : answer.body) {
                    if (expired(started) || !sendAll(fd, &c, 1)) return;
                    std::this_thread::sleep_for(answer.interval);
                }
                return;
            }
            case Answer::Kind::endlessChunked: {
                if (!sendAll(fd, answer.head.data(), answer.head.size())) return;
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", answer.chunk.size());
                const std::string chunk = size + answer.chunk + "\r\n";
                while (!expired(started) && sendAll(fd, chunk.data(), chunk.size())) {
                }
                return;
            }
        }
    }

    void sendGenerated(int fd, std::chrono::steady_clock::time_point started) {
        Generated generated;
        {
            std::lock_guard lock(mutex_);
            generated = generated_;
        }
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(generated.size) + "\r\n\r\n";
        if (!sendAll(fd, head.data(), head.size())) return;
        std::size_t sent = 0;
        const auto put = [&](const std::string& text) {
            const std::size_t n = std::min(text.size(), generated.size - sent);
            if (!sendAll(fd, text.data(), n)) return false;
            sent += n;
            return true;
        };
        if (!put(generated.prefix)) return;
        std::string batch;
        while (batch.size() < (1u << 16)) batch += generated.item;
        while (sent + generated.suffix.size() < generated.size && !expired(started)) {
            const std::size_t room = generated.size - generated.suffix.size() - sent;
            if (!sendAll(fd, batch.data(), std::min(batch.size(), room))) return;
            sent += std::min(batch.size(), room);
        }
        put(generated.suffix);
    }

    void serve(int fd) {
        Request request;
        std::size_t length = 0;
        if (readHead(fd, request, length)) {
            Answer chosen;
            {
                std::unique_lock lock(mutex_);
                chosen = rule_ ? rule_(request) : Answer::forward();
                if (chosen.kind == Answer::Kind::held) {
                    ++heldRequests_;
                    heldChanged_.notify_all();
                    const bool released = heldChanged_.wait_for(lock, maximumAnswerTime, [&] {
                        return stopping_ || !releases_.empty();
                    }) && !stopping_;
                    if (released) {
                        chosen = std::move(releases_.front());
                        releases_.pop_front();
                    } else {
                        chosen = Answer::slowReader();
                    }
                }
            }
            if (chosen.kind == Answer::Kind::forward) {
                if (readBody(fd, request, length)) forward(fd, request);
            } else if (chosen.kind == Answer::Kind::slowReader) {
                // Takes the body in at about 1 KiB a second and never answers.
                ++hostileAnswers_;
                readBody(fd, request, length, 100, std::chrono::milliseconds(100));
            } else {
                ++hostileAnswers_;
                if (readBody(fd, request, length)) answer(fd, chosen);
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        std::lock_guard lock(mutex_);
        open_.remove(fd);
        ::close(fd);
    }

    int upstreamPort_;
    Rule rule_;
    Generated generated_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> hostileAnswers_{0};
    std::atomic<std::size_t> largestForwarded_{0};
    mutable std::mutex mutex_;
    std::condition_variable heldChanged_;
    int heldRequests_ = 0;
    std::deque<Answer> releases_;
    std::list<int> open_;
    std::list<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace vellora::fuse::testing
