#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "FileSystemFixture.h"
#include "HostileServer.h"

// The drive's peak memory while the portal sends answers far larger than
// any listing: each case runs in a process of its own (a death-test child
// that starts afresh), lists a folder whose answer is hostile, and reads the
// process's peak resident size (VmHWM). The figure is written to a file for
// the parent to print; the child's exit status says whether it stayed under
// the bound.
namespace {

using namespace vellora::fuse;
using vellora::fuse::testing::HostileServer;
using Answer = HostileServer::Answer;

constexpr long kPeakBoundMiB = 200;

long peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

const std::string kDocument =
    R"({"id":5004,"name":"Receipts.txt","uploaded_at":"2024-03-01T10:00:00.000Z","doc_dir_id":1003,"file_size":5})";
const std::string kPrefix =
    R"({"directory":{"id":1003,"name":"Source Documents","parent_id":null,"kind":"source"},"documents":[)";

struct MemoryCase {
    const char* what;
    enum class Kind { huge, endless, justUnderTheCap, longName } kind;
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << c.what;
}

class DriveMemoryTest : public vellora::fuse::testing::FileSystemFixture,
                        public ::testing::WithParamInterface<MemoryCase> {
protected:
    // In the child: guards the shared machine (a drive that keeps growing
    // fails to allocate instead of taking the machine's memory), puts the
    // hostile server in front of the portal and lists the folder.
    [[noreturn]] void listUnderHostileAnswer(const std::string& figureFile) {
        rlimit limit{1L << 30, 1L << 30};
        ::setrlimit(RLIMIT_DATA, &limit);
        const auto& c = GetParam();
        const std::size_t cap = ApiClientConfiguration::defaults().maximumAnswerSize;
        HostileServer hostile(port_, [&](const HostileServer::Request& request) {
            const bool documents = request.target.find("documents") != std::string::npos;
            if (request.path != "/api/v1/clients/101/directories/1003" || !documents) return Answer::forward();
            if (c.kind == MemoryCase::Kind::endless) return Answer::endless(std::string(16384, ' '));
            return Answer::raw("generated");
        });
        HostileServer::Generated generated;
        switch (c.kind) {
            case MemoryCase::Kind::huge:
                generated = {kPrefix, kDocument + ",", kDocument + "]}", 100u << 20};
                break;
            case MemoryCase::Kind::justUnderTheCap: {
                // Whole records only, so that the answer is valid JSON.
                const std::size_t items = (cap - 4096 - kPrefix.size()) / (kDocument.size() + 1);
                generated = {kPrefix, kDocument + ",", kDocument + "]}",
                             kPrefix.size() + items * (kDocument.size() + 1) + kDocument.size() + 2};
                break;
            }
            case MemoryCase::Kind::longName: {
                // One document whose name is most of the cap.
                const std::string head = kPrefix +
                                         R"({"id":5004,"uploaded_at":"2024-03-01T10:00:00.000Z","doc_dir_id":1003,)"
                                         R"("file_size":5,"name":")";
                const std::string tail = R"(.txt"}]})";
                generated = {head, std::string(4096, 'n'), tail, cap - 4096};
                break;
            }
            case MemoryCase::Kind::endless:
                break;
        }
        hostile.setGenerated(generated);
        auto configuration = this->configuration();
        configuration.hostMappings = {{"", 0, "127.0.0.1", hostile.port()}};
        connectDrive(configuration);

        const long before = peakResidentMiB();
        (void)delegate_->contentsOfDirectory("/");
        (void)delegate_->contentsOfDirectory("/Alice Smith");
        const auto listed = delegate_->contentsOfDirectory("/Alice Smith/Source Documents");
        const long peak = peakResidentMiB();
        std::ofstream(figureFile) << c.what << ": peak " << peak << " MiB (before the listing " << before
                                  << " MiB), listing " << (listed.value ? "answered" : "failed") << "\n";
        std::fprintf(stderr, "peak %ld MiB\n", peak);
        std::fflush(stderr);
        hostile.stop();
        std::_Exit(peak >= 0 && peak < kPeakBoundMiB ? 0 : 1);
    }
};

TEST_P(DriveMemoryTest, PeakMemoryStaysUnderTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Named by the test alone: the child computes it too.
    const std::string figureFile = ::testing::TempDir() + "drive-memory-" + GetParam().what + ".txt";
    EXPECT_EXIT(listUnderHostileAnswer(figureFile), ::testing::ExitedWithCode(0), "peak");
    std::ifstream figure(figureFile);
    std::string line;
    std::getline(figure, line);
    std::printf("[ figures ] %s\n", line.c_str());
    std::remove(figureFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(HostileAnswers, DriveMemoryTest,
                         ::testing::Values(MemoryCase{"AHundredMegabyteAnswer", MemoryCase::Kind::huge},
                                           MemoryCase{"AnEndlessChunkedAnswer", MemoryCase::Kind::endless},
                                           MemoryCase{"ValidRecordsJustUnderTheCap", MemoryCase::Kind::justUnderTheCap},
                                           MemoryCase{"ANameAlmostAsLongAsTheCap", MemoryCase::Kind::longName}),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.what); });

// The cap leaves a wide margin over the largest listing a real firm makes:
// 10,000 documents in one folder and a client with 2,000 folders, every
// answer read through the drive's own requests.
class ScaleListingTest : public vellora::fuse::testing::FileSystemFixture {};

TEST_F(ScaleListingTest, LargestScaleListingIsFarUnderTheAnswerCap) {
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& f = firm(state);
        for (int i = 0; i < 2000; ++i) {
            f.directories[300000 + i] = {{"name", "Engagement folder " + std::to_string(i) + " (year-end work)"},
                                         {"client_id", 101},
                                         {"parent_id", i < 40 ? 1001 : 300000 + i % 40},
                                         {"kind", "we_prepared"},
                                         {"created_at", "2024-01-01T00:00:00.000Z"},
                                         {"updated_at", "2024-01-01T00:00:00.000Z"}};
        }
        for (int i = 0; i < 10000; ++i) {
            f.documents[400000 + i] = {{"name", "Scanned receipt " + std::to_string(i) + " - March 2024 (copy).pdf"},
                                       {"client_id", 101},
                                       {"doc_dir_id", 1003},
                                       {"file_size", 123456},
                                       {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
        }
    });
    HostileServer relay(port_, nullptr);
    auto configuration = this->configuration();
    configuration.hostMappings = {{"", 0, "127.0.0.1", relay.port()}};
    connectDrive(configuration);

    for (const char* folder : {"/", "/Alice Smith", "/Alice Smith/Source Documents", "/Alice Smith/Tax Returns"}) {
        ASSERT_TRUE(delegate_->contentsOfDirectory(folder).value) << folder;
    }
    const std::size_t largest = relay.largestForwardedAnswer();
    const std::size_t cap = ApiClientConfiguration::defaults().maximumAnswerSize;
    std::printf("[ figures ] largest listing of the scale fixture: %zu bytes; answer cap %zu bytes (%.1f times)\n",
                largest, cap, static_cast<double>(cap) / static_cast<double>(largest));
    EXPECT_GT(largest, 1'000'000u) << "the fixture makes a large listing";
    EXPECT_GE(cap, 8 * largest) << "a wide margin over real listings";
    relay.stop();
}

}  // namespace
