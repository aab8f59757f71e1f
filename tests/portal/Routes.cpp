#include "FakePortal.h"

#include <httplib.h>

namespace vellora::portal {
namespace {

bool includes(const httplib::Request& req, const std::string& what) {
    const auto count = req.get_param_value_count("includes[]");
    for (std::size_t i = 0; i < count; ++i) {
        if (req.get_param_value("includes[]", i) == what) return true;
    }
    return false;
}

void registerCurrentActor(FakePortal& portal) {
    portal.addRoute("GET", "/api/v1/current_actor", [](RouteContext& c) {
        const auto* user = c.user();
        if (!user) return c.unauthorized();
        nlohmann::json answer = {
            {"actor_id", user->at("actor_id")},
            {"actor_type", user->value("actor_type", "Employee")},
            {"full_name", user->value("full_name", "")},
        };
        if (includes(c.request, "policy")) {
            answer["policy"] = user->value("policy", nlohmann::json{{"can_create_document", true},
                                                                    {"can_create_directory", true}});
        }
        c.json(200, answer);
    });
}

}  // namespace

void registerPortalRoutes(FakePortal& portal) {
    registerCurrentActor(portal);
    registerDriveRoutes(portal);
    registerAppRoutes(portal);
}

}  // namespace vellora::portal
