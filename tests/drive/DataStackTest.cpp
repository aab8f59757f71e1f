#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/DataStack.h"
#include "catalogue/PortalWait.h"
#include "foundation/SerialQueue.h"
#include "rest/ApiClientsProvider.h"
#include "rest/ApiDirectorySubtreeProvider.h"

using namespace vellora::fuse;
using namespace std::chrono;

namespace {

using ClientRecord = DownloadBackendClientsResponse::Client;
using DirectoryRecord = DownloadBackendDirectorySubtreeResponse::Directory;
using DocumentRecord = DownloadBackendDirectorySubtreeResponse::Document;

BackendDate at(std::int64_t ms) {
    return BackendDate(milliseconds(ms));
}
BackendDate now() {
    return time_point_cast<milliseconds>(system_clock::now());
}

std::vector<BackendClient> allClients(DataStack& stack) {
    return stack.perform([](Transaction& t) { return t.fetchAll<BackendClient>(); }).value();
}

}  // namespace

TEST(DataStackTest, ImportingClientsTwiceKeepsOneRowPerIdFilledFromTheSecondImport) {
    DataStack stack;
    ASSERT_TRUE(stack.perform([](Transaction& t) {
        t.importUniqueObjects<BackendClient>(std::vector<ClientRecord>{{1, "Acme", at(1000)}, {2, "Birch", at(2000)}});
    }));
    const auto second = stack.perform([](Transaction& t) {
        return t.importUniqueObjects<BackendClient>(std::vector<ClientRecord>{{2, "Birch & Co", std::nullopt}});
    });
    ASSERT_TRUE(second);
    ASSERT_EQ(second.value().size(), 1u);

    const auto clients = allClients(stack);
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].accountName, "Acme");
    EXPECT_EQ(clients[0].createdAt, at(1000));
    EXPECT_EQ(clients[1].id_, 2);
    EXPECT_EQ(clients[1].accountName, "Birch & Co");
    // An absent creation time in the record clears the stored one.
    EXPECT_FALSE(clients[1].createdAt.has_value());
}

TEST(DataStackTest, OneIdTwiceInOneListGivesOneRowFromTheLaterRecord) {
    DataStack stack;
    const auto rows = stack.perform([](Transaction& t) {
        return t.importUniqueObjects<BackendClient>(std::vector<ClientRecord>{
            {7, "First", std::nullopt}, {8, "Other", std::nullopt}, {7, "Second", std::nullopt}});
    });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 2u);
    EXPECT_EQ(rows.value()[0].accountName, "Second");
    EXPECT_EQ(allClients(stack).size(), 2u);
}

TEST(DataStackTest, FolderImportFillsMissingDatesWithTheImportTimeAndNeverRemovesRows) {
    DataStack stack;
    const auto before = now();
    ASSERT_TRUE(stack.perform([](Transaction& t) {
        t.importUniqueObjects<BackendDir>(
            std::vector<DirectoryRecord>{{10, "Tax", std::nullopt, std::nullopt, std::nullopt, "source"},
                                         {11, "Old", std::nullopt, at(5), at(6), "own"}});
    }));
    const auto afterFirst = now();
    std::this_thread::sleep_for(milliseconds(3));
    const auto beforeSecond = now();
    ASSERT_TRUE(stack.perform([](Transaction& t) {
        t.importUniqueObjects<BackendDir>(
            std::vector<DirectoryRecord>{{10, "Tax", 11, std::nullopt, std::nullopt, std::nullopt}});
    }));
    const auto afterSecond = now();

    const auto dirs = stack.perform([](Transaction& t) { return t.fetchAll<BackendDir>(); }).value();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_GE(*dirs[0].createdAt, beforeSecond);
    EXPECT_LE(*dirs[0].createdAt, afterSecond);
    EXPECT_GE(*dirs[0].updatedAt, beforeSecond);
    EXPECT_EQ(dirs[0].parentId, 11);
    EXPECT_FALSE(dirs[0].kind.has_value());
    EXPECT_GE(*dirs[0].createdAt, before);
    EXPECT_GT(*dirs[0].createdAt, afterFirst - milliseconds(1));
    EXPECT_EQ(dirs[1].name, "Old");
    EXPECT_EQ(dirs[1].createdAt, at(5));
}

