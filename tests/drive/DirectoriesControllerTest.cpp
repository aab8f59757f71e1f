/*
 * Runs the folder controller against a test portal and checks three views of the outcome: what a
 * call answers, what the catalogue store then holds, and which requests went out. A test edits the
 * portal's state directly, then calls a listing or a change on the controller, which sends
 * requests and writes folder entries through transactions on the shared stack. Listings go from
 * the root downwards, and listing a top folder brings in the whole tree below it. The request log
 * is cleared just before a measured step, so that the comparison leaves out the setup traffic.
 * Entries are matched to portal folders by id, which is why names, spellings and places can change
 * while an entry stays the same.
 */
#include <gtest/gtest.h>

#include "CatalogueFixture.h"
#include "rest/HttpError.h"

using namespace vellora::fuse;
using namespace vellora::fuse::testing;
using vellora::portal::Fault;
using Strings = std::vector<std::string>;

namespace {

// The helpers are public because the case table's lambdas reach them through a
// DirectoriesControllerTest reference. A TEST_F body belongs to a derived class, and C++ refuses
// it protected members through a reference to the base.
class DirectoriesControllerTest : public CatalogueFixture {
public:
    // The demo client Alice Smith (101): Tax Returns (1001) with 2022 (1002),
    // Source Documents (1003), Shared Notes (1004).
    void listAlice() {
        // Top down: the clients, then the client's top folders, then the tree below Tax Returns.
        // The listing of Tax Returns already brings in deeper folders such as 2022's children.
        list("/");
        list("/Alice Smith");
        list("/Alice Smith/Tax Returns");
    }

    // Every folder entry of the catalogue, in the order made.
    std::vector<Dir> allEntries() {
        return stack_->perform([](Transaction& t) { return t.fetchAll<Dir>(); }).value();
    }

    // Turns entries into lines so that a failed comparison can be read. The .tmp folder of the
    // case table gives "/Alice Smith/Tax Returns | .tmp | subDir -1 | local". A missing text shows
    // as "?" and a missing id as 0, which stays distinct from the -1 of a local folder.
    static Strings described(const std::vector<Dir>& entries) {
        Strings out;
        for (const auto& dir : entries) {
            out.push_back(dir.path.value_or("?") + " | " + dir.name.value_or("?") + " | " +
                          dir.backendEntity.value_or("?") + " " + std::to_string(dir.backendEntityId.value_or(0)) +
                          (dir.remote() ? " | remote" : " | local"));
        }
        return out;
    }

    // Counts through the index on path and name, where path is that of the parent folder. A count
    // shows a duplicate that a look-up of one entry would hide.
    std::size_t entriesNamed(const std::string& path, const std::string& name) {
        return stack_
            ->perform([&](Transaction& t) {
                return t.fetchCount<Dir>(EntityTraits<Dir>::byPathAndName, IndexKey().add(path).add(name));
            })
            .value();
    }
};

}  // namespace

TEST_F(DirectoriesControllerTest, MakingTheControllerMakesOneRoot) {
    const auto root = entryAt("/");
    ASSERT_TRUE(root);
    // An entry's path is that of its parent, so the root, which has no parent, holds an empty one.
    EXPECT_EQ(root->path, "");
    EXPECT_EQ(root->permissions, 0775);
    EXPECT_FALSE(root->remote());
    // A second controller on the same store has to find the root that is there. Making another
    // would raise the count below to 2.
    ASSERT_TRUE(DirectoriesController::make(stack_));
    EXPECT_EQ(stack_->perform([](Transaction& t) { return t.fetchCount<Dir>(); }).value(), 1u);
    // An unknown path is an answer without an entry, not an error: value() is taken first and what
    // it holds is then tested.
    EXPECT_FALSE(directories_->directory("/Nobody").value());
}

TEST_F(DirectoriesControllerTest, AClientFolderShowsItsTopFoldersOfKnownKinds) {
    // Three folders that must stay out of the client's listing: a top folder of an unknown kind, a
    // child of that folder, and a top folder whose kind is empty.
    addFolder(2001, 101, std::nullopt, "Odd", "weird");
    addFolder(2002, 101, 2001, "Below odd");
    addFolder(2003, 101, std::nullopt, "Empty kind", "");
    // This listing also makes the client entries known before the request log is cleared, so the
    // next step is measured alone.
    EXPECT_EQ(list("/"), (Strings{"Alice Smith", "Bob & Carol Jones", "Northwind Traders LLC"}));
    portal_->clearRequests();

    EXPECT_EQ(list("/Alice Smith"), (Strings{"Shared Notes", "Source Documents", "Tax Returns"}));
    // The list of the client's folders alone, however many top folders it
    // names: none is asked about on its own.
    EXPECT_EQ(sent(), Strings{"GET /api/v1/clients/101/directories/"});

    const auto client = entryAt("/Alice Smith");
    ASSERT_TRUE(client);
    // A client folder has no write bits, in line with the refusal to create folders in it or move
    // them there. The top folders below it do have them.
    EXPECT_EQ(client->permissions, 0555);
    EXPECT_EQ(client->backendEntity, "client");
    EXPECT_EQ(client->backendEntityId, 101);
    const auto tax = entryAt("/Alice Smith/Tax Returns");
    ASSERT_TRUE(tax);
    // Top folders carry the entity "destinationType", while the folders made below them in the
    // case table carry "subDir".
    EXPECT_EQ(tax->backendEntity, "destinationType");
    EXPECT_EQ(tax->backendEntityId, 1001);
    EXPECT_EQ(tax->kind, "we_prepared");
    EXPECT_EQ(tax->permissions, 0775);
    EXPECT_TRUE(tax->remote());
}

