// The client choosers' list as the store changes under it: every change
// (a page of clients, a rename, a removal) leaves the list a full read and
// sort of the store would give, while the chooser's rows are inserted and
// removed one by one (never reloaded), the selected client staying selected.

#include "WorkspaceFixture.h"

#include "kit/SearchText.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLTableView.h"
#include "services/store/RecordHelpers.h"
#include "workspace/ClientChooserList.h"

#include <QCollator>
#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include <algorithm>

namespace vellora::test {
namespace {

using namespace managedobject;

// The chooser's rows: each client's account name.
class NamesDelegate : public VLPopoverViewControllerDelegate {
public:
    // The list is borrowed, not owned. Row count and names are both read from it at the moment the
    // popover asks, so the list has to outlive the time this delegate is set on a popover.
    explicit NamesDelegate(ClientChooserList* list) : list_(list) {}
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController*) override {
        return list_->clients().size();
    }
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController*, VLPopoverCellView& cell,
                                                      std::int64_t row) override {
        // The row is used unchecked, so it must be below the count given above. A popover that
        // asks for a row of an older, longer list would read past the end.
        cell.titleLabel.setText(list_->clients().at(row)->accountName());
    }

private:
    ClientChooserList* list_;
};

// "Alice, Bob": readable where a list differs.
std::string namesOf(const QList<Client*>& clients) {
    // Comparing joined names also compares order, and an empty list gives an empty string.
    // "Charlie" and "charlie" stay distinguishable, so two clients whose names differ by case
    // alone cannot swap places unnoticed.
    QStringList names;
    for (const Client* client : clients) names.append(client->accountName());
    return names.join(QStringLiteral(", ")).toStdString();
}

class ClientChooserListTest : public WorkspaceFixture {
protected:
    // What reading, filtering and sorting every stored client gives.
    QList<Client*> rebuilt(const QString& text) {
        // The order in which the store gives the clients matters: it decides between names that
        // compare equal in the stable sort below.
        QList<Client*> clients = vl_allFromContext<Client>(context());
        const QString typed = searchtext::folded(text);
        // Text and value go through the same folding before the comparison, so a difference that
        // folding removes does not keep a client out of the list.
        const auto finds = [&typed](const QString& value) { return searchtext::folded(value).contains(typed); };
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [&](Client* c) {
                                         // A client is dropped when the text is in none of its
                                         // code, full name and account name; one match is enough
                                         // to keep it. An empty text drops nobody.
                                         return !text.isEmpty() && !finds(c->code()) && !finds(c->fullName()) &&
                                                !finds(c->accountName());
                                     }),
                      clients.end());
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // With case ignored, "Charlie" and "charlie" tie, and the stable sort leaves them in store
        // order. An unstable sort could give either order and make the comparison with the list
        // depend on chance.
        std::stable_sort(clients.begin(), clients.end(), [&collator](Client* a, Client* b) {
            return collator.compare(a->accountName(), b->accountName()) < 0;
        });
        return clients;
    }

    Client* named(const QString& accountName, const QString& code = QString()) {
        // The counter is static, so ids go on from 9001 through all the rounds of a test. A client
        // made in a later round does not get the id of one deleted in an earlier round.
        static qint64 nextId = 9000;
        return storeClient(++nextId, accountName, code);
    }

    // The names the chooser's rows show, as its model gives them.
    static std::string rowsShown(VLPopoverViewController& popover) {
        QStringList rows;
        QAbstractItemModel* model = popover.tableView()->model();
        for (int row = 0; row < model->rowCount(); ++row) rows.append(model->index(row, 0).data().toString());
        return rows.join(QStringLiteral(", ")).toStdString();
    }
};

