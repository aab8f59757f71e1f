#pragma once

// The detail panes' tests: the fake portal, a record store with a signed-in
// user of the demo firm, the client "Alice Smith" (101) with her folder tree
// as the portal has it, one pending upload, and the main window's dialogs
// and modal windows recorded. Pickers reveal their choice without delay.

#include "DataControllerFixture.h"

#include "services/data/VLDocumentsController.h"
#include "services/records/Actor.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/Firm.h"
#include "workspace/DetailPanesEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <memory>

namespace vellora::test {

struct RecordedWindows {
    struct ModalWindow {
        QPointer<QWidget> content;
        QString title;
        std::function<void()> closeHandler;
    };
    QStringList errors;
    // What runs when the oldest error dialog still open is closed.
    QList<std::function<void()>> openErrors;
    QList<QUrl> openedURLs;
    QList<ModalWindow> modalWindows;
    // The window of the modal window shown last, owning its content as the
    // main window's does.
    std::unique_ptr<QWidget> modalWindow;
    int dismissals = 0;

    DetailPanesEnvironment environment() {
        DetailPanesEnvironment e;
        e.dialogs.presentModalError = [this](const Error& error) { errors.append(error.localizedDescription()); };
        e.dialogs.presentModalErrorThen = [this](const Error& error, std::function<void()> dismissed) {
            errors.append(error.localizedDescription());
            openErrors.append(std::move(dismissed));
        };
        e.openURL = [this](const QUrl& url) { openedURLs.append(url); };
        e.presentModalWindow = [this](QWidget* content, const QString& title, std::function<void()> close) {
            modalWindows.append({content, title, std::move(close)});
            modalWindow = std::make_unique<QWidget>();
            modalWindow->resize(560, 420);
            auto* layout = new QVBoxLayout(modalWindow.get());
            layout->addWidget(content);
            // The content shows with its window, as in the main window.
            modalWindow->show();
            modalWindow->activateWindow();
        };
        e.dismissModalWindow = [this] {
            ++dismissals;
            if (modalWindow) modalWindow.release()->deleteLater();
        };
        e.revealDelay = std::chrono::milliseconds(0);
        return e;
    }
    // The user closes the oldest error dialog still open.
    void closeError() {
        ASSERT_FALSE(openErrors.isEmpty());
        const std::function<void()> dismissed = openErrors.takeFirst();
        if (dismissed) dismissed();
    }
};

class DetailPanesFixture : public DataControllerFixture {
protected:
    void SetUp() override {
        DataControllerFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        User* user = signIn(QStringLiteral("Employee"));
        user->actor()->setPolicyCanCreateDirectory(true);
        user->actor()->setPolicyCanCreateDocument(true);
        Firm* firm = managedobject::vl_newInContext<Firm>(context());
        firm->setPaymentsProvider(QStringLiteral("stripe"));
        firm->setOwnerFullName(QStringLiteral("Dana Demo"));
        user->setFirm(firm);

        alice = managedobject::vl_newInContext<Client>(context());
        alice->setId_(101);
        alice->setAccountName(QStringLiteral("Alice Smith"));
        bob = managedobject::vl_newInContext<Client>(context());
        bob->setId_(102);
        bob->setAccountName(QStringLiteral("Bob & Carol Jones"));
        downloadTree(101);
        downloadTree(102);
        upload = makeUpload(QStringLiteral("Report.pdf"), alice, folder(1001));
    }

    void downloadTree(qint64 clientId) {
        VLDocumentsController documents(store.get());
        bool done = false;
        documents.downloadAllDirsIfNeededByIdClient(clientId, [&](const auto&, const auto& error) {
            EXPECT_FALSE(error.has_value());
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    Directory* folder(qint64 id) const { return byId<Directory>(id); }

    FileUpload* makeUpload(const QString& name, Client* client, Directory* root) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 test");
        file.close();
        auto* made = managedobject::vl_newInContext<FileUpload>(context());
        made->updateWithPath(path, static_cast<quint64>(file.size()));
        made->setCreationDate(QDateTime::currentDateTime());
        made->setClient(client);
        made->setRemoteRootDir(root);
        return made;
    }

    // A bill of a client as the store keeps it after a download.
    Bill* storeBill(Client* client, qint64 id, double amount, const QString& description) {
        auto* bill = managedobject::vl_newInContext<Bill>(context());
        bill->setId_(id);
        bill->setAmount(amount);
        bill->setDescriptionText(description);
        bill->setPostedAt(QDateTime(QDate(2024, 3, 1), QTime(9, 30), Qt::UTC));
        bill->setClient(client);
        client->addBillObject(bill);
        return bill;
    }

    // The client's "Unsorted" placeholder that the portal does not have yet.
    Directory* unsortedPlaceholder(Directory* root) {
        auto* placeholder = managedobject::vl_newInContext<Directory>(context());
        placeholder->setId_(-1);
        placeholder->setName(QStringLiteral("Unsorted"));
        placeholder->setParentId(root->id_());
        placeholder->setParent(root);
        return placeholder;
    }

    // Lets queued reloads and answers run.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The JSON body of the n-th request to a method and path.
    nlohmann::json bodyOf(const std::string& method, const std::string& path, std::size_t n = 0) const {
        const auto matching = requestsTo(method, path);
        if (matching.size() <= n) return nlohmann::json();
        return nlohmann::json::parse(matching[n].body, nullptr, false);
    }

    QTemporaryDir files;
    RecordedWindows recorded;
    Client* alice = nullptr;
    Client* bob = nullptr;
    FileUpload* upload = nullptr;
};

}  // namespace vellora::test
