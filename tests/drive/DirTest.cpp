#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/DataStack.h"
#include "catalogue/DirectoriesController.h"
#include "foundation/PathStrings.h"

using namespace vellora::fuse;
using Entity = Dir::BackendEntity;

namespace {

// A small tree: the root, client folder Acme (client 1), its top folder Tax
// (folder 10), the subfolder 2023 (folder 11) with a local-only .draft and a
// file, and an entry whose backendEntity is unknown.
class DirTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack.perform([&](Transaction& t) {
            root = add(t, std::nullopt, "/", std::nullopt, std::nullopt, false);
            acme = add(t, root, "Acme", "client", 1, true);
            tax = add(t, acme, "Tax", "destinationType", 10, true);
            year = add(t, tax, "2023", "subDir", 11, true);
            draft = add(t, year, ".draft", "subDir", -1, false);
            odd = add(t, acme, "Odd", "somethingElse", 12, true);
            auto file = t.create<File>();
            file.name = "w2.pdf";
            file.path = year.pathForChildren();
            file.parentDir = year.objectId;
            file.isRemote = 1;
            file.backendEntityId = 100;
            t.update(file);
        });
    }

    static Dir add(Transaction& t, std::optional<Dir> parent, std::string name, std::optional<std::string> entity,
                   std::optional<std::int64_t> id, bool remote) {
        auto dir = t.create<Dir>();
        dir.name = std::move(name);
        dir.path = parent ? parent->pathForChildren() : std::string();
        if (parent) dir.parent = parent->objectId;
        dir.backendEntity = std::move(entity);
        dir.backendEntityId = id;
        dir.isRemote = remote ? 1 : 0;
        t.update(dir);
        return dir;
    }

    std::optional<Dir> lookUp(const std::optional<std::string>& path) {
        return stack.perform([&](Transaction& t) { return Dir::at(path, t); }).value();
    }

    DataStack stack;
    Dir root, acme, tax, year, draft, odd;
};

}  // namespace

TEST_F(DirTest, LooksEntriesUpByFullPath) {
    struct Case {
        std::optional<std::string> path;
        std::optional<ObjectId> expected;
    };
    const std::vector<Case> cases = {
        {"/", root.objectId},
        {"/Acme", acme.objectId},
        {"/Acme/", acme.objectId},
        {"/Acme/Tax", tax.objectId},
        {"/Acme/Tax/2023/.draft", draft.objectId},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"/Nobody", std::nullopt},
        {"/Acme/Tax/2024", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("<none>"));
        const auto found = lookUp(c.path);
        EXPECT_EQ(found ? std::optional<ObjectId>(found->objectId) : std::nullopt, c.expected);
    }
}

TEST_F(DirTest, KnowsItsOwnPathAndWhatItsChildrenStandFor) {
    EXPECT_EQ(root.pathForChildren(), "/");
    EXPECT_EQ(acme.pathForChildren(), "/Acme");
    EXPECT_EQ(tax.pathForChildren(), "/Acme/Tax");

    EXPECT_EQ(root.backendEntityForChildren(), Entity::client);
    EXPECT_EQ(acme.backendEntityForChildren(), Entity::destinationType);
    EXPECT_EQ(tax.backendEntityForChildren(), Entity::subDir);
    EXPECT_EQ(year.backendEntityForChildren(), Entity::subDir);
    EXPECT_EQ(odd.backendEntityForChildren(), std::nullopt);

    stack.perform([&](Transaction& t) {
        EXPECT_EQ(root.parentFor(Entity::client, t), std::nullopt);
        EXPECT_EQ(acme.parentFor(Entity::client, t)->objectId, acme.objectId);
        EXPECT_EQ(draft.parentFor(Entity::client, t)->objectId, acme.objectId);
        EXPECT_EQ(draft.parentFor(Entity::destinationType, t)->objectId, tax.objectId);
    });
}