TEST_F(DirectoriesControllerTest, ADeeperListingFollowsRenamesAndMovesOnThePortal) {
    // Builds the chain Tax Returns (1001), 2022 (1002), Q1 (2010), Receipts (2011), deep enough to
    // see what a change in the middle does to the entries below.
    addFolder(2010, 101, 1002, "Q1");
    addFolder(2011, 101, 2010, "Receipts");
    listAlice();
    EXPECT_EQ(list("/Alice Smith/Tax Returns"), Strings{"2022"});
    // Receipts lies three levels below the folder that was listed. The entry is kept to compare
    // its objectId after the move.
    const auto receipts = entryAt("/Alice Smith/Tax Returns/2022/Q1/Receipts");
    ASSERT_TRUE(receipts);
    // A name with a leading dot makes a folder in the catalogue alone. The portal's answers never
    // mention it, so a refresh must neither drop it nor leave it behind under the old path.
    ASSERT_TRUE(directories_->createDirectory("/Alice Smith/Tax Returns/2022/.drafts"));

    // Both edits land before the next listing: 1002 gets a new name, and Q1 leaves it for Tax
    // Returns. One refresh has to apply the two together.
    editFolder(1002, [](nlohmann::json& folder) { folder["name"] = "2022 final"; });
    editFolder(2010, [](nlohmann::json& folder) { folder["parent_id"] = 1001; });
    EXPECT_EQ(list("/Alice Smith/Tax Returns"), (Strings{"2022 final", "Q1"}));

    const auto moved = entryAt("/Alice Smith/Tax Returns/Q1/Receipts");
    ASSERT_TRUE(moved);
    // The same objectId means that the entry was moved with its parent. Deleting it and making a
    // new one would give the right path but another object.
    EXPECT_EQ(moved->objectId, receipts->objectId);
    // The old paths must stop resolving as well, both that of the renamed folder and that of the
    // child which left it.
    EXPECT_FALSE(entryAt("/Alice Smith/Tax Returns/2022"));
    EXPECT_FALSE(entryAt("/Alice Smith/Tax Returns/2022/Q1"));
    // The local folder below the renamed one went along with it.
    EXPECT_TRUE(entryAt("/Alice Smith/Tax Returns/2022 final/.drafts"));
    // Q1 has moved out, so the local folder is what remains here.
    EXPECT_EQ(list("/Alice Smith/Tax Returns/2022 final"), Strings{".drafts"});
}

TEST_F(DirectoriesControllerTest, AFolderDeletedOnThePortalDisappearsEvenFromAnEmptiedFolder) {
    listAlice();
    ASSERT_TRUE(entryAt("/Alice Smith/Tax Returns/2022"));
    // 1002 is the one folder below Tax Returns, so the next answer for Tax Returns names no
    // subfolder at all. 1004 is Shared Notes, a top folder, which tests the same at the client's
    // level.
    portal_->withState([&](vellora::portal::PortalState& state) {
        firm(state).directories.erase(1002);
        firm(state).directories.erase(1004);
    });
    // An empty answer is still an answer: the refresh has to delete the entries it no longer names
    // instead of skipping the clean-up.
    EXPECT_EQ(list("/Alice Smith/Tax Returns"), Strings{});
    EXPECT_FALSE(entryAt("/Alice Smith/Tax Returns/2022"));
    EXPECT_EQ(list("/Alice Smith"), (Strings{"Source Documents", "Tax Returns"}));
}

