#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "FileRules.h"
#include "FileSystemFixture.h"

// The files controller called directly, against the fake portal.
namespace {

using namespace vellora::fuse;

constexpr std::int64_t alice = 101, aliceSource = 1003;
const std::string source = "/Alice Smith/Source Documents";

class FilesControllerTest : public vellora::fuse::testing::FileSystemFixture {
protected:
    void SetUp() override {
        FileSystemFixture::SetUp();
        if (HasFatalFailure()) return;
        for (const auto* path : {"/", "/Alice Smith", "/Alice Smith/Source Documents", "/Alice Smith/Tax Returns"}) {
            ASSERT_TRUE(delegate_->contentsOfDirectory(path).value) << path;
        }
        portal_->clearRequests();
    }

    void addDocument(std::int64_t id, std::int64_t folder, const std::string& name, const std::string& content) {
        portal_->withState([&](vellora::portal::PortalState& state) {
            auto& f = firm(state);
            f.documents[id] = {{"name", name},
                               {"client_id", alice},
                               {"doc_dir_id", folder},
                               {"file_size", content.size()},
                               {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
            f.documentContents[id] = content;
        });
    }

    // The controller's names for a folder, sorted; a listing that does not
    // end within 20 s fails the test instead of hanging it.
    std::vector<std::string> fileNames(const std::string& path) {
        auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
        auto future = promise->get_future();
        std::thread([files = files_, path, promise] { promise->set_value(files->prepareItems(path)); }).detach();
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the listing of " << path << " does not end";
            std::abort();
        }
        auto names = future.get();
        EXPECT_TRUE(names) << (names ? "" : names.error().description());
        if (!names) return {};
        auto out = names.value();
        std::sort(out.begin(), out.end());
        return out;
    }

    // The whole content of a file, read through one open of the controller.
    std::string contentOf(const std::string& path) {
        const std::string uuid = newUuidString();
        auto opened = files_->prepareFileHandle(uuid, path, FilesController::FileOpenMode::reading);
        EXPECT_TRUE(opened && opened.value()) << path;
        if (!opened || !opened.value()) return "<not opened>";
        char buffer[4096];
        const auto got = files_->readFile(uuid, path, buffer, sizeof buffer, 0);
        (void)files_->releaseFileHandle(uuid, path, FilesController::FileOpenMode::reading, false);
        return got ? std::string(buffer, got.value()) : std::string("<error>");
    }
};

TEST_F(FilesControllerTest, NamesThatClashKeepDistinctWhenTheIdLabelIsTakenToo) {
    // Two documents want one name, and a third already shows under the name
    // that the second would get with its id.
    struct Case {
        std::string name;
        std::string withId;     // the name with " (7102)"
        std::string withIdTwo;  // the name with " (7102-2)"
    } cases[] = {
        {"a.txt", "a (7102).txt", "a (7102-2).txt"},
        {std::string(251, 'a') + ".txt", std::string(244, 'a') + " (7102).txt",
         std::string(242, 'a') + " (7102-2).txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        resetPortal();
        addDocument(7100, aliceSource, c.withId, "labelled already");
        addDocument(7101, aliceSource, c.name, "first");
        addDocument(7102, aliceSource, c.name, "second");
        const auto names = fileNames(source);
        std::vector<std::string> expected = {"Receipts.txt", "W-2 2023.pdf", c.name, c.withId, c.withIdTwo};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(contentOf(source + "/" + c.withIdTwo), "second");
        EXPECT_EQ(contentOf(source + "/" + c.withId), "labelled already");
    }
}

}  // namespace