TEST(DataStackTest, DocumentImportMapsTheRecordFields) {
    DataStack stack;
    const auto rows = stack.perform([](Transaction& t) {
        return t.importUniqueObjects<BackendDocument>(std::vector<DocumentRecord>{{5, "w2.pdf", at(42), 10, 1234}});
    });
    ASSERT_TRUE(rows);
    const auto& doc = rows.value().at(0);
    EXPECT_EQ(doc.id_, 5);
    EXPECT_EQ(doc.name, "w2.pdf");
    EXPECT_EQ(doc.parentDirId, 10);
    EXPECT_EQ(doc.fileSize, 1234);
    EXPECT_EQ(doc.uploadedAt, at(42));
}

// A folder's listing is imported with its known documents found under the
// folder: what that gives equals what finding each by its id gives, for a
// document that stayed, one renamed, one moved in from another folder, a
// new one, one named twice, and one the listing no longer names.
TEST(DataStackTest, ImportingUnderAFolderGivesWhatImportingByIdGives) {
    const std::vector<DocumentRecord> before = {{1, "a.pdf", at(1), 7, 10},
                                                {2, "b.pdf", at(2), 7, 20},
                                                {3, "c.pdf", at(3), 8, 30},
                                                {9, "gone.pdf", at(9), 7, 90}};
    const std::vector<DocumentRecord> listing = {{1, "a renamed.pdf", at(1), 7, 10},
                                                 {3, "c.pdf", at(3), 7, 30},
                                                 {4, "new.pdf", at(4), 7, 40},
                                                 {2, "b.pdf", at(2), 7, 20},
                                                 {1, "a again.pdf", at(5), 7, 11}};
    const auto import = [&](bool underTheFolder) {
        auto stack = std::make_unique<DataStack>();
        EXPECT_TRUE(stack->perform([&](Transaction& t) { t.importUniqueObjects<BackendDocument>(before); }));
        const auto filedUnder =
            underTheFolder ? std::optional(std::pair(static_cast<int>(EntityTraits<BackendDocument>::byParentDirId),
                                                     IndexKey().add(std::int64_t{7})))
                           : std::nullopt;
        auto rows =
            stack->perform([&](Transaction& t) { return t.importUniqueObjects<BackendDocument>(listing, filedUnder); });
        EXPECT_TRUE(rows);
        return std::pair(std::move(stack), rows ? rows.value() : std::vector<BackendDocument>{});
    };
    const auto [byIdStack, byId] = import(false);
    const auto [underStack, under] = import(true);
    EXPECT_EQ(under, byId);
    ASSERT_EQ(under.size(), 4u) << "each id answered once";
    EXPECT_EQ(under[0].name, "a again.pdf") << "the later record wins";
    EXPECT_EQ(under[1].parentDirId, 7) << "the moved document is in the folder now";
    (void)underStack->perform([&](Transaction& t) {
        for (const std::int64_t id : {1, 2, 3, 4, 9}) {
            EXPECT_EQ(t.fetchCount<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(id)), 1u)
                << "one row for document " << id;
        }
        EXPECT_EQ(t.fetchCount<BackendDocument>(), 5u);
        const auto gone = t.fetchOne<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(9));
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->name, "gone.pdf") << "a row the listing does not name stays";
    });
}