TEST_F(DirectoriesControllerTest, NamesInOneFolderStayUniqueAndStable) {
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& clients = firm(state).clients;
        clients.clear();
        // Id 9 is written before 7 although both are "Acme", so the order of writing cannot be
        // what lets 7 keep the plain name.
        for (const auto& [id, name] :
             std::vector<std::pair<int, std::string>>{{9, "Acme"}, {7, "Acme"}, {8, "A/B"}, {12, "A%2FB"}}) {
            clients[id] = {{"id", id}, {"account_name", name}, {"updated_at", "2024-01-01T00:00:00.000Z"}};
        }
    });
    // "A/B" shows escaped, and the portal's own "A%2FB" with its "%"
    // escaped in turn: two names, neither needing an id.
    const Strings expected{"A%252FB", "A%2FB", "Acme", "Acme (9)"};
    // The lower id keeps the name and the other one gets its id appended: 7 shows as "Acme", 9 as
    // "Acme (9)".
    EXPECT_EQ(list("/"), expected);
    // The second listing starts from the names given by the first. If the choice were made anew
    // from the stored names, the two could swap and open paths would then mean another client.
    EXPECT_EQ(list("/"), expected);
    EXPECT_EQ(entryAt("/Acme (9)")->backendEntityId, 9);
    EXPECT_EQ(entryAt("/A%2FB")->backendEntityId, 8);
    EXPECT_EQ(entryAt("/A%252FB")->backendEntityId, 12);
    // The portal keeps its names.
    portal_->withState(
        [&](vellora::portal::PortalState& state) { EXPECT_EQ(firm(state).clients.at(9)["account_name"], "Acme"); });

    // Folders: two of one name, and one that meets a file of its name.
    resetPortal();
    // The first half cleared the clients, so a new portal needs a new catalogue too, and Alice
    // Smith has to be listed again.
    makeCatalogue();
    // The higher id comes first again, so that 3001 gets the plain name for its id and not for its
    // place in the order.
    addFolder(3002, 101, 1001, "Report.2023");
    addFolder(3001, 101, 1001, "Report.2023");
    addFolder(3003, 101, 1001, "Memo");
    listAlice();
    // Puts a file named "Memo" beside the folder 3003, which the listing before has already stored
    // as "Memo". The next refresh must therefore take a name back that it had given.
    stack_->perform([&](Transaction& t) {
        const auto parent = Dir::at("/Alice Smith/Tax Returns", t);
        auto file = t.create<File>();
        file.name = "Memo";
        // The file gets the same parent path as its sibling folders, which is what makes the two
        // names meet in one folder.
        file.path = parent->pathForChildren();
        file.parentDir = parent->objectId;
        file.isRemote = 1;
        t.update(file);
    });
    // The id goes before the last dot: 3002 becomes "Report (3002).2023", so the ending stays.
    // Against a file it is the folder that yields, hence "Memo (3003)".
    const Strings folders{"2022", "Memo (3003)", "Report (3002).2023", "Report.2023"};
    EXPECT_EQ(list("/Alice Smith/Tax Returns"), folders);
    EXPECT_EQ(list("/Alice Smith/Tax Returns"), folders);
    EXPECT_EQ(entryAt("/Alice Smith/Tax Returns/Report.2023")->backendEntityId, 3001);
}

// A folder keeps the spelling it was made or renamed under while that stands
// for its portal name ("Q2: x" for the portal's "Q2: x", shown by default as
// "Q2%3A x"), and another spelling of a portal folder's name means that
// folder: it is shown under the spelling asked for, never made twice.
TEST_F(DirectoriesControllerTest, AFolderKeepsTheSpellingItWasMadeOrRenamedUnder) {
    const std::string tax = "/Alice Smith/Tax Returns";
    listAlice();
    // Reads the names from the portal's own state, not from the catalogue, to tell a shown
    // spelling from the name that the portal really stores. Sorting makes the comparison
    // independent of the ids.
    const auto portalNames = [&] {
        Strings names;
        portal_->withState([&](vellora::portal::PortalState& state) {
            for (const auto& [id, folder] : firm(state).directories) {
                if (folder["parent_id"] == 1001) names.push_back(folder["name"].get<std::string>());
            }
        });
        std::sort(names.begin(), names.end());
        return names;
    };
    // The first listing rewrites the store from the portal's answer, and the second begins from
    // that result. A spelling that was lost or flipped by a refresh would show in one of them.
    const auto listedTwice = [&](const Strings& expected) {
        EXPECT_EQ(list(tax), expected);
        EXPECT_EQ(list(tax), expected);
    };

    // Made under an escaped character: the portal gets the name, the
    // folder keeps its spelling through listings.
    portal_->clearRequests();
    ASSERT_TRUE(directories_->createDirectory(tax + "/Q2: x"));
    EXPECT_EQ(sent(), Strings{"POST /api/v1/directories"});
    EXPECT_EQ(portalNames(), (Strings{"2022", "Q2: x"}));
    listedTwice({"2022", "Q2: x"});
    // Kept for its objectId, which later tells a folder found again from a second one made beside
    // it.
    const auto made = entryAt(tax + "/Q2: x");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->remote());

    // The other spelling of its name is that folder, under the new spelling.
    portal_->clearRequests();
    ASSERT_TRUE(directories_->createDirectory(tax + "/Q2%3A x"));
    // No request at all: the folder is recognised from the catalogue, by decoding "Q2%3A x" to the
    // name it stands for.
    EXPECT_EQ(sent(), Strings{});
    EXPECT_EQ(entryAt(tax + "/Q2%3A x")->objectId, made->objectId);
    // The new spelling replaces the old one. If both paths resolved, one portal folder would
    // appear twice.
    EXPECT_FALSE(entryAt(tax + "/Q2: x"));
    EXPECT_EQ(portalNames(), (Strings{"2022", "Q2: x"}));
    listedTwice({"2022", "Q2%3A x"});

    // A folder made on the portal shows escaped; making it under the name
    // it stands for finds it.
    addFolder(2060, 101, 1001, "A?b");
    listedTwice({"2022", "A%3Fb", "Q2%3A x"});
    portal_->clearRequests();
    ASSERT_TRUE(directories_->createDirectory(tax + "/A?b"));
    EXPECT_EQ(sent(), Strings{});
    // The portal's id shows that the existing folder was taken over. A folder made anew would have
    // another id.
    EXPECT_EQ(entryAt(tax + "/A?b")->backendEntityId, 2060);
    listedTwice({"2022", "A?b", "Q2%3A x"});

    // Renamed under an escaped character: the same, and so is a rename to
    // another spelling of the same portal name.
    ASSERT_TRUE(directories_->moveDirectory(tax + "/2022", tax + "/Q3: y"));
    EXPECT_EQ(portalNames(), (Strings{"A?b", "Q2: x", "Q3: y"}));
    listedTwice({"A?b", "Q2%3A x", "Q3: y"});
    // Both spellings stand for "Q2: x", so the portal's names stay as they were and the shown name
    // alone changes.
    ASSERT_TRUE(directories_->moveDirectory(tax + "/Q2%3A x", tax + "/Q2: x"));
    EXPECT_EQ(portalNames(), (Strings{"A?b", "Q2: x", "Q3: y"}));
    listedTwice({"A?b", "Q2: x", "Q3: y"});
    EXPECT_EQ(entryAt(tax + "/Q3: y")->backendEntityId, 1002);

    // Renamed on the portal: the spelling no longer stands for the name.
    portal_->withState(
        [&](vellora::portal::PortalState& state) { firm(state).directories.at(1002)["name"] = "Q4: z"; });
    // The kept spelling "Q3: y" no longer decodes to the portal's name, so the folder falls back
    // to the default escape, where ":" becomes "%3A". The other two names did not change and keep
    // theirs.
    listedTwice({"A?b", "Q2: x", "Q4%3A z"});
}

