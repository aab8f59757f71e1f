/*
 * Hands the workspace code callbacks that write down what it asked for, so a test can check the
 * lists and then play the user's part by closing errors or answering confirmations. The fixture
 * joins that recorder to a temporary folder, an upload engine working on the base fixture's store,
 * and helpers that put clients either in the local store or on the fake portal. Setup runs the
 * base fixture first, since the engine is built from its store, and teardown goes in the opposite
 * order.
 */
#pragma once

// The workspace screens' tests: the fake portal, a record store with a
// signed-in user who may create folders and documents, and the main
// window's dialogs and screen switches recorded.

#include "DataControllerFixture.h"

#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/WorkspaceDialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellora::test {

// The callbacks handed out capture this object's address, so it must stay in place and outlive
// whatever holds them. A copy would not receive what they record.
struct RecordedDialogs {
    struct Confirmation {
        QString text;
        QString title;
        QString cancelTitle;
        QString confirmTitle;
        std::function<void(bool)> completion;
        // Asked with the cancelling answer as the default.
        bool cancelByDefault = false;
    };
    // Texts from both error callbacks. Closing an error leaves its text here, so the list is a
    // full history.
    QStringList errors;
    // What runs when the oldest error dialog still open is closed.
    QList<std::function<void()>> openErrors;
    QList<QPair<QString, QString>> messages;  // text, title
    // Holds just the questions still waiting, because answering one removes it.
    QList<Confirmation> confirmations;
    QStringList navigation;
    QList<QUrl> openedURLs;

    WorkspaceDialogs dialogs() {
        WorkspaceDialogs d;
        d.presentModalError = [this](const Error& error) { errors.append(error.localizedDescription()); };
        d.presentModalErrorThen = [this](const Error& error, std::function<void()> dismissed) {
            errors.append(error.localizedDescription());
            openErrors.append(std::move(dismissed));
        };
        d.presentModalMessage = [this](const QString& text, const QString& title) { messages.append({text, title}); };
        d.presentModalConfirmation = [this](const QString& text, const QString& title, const QString& cancel,
                                            const QString& confirm, std::function<void(bool)> completion) {
            // The last member is left out here, so cancelByDefault keeps its initial false.
            confirmations.append({text, title, cancel, confirm, std::move(completion)});
        };
        // Copies the callback assigned just above, so it must come after that assignment. Both
        // kinds of question land in the same list and cannot be told apart there.
        d.presentModalConfirmationAttributedString = d.presentModalConfirmation;
        d.presentModalConfirmationCancelByDefault = [this](const QString& text, const QString& title,
                                                           const QString& cancel, const QString& confirm,
                                                           std::function<void(bool)> completion) {
            confirmations.append({text, title, cancel, confirm, std::move(completion), true});
        };
        return d;
    }
    WorkspaceNavigation navigationHooks() {
        WorkspaceNavigation n;
        n.presentUploadHistoryViewController = [this] { navigation.append(QStringLiteral("history")); };
        n.presentFilesListViewController = [this] { navigation.append(QStringLiteral("files")); };
        // The main window always offers the bulk upload screen.
        n.presentBulkUploadViewController = [this] { navigation.append(QStringLiteral("bulk")); };
        n.logout = [this] { navigation.append(QStringLiteral("logout")); };
        n.openURL = [this](const QUrl& url) { openedURLs.append(url); };
        return n;
    }
    // The user closes the oldest error dialog still open.
    void closeError() {
        ASSERT_FALSE(openErrors.isEmpty());
        // Taken off the list before it runs, because the callback may raise another error and
        // append to the same list.
        const std::function<void()> dismissed = openErrors.takeFirst();
        if (dismissed) dismissed();
    }
    // Answers the oldest waiting confirmation.
    void answer(bool confirmed) {
        ASSERT_FALSE(confirmations.isEmpty());
        // The completion is copied out and its entry removed before the call, since it may ask a
        // further question. With A and B waiting, answer(true) runs A; if A then asks C, the list
        // holds B and C, and B is next.
        auto completion = confirmations.first().completion;
        confirmations.removeFirst();
        if (completion) completion(confirmed);
    }
};

