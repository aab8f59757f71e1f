/*
 * Decides which failed requests may open an outage dialog. Requests are numbered from a growing
 * counter, an answer clears its kind and may move the mark up to which late failures stay silent,
 * and shouldTell weighs an error against both. The state is shared and has no lock, so its callers
 * must stay on one thread.
 */
#include "services/network/PortalOutage.h"

#include "services/network/VLHTTPResponse.h"

#include <QRegularExpression>

namespace vellora {

PortalOutage& PortalOutage::shared() {
    static PortalOutage outage;
    return outage;
}

bool PortalOutage::isOutage(const Error& error) {
    return error.userInfo().contains(QString::fromLatin1(VLPortalOutageUserInfoKey));
}

bool PortalOutage::isOutageAnswer(std::optional<qint64> status, qint64 transportCode) {
    if (status) return *status >= 500 && *status <= 599;
    return VLHTTPResponse::connectionErrorCodes().contains(transportCode);
}

QString PortalOutage::requestKind(const QByteArray& method, const QUrl& url) {
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QString path = url.path();
    path.replace(digits, QStringLiteral("*"));
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

quint64 PortalOutage::noteAskedFor() {
    return ++askedFor_;
}

void PortalOutage::noteAnswered(const QString& kind) {
    // With 7 requests asked for so far the mark becomes 7: request 5 failing later stays silent,
    // request 8 is weighed afresh.
    if (toldAndUnanswered_ || toldKinds_.contains(kind)) toldOutageEndedAt_ = askedFor_;
    toldAndUnanswered_ = false;
    toldKinds_.remove(kind);
}

PortalOutage::Told PortalOutage::shouldTell(const Error& error) {
    if (!isOutage(error)) return {true, nullptr};
    const QString kind = error.userInfo().value(QString::fromLatin1(VLPortalOutageUserInfoKey)).toString();
    // Asked for while an outage already told went on, and failing only now.
    const quint64 asked = error.userInfo().value(QString::fromLatin1(VLPortalOutageAskedUserInfoKey)).toULongLong();
    // Numbers start at 1, so 0 means the error carried none and cannot be judged late.
    if (asked != 0 && asked <= toldOutageEndedAt_) return {false, nullptr};
    // Whatever is said now, this kind of request belongs to the outage.
    const bool kindTold = toldKinds_.contains(kind);
    toldKinds_.insert(kind);
    if (openDialogs_ > 0 || toldAndUnanswered_ || kindTold) return {false, nullptr};
    toldAndUnanswered_ = true;
    ++openDialogs_;
    const int generation = generation_;
    // Closed when the dialog's holder lets go, whether it was dismissed or
    // dropped with the window.
    std::shared_ptr<void> open(nullptr, [this, generation](void*) {
        // The deleter runs although the pointer is null, so holders keep the token but cannot test
        // it. Without the generation check, a token from before reset() would close a dialog
        // opened after it.
        if (generation == generation_ && openDialogs_ > 0) --openDialogs_;
    });
    return {true, std::move(open)};
}

void PortalOutage::reset() {
    ++generation_;
    openDialogs_ = 0;
    toldAndUnanswered_ = false;
    toldKinds_.clear();
    // The counter is not set back, so outage failures of requests numbered before the reset stay
    // silent.
    toldOutageEndedAt_ = askedFor_;
}

}  // namespace vellora
