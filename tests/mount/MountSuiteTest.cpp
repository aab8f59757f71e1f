#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DetachOnCrash.h"
#include "FileStamp.h"
#include "FileSystemFixture.h"
#include "MemoryDelegate.h"
#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystem.h"

// One set of file-system cases over a real FUSE mount, run against each
// volume we mount: the in-memory delegate (the adapter on its own) and the
// drive's delegate on the fake portal. Both hold a folder with the same two
// files; each case works in it with system calls and shell tools and reads
// back what the volume stored. What only the drive does (hidden names stay
// on this computer, a refused write-back leaves the portal's document as it
// was) is checked under isDrive(); drive-only cases live in DriveMountTest.
namespace {

using namespace vellora::fuse;
namespace fs = std::filesystem;
using vellora::fuse::testing::FileSystemFixture;
using vellora::fuse::testing::MemoryDelegate;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names a folder lists, in order, "." and ".." left out.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A volume the suite mounts, and what it stored.
class Backend {
public:
    virtual ~Backend() = default;
    // Prepares the volume's contents; fails the test when it cannot.
    virtual void setUp() = 0;
    virtual void tearDown() = 0;
    // Waits (bounded) for the kernel's releases of the files the case
    // closed, before the volume is unmounted.
    virtual void awaitReleases() {}
    virtual std::shared_ptr<UserFileSystemDelegate> delegate() = 0;
    // The folder every case works in, relative to the mount point.
    virtual std::string folder() const = 0;
    // The bytes stored for a file of that folder or of a folder in it
    // ("Letters/hi.txt"); none when there is no such file (the portal holds
    // no document of that name, the volume no node).
    virtual std::optional<std::string> stored(const std::string& name) = 0;
    // Whether the store holds `content` as the one file of that name: for a
    // wait while a save goes on, as the drive's replace keeps the old
    // document beside the new one until the new one is up.
    virtual bool holdsOnly(const std::string& name, const std::string& content) { return stored(name) == content; }
    // The names of the files stored in that folder, sorted.
    virtual std::vector<std::string> storedFiles() = 0;
    // Whether a folder of that name is stored in that folder.
    virtual bool storedFolder(const std::string& name) = 0;
    // Makes every later write-back of a written file fail.
    virtual void refuseUploads() = 0;
    // The edit kept of a file whose write-back failed; none when none was
    // kept.
    virtual std::optional<std::string> keptEdit(const std::string& name) = 0;
    // Waits, bounded, until the store no longer holds `name`: the drive
    // sends a removal once its wait for a new file of the name is over.
    virtual void awaitRemoved(const std::string& /*name*/) {}
    // The drive stores hidden names ("." first) on this computer only, and
    // a refused write-back leaves the portal's document as it was.
    virtual bool isDrive() const = 0;
};

// The in-memory delegate with the folder and its two files.
class MemoryBackend : public Backend {
public:
    void setUp() override {
        delegate_ = std::make_shared<MemoryDelegate>();
        delegate_->nodes["/Clients"] = {true, {}};
        delegate_->nodes["/Clients/Source Documents"] = {true, {}};
        delegate_->nodes["/Clients/Source Documents/Receipts.txt"] = {false, "Receipts: 12.50, 7.25\n"};
        delegate_->nodes["/Clients/Source Documents/W-2 2023.pdf"] = {false, "%PDF W-2"};
    }
    void awaitReleases() override {
        if (delegate_) (void)delegate_->allReleasedWithin();
    }
    void tearDown() override {
        if (delegate_) {
            EXPECT_EQ(delegate_->liveHandles, 0) << "every open file was released";
        }
        delegate_.reset();
    }
    std::shared_ptr<UserFileSystemDelegate> delegate() override { return delegate_; }
    std::string folder() const override { return "Clients/Source Documents"; }
    std::optional<std::string> stored(const std::string& name) override {
        std::lock_guard lock(delegate_->mutex);
        const auto it = delegate_->nodes.find(node(name));
        if (it == delegate_->nodes.end() || it->second.directory) return std::nullopt;
        return it->second.data;
    }
    std::vector<std::string> storedFiles() override {
        std::vector<std::string> names;
        const auto entries = delegate_->entriesOfDirectory(node(""));
        for (const auto& entry : entries.value.value_or(std::vector<DirectoryEntry>{})) {
            if (stored(entry.name)) names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool storedFolder(const std::string& name) override {
        std::lock_guard lock(delegate_->mutex);
        const auto it = delegate_->nodes.find(node(name));
        return it != delegate_->nodes.end() && it->second.directory;
    }
    void refuseUploads() override { delegate_->flushError = EIO; }
    std::optional<std::string> keptEdit(const std::string& name) override { return stored(name); }
    bool isDrive() const override { return false; }

private:
    std::string node(const std::string& name) const { return "/" + folder() + (name.empty() ? "" : "/" + name); }
    std::shared_ptr<MemoryDelegate> delegate_;
};

// The drive's delegate over a fresh catalogue and the fake portal, working
// in one client's "Source Documents".
class DriveBackend : public Backend {
public:
    void setUp() override {
        portal_ = std::make_unique<Portal>();
        portal_->SetUp();
        // A removal waits a moment for a new file of its name; a short
        // wait keeps the suite quick.
        if (portal_->files()) portal_->files()->removalWait = std::chrono::milliseconds(50);
    }
    void tearDown() override {
        if (portal_) portal_->TearDown();
        portal_.reset();
    }
    std::shared_ptr<UserFileSystemDelegate> delegate() override { return portal_->delegate(); }
    void awaitReleases() override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (portal_->files()->openHandleCount() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void awaitRemoved(const std::string& name) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stored(name) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::string folder() const override { return "Alice Smith/Source Documents"; }
    bool holdsOnly(const std::string& name, const std::string& content) override {
        const auto docs = portal_->documentsIn(kSourceDocuments);
        const auto found = docs.find(name);
        return docs.count(name) == 1 && found->second == content;
    }
    std::optional<std::string> stored(const std::string& path) override {
        const auto slash = path.find('/');
        const auto folderId =
            slash == std::string::npos ? kSourceDocuments : portal_->folderNamed(kAlice, path.substr(0, slash));
        if (folderId < 0) return std::nullopt;
        const auto name = slash == std::string::npos ? path : path.substr(slash + 1);
        const auto docs = portal_->documentsIn(folderId);
        EXPECT_LE(docs.count(name), 1u) << "one document a name";
        const auto found = docs.find(name);
        if (found == docs.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> storedFiles() override {
        std::vector<std::string> names;
        for (const auto& [name, content] : portal_->documentsIn(kSourceDocuments)) names.push_back(name);
        return names;
    }
    bool storedFolder(const std::string& name) override { return portal_->folderNamed(kAlice, name) > 0; }
    void refuseUploads() override {
        vellora::portal::Fault fault;
        fault.method = "POST";
        fault.path = "/api/v1/blobs";
        fault.nth = 0;
        fault.status = 500;
        fault.body = "{}";
        portal_->portal().addFault(fault);
    }
    std::optional<std::string> keptEdit(const std::string& name) override {
        const auto unsent = UnsentFiles::list(portal_->cacheDir());
        EXPECT_LE(unsent.size(), 1u) << "only the refused file is kept";
        for (const auto& [file, path] : unsent) {
            if (path == "/" + folder() + "/" + name) return readAll(file);
        }
        return std::nullopt;
    }
    bool isDrive() const override { return true; }

private:
    static constexpr std::int64_t kAlice = 101, kSourceDocuments = 1003;

    // The drive's test fixture, used here as a part.
    class Portal : public FileSystemFixture {
    public:
        using FileSystemFixture::SetUp;
        using FileSystemFixture::TearDown;
        void TestBody() override {}
        std::shared_ptr<FuseDelegate> delegate() const { return delegate_; }
        const std::shared_ptr<FilesController>& files() const { return files_; }
        const fs::path& cacheDir() const { return cacheDir_; }
    };
    std::unique_ptr<Portal> portal_;
};

struct BackendKind {
    const char* name;
    std::function<std::unique_ptr<Backend>()> make;
};

void PrintTo(const BackendKind& kind, std::ostream* out) {
    *out << kind.name;
}

class MountSuiteTest : public ::testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override {
        if (auto problem = UserFileSystem::checkAvailability()) {
            GTEST_SKIP() << "FUSE is not usable here: " << message(*problem);
        }
        backend_ = GetParam().make();
        backend_->setUp();
        if (HasFatalFailure()) return;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->name());
        std::replace(name.begin(), name.end(), '/', '-');
        root_ = fs::temp_directory_path() / ("vl-suite-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root_);
        fs::create_directories(mount_ = root_ / "mnt");
        vellora::fuse::testing::detachMountOnCrash(mount_);
        volume_ = std::make_unique<UserFileSystem>(backend_->delegate(), UserFileSystem::Handlers{});
        volume_->mount(mount_.string());
        ASSERT_TRUE(volume_->isRunning());
        // Listing the folder once loads it, as a file manager does.
        ASSERT_EQ(sh("ls " + quoted(at("")) + " >/dev/null"), 0);
    }
    void TearDown() override {
        // The mount goes first, whatever happened: nothing may stay mounted.
        if (backend_ && volume_) backend_->awaitReleases();
        volume_.reset();
        if (backend_) backend_->tearDown();
        if (!root_.empty()) {
            EXPECT_FALSE(UserFileSystem::isMountPoint(mount_.string()));
            fs::remove_all(root_);
        }
    }

    Backend& backend() { return *backend_; }
    // A path in the folder the cases work in.
    fs::path at(const std::string& name) const {
        return name.empty() ? mount_ / backend_->folder() : mount_ / backend_->folder() / name;
    }
    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
    // Runs a shell command in the working folder; answers its exit status.
    int sh(const std::string& command) {
        const int status =
            std::system(("cd " + quoted(root_) + " && " + command + " 2>>" + quoted(root_ / "stderr")).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<Backend> backend_;
    fs::path root_, mount_;
    std::unique_ptr<UserFileSystem> volume_;
};

// Writing a new file and reading it back through the descriptor that
// created it, before and after its close.
TEST_P(MountSuiteTest, ACreatedFileCanBeReadBackThroughItsOwnDescriptor) {
    struct Case {
        std::string name;
        bool hidden;  // the drive keeps hidden names on this computer
    } cases[] = {{"new.txt", false}, {".new.txt.swp", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = at(c.name);
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, "written here", 12), 12);
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        char buffer[32] = {};
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 12);
        EXPECT_EQ(std::string(buffer, 12), "written here");
        EXPECT_EQ(::pread(fd, buffer, 4, 8), 4);
        EXPECT_EQ(std::string(buffer, 4), "here");
        EXPECT_EQ(::close(fd), 0);
        if (c.hidden && backend().isDrive()) {
            EXPECT_EQ(backend().stored(c.name), std::nullopt);
        } else {
            EXPECT_EQ(backend().stored(c.name), "written here");
        }
        EXPECT_EQ(readAll(path), "written here");
    }
}

// Overwriting with O_TRUNC, truncating by path and by descriptor, and
// writing before the end each leave one file holding exactly the new bytes.
TEST_P(MountSuiteTest, OverwriteTruncateAndWritesInPlaceKeepOneFileWithTheNewBytes) {
    const auto file = at("Receipts.txt");
    const auto other = backend().stored("W-2 2023.pdf");
    const auto truncateOpen = [&](off_t size) {
        const int fd = ::open(file.c_str(), O_RDWR);
        if (fd < 0) return -1;
        const int result = ::ftruncate(fd, size);
        return ::close(fd) == 0 ? result : -1;
    };
    struct Step {
        const char* what;
        std::function<int()> run;  // 0 when it worked
        std::string content;       // the file's bytes afterwards
    } steps[] = {
        {"echo over O_TRUNC", [&] { return sh("echo 'new receipts' > " + quoted(file)); }, "new receipts\n"},
        {"truncate by path", [&] { return sh("truncate -s 3 " + quoted(file)); }, "new"},
        {"a write before the end",
         [&] { return sh("printf 'ab' | dd of=" + quoted(file) + " conv=notrunc status=none"); }, "abw"},
        {"a longer file cut through its descriptor",
         [&] { return sh("printf 'long content' > " + quoted(file)) || truncateOpen(4); }, "long"},
        {"a file made longer by truncate", [&] { return truncateOpen(6); }, std::string("long\0\0", 6)},
        {"opened with O_TRUNC and closed unwritten",
         [&] {
             const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
             return fd < 0 ? -1 : ::close(fd);
         },
         ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.run(), 0) << std::strerror(errno);
        // A file emptied and closed unwritten is stored at its release, which
        // the kernel sends after close(2) has returned; a listing is answered
        // once it is done.
        backend().awaitReleases();
        (void)namesIn(at(""));
        EXPECT_EQ(backend().stored("Receipts.txt"), step.content);
        EXPECT_EQ(readAll(file), step.content);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, static_cast<off_t>(step.content.size()));
    }
    EXPECT_EQ(backend().storedFiles(), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
    EXPECT_EQ(backend().stored("W-2 2023.pdf"), other) << "the other file is untouched";
}

// Saving through a temporary file renamed over the original, as GIO
// programs and editors do: one file, under the original name, with the new
// bytes, and the temporary name gone.
TEST_P(MountSuiteTest, RenameOntoAnExistingNameKeepsOneFileWithTheNewBytes) {
    for (const std::string temporary : {".goutputstream-ABC123", "draft.txt"}) {
        SCOPED_TRACE(temporary);
        const std::string bytes = "saved by rename from " + temporary;
        ASSERT_EQ(sh("printf '" + bytes + "' > " + quoted(at(temporary))), 0);
        if (backend().isDrive() && temporary[0] == '.') {
            EXPECT_EQ(backend().stored(temporary), std::nullopt) << "temporary files stay local";
        }
        ASSERT_EQ(::rename(at(temporary).c_str(), at("Receipts.txt").c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(backend().stored("Receipts.txt"), bytes);
        EXPECT_EQ(backend().stored(temporary), std::nullopt);
        EXPECT_EQ(backend().storedFiles(), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
        EXPECT_EQ(namesIn(at("")), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
        EXPECT_EQ(readAll(at("Receipts.txt")), bytes);
    }
}

// As vim saves: the original becomes a backup, a new file is written under
// the original name, and the backup is deleted.
TEST_P(MountSuiteTest, SaveByBackupRenameThenNewFileThenBackupDeleted) {
    ASSERT_EQ(sh("mv " + quoted(at("Receipts.txt")) + " " + quoted(at("Receipts.txt~"))), 0);
    EXPECT_NE(backend().stored("Receipts.txt~"), std::nullopt);
    EXPECT_EQ(backend().stored("Receipts.txt"), std::nullopt);
    ASSERT_EQ(sh("printf 'written anew' > " + quoted(at("Receipts.txt"))), 0);
    ASSERT_EQ(sh("rm " + quoted(at("Receipts.txt~"))), 0);
    backend().awaitRemoved("Receipts.txt~");
    EXPECT_EQ(backend().storedFiles(), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
    EXPECT_EQ(backend().stored("Receipts.txt"), "written anew");
}

// Names with characters the drive escapes for the portal (":" here): every
// save finds the one file, whether written in place, through a temporary
// file renamed over it, or appended to right after a rename.
TEST_P(MountSuiteTest, SavingAgainUnderANameWithAColonKeepsOneFile) {
    struct Step {
        std::string name;
        std::string command;  // {F} is the file, {D} its folder
        std::string content;  // the file's bytes afterwards
    } steps[] = {
        {"Tax: 2024.txt", "echo one > {F}", "one\n"},
        {"Tax: 2024.txt", "echo three > {F}", "three\n"},
        {"Tax: 2024.txt", "printf four > {D}.tmp-1 && mv {D}.tmp-1 {F}", "four"},
        {"Tax: 2024.txt", "printf five > {D}.tmp-2 && mv {D}.tmp-2 {F}", "five"},
        {"Q2: notes.txt", "printf notes > {D}x.txt && mv {D}x.txt {F} && echo ' more' >> {F}", "notes more\n"},
    };
    const auto replaced = [](std::string text, const std::string& placeholder, const std::string& value) {
        for (std::size_t found; (found = text.find(placeholder)) != std::string::npos;) {
            text.replace(found, placeholder.size(), value);
        }
        return text;
    };
    const std::string folder = at("").string() + "/";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        const auto command =
            replaced(replaced(step.command, "{F}", "'" + folder + step.name + "'"), "{D}", "'" + folder + "'");
        ASSERT_EQ(sh(command), 0);
        EXPECT_EQ(backend().stored(step.name), step.content);
        EXPECT_EQ(readAll(at(step.name)), step.content);
    }
    const std::vector<std::string> names{"Q2: notes.txt", "Receipts.txt", "Tax: 2024.txt", "W-2 2023.pdf"};
    EXPECT_EQ(backend().storedFiles(), names);
    EXPECT_EQ(namesIn(at("")), names);
}

// Real editors save into the one file, leaving no backup or swap file.
TEST_P(MountSuiteTest, RealEditorsSaveIntoOneFile) {
    const std::string file = quoted(at("Receipts.txt"));
    const std::vector<std::string> names{"Receipts.txt", "W-2 2023.pdf"};
    bool ran = false;
    if (sh("command -v vim >/dev/null") == 0) {
        ran = true;
        EXPECT_EQ(sh("vim -u NONE -N -n -es -c 'normal! ggOvim line' -c 'wq' " + file), 0);
        EXPECT_EQ(backend().stored("Receipts.txt").value_or("").substr(0, 9), "vim line\n");
        EXPECT_EQ(backend().storedFiles(), names) << "no backup or swap file is left";
    }
    if (sh("command -v gio >/dev/null") == 0) {
        ran = true;
        EXPECT_EQ(sh("printf 'gio bytes' | gio save " + file), 0);
        EXPECT_EQ(backend().stored("Receipts.txt"), "gio bytes");
        EXPECT_EQ(backend().storedFiles(), names);
    }
    if (!ran) GTEST_SKIP() << "neither vim nor gio is installed";
}

// Waits, bounded, until `done` holds; answers whether it did.
bool waitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Editors note a file's modification time and size when they save it, and
// before the next save compare them with the file's: a change means another
// program wrote it, and they ask whether to overwrite. So what a program
// reads right after its close is what it reads once the volume has stored
// the save and after the next listing, whatever calls the save made; and a
// save the volume refused keeps them too.
TEST_P(MountSuiteTest, AProgramKeepsSeeingTheDateAndSizeItSawAtItsClose) {
    using vellora::fuse::testing::freshStampOf;
    using vellora::fuse::testing::stampOf;
    const auto file = at("Receipts.txt");
    const auto put = [](int fd, const std::string& content) {
        return ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) ? 0 : errno;
    };
    struct Save {
        const char* what;
        int flags;                                                     // the open's, besides O_WRONLY
        std::string content;                                           // what the file holds afterwards
        std::function<int(int fd, const std::string& content)> calls;  // 0, else an errno
    } saves[] = {
        {"as python saves: ftruncate, write, fsync, fchmod", O_CREAT | O_TRUNC, "saved as python does\n",
         [&](int fd, const std::string& content) {
             if (::ftruncate(fd, 0) != 0) return errno;
             if (const int error = put(fd, content)) return error;
             if (::fsync(fd) != 0) return errno;
             return ::fchmod(fd, 0644) == 0 ? 0 : errno;
         }},
        {"a write, then its times set to now", O_TRUNC, "times set\n",
         [&](int fd, const std::string& content) {
             if (const int error = put(fd, content)) return error;
             return ::futimens(fd, nullptr) == 0 ? 0 : errno;
         }},
        {"a write, then chmod by path", O_TRUNC, "chmod by path\n",
         [&](int fd, const std::string& content) {
             if (const int error = put(fd, content)) return error;
             return ::chmod(file.c_str(), 0644) == 0 ? 0 : errno;
         }},
        {"a write and fsync", O_TRUNC, "written and synced\n",
         [&](int fd, const std::string& content) {
             if (const int error = put(fd, content)) return error;
             return ::fsync(fd) == 0 ? 0 : errno;
         }},
        {"a write past the end, then ftruncate to the content", 0, "cut back\n",
         [&](int fd, const std::string& content) {
             if (const int error = put(fd, content + "and more than that, cut off")) return error;
             return ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 ? 0 : errno;
         }},
        {"a write, then truncate by path", O_TRUNC, "cut by path",
         [&](int fd, const std::string& content) {
             if (const int error = put(fd, content + " and a tail")) return error;
             return ::truncate(file.c_str(), static_cast<off_t>(content.size())) == 0 ? 0 : errno;
         }},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.what);
        const int fd = ::open(file.c_str(), O_WRONLY | save.flags, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const int error = save.calls(fd, save.content);
        ASSERT_EQ(::close(fd), 0) << std::strerror(errno);
        ASSERT_EQ(error, 0) << std::strerror(error);
        const auto atClose = stampOf(file);
        ASSERT_EQ(atClose.error, 0);
        EXPECT_EQ(atClose.size, static_cast<std::int64_t>(save.content.size()));
        ASSERT_TRUE(waitUntil([&] { return backend().holdsOnly("Receipts.txt", save.content); }))
            << "the save reaches the volume's store";
        EXPECT_EQ(freshStampOf(file), atClose) << "once stored";
        (void)namesIn(at(""));
        EXPECT_EQ(freshStampOf(file), atClose) << "after a listing";
        EXPECT_EQ(readAll(file), save.content);
    }

    SCOPED_TRACE("a save the volume refuses");
    backend().refuseUploads();
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "refused", 7), 7);
    ASSERT_EQ(::fchmod(fd, 0644), 0) << std::strerror(errno);
    EXPECT_EQ(::close(fd), -1);
    const auto atClose = stampOf(file);
    ASSERT_EQ(atClose.error, 0);
    EXPECT_EQ(atClose.size, 7);
    backend().awaitReleases();
    (void)namesIn(at(""));
    EXPECT_EQ(freshStampOf(file), atClose) << "after a listing";
    EXPECT_EQ(readAll(file), "refused") << "the kept edit is what the file reads";
}

// vim asks "WARNING: The file has been changed since reading it!!!" before
// a save when the file's date or size differs from what it saw after its
// last save; any answer but "y" leaves the save unwritten. Two saves in one
// session, the first stored by the volume and the file looked at again
// before the second (as time passing would have the kernel do), both land.
TEST_P(MountSuiteTest, VimSavesTwiceInOneSessionWithoutBeingAskedToOverwrite) {
    if (sh("command -v vim >/dev/null") != 0) GTEST_SKIP() << "vim is not installed";
    const auto file = at("Receipts.txt");
    const auto before = readAll(file);
    // vim in silent ex mode reads its commands, and the answer to any
    // question it asks, from its input, one line at a time.
    FILE* vim = ::popen(("cd " + quoted(root_) + " && vim -u NONE -i NONE -N -n -es " + quoted(file) + " 2>>" +
                         quoted(root_ / "stderr") + " >>" + quoted(root_ / "vim-output"))
                            .c_str(),
                        "w");
    ASSERT_NE(vim, nullptr);
    const auto say = [&](const std::string& lines) {
        std::fputs(lines.c_str(), vim);
        std::fflush(vim);
    };
    say("$put ='first save'\nw\n");
    const bool firstLanded = waitUntil([&] { return backend().holdsOnly("Receipts.txt", before + "first save\n"); });
    // What the kernel keeps of the file expires in a moment; then it asks
    // the volume, which by now has listed the folder again.
    (void)namesIn(at(""));
    (void)vellora::fuse::testing::freshStampOf(file);
    say("$put ='second save'\nw\nq!\n");
    EXPECT_EQ(::pclose(vim), 0) << readAll(root_ / "vim-output");
    EXPECT_TRUE(firstLanded) << "the first save reaches the volume's store";
    EXPECT_EQ(backend().stored("Receipts.txt"), before + "first save\nsecond save\n")
        << "vim said: " << readAll(root_ / "vim-output");
    EXPECT_EQ(backend().storedFiles(), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}))
        << "no backup or swap file is left";
}

// A file removed while open stays readable, writable and sized through the
// descriptor, as POSIX wants; its name is gone at once.
TEST_P(MountSuiteTest, AnOpenFileKeepsWorkingAfterItsNameIsRemoved) {
    const std::string before = backend().stored("Receipts.txt").value_or("");
    ASSERT_FALSE(before.empty());
    const int fd = ::open(at("Receipts.txt").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::unlink(at("Receipts.txt").c_str()), 0) << std::strerror(errno);
    EXPECT_FALSE(fs::exists(at("Receipts.txt")));
    backend().awaitRemoved("Receipts.txt");
    EXPECT_EQ(backend().stored("Receipts.txt"), std::nullopt);
    EXPECT_EQ(namesIn(at("")), std::vector<std::string>{"W-2 2023.pdf"});

    char buffer[256] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    ASSERT_GE(got, 0) << std::strerror(errno);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), before) << std::strerror(errno);
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.st_size, static_cast<off_t>(before.size()));
    EXPECT_EQ(::pwrite(fd, "X", 1, 0), 1) << std::strerror(errno);
    EXPECT_EQ(::pread(fd, buffer, 1, 0), 1);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
    EXPECT_FALSE(fs::exists(at("Receipts.txt"))) << "closing brings no name back";
    EXPECT_EQ(backend().stored("Receipts.txt"), std::nullopt);
}

// A file renamed while open keeps its descriptor: what is written through
// it after the rename is saved under the new name at close.
TEST_P(MountSuiteTest, AnOpenFileFollowsARenameAndIsSavedUnderItsNewName) {
    const int fd = ::open(at("Receipts.txt").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::rename(at("Receipts.txt").c_str(), at("Paid.txt").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::pwrite(fd, "renamed", 7, 0), 7) << std::strerror(errno);
    EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
    const auto saved = backend().stored("Paid.txt");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->substr(0, 7), "renamed");
    EXPECT_EQ(backend().stored("Receipts.txt"), std::nullopt);
    EXPECT_EQ(namesIn(at("")), (std::vector<std::string>{"Paid.txt", "W-2 2023.pdf"}));
}

// A listing names each file and folder once, sorted by ls, and follows
// creations, renames and removals at once.
TEST_P(MountSuiteTest, ListingFollowsEveryChange) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(namesIn(at("")), (Names{"Receipts.txt", "W-2 2023.pdf"}));
    struct Step {
        const char* command;
        Names listed;
    } steps[] = {
        {"touch {D}a.txt {D}b.txt", {"Receipts.txt", "W-2 2023.pdf", "a.txt", "b.txt"}},
        {"mkdir {D}Letters", {"Letters", "Receipts.txt", "W-2 2023.pdf", "a.txt", "b.txt"}},
        {"mv {D}a.txt {D}c.txt", {"Letters", "Receipts.txt", "W-2 2023.pdf", "b.txt", "c.txt"}},
        {"mv {D}b.txt {D}Letters/", {"Letters", "Receipts.txt", "W-2 2023.pdf", "c.txt"}},
        {"mv {D}c.txt {D}Receipts.txt", {"Letters", "Receipts.txt", "W-2 2023.pdf"}},
        {"rm {D}Letters/b.txt && rmdir {D}Letters", {"Receipts.txt", "W-2 2023.pdf"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        std::string command = step.command;
        const std::string folder = quoted(at("").string() + "/");
        for (std::size_t found; (found = command.find("{D}")) != std::string::npos;) {
            command.replace(found, 3, folder);
        }
        ASSERT_EQ(sh(command), 0);
        EXPECT_EQ(namesIn(at("")), step.listed);
        Names files;
        for (const auto& name : step.listed) {
            if (backend().stored(name)) files.push_back(name);
        }
        EXPECT_EQ(backend().storedFiles(), files);
    }
}

// Folders are made, refused while they hold a file, and removed when
// empty; a new empty file is stored at its first close.
TEST_P(MountSuiteTest, MakeAndRemoveFoldersAndFiles) {
    ASSERT_EQ(::mkdir(at("Letters").c_str(), 0755), 0) << std::strerror(errno);
    EXPECT_TRUE(backend().storedFolder("Letters"));
    struct stat info {};
    ASSERT_EQ(::stat(at("Letters").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    ASSERT_EQ(sh("echo hi > " + quoted(at("Letters/hi.txt"))), 0);
    EXPECT_EQ(backend().stored("Letters/hi.txt"), "hi\n");
    EXPECT_EQ(readAll(at("Letters/hi.txt")), "hi\n");
    errno = 0;
    EXPECT_EQ(::rmdir(at("Letters").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY) << "a folder with a file stays";
    EXPECT_TRUE(backend().storedFolder("Letters"));
    EXPECT_EQ(::unlink(at("Letters/hi.txt").c_str()), 0);
    backend().awaitRemoved("Letters/hi.txt");
    EXPECT_EQ(backend().stored("Letters/hi.txt"), std::nullopt);
    EXPECT_EQ(::rmdir(at("Letters").c_str()), 0) << std::strerror(errno);
    EXPECT_FALSE(backend().storedFolder("Letters"));
    EXPECT_FALSE(fs::exists(at("Letters")));

    // A new file with nothing written reaches the store at its last close:
    // the release, which the kernel sends once close(2) has returned. A
    // listing after it is answered once the release is done.
    ASSERT_EQ(sh("touch " + quoted(at("empty.txt"))), 0);
    backend().awaitReleases();
    EXPECT_EQ(namesIn(at("")), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf", "empty.txt"}));
    EXPECT_EQ(backend().stored("empty.txt"), "");

    struct Refusal {
        const char* what;
        std::function<int()> call;
        int error;
    } refusals[] = {
        {"removing a missing file", [&] { return ::unlink(at("nothing.txt").c_str()); }, ENOENT},
        {"removing a file as a folder", [&] { return ::rmdir(at("Receipts.txt").c_str()); }, ENOTDIR},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        errno = 0;
        EXPECT_EQ(refusal.call(), -1);
        EXPECT_EQ(errno, refusal.error) << std::strerror(errno);
    }
    EXPECT_EQ(backend().storedFiles(), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf", "empty.txt"}));
}

// The last close of a written file whose write-back is refused fails with
// EIO, and the edit is kept; a file that was only read closes cleanly.
TEST_P(MountSuiteTest, CloseReportsARefusedUploadAndKeepsTheEdit) {
    const auto before = backend().stored("Receipts.txt");
    backend().refuseUploads();
    // What the drive announces as kept, for the app to tell the person.
    std::mutex keptMutex;
    std::vector<UnsentFiles::KeptFile> kept;
    UnsentFiles::addKeptObserver(&kept, [&](const UnsentFiles::KeptFile& file) {
        std::lock_guard lock(keptMutex);
        kept.push_back(file);
    });
    struct StopObserving {
        const void* owner;
        ~StopObserving() { UnsentFiles::removeKeptObserver(owner); }
    } stopObserving{&kept};

    const int reader = ::open(at("Receipts.txt").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    EXPECT_EQ(::close(reader), 0) << "nothing to send for a file only read";

    const int fd = ::open(at("Receipts.txt").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "edit", 4), 4);
    errno = 0;
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(backend().keptEdit("Receipts.txt"), "edit");
    if (backend().isDrive()) {
        EXPECT_EQ(backend().stored("Receipts.txt"), before) << "the portal's document is untouched";
        EXPECT_EQ(backend().storedFiles(), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
        backend().awaitReleases();
        std::lock_guard lock(keptMutex);
        ASSERT_EQ(kept.size(), 1u) << "the kept edit is announced once";
        EXPECT_EQ(kept.front().volumePath, "/" + backend().folder() + "/Receipts.txt");
        EXPECT_FALSE(kept.front().recovered);
        EXPECT_EQ(readAll(kept.front().keptAt), "edit");
    }
}

// Programs rely on an item keeping its inode number while it exists
// (hard-link detection, loop checks, backups): the number survives the
// kernel forgetting the entry, a rename (of the item or of its folder), and
// a new file's first close (the drive then makes it a portal document); no
// two items share one.
TEST_P(MountSuiteTest, InodeNumbersStayWhileTheItemExists) {
    const auto inodeOf = [](const fs::path& path) -> ino_t {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    // Makes the kernel forget the entries of the volume's top folder that
    // holds the test's items, and everything under it, and with them their
    // inodes (nothing else on the machine), so that the next stat looks
    // every name up again.
    const auto forget = [&] {
        const std::string folder = backend_->folder();
        volume_->forgetTopEntry(folder.substr(0, folder.find('/')));
    };
    ASSERT_EQ(sh("mkdir " + quoted(at("Sub")) + " && echo inside > " + quoted(at("Sub/in.txt"))), 0);
    const int fd = ::open(at("fresh.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    struct stat opened {};
    ASSERT_EQ(::fstat(fd, &opened), 0);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(backend().stored("fresh.txt"), "new");
    EXPECT_EQ(inodeOf(at("fresh.txt")), opened.st_ino) << "after its first close";

    const std::vector<std::string> names = {"", "Receipts.txt", "W-2 2023.pdf", "Sub", "Sub/in.txt", "fresh.txt"};
    std::map<std::string, ino_t> numbers;
    for (const auto& name : names) {
        numbers[name] = inodeOf(at(name));
        EXPECT_NE(numbers[name], 0u) << name;
    }
    forget();
    for (const auto& name : names) EXPECT_EQ(inodeOf(at(name)), numbers[name]) << name << " after a forget";

    ASSERT_EQ(::rename(at("Receipts.txt").c_str(), at("Receipts 2023.txt").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::rename(at("Sub").c_str(), at("Moved").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(inodeOf(at("Receipts 2023.txt")), numbers["Receipts.txt"]);
    EXPECT_EQ(inodeOf(at("Moved")), numbers["Sub"]);
    EXPECT_EQ(inodeOf(at("Moved/in.txt")), numbers["Sub/in.txt"]);
    forget();
    EXPECT_EQ(inodeOf(at("Receipts 2023.txt")), numbers["Receipts.txt"]) << "renamed, then forgotten";
    EXPECT_EQ(inodeOf(at("Moved/in.txt")), numbers["Sub/in.txt"]) << "its folder renamed, then forgotten";

    // No two items share a number, folders and documents alike.
    std::map<ino_t, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(mount_)) {
        const ino_t number = inodeOf(entry.path());
        const auto [it, added] = seen.emplace(number, entry.path().string());
        EXPECT_TRUE(added) << entry.path() << " and " << it->second << " share " << number;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, MountSuiteTest,
    ::testing::Values(BackendKind{"Memory", [] { return std::unique_ptr<Backend>(new MemoryBackend); }},
                      BackendKind{"Drive", [] { return std::unique_ptr<Backend>(new DriveBackend); }}),
    [](const ::testing::TestParamInfo<BackendKind>& info) { return std::string(info.param.name); });

}  // namespace
