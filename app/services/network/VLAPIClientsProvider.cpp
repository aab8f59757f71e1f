/*
 * Turns requests about the firm's clients into calls on the provider's own VLAPIClient, which puts
 * GET parameters into the query and POST ones into the JSON body. Each completion goes through
 * responseByMappingToBlock, so the caller gets either the body or the error.
 */
#include "services/network/VLAPIClientsProvider.h"

#include "services/support/DateFormats.h"

namespace vellora {

void VLAPIClientsProvider::downloadClientsPage(qint64 page, qint64 perPage, const QString& searchQuery,
                                               const QDateTime& updatedAfter, Completion completion) {
    QJsonObject parameters{{QStringLiteral("page"), page}, {QStringLiteral("per"), perPage}};
    // An invalid date, such as a default-constructed QDateTime, leaves the filter out. Page 2 of
    // 50 with search "ab" and no date sends page=2, per=50 and q[account_name_or_code_cont]=ab.
    if (updatedAfter.isValid()) {
        parameters.insert(QStringLiteral("q[updated_at_gt]"),
                          dateformatter::vl_backendUtcWithFractionStringFromDate(updatedAfter));
    }
    if (!searchQuery.isEmpty()) parameters.insert(QStringLiteral("q[account_name_or_code_cont]"), searchQuery);
    APIClient()->GET(QStringLiteral("clients"), parameters, responseByMappingToBlock(std::move(completion)));
}

void VLAPIClientsProvider::addClient(const QJsonObject& body, Completion completion) {
    APIClient()->POST(QStringLiteral("clients"), body, responseByMappingToBlock(std::move(completion)));
}

void VLAPIClientsProvider::downloadUsersByIdClient(qint64 clientId, Completion completion) {
    APIClient()->GET(QStringLiteral("clients/%1/users").arg(clientId), {},
                     responseByMappingToBlock(std::move(completion)));
}

}  // namespace vellora
