/*
 * Builds the app's error value and reads its user info back as text, with a fallback wherever a
 * key is absent.
 */
#include "services/network/Error.h"

#include "services/network/ApiErrors.h"

namespace vellora {

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

QString Error::localizedDescription() const {
    const auto it = userInfo_.constFind(QString::fromLatin1(NSLocalizedDescriptionKey));
    // A value whose type has no conversion to text is treated like a missing one, so the generic
    // sentence is shown.
    if (it != userInfo_.constEnd() && it->canConvert<QString>()) return it->toString();
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)")
        .arg(domain_, QString::number(code_));
}

QStringList Error::responseErrorReasons() const {
    const auto it = userInfo_.constFind(QString::fromLatin1(VLResponseReasonsUserInfoKey));
    if (it == userInfo_.constEnd()) return {};
    return it->toStringList();
}

}  // namespace vellora
