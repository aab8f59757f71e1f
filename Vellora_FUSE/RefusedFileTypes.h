#pragma once

// The file types the portal refuses, shared by the app's uploads and the
// drive's write-back: one list and one rule (the extension compared without
// regard to ASCII case).

#include <string>
#include <string_view>
#include <vector>

#include "Export.h"

namespace vellora::fuse {

// The refused extensions, lower case, without the dot ("zip" is not among them).
VELLORA_FUSE_EXPORT const std::vector<std::string>& refusedFileExtensions();

// Whether an extension (without the dot, any case) is refused.
VELLORA_FUSE_EXPORT bool isRefusedFileExtension(std::string_view extension);

}  // namespace vellora::fuse