// Writes a zip archive of (name, content) entries.
inline void writeZip(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    // Creates the file if it is absent and drops the entries of an archive already there.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // libzip does not copy these buffers and reads them only in zip_close, so the contents must
    // live until then. Each string has its own allocation, so its address holds when the vector
    // grows, even for short strings stored inside the object.
    static std::vector<std::unique_ptr<std::string>> keep;
    for (const auto& [name, content] : entries) {
        keep.push_back(std::make_unique<std::string>(content));
        // The final 0 tells libzip not to free the buffer, which stays owned by the list above.
        zip_source_t* source = zip_source_buffer(archive, keep.back()->data(), keep.back()->size(), 0);
        ASSERT_NE(source, nullptr);
        // The result is the entry's index, so 0 is a success and only negative values fail. A
        // repeated name replaces the earlier entry: ("a", "1") then ("a", "2") leaves one entry
        // "a" holding "2".
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0);
    }
    // The archive is written to disk here, so errors in writing show up at this call.
    ASSERT_EQ(zip_close(archive), 0);
}

class WorkspaceFixture : public DataControllerFixture {
protected:
    void SetUp() override {
        DataControllerFixture::SetUp();
        ASSERT_TRUE(tree.isValid());
        User* user = signIn(QStringLiteral("Employee"));
        user->actor()->setPolicyCanCreateDirectory(true);
        user->actor()->setPolicyCanCreateDocument(true);
        engine = std::make_unique<VLFileUploadService>(store.get());
    }
    void TearDown() override {
        // The engine was given a plain pointer to the store, so it goes before the base fixture
        // takes its own parts down.
        engine.reset();
        DataControllerFixture::TearDown();
    }

    QString write(const QString& relative, const QByteArray& content = "content") {
        const QString path = tree.filePath(relative);
        // Makes the missing parent folders, so "a/b/c.txt" works in an empty tree. Opening
        // write-only then replaces the content of a file already there.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // A client with portal id `id` as the fixture's client list has it.
    Client* storeClient(qint64 id, const QString& accountName, const QString& code) {
        // The object is made in the fixture's context and nothing is saved here. The portal is not
        // told of this client either.
        Client* client = managedobject::vl_newInContext<Client>(context());
        client->setId_(id);
        client->setAccountName(accountName);
        client->setCode(code);
        client->setFullName(accountName);
        return client;
    }

    // Clients that only the portal knows, each named as given.
    void addPortalClients(const std::vector<std::pair<std::int64_t, const char*>>& clients) {
        portal->withState([&clients](portal::PortalState& state) {
            // Assigning by id replaces the whole record if the portal already has one with that
            // id. The local store is left alone, so the code under test has to fetch these
            // clients.
            for (const auto& [id, name] : clients)
                state.firm("demo")->clients[id] = {{"id", id},
                                                   {"account_name", name},
                                                   {"full_name", name},
                                                   {"code", ""},
                                                   {"status", "online"},
                                                   {"email", nullptr},
                                                   {"created_at", portal::portalNow()},
                                                   {"updated_at", portal::portalNow()}};
            return 0;
        });
    }

    // The pages of the firm's whole client list asked so far, in order (a
    // search's pages and an update's are left out).
    std::vector<std::string> wholeListClientPages() const {
        std::vector<std::string> pages;
        for (const auto& request : requestsTo("GET", "/api/v1/clients")) {
            if (request.query.count("q[account_name_or_code_cont]") || request.query.count("q[updated_at_gt]"))
                continue;
            // A request without a page parameter is kept as an empty string, so asking with no
            // page and then with page 2 gives {"", "2"}.
            const auto page = request.query.find("page");
            pages.push_back(page == request.query.end() ? std::string() : page->second);
        }
        return pages;
    }

    // Makes a directory and attaches it to the client as one of its root folders. The client
    // should come from the same context, as those made by storeClient do.
    Directory* storeRoot(Client* client, qint64 id, const QString& name, const QString& kind) {
        Directory* root = managedobject::vl_newInContext<Directory>(context());
        root->setId_(id);
        root->setName(name);
        root->setKind(kind);
        client->addRootDirsObject(root);
        return root;
    }

    // The folder and the files written into it are deleted when the fixture is destroyed.
    QTemporaryDir tree;
    RecordedDialogs recorded;
    std::unique_ptr<VLFileUploadService> engine;
};

}  // namespace vellora::test