TEST_F(DirTest, PermissionRulesPerKindOfEntry) {
    struct Case {
        const char* name;
        Dir Dir_;
        bool create;
        bool remove;
    };
    stack.perform([&](Transaction& t) {
        for (const auto& c : {Case{"root", root, false, false}, Case{"client", acme, false, false},
                              Case{"top folder", tax, true, false}, Case{"subfolder", year, true, true},
                              Case{"local-only", draft, false, true}}) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.Dir_.allowCreateFiles(), c.create);
            EXPECT_EQ(c.Dir_.allowCreateSubdirs(), c.create);
            EXPECT_EQ(c.Dir_.canRemove(t), c.remove);
            EXPECT_EQ(c.Dir_.canRename(t), c.remove);
        }
    });
    for (auto entity : {Entity::client, Entity::destinationType, Entity::subDir}) {
        EXPECT_FALSE(Dir::verify(entity, ".hidden"));
        EXPECT_EQ(Dir::verify(entity, "Receipts"), entity == Entity::subDir);
    }
    EXPECT_EQ(Dir::backendEntityFromRawValue("Client"), std::nullopt);
    EXPECT_EQ(dirKindFromRawValue("we_prepared"), DirKind::publicDir);
    EXPECT_EQ(dirKindFromRawValue(""), std::nullopt);
    EXPECT_EQ(dirKindFromRawValue("Own"), std::nullopt);
}

TEST_F(DirTest, SweepingChildrenKeepsLocalEntriesAndTakesEverythingBelowTheSweptOnes) {
    stack.perform([&](Transaction& t) {
        year.deleteChildrenDirs({}, t);
        EXPECT_TRUE(Dir::at("/Acme/Tax/2023/.draft", t));

        // Sweeping Tax's children takes 2023, and with it the local folder and
        // the file below it, so none of them comes back through a look-up.
        tax.deleteChildrenDirs({}, t);
        EXPECT_FALSE(Dir::at("/Acme/Tax/2023", t));
        EXPECT_FALSE(t.existing<Dir>(draft.objectId));
        EXPECT_EQ(t.fetchCount<File>(), 0u);
        EXPECT_TRUE(Dir::at("/Acme/Odd", t));
        EXPECT_TRUE(Dir::at("/Acme/Tax", t));
    });
}

