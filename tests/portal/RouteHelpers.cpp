/*
 * Reads loosely typed input for the route handlers: fields of stored records, portal times,
 * request bodies and query lists. Field readers and the time parser report unusable input through
 * a fallback or an empty optional. parseBody() and clientOr404() go further and write the error
 * answer themselves, so a handler that gets nothing back from them must return without answering
 * again.
 */
#include "RouteHelpers.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace vellora::portal {

std::string lowered(std::string text) {
    // Going through unsigned char matters because tolower is undefined for negative values, which
    // bytes of UTF-8 text can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string textOf(const nlohmann::json& record, const char* key, const std::string& fallback) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::int64_t> integerOf(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<std::int64_t> parsePortalTime(const std::string& text) {
    int year, month, day, hour, minute, second, consumed = 0;
    // %n is not counted in the result, hence 6 and not 7; it stores where the fraction or zone
    // begins.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6) {
        return std::nullopt;
    }
    std::size_t at = static_cast<std::size_t>(consumed);
    std::int64_t millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int digits = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // Only three digits count: ".5" is padded below to 500, and ".1234" gives 123.
            if (digits < 3) millis = millis * 10 + (text[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 3; ++digits) millis *= 10;
    }
    std::int64_t offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om, n = 0;
        // The offset must take exactly five characters, so "+2:00" is refused; the sign makes it
        // the six skipped below.
        if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &oh, &om, &n) != 2 || n != 5) return std::nullopt;
        offsetMinutes = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // Local time minus offset gives UTC: 09:30 at +02:00 is 07:30Z.
    const std::int64_t seconds = static_cast<std::int64_t>(timegm(&utc)) - offsetMinutes * 60;
    return seconds * 1000 + millis;
}

std::optional<nlohmann::json> parseBody(RouteContext& c) {
    // With exceptions off, a syntax error yields a discarded value instead of a throw.
    auto body = nlohmann::json::parse(c.request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        c.error(400, 400, "Malformed JSON body", "bad_request");
        return std::nullopt;
    }
    return body;
}

nlohmann::json* clientOr404(RouteContext& c, const std::string& idText) {
    const auto id = std::stoll(idText);
    auto it = c.firm->clients.find(id);
    if (it == c.firm->clients.end()) {
        c.error(404, 404, "Client not found", "not_found");
        return nullptr;
    }
    // Points at the stored record itself, so changes through it are kept. Adding other clients to
    // the map leaves it valid.
    return &it->second;
}

bool includes(const httplib::Request& req, const std::string& what) {
    const auto count = req.get_param_value_count("includes[]");
    for (std::size_t i = 0; i < count; ++i) {
        // Exact match on any repetition of the parameter, whatever its position.
        if (req.get_param_value("includes[]", i) == what) return true;
    }
    return false;
}

}  // namespace vellora::portal
