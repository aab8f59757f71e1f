#pragma once

// Our own small update-feed reader. It fetches the appcast (an RSS feed whose
// items carry a display version, a version, inline release notes or a link
// to them) over https (plain http only to this computer, for the demo and
// tests), reports its items, and keeps the release notes of the running
// version for the About window. It never downloads or installs an update:
// on this platform updates come from the system's packages.
//
// The feed's address is the setting "VLUpdateFeedURL" of the app's
// settings; the environment variable VELLORA_UPDATE_FEED_URL replaces it.

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace vellora {

struct AppcastItem {
    QString displayVersion;
    QString version;
    QString description;   // inline release notes (HTML), or empty
    QUrl releaseNotesUrl;  // or empty
};

class Updater : public QObject {
    Q_OBJECT
public:
    explicit Updater(QUrl feedUrl, QObject* parent = nullptr);
    ~Updater() override;

    static QUrl feedUrlFromSettings();
    QUrl feedUrl() const { return feedUrl_; }

    // Whether the app may fetch from this address: https, or http to a
    // loopback address (directly or through the connect target).
    static bool isAllowedUrl(const QUrl& url);

    // Fetches the feed; reports its items with didFinishLoadingAppcast, or
    // nothing when it cannot be read.
    void checkForUpdatesInBackground();

    // The items of an appcast; none for a text that is not one.
    static QList<AppcastItem> parseAppcast(const QByteArray& xml);

    // Keeps the release notes of `runningVersion` (sanitised HTML) under
    // "UpdateNotes" and that version under "UpdateNotesVersion", unless they
    // are stored already; notes behind a link are fetched first.
    void captureReleaseNotes(const QList<AppcastItem>& items, const QString& runningVersion);

signals:
    void didFinishLoadingAppcast(const QList<AppcastItem>& items);
    // A fetch of notes behind a link has ended (stored or not).
    void releaseNotesFetchFinished();

private:
    void fetch(const QUrl& url, std::function<void(int status, const QByteArray& body)> done);

    QUrl feedUrl_;
    QNetworkAccessManager manager_;
};

}  // namespace vellora
