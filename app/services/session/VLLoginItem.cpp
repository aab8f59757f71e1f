/*
 * Converts a remembered login to compact JSON and back, with one set of keys shared by both
 * directions so that what is written can be read again.
 */
#include "services/session/VLLoginItem.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellora {
namespace {

// These keys are the stored format: after a rename, data saved under the old key reads as empty
// text or an off switch, with no error.
const QString kFirm = QStringLiteral("firm");
const QString kLogin = QStringLiteral("login");
const QString kBiometricsEnabled = QStringLiteral("isBiometricsAuthEnabled");
const QString kBiometricsProposed = QStringLiteral("isBiometricsAuthProposed");
const QString kConnectDisk = QStringLiteral("shouldConnectDisk");

}  // namespace

VLLoginItem VLLoginItem::initWithFirm(const QString& firm, const QString& login) {
    VLLoginItem item;
    item.setFirm(firm);
    item.setLogin(login);
    return item;
}

QByteArray VLLoginItem::archived() const {
    QJsonObject object;
    object.insert(kFirm, firm_);
    object.insert(kLogin, login_);
    object.insert(kBiometricsEnabled, isBiometricsAuthEnabled);
    object.insert(kBiometricsProposed, isBiometricsAuthProposed);
    object.insert(kConnectDisk, shouldConnectDisk);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<VLLoginItem> VLLoginItem::unarchived(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    // Empty or malformed input parses to a null document, so this one test covers it as well as a
    // top-level array.
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    VLLoginItem item;
    // A missing or non-text value reads as an empty string, so {} still yields an item, with empty
    // firm and login.
    item.firm_ = object.value(kFirm).toString();
    item.login_ = object.value(kLogin).toString();
    // Only a JSON true turns a switch on; 1 or "true" reads as off.
    item.isBiometricsAuthEnabled = object.value(kBiometricsEnabled).toBool();
    item.isBiometricsAuthProposed = object.value(kBiometricsProposed).toBool();
    item.shouldConnectDisk = object.value(kConnectDisk).toBool();
    return item;
}

}  // namespace vellora
