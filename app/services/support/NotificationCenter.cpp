/*
 * Keeps observers in order of registration and calls those matching a posted name before post
 * returns. Tokens identify them throughout, because a handler may change the list during delivery.
 * Nothing locks the list, so calls must stay on one thread.
 */
#include "services/support/NotificationCenter.h"

#include <algorithm>

namespace vellora {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

int NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler) {
    const int token = nextToken_++;
    // A QPointer is null both when no context was given and when the context has died; the
    // separate flag tells these apart.
    observers_.push_back({token, name, QPointer<QObject>(context), context != nullptr, std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(int token) {
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const QString& name, QObject* object, const QVariantMap& userInfo) {
    // Observers may add or remove observers while they run: deliver to a copy
    // of the matching list, skipping any removed meanwhile.
    std::erase_if(observers_, [](const Observer& o) { return o.hasContext && !o.context; });
    // An observer added by a handler is not among these tokens and first hears the next post.
    std::vector<int> tokens;
    for (const auto& observer : observers_) {
        if (observer.name == name) tokens.push_back(observer.token);
    }
    const Notification notification{name, object, userInfo};
    for (const int token : tokens) {
        const auto it =
            std::find_if(observers_.begin(), observers_.end(), [token](const Observer& o) { return o.token == token; });
        if (it == observers_.end() || (it->hasContext && !it->context)) continue;
        // Copied because a handler that removes itself or adds another observer would otherwise
        // destroy or move the function while it runs.
        const Handler handler = it->handler;
        handler(notification);
    }
}

}  // namespace vellora
