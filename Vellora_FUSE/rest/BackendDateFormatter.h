#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Export.h"

namespace vellora::fuse {

// A point in time as the portal exchanges it: millisecond precision.
using BackendDate = std::chrono::sys_time<std::chrono::milliseconds>;

// The portal's date format, "yyyy-MM-ddTHH:mm:ss.SSS" and a zone.
class VELLORA_FUSE_EXPORT BackendDateFormatter {
public:
    // Always UTC, three fraction digits and "Z": 2020-03-05T14:07:09.123Z.
    static std::string string(BackendDate date);
    // Accepts exactly that shape, the zone as "Z" or "+HH:MM"/"-HH:MM". Dates
    // without the fraction, with another number of fraction digits or with
    // out-of-range fields give none.
    static std::optional<BackendDate> date(std::string_view text);
};

}  // namespace vellora::fuse
