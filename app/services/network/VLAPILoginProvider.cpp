/*
 * Carries a session from the firm check through sign-in and the signed-in lookups to its end. The
 * firm check and sign-in go out without a token, the other calls with one. The switches stay on
 * the client between calls, so each method sets those it depends on before it sends.
 */
#include "services/network/VLAPILoginProvider.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vellora {

void VLAPILoginProvider::checkFirmName(const QString& firmName, Completion completion) {
    APIClient()->setShouldUseAuthToken(false);
    APIClient()->setShouldTriggerSessionExpiredNotification(true);
    APIClient()->GET(QStringLiteral("subdomains"), QJsonObject{{QStringLiteral("value_eq"), firmName}},
                     responseByMappingToBlock(std::move(completion)));
}

void VLAPILoginProvider::loginWithUserName(const QString& userName, const QString& password,
                                           const std::optional<QString>& code2FA, qint64 /*sessionDuration*/,
                                           Completion completion) {
    APIClient()->setShouldUseAuthToken(false);
    APIClient()->setShouldTriggerSessionExpiredNotification(true);
    QJsonObject user{{QStringLiteral("email"), userName}, {QStringLiteral("password"), password}};
    // Only an absent code omits the key; an empty string that was given is still sent.
    if (code2FA) user.insert(QStringLiteral("code"), *code2FA);
    APIClient()->POST(QStringLiteral("auth_tokens"), QJsonObject{{QStringLiteral("user"), user}},
                      responseByMappingToBlock(std::move(completion)));
}

void VLAPILoginProvider::currentActorWithCompletion(Completion completion) {
    APIClient()->setShouldUseAuthToken(true);
    APIClient()->setShouldTriggerSessionExpiredNotification(true);
    APIClient()->GET(QStringLiteral("current_actor"),
                     QJsonObject{{QStringLiteral("includes[]"), QStringLiteral("policy")}},
                     responseByMappingToBlock(std::move(completion)));
}

void VLAPILoginProvider::firmWithCompletion(Completion completion) {
    APIClient()->setShouldUseAuthToken(true);
    APIClient()->setShouldTriggerSessionExpiredNotification(true);
    // An array value becomes one query pair per element, so this sends "includes[]" twice, once
    // with owner and once with primary_domain.
    const QJsonArray includes{QStringLiteral("owner"), QStringLiteral("primary_domain")};
    APIClient()->GET(QStringLiteral("firm"), QJsonObject{{QStringLiteral("includes[]"), includes}},
                     responseByMappingToBlock(std::move(completion)));
}

void VLAPILoginProvider::logoutWithCompletion(LogoutCompletion completion) {
    // Returns before any switch is touched, so the client keeps its settings.
    if (!completion) return;
    APIClient()->setShouldUseAuthToken(true);
    // A 401 here means the session is already over, which is the outcome wanted, so it must not
    // raise the expiry notification.
    APIClient()->setShouldTriggerSessionExpiredNotification(false);
    // The session's end goes also once the person has stopped the uploads.
    APIClient()->setSendsAfterStop(true);
    APIClient()->DELETE(QStringLiteral("sessions"), {},
                        [completion = std::move(completion)](const VLHTTPResponse& answer) {
                            // Checked before the error is read, because a 401 answer would
                            // otherwise reach the caller as a failed sign-out.
                            if (answer.statusCode() == 401) return completion(std::nullopt);
                            completion(answer.error());
                        });
}

}  // namespace vellora