// A sweep keeps the children it is told to keep, by entry or by object id,
// and every local one.
TEST_F(DirTest, SweepingChildrenKeepsTheNamedOnes) {
    using Sweep = std::function<void(const Dir&, const std::vector<Dir>&, Transaction&)>;
    const std::pair<const char*, Sweep> sweeps[] = {
        {"by entry",
         [](const Dir& dir, const std::vector<Dir>& keep, Transaction& t) { dir.deleteChildrenDirs(keep, t); }},
        {"by object id",
         [](const Dir& dir, const std::vector<Dir>& keep, Transaction& t) {
             std::set<ObjectId> ids;
             for (const auto& entry : keep) ids.insert(entry.objectId);
             dir.deleteChildrenDirsKeeping(ids, t);
         }},
    };
    for (const auto& [how, sweep] : sweeps) {
        SCOPED_TRACE(how);
        struct Case {
            const char* what;
            std::vector<Dir> keep;
            std::vector<std::string> remaining;  // of /Acme/Tax, /Acme/Odd, /Acme/Tax/2023/.draft
        } cases[] = {
            {"keep nothing", {}, {}},
            {"keep Tax", {tax}, {"/Acme/Tax", "/Acme/Tax/2023/.draft"}},
            {"keep Odd", {odd}, {"/Acme/Odd"}},
            {"keep both and an entry that is no child",
             {odd, tax, year},
             {"/Acme/Tax", "/Acme/Odd", "/Acme/Tax/2023/.draft"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case works on the fixture's tree and commits nothing.
            const auto outcome = stack.perform([&](Transaction& t) {
                sweep(acme, c.keep, t);
                std::vector<std::string> remaining;
                for (const char* path : {"/Acme/Tax", "/Acme/Odd", "/Acme/Tax/2023/.draft"}) {
                    if (Dir::at(path, t)) remaining.push_back(path);
                }
                EXPECT_EQ(remaining, c.remaining);
                throw Error(FuseError::invalidRequest);
            });
            EXPECT_FALSE(outcome);
            EXPECT_TRUE(lookUp("/Acme/Tax/2023/.draft"));
        }
    }
}

TEST_F(DirTest, RenamingAFolderRepathsEverythingBelowIt) {
    stack.perform([&](Transaction& t) {
        auto moved = *t.existing(tax);
        moved.name = "Taxes";
        t.update(moved);
        EXPECT_EQ(Dir::at("/Acme/Taxes/2023/.draft", t)->objectId, draft.objectId);
        EXPECT_FALSE(Dir::at("/Acme/Tax/2023", t));
        const auto files =
            t.fetch<File>(EntityTraits<File>::byPathAndName, IndexKey().add("/Acme/Taxes/2023").add("w2.pdf"));
        EXPECT_EQ(files.size(), 1u);
    });
}

TEST_F(DirTest, AFolderCannotBePlacedInsideItself) {
    for (const auto& newParent : {tax, year, draft}) {
        SCOPED_TRACE(*newParent.name);
        const auto moved = stack.perform([&](Transaction& t) {
            auto entry = *t.existing(tax);
            entry.parent = newParent.objectId;
            entry.path = newParent.pathForChildren();
            t.update(entry);
        });
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().domain(), dataStackErrorDomain());
        EXPECT_EQ(lookUp("/Acme/Tax/2023/.draft")->objectId, draft.objectId);
    }
}

TEST(DirLookUpTest, LargeCatalogueAnswersPathLookUpsWithoutScanning) {
    DataStack stack;
    // 2,000 folders under 20 clients, 10 documents each.
    stack.perform([&](Transaction& t) {
        auto root = t.create<Dir>();
        root.name = "/";
        root.path = "";
        t.update(root);
        for (int c = 0; c < 20; ++c) {
            auto client = t.create<Dir>();
            client.name = "Client " + std::to_string(c);
            client.path = "/";
            client.parent = root.objectId;
            t.update(client);
            for (int f = 0; f < 100; ++f) {
                auto folder = t.create<Dir>();
                folder.name = "Folder " + std::to_string(f);
                folder.path = client.pathForChildren();
                folder.parent = client.objectId;
                folder.backendEntity = "destinationType";
                folder.backendEntityId = c * 100 + f;
                t.update(folder);
                for (int d = 0; d < 10; ++d) {
                    auto file = t.create<File>();
                    file.name = "doc" + std::to_string(d) + ".pdf";
                    file.path = folder.pathForChildren();
                    file.parentDir = folder.objectId;
                    t.update(file);
                }
            }
        }
    });
    const auto scannedBefore = stack.rowsScanned();
    stack.perform([&](Transaction& t) {
        for (int c = 0; c < 20; ++c) {
            for (int f = 0; f < 100; f += 7) {
                const std::string path = "/Client " + std::to_string(c) + "/Folder " + std::to_string(f);
                const auto dir = Dir::at(path, t);
                ASSERT_TRUE(dir);
                EXPECT_EQ(t.fetchCount<File>(EntityTraits<File>::byPathAndName, IndexKey().add(path).add("doc3.pdf")),
                          1u);
                EXPECT_EQ(t.fetchOne<Dir>(EntityTraits<Dir>::byBackendEntity,
                                          IndexKey().add("destinationType").add(std::int64_t(c * 100 + f)))
                              ->objectId,
                          dir->objectId);
            }
        }
    });
    EXPECT_EQ(stack.rowsScanned(), scannedBefore);
}

TEST(DisambiguatedNameTest, PutsThePortalIdBeforeTheExtensionWithinTheLengthLimit) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::string longStem(300, 'a');
    const std::vector<Case> cases = {
        {"Acme", "Acme (9)"},
        {"Report.2023.pdf", "Report.2023 (9).pdf"},
        {".profile", ".profile (9)"},
        {longStem + ".pdf", std::string(255 - 8, 'a') + " (9).pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        EXPECT_EQ(DirectoriesController::disambiguatedName(c.name, 9), c.expected);
    }
    // A cut never splits a character.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "é";
    const auto cut = DirectoriesController::disambiguatedName(accents, 12345);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(isValidUtf8(cut));
}
