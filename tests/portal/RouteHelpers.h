#pragma once

// Small pieces the portal's route files share.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "FakePortal.h"

namespace vellora::portal {

std::string lowered(std::string text);

// A stored record's text field: its string, or `fallback` where the field is
// missing, null (as the portal stores an unset code, e-mail or description)
// or not a string. Every read of a record's text goes through here: a null
// read as a string would answer 500.
std::string textOf(const nlohmann::json& record, const char* key, const std::string& fallback = {});

// A stored record's id field: its integer, or none where it is missing,
// null or not an integer.
std::optional<std::int64_t> integerOf(const nlohmann::json& record, const char* key);

// Reads a portal time ("2024-03-01T09:30:00.000Z", "...+02:00", fraction
// optional) as Unix milliseconds; none for anything else.
std::optional<std::int64_t> parsePortalTime(const std::string& text);

// The request's JSON object body; answers 400 and gives none otherwise.
std::optional<nlohmann::json> parseBody(RouteContext& c);

// The client of that id in the request's firm; answers 404 and gives none
// otherwise.
nlohmann::json* clientOr404(RouteContext& c, const std::string& idText);

// Whether the query lists `what` among its "includes[]" values.
bool includes(const httplib::Request& req, const std::string& what);

}  // namespace vellora::portal
