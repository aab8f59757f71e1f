#pragma once

#include <cstdint>

namespace vellora::fuse {

// The identity of a row inside one data stack; never reused by that stack.
using ObjectId = std::uint64_t;

}  // namespace vellora::fuse
