#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QHash>
#include <QString>

namespace vellora::platform {

// Secrets of the signed-in user (session tokens) live in the desktop's
// keyring, never in a plain file. Items are addressed by a service and a key;
// every call is synchronous and answers with a status in the keychain's own
// numbering, so callers log the same numbers whichever store is behind.
class Keychain {
public:
    enum Status : int {
        Success = 0,
        ItemNotFound = -25300,
        // The keyring refused: locked, no Secret Service on the session bus,
        // or the user dismissed the unlock prompt.
        AccessDenied = -25293,
        Failure = -25291,
    };

    struct ReadResult {
        Status status = Failure;
        QByteArray data;
    };

    virtual ~Keychain() = default;

    virtual ReadResult read(const QString& service, const QString& key) = 0;
    // Stores the data under the service and key, replacing an earlier value.
    virtual Status write(const QString& service, const QString& key, const QByteArray& data) = 0;
    // ItemNotFound when there was nothing to delete.
    virtual Status remove(const QString& service, const QString& key) = 0;

    // The keychain every part of the app uses: the Secret Service unless a
    // test put another one in its place.
    static std::shared_ptr<Keychain> shared();
    static void setShared(std::shared_ptr<Keychain> keychain);

    // A keyring may keep a call waiting a long time (its prompt for a new
    // keyring's password on a screen nobody sees). Once a call has waited
    // `slowAnswerDelay()`, the observers are told (`waiting` true), and told
    // again (false) when its answer came, so that a screen can say what the
    // app waits for. Observers run on the window's thread.
    using SlowAnswerObserver = std::function<void(bool waiting)>;
    static int addSlowAnswerObserver(SlowAnswerObserver observer);
    static void removeSlowAnswerObserver(int id);
    static std::chrono::milliseconds slowAnswerDelay();
    static void setSlowAnswerDelay(std::chrono::milliseconds delay);
    // Runs `wait` (which returns once the keyring has answered, running the
    // thread's timers meanwhile), telling the observers when it waits longer
    // than the delay. Every keychain that waits for a keyring waits here.
    static void waitForAnswer(const std::function<void()>& wait);
};

// The desktop's Secret Service (gnome-keyring, KWallet's bridge) through
// QtKeychain. It never falls back to a plain file: without a usable keyring
// every call fails. Needs a running Qt event loop's thread (it waits in a
// local loop for the keyring's answer).
class SecretServiceKeychain final : public Keychain {
public:
    ReadResult read(const QString& service, const QString& key) override;
    Status write(const QString& service, const QString& key, const QByteArray& data) override;
    Status remove(const QString& service, const QString& key) override;
};

// A keychain held in memory, for tests; it can be told to refuse every call.
class InMemoryKeychain final : public Keychain {
public:
    ReadResult read(const QString& service, const QString& key) override;
    Status write(const QString& service, const QString& key, const QByteArray& data) override;
    Status remove(const QString& service, const QString& key) override;

    void setRefusing(bool refusing) { refusing_ = refusing; }
    int itemCount() const { return items_.size(); }

private:
    QHash<QString, QByteArray> items_;
    bool refusing_ = false;
};

}  // namespace vellora::platform