TEST_F(ClientChooserListTest, EachChangeGivesTheListARebuildWouldGiveByInsertingAndRemovingRows) {
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The empty text lists everyone, and "zz" is in none of the account names and codes used here,
    // which tries the list with nothing to show. The other two differ in case and length.
    const std::vector<const char*> texts = {"", "muller", "MU", "zz"};
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("search text \"") + text + "\"");
        const QList<Client*> before = vl_allFromContext<Client>(context());
        // Each text starts from a store without clients, since the round before left its own
        // behind. The deletions are processed before the new list exists, so they do not reach it
        // as changes.
        for (Client* client : before) context()->deleteObject(client);
        context()->processPendingChanges();

        // The names mix upper and lower case on purpose. Ignoring case, they sort as Bravo Müller,
        // Charlie, delta, Mike Muller; comparing character codes would put delta last.
        Client* bravo = named(QStringLiteral("Bravo Müller"), QStringLiteral("BM"));
        Client* delta = named(QStringLiteral("delta"), QStringLiteral("D"));
        Client* charlie = named(QStringLiteral("Charlie"), QStringLiteral("C"));
        named(QStringLiteral("Mike Muller"), QStringLiteral("MM"));
        context()->processPendingChanges();

        ClientChooserList list(store.get());
        VLPopoverViewController popover;
        NamesDelegate names(&list);
        list.setPopover(&popover);
        popover.setDelegate(&names);
        list.filterBy(QString::fromUtf8(text));
        ASSERT_EQ(namesOf(list.clients()), namesOf(rebuilt(QString::fromUtf8(text))));

        // The last row shown is selected; it stays the selected client.
        Client* selected = list.clients().isEmpty() ? nullptr : list.clients().last();
        QItemSelectionModel* selection = popover.tableView()->selectionModel();
        if (selected)
            selection->select(popover.tableView()->model()->index(int(list.clients().size()) - 1, 0),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Counting starts after the first filling, which may reload the model. The resets are not
        // zeroed between steps, so one reload fails the later steps of the round as well.
        int resets = 0;
        int rowChanges = 0;
        QAbstractItemModel* model = popover.tableView()->model();
        QObject::connect(model, &QAbstractItemModel::modelReset, &popover, [&] { ++resets; });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &popover, [&] { ++rowChanges; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &popover, [&] { ++rowChanges; });

        const std::vector<Step> steps = {
            {"a page with a client sorting before all, one after all and one of a name already listed",
             [&] {
                 // For the empty text the selected Mike Muller moves from row 3 to row 5 here:
                 // aaron and the second charlie come in above it, Zoë Muller below. A selection
                 // kept by row number would end on another client.
                 named(QStringLiteral("Zoë Muller"), QStringLiteral("ZM"));
                 named(QStringLiteral("aaron"), QStringLiteral("A"));
                 named(QStringLiteral("charlie"), QStringLiteral("C2"));
             }},
            {"a client renamed so that it moves", [&] { delta->setAccountName(QStringLiteral("Ann Müller")); }},
            {"a client's code changed so that the text finds it, or no longer does",
             [&] { charlie->setCode(QStringLiteral("MU7")); }},
            {"a client removed", [&] { context()->deleteObject(bravo); }},
            {"a page of clients already listed and one new",
             [&] {
                 // The name is the one the second step already set, so this client arrives as
                 // changed while its place in the order stays the same.
                 delta->setAccountName(QStringLiteral("Ann Müller"));
                 named(QStringLiteral("Muriel"), QStringLiteral("MR"));
             }},
        };
        // The steps build on each other and must keep their order, as the last one repeats a name
        // given by the second.
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            rowChanges = 0;
            step.change();
            context()->processPendingChanges();
            const QList<Client*> expected = rebuilt(QString::fromUtf8(text));
            EXPECT_EQ(namesOf(list.clients()), namesOf(expected));
            EXPECT_EQ(rowsShown(popover), namesOf(expected)) << "the rows shown are not the list";
            EXPECT_EQ(resets, 0) << "the chooser was reloaded whole";
            // Three clients inserted singly make three signals, and a move done as a removal and
            // an insertion makes two. Four therefore leaves room for each step but not for taking
            // out and putting back a long list.
            EXPECT_LE(rowChanges, 4) << "more rows changed than the step changed";
            // A client deleted by a step can no longer be the selected one, so the check ends
            // there. The row is asserted first because -1 is no index into the list.
            if (selected && !selected->isDeleted()) {
                const int row = popover.tableView()->selectedRow();
                ASSERT_GE(row, 0) << "the selection was lost";
                EXPECT_EQ(list.clients().at(row), selected)
                    << "another client is selected: " << list.clients().at(row)->accountName().toStdString();
            }
        }
        // The locals are destroyed in reverse order, the delegate first and the list last. Both
        // links are cut while all three still exist.
        list.setPopover(nullptr);
        popover.setDelegate(nullptr);
    }
}

TEST_F(ClientChooserListTest, APortalSearchsAnswerKeepsItsOrderAndItsNextPageAddsRows) {
    storeClient(101, QStringLiteral("Alice"), QStringLiteral("A"));
    storeClient(102, QStringLiteral("Bob"), QStringLiteral("B"));
    storeClient(103, QStringLiteral("Carol"), QStringLiteral("C"));
    storeClient(104, QStringLiteral("Dan"), QStringLiteral("D"));
    context()->processPendingChanges();
    ClientChooserList list(store.get());
    VLPopoverViewController popover;
    NamesDelegate names(&list);
    list.setPopover(&popover);
    popover.setDelegate(&names);
    int resets = 0;
    QObject::connect(popover.tableView()->model(), &QAbstractItemModel::modelReset, &popover, [&] { ++resets; });

    // The ids are given against the alphabet, so a list that sorted them would show Alice first.
    // Bob and Dan are stored but not in the answer, so they stay out.
    list.showInServerOrder({103, 101});
    EXPECT_EQ(namesOf(list.clients()), "Carol, Alice");
    EXPECT_EQ(resets, 1);
    // The search's next page: its clients come after, without a reload.
    list.showInServerOrder({103, 101, 102, 999});
    // The new answer begins with the old one, 103 and 101, and adds 102 and 999. No client 999 is
    // stored yet, so that id gives no row for now.
    EXPECT_EQ(namesOf(list.clients()), "Carol, Alice, Bob");
    EXPECT_EQ(rowsShown(popover), "Carol, Alice, Bob");
    EXPECT_EQ(resets, 1) << "the next page reloaded the chooser whole";
    // A client of the answer stored only now takes its place in the answer.
    storeClient(999, QStringLiteral("Late"), QStringLiteral("L"));
    // Id 999 was in the last answer, so the list has to remember ids it could not show. The new
    // client appears once the store's changes are processed, without another search.
    context()->processPendingChanges();
    EXPECT_EQ(namesOf(list.clients()), "Carol, Alice, Bob, Late");
    // Another answer replaces the rows; an emptied text lists every client.
    list.showInServerOrder({102});
    EXPECT_EQ(namesOf(list.clients()), "Bob");
    list.filterBy(QString());
    // An empty filter ends the server's order too: the expected list is sorted by name and holds
    // Dan, who was in none of the answers.
    EXPECT_EQ(namesOf(list.clients()), namesOf(rebuilt(QString())));
    list.setPopover(nullptr);
    popover.setDelegate(nullptr);
}

}  // namespace
}  // namespace vellora::test
