/*
 * Keeps a deadline per thread that nested operations can only shorten: construction saves the one
 * in force, destruction puts it back. Objects must therefore end on their own thread, in reverse
 * order of creation.
 */
#include "catalogue/OperationDeadline.h"

#include <cstdio>

#include "rest/HttpError.h"

namespace vellora::fuse {
namespace {

thread_local std::optional<OperationDeadline::Deadline> currentDeadline;

}  // namespace

Error OperationDeadline::Deadline::error() const {
    char seconds[32];
    // %g drops trailing zeros: 1500 ms reads 1.5, 30000 ms reads 30.
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(length.count()) / 1000.0);
    return makeHttpError(HttpError::requestTimedOut,
                         "The operation timed out: " + what + " was not complete within " + seconds + " s.");
}

OperationDeadline::OperationDeadline(std::chrono::milliseconds length, std::string what) : previous_(currentDeadline) {
    Deadline deadline{Clock::now() + length, length, std::move(what)};
    // With 5 s left outside, an inner 10 s changes nothing.
    if (!currentDeadline || deadline.at < currentDeadline->at) currentDeadline = std::move(deadline);
}

OperationDeadline::~OperationDeadline() {
    currentDeadline = std::move(previous_);
}

std::optional<OperationDeadline::Deadline> OperationDeadline::current() {
    return currentDeadline;
}

}  // namespace vellora::fuse
