#pragma once

// A reply whose request body is sent by libcurl on a thread of its own.
//
// Qt's network manager sends a body read from a device 16 KiB at a time,
// each piece fetched from the device's thread (the GUI thread) by its
// network thread: one large file waits on thousands of hand-overs between
// the two. Here one thread reads the file in large pieces and writes them
// to the socket itself, as curl does on its own. The reply looks to the
// client like any other: it reports upload and download progress, delivers
// the answer through read() with readyRead(), its headers and status as
// attributes, and ends with finished(); abort() ends it at once.
//
// Every signal is emitted on the thread that made the reply (the GUI
// thread). The transfer's thread touches only the shared state, under its
// lock, and never the reply, which may be gone before the transfer ends.

#include <QByteArray>
#include <QIODevice>
#include <QNetworkReply>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vellora {

class CurlUploadReply : public QNetworkReply {
    Q_OBJECT
public:
    struct Target {
        QString address;
        int port = 0;
    };

    // Sends `body` (taken over: it is read and deleted on the transfer's
    // thread) to `url` with `method` and the given raw headers; `connectTo`
    // sends the connection to another address while the URL's host stays the
    // name the server and its certificate must carry.
    CurlUploadReply(const QNetworkRequest& request, const QByteArray& method, const QUrl& url,
                    std::optional<Target> connectTo, std::vector<std::pair<QByteArray, QByteArray>> headers,
                    QIODevice* body, QObject* parent = nullptr);
    ~CurlUploadReply() override;

    // Transfers sent at once; the others wait for a free place, as they
    // would for a connection of the network managers. This also bounds the
    // memory of many uploads started together.
    static constexpr int kTransfersAtOnce = 8;

    // The transfers being sent now (each by a thread of its own) and those
    // waiting for a place.
    struct Transfers {
        int sending = 0;
        int waiting = 0;
    };
    static Transfers transfers();

    // Closes the connections kept open for the next upload.
    static void closeIdleConnections();

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    struct Shared;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    // Runs on the reply's thread: takes what the transfer left in the shared
    // state and reports it.
    void takeProgress();
    void takeHeaders();
    void takeBody();
    void takeEnd();
    void end(QNetworkReply::NetworkError error, const QString& text);

    std::shared_ptr<Shared> shared_;
    QByteArray buffer_;
    bool headersTaken_ = false;
    bool ended_ = false;
};

}  // namespace vellora
