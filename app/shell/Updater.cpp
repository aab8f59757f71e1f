/*
 * Reads an update feed and turns it into version items and stored release notes. The feed and
 * linked notes pages share one fetch, which refuses addresses that are neither https nor loopback,
 * may connect to a configured target instead of the named host, and reports failure as status 0.
 * Parsed items leave through a signal; passing them to captureReleaseNotes is up to the receiver.
 * Notes are kept in the app's settings under two keys, version and text, which count as stored
 * only together.
 */
#include "shell/Updater.h"

#include "shell/AppDelegate.h"
#include "shell/ReleaseNotes.h"

#include "services/network/ServerConfiguration.h"

#include "foundation/Constants.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QXmlStreamReader>

namespace vellora {
namespace {

const char kFeedSetting[] = "VLUpdateFeedURL";
// A feed or notes page bigger than this is no appcast of ours.
constexpr qint64 kMaxBody = 1024 * 1024;

}  // namespace

Updater::Updater(QUrl feedUrl, QObject* parent) : QObject(parent), feedUrl_(std::move(feedUrl)) {}

Updater::~Updater() = default;

QUrl Updater::feedUrlFromSettings() {
    const QByteArray fromEnvironment = qgetenv("VELLORA_UPDATE_FEED_URL");
    if (!fromEnvironment.isEmpty()) return QUrl(QString::fromUtf8(fromEnvironment));
    return QUrl(AppDelegate::defaults()->value(QString::fromLatin1(kFeedSetting)).toString());
}

bool Updater::isAllowedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QStringLiteral("https")) return true;
    if (url.scheme() != QStringLiteral("http")) return false;
    if (ServerConfiguration::isLoopbackAddress(url.host())) return true;
    // A name that is not loopback itself may be mapped to a target on this computer. The target's
    // address then decides, because fetch connects there and not to the name.
    const auto target = ServerConfiguration::connectTargetForHost(url.host());
    return target && ServerConfiguration::isLoopbackAddress(target->address);
}

void Updater::fetch(const QUrl& url, std::function<void(int, const QByteArray&)> done) {
    // A refused address calls back before fetch returns, with status 0, which fails the callers'
    // 200 to 299 check.
    if (!isAllowedUrl(url)) return done(0, {});
    QUrl address = url;
    QNetworkRequest request;
    // port() is -1 when the URL names none, so port 8080 gives host:8080 in the header and a URL
    // without a port gives the bare host.
    if (const auto target = ServerConfiguration::connectTargetForHost(url.host())) {
        // The name stays in the Host header; the connection goes to the target.
        request.setRawHeader("Host", url.port() > 0
                                         ? (url.host() + QLatin1Char(':') + QString::number(url.port())).toUtf8()
                                         : url.host().toUtf8());
        address.setHost(target->address);
        address.setPort(target->port);
    }
    request.setUrl(address);
    // Redirects are not followed, since the new address would not have passed isAllowedUrl. A 302
    // arrives as an ordinary status and the callers drop it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = manager_.get(request);
    // Aborting makes the reply finish with an error, so an oversized body is reported as status 0
    // and not cut and used.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxBody) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError) return done(0, {});
        done(status, reply->readAll().left(kMaxBody));
    });
}

void Updater::checkForUpdatesInBackground() {
    QPointer<Updater> self(this);
    fetch(feedUrl_, [self](int status, const QByteArray& body) {
        if (!self || status < 200 || status > 299 || body.isEmpty()) return;
        emit self->didFinishLoadingAppcast(parseAppcast(body));
    });
}

QList<AppcastItem> Updater::parseAppcast(const QByteArray& xml) {
    QList<AppcastItem> items;
    QXmlStreamReader reader(xml);
    AppcastItem* item = nullptr;
    QString shortVersion;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // name() leaves out the namespace prefix, so a prefixed version element matches as
            // well as a plain one.
            const auto name = reader.name();
            if (name == QStringLiteral("item")) {
                items.append(AppcastItem{});
                // The pointer holds until the next append, which replaces it at once.
                item = &items.last();
                shortVersion.clear();
            } else if (!item) {
                continue;
            } else if (name == QStringLiteral("description")) {
                // Child markup is taken as text here; without IncludeChildElements it would raise
                // a reader error, and the error check at the end would drop the whole feed.
                item->description = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QStringLiteral("releaseNotesLink")) {
                item->releaseNotesUrl = QUrl(reader.readElementText().trimmed());
            } else if (name == QStringLiteral("shortVersionString")) {
                shortVersion = reader.readElementText().trimmed();
            } else if (name == QStringLiteral("version")) {
                item->version = reader.readElementText().trimmed();
            } else if (name == QStringLiteral("enclosure")) {
                for (const auto& attribute : reader.attributes()) {
                    // Attributes fill in only what is still empty, while the elements above assign
                    // regardless, so an element wins whichever comes first.
                    if (attribute.name() == QStringLiteral("version") && item->version.isEmpty())
                        item->version = attribute.value().toString();
                    if (attribute.name() == QStringLiteral("shortVersionString") && shortVersion.isEmpty())
                        shortVersion = attribute.value().toString();
                }
            }
        } else if (reader.isEndElement() && reader.name() == QStringLiteral("item") && item) {
            // Short version 2.4 with version 120 displays as 2.4; without a short version the item
            // displays as 120.
            item->displayVersion = shortVersion.isEmpty() ? item->version : shortVersion;
            item = nullptr;
        }
    }
    if (reader.hasError()) return {};
    return items;
}

void Updater::captureReleaseNotes(const QList<AppcastItem>& items, const QString& runningVersion) {
    const QString notesKey = QString::fromLatin1(VLUpdateNotes);
    const QString versionKey = QString::fromLatin1(VLUpdateNotesVersion);
    {
        auto settings = AppDelegate::defaults();
        if (settings->value(versionKey).toString() == runningVersion && !settings->value(notesKey).toString().isEmpty())
            return;
        // The version key may stay behind: without notes, the check above does not take it as
        // stored.
        settings->remove(notesKey);
    }
    for (const AppcastItem& item : items) {
        if (item.displayVersion != runningVersion) continue;
        if (!item.description.isEmpty()) {
            auto settings = AppDelegate::defaults();
            settings->setValue(versionKey, item.displayVersion);
            settings->setValue(notesKey, releasenotes::sanitizedHtml(item.description));
        } else if (!item.releaseNotesUrl.isEmpty()) {
            QPointer<Updater> self(this);
            const QString version = item.displayVersion;
            fetch(item.releaseNotesUrl, [self, version, notesKey, versionKey](int status, const QByteArray& body) {
                if (status >= 200 && status <= 299 && !body.isEmpty()) {
                    const QString notes = releasenotes::sanitizedHtml(QString::fromUtf8(body));
                    if (!notes.trimmed().isEmpty()) {
                        auto settings = AppDelegate::defaults();
                        settings->setValue(versionKey, version);
                        settings->setValue(notesKey, notes);
                    }
                }
                // The signal also follows a failed fetch. For a link that fetch refuses, it is
                // emitted before captureReleaseNotes returns.
                if (self) emit self->releaseNotesFetchFinished();
            });
        }
    }
}

}  // namespace vellora
