#pragma once

#include <string>
#include <vector>

#include "foundation/Export.h"

namespace vellora::fuse {

// Runs a helper program (argv[0] is its full path), waits for it and answers
// its exit status, or -1 when it could not run or did not exit; what it
// wrote to standard error goes to `errorText`. It runs in the C locale, so
// that its messages can be recognised, with no signal blocked; the rest of
// the environment is ours.
VELLORA_FUSE_EXPORT int runHelperProgram(const std::vector<std::string>& argv, std::string* errorText);

}  // namespace vellora::fuse