TEST_F(DirectoriesControllerTest, AFolderThatIsNotOnThePortalIsListedWithoutAskingIt) {
    listAlice();
    ASSERT_TRUE(directories_->createDirectory("/Alice Smith/Tax Returns/.drafts"));
    // Cleared after the local folder is made, so that the check covers the listing alone.
    portal_->clearRequests();
    EXPECT_EQ(list("/Alice Smith/Tax Returns/.drafts"), Strings{});
    EXPECT_EQ(sent(), Strings{});
    // A relative path or the empty one is answered from the store alone.
    EXPECT_EQ(list("Alice Smith"), Strings{});
    EXPECT_EQ(list(""), Strings{});
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(DirectoriesControllerTest, AFailedRefreshFailsTheListingAndChangesNothing) {
    listAlice();
    // Pairs a folder to list with the one request that its listing depends on.
    struct Case {
        const char* path;
        const char* failing;
    };
    // The catalogue is not rebuilt between the three cases. That works because a failed listing
    // must leave it intact, so an earlier case that damaged it would also show up in the later
    // ones.
    for (const auto& c : {Case{"/Alice Smith/Tax Returns", "/api/v1/clients/101/directories/1001"},
                          Case{"/Alice Smith", "/api/v1/clients/101/directories/"}, Case{"/", "/api/v1/clients"}}) {
        SCOPED_TRACE(c.path);
        // Removes the fault of the round before, so that the failure seen is the one set for this
        // path.
        portal_->clearFaults();
        portal_->addFault({"GET", c.failing, 1, Fault::Kind::status, 500, R"({"errors":{}})"});
        // The portal's folders are gone as well. A refresh that took the failed answer for an
        // empty list would now delete the entries checked below.
        portal_->withState([&](vellora::portal::PortalState& state) { firm(state).directories.clear(); });
        // Calls the controller directly, since the test needs the error itself and not a list of
        // names.
        const auto listed = directories_->prepareItems(c.path);
        ASSERT_FALSE(listed);
        // A status of 500 reaches the caller as a failed response validation, the same error that
        // the portal's refusals give in the case table below.
        EXPECT_TRUE(isHttpError(listed.error(), HttpError::responseValidationFailed)) << listed.error().description();
        EXPECT_TRUE(entryAt("/Alice Smith/Tax Returns/2022"));
        EXPECT_TRUE(entryAt("/Alice Smith/Shared Notes"));
    }
}

// Every folder change, from a catalogue that has listed Alice Smith down to
// Tax Returns: what it answers and which requests reach the portal.
TEST_F(DirectoriesControllerTest, FolderChangesAnswerAndSendAsTheirRulesSay) {
    enum class Op { create, remove, move };
    // One row of the table. With error set, the call has to fail with that FuseError; with
    // httpError, it has to fail with a portal error; with neither, it has to succeed.
    struct Case {
        const char* what;
        Op op;
        std::string source;
        std::string destination;
        std::optional<FuseError> error;  // none: success (or, with httpError, a portal error)
        bool httpError;
        // The complete log in order, so an empty list means that nothing may be sent.
        Strings requests;
        // Runs after the listings but before the log is cleared and the snapshot taken, so its own
        // requests and entries do not count against the case.
        std::function<void(DirectoriesControllerTest&)> prepare;
        // Runs last. Its listings may send requests and change entries without disturbing the
        // comparisons made before it.
        std::function<void(DirectoriesControllerTest&)> check;
        bool catalogueUnchanged = false;  // every folder entry exactly as before
    };
    const std::string tax = "/Alice Smith/Tax Returns";
    // An assertion that fails here leaves the lambda alone, not the test that called it.
    const auto makeTemp = [tax](DirectoriesControllerTest& t) {
        ASSERT_TRUE(t.directories_->createDirectory(tax + "/.tmp"));
    };
    // A folder someone else made on the portal since the catalogue's last
    // listing: its name is taken there, unknown here.
    const auto takenOnPortal = [](std::int64_t parent, std::string name) {
        // The parent and name are copied into the inner lambda, because it runs long after this
        // call has returned.
        return [parent, name](DirectoriesControllerTest& t) { t.addFolder(2050, 101, parent, name); };
    };
    // Looks at the portal's side of folder 1002. Together with catalogueUnchanged it shows that a
    // refused change left neither side altered.
    const auto portalFolder1002 = [](std::int64_t parent, std::string name) {
        return [parent, name](DirectoriesControllerTest& t) {
            t.portal().withState([&](vellora::portal::PortalState& state) {
                const auto& folder = t.firm(state).directories.at(1002);
                EXPECT_EQ(folder["name"], name);
                EXPECT_EQ(folder["parent_id"], parent);
            });
        };
    };
    // The rules go by depth. The root and client folders take no new or moved folders, and a top
    // folder cannot be moved or removed itself, yet folders below it can be changed. These
    // refusals are made before any request. Names with a leading dot stay in the catalogue, and a
    // portal folder cannot be given one.
    const std::vector<Case> cases = {
        {"create in the root", Op::create, "/New", "", FuseError::invalidRequest, false, {}, nullptr, nullptr},
        {"create the root", Op::create, "/", "", FuseError::invalidRequest, false, {}, nullptr, nullptr},
        {"create in a client folder",
         Op::create,
         "/Alice Smith/New",
         "",
         FuseError::invalidRequest,
         false,
         {},
         nullptr,
         nullptr},
        {"create in a top folder",
         Op::create,
         tax + "/New",
         "",
         std::nullopt,
         false,
         {"POST /api/v1/directories"},
         nullptr,
         [tax](DirectoriesControllerTest& t) {
             const auto entry = t.entryAt(tax + "/New");
             ASSERT_TRUE(entry);
             EXPECT_TRUE(entry->remote());
             // The fallback of -1 is what a local folder carries, so a missing id fails the check
             // just as a local one does.
             EXPECT_GT(entry->backendEntityId.value_or(-1), 0);
             EXPECT_EQ(entry->backendEntity, "subDir");
             // The refresh has to match the answer with the entry just made. Otherwise "New" would
             // be listed a second time with an id added.
             EXPECT_EQ(t.list(tax), (Strings{"2022", "New"}));
         }},
        {"create a temporary folder",
         Op::create,
         tax + "/.tmp",
         "",
         std::nullopt,
         false,
         {},
         nullptr,
         [tax](DirectoriesControllerTest& t) {
             const auto entry = t.entryAt(tax + "/.tmp");
             ASSERT_TRUE(entry);
             EXPECT_FALSE(entry->remote());
             // With no portal folder behind it the id is -1, although the entity is already
             // "subDir" as for a folder the portal knows.
             EXPECT_EQ(entry->backendEntityId, -1);
             EXPECT_EQ(entry->backendEntity, "subDir");
             EXPECT_EQ(entry->permissions, 0775);
         }},
        {"create a temporary folder again",
         Op::create,
         tax + "/.tmp",
         "",
         std::nullopt,
         false,
         {},
         makeTemp,
         [tax](DirectoriesControllerTest& t) { EXPECT_EQ(t.entriesNamed(tax, ".tmp"), 1u); }},
        {"give a temporary folder a portal name",
         Op::move,
         tax + "/.tmp",
         tax + "/Final",
         std::nullopt,
         false,
         {"POST /api/v1/directories"},
         makeTemp,
         [tax](DirectoriesControllerTest& t) {
             // The portal has never seen the folder, so a plain rename here is sent as a POST that
             // creates it, and the entry takes on the new id.
             const auto entry = t.entryAt(tax + "/Final");
             ASSERT_TRUE(entry);
             EXPECT_TRUE(entry->remote());
             EXPECT_GT(entry->backendEntityId.value_or(-1), 0);
             EXPECT_FALSE(t.entryAt(tax + "/.tmp"));
             EXPECT_EQ(t.list(tax), (Strings{"2022", "Final"}));
             EXPECT_EQ(t.entriesNamed(tax, "Final"), 1u);
         }},
        {"move a temporary folder elsewhere under a temporary name",
         Op::move,
         tax + "/.tmp",
         "/Alice Smith/Source Documents/.tmp2",
         std::nullopt,
         false,
         {},
         makeTemp,
         [](DirectoriesControllerTest& t) {
             // The parent changes but the name keeps its leading dot, so the folder stays local
             // and nothing is sent.
             const auto entry = t.entryAt("/Alice Smith/Source Documents/.tmp2");
             ASSERT_TRUE(entry);
             EXPECT_FALSE(entry->remote());
         }},
        {"give a portal folder a temporary name",
         Op::move,
         tax + "/2022",
         tax + "/.2022",
         FuseError::invalidRequest,
         false,
         {},
         nullptr,
         nullptr},
        {"remove a temporary folder",
         Op::remove,
         tax + "/.tmp",
         "",
         std::nullopt,
         false,
         {},
         makeTemp,
         [tax](DirectoriesControllerTest& t) { EXPECT_FALSE(t.entryAt(tax + "/.tmp")); }},
        {"remove a folder the portal refuses to remove",
         Op::remove,
         tax + "/2022",
         "",
         std::nullopt,
         true,
         {"DELETE /api/v1/clients/101/directories/1002"},
         [](DirectoriesControllerTest& t) {
             // The single DELETE fails, and the entry must survive: the catalogue may drop a
             // folder after the portal has agreed, not before.
             t.portal().addFault({"DELETE", "/api/v1/clients/101/directories/1002", 1, Fault::Kind::status, 500, "{}"});
         },
         [tax](DirectoriesControllerTest& t) { EXPECT_TRUE(t.entryAt(tax + "/2022")); }},
        {"remove a portal folder",
         Op::remove,
         tax + "/2022",
         "",
         std::nullopt,
         false,
         {"DELETE /api/v1/clients/101/directories/1002"},
         [tax](DirectoriesControllerTest& t) { ASSERT_TRUE(t.directories_->createDirectory(tax + "/2022/.x")); },
         [tax](DirectoriesControllerTest& t) {
             EXPECT_FALSE(t.entryAt(tax + "/2022"));
             // Nothing below it comes back through a look-up.
             EXPECT_FALSE(t.entryAt(tax + "/2022/.x"));
             // Searches the store by name, whatever the path. A look-up by path would also fail
             // for a row left behind without its parent, so it could not prove that .x was
             // deleted.
             EXPECT_EQ(t.stack_
                           ->perform([](Transaction& tr) {
                               return tr.fetchCount<Dir>([](const Dir& d) { return d.name == ".x"; });
                           })
                           .value(),
                       0u);
         }},
        {"remove a client folder",
         Op::remove,
         "/Alice Smith",
         "",
         FuseError::invalidRequest,
         false,
         {},
         nullptr,
         nullptr},
        {"remove a top folder", Op::remove, tax, "", FuseError::invalidRequest, false, {}, nullptr, nullptr},
        {"move into a client folder",
         Op::move,
         tax + "/2022",
         "/Alice Smith/2022",
         FuseError::invalidRequest,
         false,
         {},
         nullptr,
         nullptr},
        {"move into the root",
         Op::move,
         tax + "/2022",
         "/2022",
         FuseError::invalidRequest,
         false,
         {},
         nullptr,
         nullptr},
        {"move a top folder",
         Op::move,
         tax,
         "/Alice Smith/Source Documents/Tax",
         FuseError::invalidRequest,
         false,
         {},
         nullptr,
         nullptr},
        {"rename in place",
         Op::move,
         tax + "/2022",
         tax + "/2022 final",
         std::nullopt,
         false,
         {"PATCH /api/v1/clients/101/directories/1002"},
         nullptr,
         [tax](DirectoriesControllerTest& t) {
             EXPECT_FALSE(t.entryAt(tax + "/2022"));
             ASSERT_TRUE(t.entryAt(tax + "/2022 final"));
             // The id is still 1002, so the entry was renamed in place and not replaced.
             EXPECT_EQ(t.entryAt(tax + "/2022 final")->backendEntityId, 1002);
         }},
        {"move to another folder",
         Op::move,
         tax + "/2022",
         "/Alice Smith/Source Documents/2022",
         std::nullopt,
         false,
         {"POST /api/v1/clients/101/document_tree_nodes/move"},
         nullptr,
         [tax](DirectoriesControllerTest& t) {
             EXPECT_FALSE(t.entryAt(tax + "/2022"));
             ASSERT_TRUE(t.entryAt("/Alice Smith/Source Documents/2022"));
             // The refresh of the new parent has to agree with the move, showing the folder once
             // and without an id in its name.
             EXPECT_EQ(t.list("/Alice Smith/Source Documents"), Strings{"2022"});
         }},
        {"move and rename",
         Op::move,
         tax + "/2022",
         "/Alice Smith/Source Documents/Old 2022",
         std::nullopt,
         false,
         {"POST /api/v1/clients/101/document_tree_nodes/move", "PATCH /api/v1/clients/101/directories/1002"},
         nullptr,
         [](DirectoriesControllerTest& t) {
             const auto entry = t.entryAt("/Alice Smith/Source Documents/Old 2022");
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->backendEntityId, 1002);
             // The two requests carry one half each: the move sets parent_id to 1003 and the PATCH
             // sets the name. Both halves must have arrived.
             t.portal().withState([&](vellora::portal::PortalState& state) {
                 EXPECT_EQ(t.firm(state).directories.at(1002)["name"], "Old 2022");
                 EXPECT_EQ(t.firm(state).directories.at(1002)["parent_id"], 1003);
             });
         }},
        {"create a folder whose name the portal refuses",
         Op::create,
         tax + "/New",
         "",
         std::nullopt,
         true,
         {"POST /api/v1/directories"},
         takenOnPortal(1001, "New"),
         nullptr,
         true},
        {"give a temporary folder a portal name the portal refuses",
         Op::move,
         tax + "/.tmp",
         tax + "/Final",
         std::nullopt,
         true,
         {"POST /api/v1/directories"},
         [=](DirectoriesControllerTest& t) {
             makeTemp(t);
             // Added behind the catalogue's back, so the clash is discovered by the POST and not
             // by a local check.
             takenOnPortal(1001, "Final")(t);
         },
         [tax](DirectoriesControllerTest& t) {
             // It keeps its new name and stays local-only.
             const auto entry = t.entryAt(tax + "/Final");
             ASSERT_TRUE(entry);
             EXPECT_FALSE(entry->remote());
             // The local rename stands although the POST was refused. The id of -1 marks the
             // folder as one that still has no counterpart on the portal.
             EXPECT_EQ(entry->backendEntityId, -1);
             EXPECT_FALSE(t.entryAt(tax + "/.tmp"));
             EXPECT_EQ(t.entriesNamed(tax, "Final"), 1u);
         }},
        {"rename that the portal refuses",
         Op::move,
         tax + "/2022",
         tax + "/2022 final",
         std::nullopt,
         true,
         {"PATCH /api/v1/clients/101/directories/1002"},
         takenOnPortal(1001, "2022 final"),
         portalFolder1002(1001, "2022"),
         true},
        {"move that the portal refuses",
         Op::move,
         tax + "/2022",
         "/Alice Smith/Source Documents/Old 2022",
         std::nullopt,
         true,
         {"POST /api/v1/clients/101/document_tree_nodes/move"},
         [](DirectoriesControllerTest& t) {
             // The move itself is refused, so the rename that would follow must not be sent: the
             // expected log ends after one request.
             t.portal().addFault({"POST", "/api/v1/clients/101/document_tree_nodes/move", 1, Fault::Kind::status, 422,
                                  R"({"errors":{"general":[{"code":422,"message":"Folder is locked",)"
                                  R"("reason":"unprocessable_entity"}]}})"});
         },
         portalFolder1002(1001, "2022"),
         true},
        {"move that succeeds, then a rename that the portal refuses",
         Op::move,
         tax + "/2022",
         "/Alice Smith/Source Documents/Old 2022",
         std::nullopt,
         true,
         {"POST /api/v1/clients/101/document_tree_nodes/move", "PATCH /api/v1/clients/101/directories/1002",
          "POST /api/v1/clients/101/document_tree_nodes/move"},
         takenOnPortal(1003, "Old 2022"),
         [tax, portalFolder1002](DirectoriesControllerTest& t) {
             // Moved back on the portal: the refused change leaves the
             // folder where it was, here and there, also after listings.
             portalFolder1002(1001, "2022")(t);
             EXPECT_EQ(t.list(tax), Strings{"2022"});
             // This "Old 2022" is folder 2050, which took the name on the portal, not 1002 under
             // its intended new name.
             EXPECT_EQ(t.list("/Alice Smith/Source Documents"), Strings{"Old 2022"});
             const auto entry = t.entryAt(tax + "/2022");
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->backendEntityId, 1002);
         },
         true},
        {"move that succeeds, a refused rename, and a refused way back",
         Op::move,
         tax + "/2022",
         "/Alice Smith/Source Documents/Old 2022",
         std::nullopt,
         true,
         {"POST /api/v1/clients/101/document_tree_nodes/move", "PATCH /api/v1/clients/101/directories/1002",
          "POST /api/v1/clients/101/document_tree_nodes/move"},
         [](DirectoriesControllerTest& t) {
             // The taken name makes the PATCH fail. The 2 in the fault lets the first move through
             // and stops the second, which is the attempt to bring the folder back.
             t.addFolder(2050, 101, 1003, "Old 2022");
             t.portal().addFault(
                 {"POST", "/api/v1/clients/101/document_tree_nodes/move", 2, Fault::Kind::status, 500, "{}"});
         },
         [tax, portalFolder1002](DirectoriesControllerTest& t) {
             // The rename's refusal is the outcome; the folder stays where
             // the portal has it, and the next listings show it there.
             portalFolder1002(1003, "2022")(t);
             // Until this listing the catalogue still had 1002 below Tax Returns, as the unchanged
             // snapshot requires. The refresh now takes it away here, and the next one finds it
             // below Source Documents.
             EXPECT_EQ(t.list(tax), Strings{});
             EXPECT_EQ(t.list("/Alice Smith/Source Documents"), (Strings{"2022", "Old 2022"}));
             EXPECT_EQ(t.entryAt("/Alice Smith/Source Documents/2022")->backendEntityId, 1002);
         },
         true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new portal and catalogue for each row, so that no row depends on what an earlier one
        // changed or on a fault it left behind.
        resetPortal();
        makeCatalogue();
        listAlice();
        // Several rows move a folder to Source Documents, so its contents are made known as well
        // before the snapshot.
        list("/Alice Smith/Source Documents");
        if (c.prepare) c.prepare(*this);
        // The log and the snapshot both start after prepare, so that they cover the change alone.
        portal_->clearRequests();
        const auto before = allEntries();

        // A placeholder that the switch overwrites, needed because the result is assigned in three
        // branches.
        Result<Unit> outcome = Unit{};
        switch (c.op) {
            case Op::create:
                outcome = directories_->createDirectory(c.source);
                break;
            case Op::remove:
                outcome = directories_->removeDirectory(c.source);
                break;
            case Op::move:
                outcome = directories_->moveDirectory(c.source, c.destination);
                break;
        }
        if (c.error) {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(outcome.error().is(*c.error)) << outcome.error().description();
        } else if (c.httpError) {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(isHttpError(outcome.error(), HttpError::responseValidationFailed))
                << outcome.error().description();
        } else {
            EXPECT_TRUE(outcome) << outcome.error().description();
        }
        // Compared before check runs, since the listings in there would add requests of their own.
        EXPECT_EQ(sent(), c.requests);
        // Also done before check: a listing brings the catalogue up to date with the portal and
        // could hide or cause a difference.
        if (c.catalogueUnchanged) {
            const auto after = allEntries();
            // The text comes first for a readable message. The comparison of whole entries after
            // it also covers fields that the text leaves out.
            EXPECT_EQ(described(after), described(before));
            EXPECT_TRUE(after == before);
        }
        if (c.check) c.check(*this);
    }
}

