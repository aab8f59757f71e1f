/*
 * Owns the client that a provider's calls go through and adapts its answers to the providers'
 * completion form.
 */
#include "services/network/VLAPIProvider.h"

namespace vellora {

VLAPIProvider::VLAPIProvider(std::unique_ptr<VLAPIClient> client) : client_(std::move(client)) {}

VLAPIProvider::~VLAPIProvider() = default;

VLAPIClient::Completion VLAPIProvider::responseByMappingToBlock(Completion completion) {
    return [completion = std::move(completion)](const VLHTTPResponse& answer) {
        // An empty completion is allowed: the call still goes out and its answer is dropped.
        if (!completion) return;
        if (answer.error()) return completion(QJsonValue(QJsonValue::Undefined), answer.error());
        completion(answer.JSON(), std::nullopt);
    };
}

}  // namespace vellora