TEST(DataStackTest, AFailedTransactionCommitsNothing) {
    DataStack stack;
    ObjectId keptId = 0;
    ASSERT_TRUE(stack.perform([&](Transaction& t) {
        auto dir = t.create<Dir>();
        dir.path = "/";
        dir.name = "Kept";
        t.update(dir);
        keptId = dir.objectId;
        t.importUniqueObjects<BackendClient>(std::vector<ClientRecord>{{1, "Acme", std::nullopt}});
    }));

    struct Case {
        const char* name;
        bool throws;
    };
    for (const Case& c : {Case{"thrown error", true}, Case{"failed result", false}}) {
        SCOPED_TRACE(c.name);
        const auto outcome = stack.perform([&](Transaction& t) -> Result<int> {
            auto kept = *t.existing<Dir>(keptId);
            kept.name = "Renamed";
            t.update(kept);
            auto added = t.create<Dir>();
            added.path = "/";
            added.name = "Added";
            t.update(added);
            t.deleteAll<BackendClient>();
            if (c.throws) throw Error(FuseError::invalidRequest);
            return Error(FuseError::diskError);
        });
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().is(c.throws ? FuseError::invalidRequest : FuseError::diskError));

        stack.perform([&](Transaction& t) {
            const auto dirs = t.fetchAll<Dir>();
            ASSERT_EQ(dirs.size(), 1u);
            EXPECT_EQ(dirs[0].name, "Kept");
            // The indexes were rolled back with the rows.
            EXPECT_TRUE(Dir::at("/Kept", t).has_value());
            EXPECT_FALSE(Dir::at("/Renamed", t).has_value());
            EXPECT_FALSE(Dir::at("/Added", t).has_value());
            EXPECT_EQ(t.fetchCount<BackendClient>(), 1u);
            EXPECT_TRUE(t.fetchOne<BackendClient>(EntityTraits<BackendClient>::byId, IndexKey().add(1)).has_value());
        });
    }
}

TEST(DataStackTest, ATransactionInsideAnotherOfTheSameStackFailsInsteadOfDeadlocking) {
    DataStack stack;
    DataStack other;
    const auto outcome = stack.perform([&](Transaction&) {
        EXPECT_TRUE(DataStack::isInTransactionOnCurrentThread());
        EXPECT_TRUE(other.perform([](Transaction&) {}));
        return stack.perform([](Transaction&) {});
    });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().domain(), dataStackErrorDomain());
    EXPECT_EQ(outcome.error().code(), static_cast<long>(DataStackError::nestedTransaction));
    EXPECT_FALSE(DataStack::isInTransactionOnCurrentThread());
}

TEST(DataStackTest, ObserversHearTheChangedKeysOfEachCommit) {
    DataStack stack;
    std::vector<ChangeSet> heard;
    stack.addObserver([&](const ChangeSet& changes) { heard.push_back(changes); });

    ObjectId id = stack.perform([](Transaction& t) { return t.create<BackendUser>().objectId; }).value();
    stack.perform([&](Transaction& t) {
        auto user = *t.existing<BackendUser>(id);
        user.authToken = "token";
        t.update(user);
    });
    stack.perform([&](Transaction& t) { t.remove<BackendUser>(id); });
    stack.perform([&](Transaction&) -> Result<Unit> { return Error(FuseError::diskError); });

    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].inserted.at("BackendUser"), std::set<ObjectId>{id});
    EXPECT_EQ(heard[1].updated.at("BackendUser"), std::set<ObjectId>{id});
    EXPECT_EQ(heard[2].deleted.at("BackendUser"), std::set<ObjectId>{id});
}

