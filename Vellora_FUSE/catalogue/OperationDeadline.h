#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "foundation/Export.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// One deadline for a whole file-system operation that takes several portal
// requests (a listing of the root reads the client list page by page): each
// request has its own bound, but the operation as a whole must not hold the
// file system's one thread for longer than this either.
//
// While an object lives, it is the deadline of the thread that made it:
// `waitForPortal` on that thread stops waiting when it passes, and a
// controller that chains requests reads it when it starts and asks for no
// more after it. An enclosing deadline that ends earlier stays in force.
class VELLORA_FUSE_EXPORT OperationDeadline {
public:
    using Clock = std::chrono::steady_clock;

    struct Deadline {
        Clock::time_point at;
        std::chrono::milliseconds length{0};
        // What the operation is, for the error ("the listing of /").
        std::string what;

        bool passed() const { return Clock::now() >= at; }
        // `HttpError::requestTimedOut` naming the operation and its length.
        Error error() const;
    };

    OperationDeadline(std::chrono::milliseconds length, std::string what);
    ~OperationDeadline();
    OperationDeadline(const OperationDeadline&) = delete;
    OperationDeadline& operator=(const OperationDeadline&) = delete;

    // The deadline of the operation the current thread serves; none outside
    // one.
    static std::optional<Deadline> current();

private:
    std::optional<Deadline> previous_;
};

}  // namespace vellora::fuse
