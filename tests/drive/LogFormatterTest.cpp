#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <regex>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include "foundation/LogFormatter.h"

namespace {

using namespace vellora::fuse;
using namespace std::chrono;

// 2024-03-05 07:08:09.042 UTC
const system_clock::time_point kMoment = sys_days{year{2024} / 3 / 5} + 7h + 8min + 9s + 42ms;

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(LogFormatter, TimestampOffsetFollowsTheTimeZone) {
    struct Case {
        const char* zone;
        const char* stamp;
    } cases[] = {
        {"UTC", "2024-03-05 07:08:09:042Z"},
        {"XXX-1", "2024-03-05 08:08:09:042+01:00"},
        {"XXX+5:30", "2024-03-05 01:38:09:042-05:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(LogFormatter::formatTimestamp(kMoment), c.stamp);
    }
}

TEST(LogFormatter, DigitsStayAsciiUnderAnyLocale) {
    ScopedTimeZone zone("UTC");
    // Whatever locales this machine has, the stamp must not change with them.
    for (const char* locale : {"C", "ar_EG.UTF-8", "th_TH.UTF-8", "fa_IR.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;
        EXPECT_EQ(LogFormatter::formatTimestamp(kMoment), "2024-03-05 07:08:09:042Z") << locale;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(LogFormatter, LineShapes) {
    ScopedTimeZone zone("UTC");
    LogFormatter formatter;
    struct Case {
        std::optional<std::string> function;
        std::string message;
        std::string line;
    } cases[] = {
        {"requestDidStart", "GET https://x", "2024-03-05 07:08:09:042Z [requestDidStart]: GET https://x"},
        {std::nullopt, "no function", "2024-03-05 07:08:09:042Z []: no function"},
        {"f", "", "2024-03-05 07:08:09:042Z [f]: "},
        {"f", "{\n  \"a\": 1\n}", "2024-03-05 07:08:09:042Z [f]: {\n  \"a\": 1\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatter.format({kMoment, c.function, c.message}), c.line);
    }
}

TEST(LogFormatter, SpdlogSinkWritesOneLinePerMessageWithTheCallersName) {
    ScopedTimeZone zone("UTC");
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_formatter(std::make_unique<SpdlogLineFormatter>());
    spdlog::logger logger("test", sink);
    logger.log(spdlog::source_loc{__FILE__, __LINE__, "logHeaders"}, spdlog::level::info, "Accept: */*");
    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}Z \[logHeaders\]: Accept: \*/\*\n)");
    EXPECT_TRUE(std::regex_match(out.str(), shape)) << out.str();
}

}  // namespace