// Writing a row back re-files it only under the keys that changed; an
// unchanged row is no change at all. Look-ups by every key still find the
// row where it now belongs, also after a rollback.
TEST(DataStackTest, WritingARowBackRekeysOnlyTheKeysThatChanged) {
    DataStack stack;
    std::vector<ChangeSet> heard;
    stack.addObserver([&](const ChangeSet& changes) { heard.push_back(changes); });
    const File made = stack
                          .perform([](Transaction& t) {
                              auto file = t.create<File>();
                              file.path = "/A/B";
                              file.name = "a.pdf";
                              file.size = 1;
                              file.backendEntityId = 7;
                              t.update(file);
                              return file;
                          })
                          .value();
    const auto byName = [](const std::string& path, const std::string& name) { return IndexKey().add(path).add(name); };

    struct Case {
        const char* what;
        std::function<void(File&)> change;
        std::uint64_t keysWritten;
        bool heard;
    } cases[] = {
        {"unchanged", [](File&) {}, 0, false},
        {"size only", [](File& f) { f.size = 2; }, 0, true},
        {"name", [](File& f) { f.name = "b.pdf"; }, 1, true},
        {"folder", [](File& f) { f.path = "/A/C"; }, 2, true},
        {"portal id", [](File& f) { f.backendEntityId = 8; }, 1, true},
    };
    File current = made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        File changed = current;
        c.change(changed);
        const auto keysBefore = stack.indexKeysWritten();
        ASSERT_TRUE(stack.perform([&](Transaction& t) { t.update(changed); }));
        EXPECT_EQ(stack.indexKeysWritten() - keysBefore, c.keysWritten);
        EXPECT_EQ(heard.size(), c.heard ? 1u : 0u);
        stack.perform([&](Transaction& t) {
            EXPECT_EQ(t.existing<File>(made.objectId), changed);
            EXPECT_EQ(t.fetchCount<File>(EntityTraits<File>::byPathAndName, byName(*changed.path, *changed.name)), 1u);
            EXPECT_EQ(t.fetchCount<File>(EntityTraits<File>::byPath, IndexKey().add(*changed.path)), 1u);
            EXPECT_EQ(
                t.fetchCount<File>(EntityTraits<File>::byBackendEntityId, IndexKey().add(*changed.backendEntityId)),
                1u);
            if (current.name != changed.name || current.path != changed.path) {
                EXPECT_EQ(t.fetchCount<File>(EntityTraits<File>::byPathAndName, byName(*current.path, *current.name)),
                          0u);
            }
            if (current.backendEntityId != changed.backendEntityId) {
                EXPECT_EQ(
                    t.fetchCount<File>(EntityTraits<File>::byBackendEntityId, IndexKey().add(*current.backendEntityId)),
                    0u);
            }
        });
        current = changed;
    }

    // A rolled-back change of keys leaves the row under its old keys only.
    ASSERT_FALSE(stack.perform([&](Transaction& t) -> Result<Unit> {
        File moved = current;
        moved.path = "/Elsewhere";
        moved.name = "z.pdf";
        t.update(moved);
        return Error(FuseError::diskError);
    }));
    stack.perform([&](Transaction& t) {
        EXPECT_EQ(t.existing<File>(made.objectId), current);
        EXPECT_EQ(t.fetchCount<File>(EntityTraits<File>::byPathAndName, byName(*current.path, *current.name)), 1u);
        EXPECT_EQ(t.fetchCount<File>(EntityTraits<File>::byPath, IndexKey().add("/Elsewhere")), 0u);
    });
}