// 2,000 folders below one top folder and 20,000 documents: the folder tree
// comes in one request, and neither importing nor looking entries up visits
// the store row by row.
TEST_F(DirectoriesControllerTest, ALargeCatalogueImportsInOneRequestAndLooksUpWithoutScanning) {
    constexpr int folders = 2000;
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& directories = firm(state).directories;
        // Folders 0 to 39 lie directly below Tax Returns and the other 1,960 go 49 to each of
        // them. Folder 137, for example, has 137 % 40 = 17 and so lies in Folder 17.
        for (int i = 0; i < folders; ++i) {
            // Forty folders below Tax Returns, the rest spread below them.
            const std::int64_t parent = i < 40 ? 1001 : 100000 + (i % 40);
            directories[100000 + i] = {{"name", "Folder " + std::to_string(i)},
                                       {"client_id", 101},
                                       {"parent_id", parent},
                                       {"kind", "we_prepared"},
                                       {"created_at", nullptr},
                                       {"updated_at", nullptr}};
        }
    });
    list("/");
    list("/Alice Smith");
    // Taken after the two upper listings, so that the count covers the import of the large tree,
    // the documents and the look-ups.
    const auto scannedBefore = stack_->rowsScanned();
    portal_->clearRequests();
    // The forty new folders directly below Tax Returns, and 2022, which was there before.
    EXPECT_EQ(list("/Alice Smith/Tax Returns").size(), 41u);
    EXPECT_EQ(sent(), Strings{"GET /api/v1/clients/101/directories/1001"});

    using DocumentRecord = DownloadBackendDirectorySubtreeResponse::Document;
    std::vector<DocumentRecord> documents;
    for (int i = 0; i < folders * 10; ++i) {
        // The remainder deals the 20,000 documents round the 2,000 folders, ten to each: folder
        // 100040 gets documents 40, 2040, 4040 and so on up to 18040.
        documents.push_back({500000 + i, "doc" + std::to_string(i) + ".pdf", BackendDate{}, 100000 + i % folders, 10});
    }
    ASSERT_TRUE(stack_->perform([&](Transaction& t) { t.importUniqueObjects<BackendDocument>(documents); }));

    stack_->perform([&](Transaction& t) {
        // Steps of 97 give 21 samples, 40, 137, 234 and so on, spread over different parents.
        // Starting at 40 skips the folders of the first level.
        for (int i = 40; i < folders; i += 97) {
            const std::string path =
                "/Alice Smith/Tax Returns/Folder " + std::to_string(i % 40) + "/Folder " + std::to_string(i);
            // Looks the entry up in the store inside the transaction, by a path such as "/Alice
            // Smith/Tax Returns/Folder 17/Folder 137".
            const auto entry = Dir::at(path, t);
            ASSERT_TRUE(entry) << path;
            EXPECT_EQ(entry->backendEntityId, 100000 + i);
            EXPECT_EQ(t.fetchCount<BackendDocument>(EntityTraits<BackendDocument>::byParentDirId,
                                                    IndexKey().add(std::int64_t{100000 + i})),
                      10u);
        }
    });
    // The counter has not moved at all, so the imports and the look-ups both went through indexes.
    // A single scan would raise it.
    EXPECT_EQ(stack_->rowsScanned(), scannedBefore);
}