// Indexed reads (forEach, fetch, fetchOne, peekOne) give the rows as the
// store holds them now: after a change, after a rolled-back removal, and
// never a removed row.
TEST(DataStackTest, RowsReadThroughAnIndexAreTheStoredRows) {
    DataStack stack;
    const auto key = IndexKey().add("/A");
    const auto indexed = [&](Transaction& t) {
        std::vector<File> visited;
        t.forEach<File>(EntityTraits<File>::byPath, key, [&](const File& file) { visited.push_back(file); });
        EXPECT_EQ(visited, t.fetch<File>(EntityTraits<File>::byPath, key));
        const auto* first = t.peekOne<File>(EntityTraits<File>::byPath, key);
        EXPECT_EQ(first ? std::optional<File>(*first) : std::nullopt,
                  t.fetchOne<File>(EntityTraits<File>::byPath, key));
        return visited;
    };
    const auto stored = [&](Transaction& t) {
        return t.fetchAll<File>([](const File& file) { return file.path == "/A"; });
    };
    ObjectId firstId = 0;
    ASSERT_TRUE(stack.perform([&](Transaction& t) {
        for (const char* name : {"a.pdf", "b.pdf"}) {
            auto file = t.create<File>();
            file.path = "/A";
            file.name = name;
            file.size = 1;
            t.update(file);
            if (!firstId) firstId = file.objectId;
        }
    }));

    struct Case {
        const char* what;
        std::function<Result<Unit>(Transaction&)> change;
        std::size_t rows;
    } cases[] = {
        {"a changed row",
         [&](Transaction& t) -> Result<Unit> {
             auto file = *t.existing<File>(firstId);
             file.size = 2;
             t.update(file);
             return Unit{};
         },
         2},
        {"a removal rolled back",
         [&](Transaction& t) -> Result<Unit> {
             t.remove<File>(firstId);
             return Error(FuseError::diskError);
         },
         2},
        {"a change rolled back",
         [&](Transaction& t) -> Result<Unit> {
             auto file = *t.existing<File>(firstId);
             file.size = 3;
             t.update(file);
             return Error(FuseError::diskError);
         },
         2},
        {"a removal",
         [&](Transaction& t) -> Result<Unit> {
             t.remove<File>(firstId);
             return Unit{};
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)stack.perform(c.change);
        stack.perform([&](Transaction& t) {
            const auto rows = indexed(t);
            EXPECT_EQ(rows.size(), c.rows);
            EXPECT_EQ(rows, stored(t));
        });
    }
    stack.perform([&](Transaction& t) { EXPECT_EQ(indexed(t).front().name, "b.pdf"); });
}

TEST(DataStackTest, TransactionsFromManyThreadsAllCommit) {
    DataStack stack;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&stack, i] {
            for (int k = 0; k < 100; ++k) {
                stack.perform([&](Transaction& t) {
                    t.importUniqueObjects<BackendClient>(
                        std::vector<ClientRecord>{{i * 1000 + k, "c", std::nullopt}, {1, "shared", std::nullopt}});
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(allClients(stack).size(), 800u);
}

TEST(DataStackTest, ANewDefaultStackHoldsNothingOfTheOldOne) {
    auto first = std::make_shared<DataStack>();
    DataStack::setDefaultStack(first);
    DataStack::defaultStack()->perform([](Transaction& t) {
        t.importUniqueObjects<BackendClient>(std::vector<ClientRecord>{{1, "Acme", std::nullopt}});
        t.create<Dir>();
        t.create<File>();
    });
    DataStack::setDefaultStack(std::make_shared<DataStack>());
    auto second = DataStack::defaultStack();
    EXPECT_NE(second, first);
    second->perform([](Transaction& t) {
        EXPECT_EQ(t.fetchCount<BackendClient>(), 0u);
        EXPECT_EQ(t.fetchCount<Dir>(), 0u);
        EXPECT_EQ(t.fetchCount<File>(), 0u);
    });
}

TEST(PortalWaitTest, WaitingWhereTheAnswerCouldNeverArriveFailsAtOnce) {
    DataStack stack;
    const auto never = [](std::function<void(Result<int>)>) {};
    const auto isDeadlockRefusal = [](const Result<int>& result) {
        return !result && result.error().domain() == dataStackErrorDomain() &&
               result.error().code() == static_cast<long>(DataStackError::waitWouldDeadlock);
    };

    // Inside a transaction: the answer's own transaction would wait for ours.
    // (The refusal fails the transaction too.)
    EXPECT_TRUE(isDeadlockRefusal(stack.perform([&](Transaction&) { return waitForPortal<int>(never); })));

    // On the main queue, where the answer itself would have to run.
    std::promise<Result<int>> onMain;
    SerialQueue::main().async([&] { onMain.set_value(waitForPortal<int>(never)); });
    EXPECT_TRUE(isDeadlockRefusal(onMain.get_future().get()));

    // Elsewhere it waits for the answer from the main queue.
    const auto answered = waitForPortal<int>(
        [](std::function<void(Result<int>)> done) { SerialQueue::main().async([done] { done(42); }); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered.value(), 42);
}
