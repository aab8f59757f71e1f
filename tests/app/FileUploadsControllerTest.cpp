// Pending uploads and bulk trees made from real files, folders, links and
// zip archives.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataControllerFixture.h"
#include "PortalFixture.h"
#include "PrivateTemporaryFolder.h"
#include "RawZip.h"
#include "SessionTestSupport.h"
#include "services/data/VLDocumentsController.h"
#include "services/network/ApiErrors.h"
#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"
#include "services/uploads/VLFileUploadService.h"
#include "services/uploads/VLFileUploadsController.h"

namespace vellora::test {
namespace {

using namespace managedobject;

// Writes a zip archive holding the given entries (name, content); a name
// ending in "/" is a folder. Stored entries keep their bytes as they are.
void writeZip(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries,
              bool stored = false) {
    // A failed ASSERT_ leaves only this helper, which is why it returns void; the calling test
    // goes on with whatever archive was written so far.
    int error = 0;
    // ZIP_TRUNCATE drops the content of a file already at that path, so the archive holds only the
    // entries given in this call.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        // The empty check comes first because back() on an empty string is undefined. A folder
        // entry carries no data, so any content paired with such a name is ignored.
        if (!name.empty() && name.back() == '/') {
            ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        // libzip reads the buffer at zip_close(): keep a copy alive till then.
        auto* copy = new std::string(content);
        // The last argument 0 tells libzip not to free the buffer; it stays owned by this
        // function.
        zip_source_t* source = zip_source_buffer(archive, copy->data(), copy->size(), 0);
        ASSERT_NE(source, nullptr);
        // With ZIP_FL_OVERWRITE a name given twice replaces the earlier entry instead of failing.
        // The index returned is what the compression setting below needs.
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        // Without compression the content appears byte for byte in the archive file, so a test can
        // find a text in it and alter it.
        if (stored) {
            ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
        }
        // Being static, the list outlives zip_close(). It holds pointers rather than strings
        // because a short string keeps its characters inside the object: when the vector grows,
        // strings held by value would move and leave libzip with a stale address.
        static std::vector<std::unique_ptr<std::string>> keep;
        keep.emplace_back(copy);
    }
    // libzip writes the archive file here, not while entries are added, so a bad source or an
    // unwritable path shows up only in this result.
    ASSERT_EQ(zip_close(archive), 0);
}

// Folder names and file names of a bulk tree, depth first, as one text:
// "Root[a.txt b.txt Sub[c.txt]]".
// Writes `content` to `relative` inside `tree`, making its folders; answers
// the file's path.
QString writeFileIn(const QTemporaryDir& tree, const QString& relative, const QByteArray& content) {
    const QString path = tree.filePath(relative);
    // QFile creates a file but not the folders above it. mkpath() also succeeds when the folders
    // exist, so several files can go into one folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. The file is flushed and closed when it goes out of scope, before the caller uses the
    // path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

// The files of a folder come before its subfolders, each in the order its list gives them, so the
// text checks order as well as content. A space goes before each part but the first: parts "a.txt"
// and "Sub[]" of Root give "Root[a.txt Sub[]]", and an empty folder gives "Root[]".
std::string describe(Directory* folder) {
    std::string text = folder->name().toStdString() + "[";
    std::vector<std::string> parts;
    for (FileUpload* upload : folder->bulkFileUpload()) parts.push_back(upload->fileName().toStdString());
    for (Directory* child : folder->children()) parts.push_back(describe(child));
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i];
    return text + "]";
}

// Runs the uploads controller on a store of its own and on real files below a temporary folder.
// The tests lay out files with write(), mkdir() and writeZip(), pass them through addFiles() or
// bulk(), then check the records made and the error handed back.
class FileUploadsControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.isValid());
        // The order matters: the controller is built on the store's pointer, and signIn() creates
        // its records in the store's context.
        store = std::make_unique<VLPersistenceController>(nullptr);
        controller = std::make_unique<VLFileUploadsController>(store.get());
        // Both rights are granted at first, so only the tests about permissions need to call
        // signIn() again.
        signIn(true, true);
    }
    // GoogleTest calls this before it destroys the fixture, so the wait ends while the folders
    // held by the members still exist.
    void TearDown() override {
        // What an archive half unpacked left goes on the remover's worker:
        // gone before the temporary folder it lies in is removed.
        EXPECT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    }

    ManagedObjectContext* context() const { return store->managedObjectContext(); }

    // Takes the first user and its actor when they exist, so a second call changes the rights of
    // the same user instead of adding another. A nullopt leaves that right unset, which is a
    // different case from false.
    void signIn(std::optional<bool> canCreateDirectory, std::optional<bool> canCreateDocument) {
        User* user = vl_firstFromContext<User>(context());
        if (!user) user = vl_newInContext<User>(context());
        Actor* actor = user->actor() ? user->actor() : vl_newInContext<Actor>(context());
        actor->setPolicyCanCreateDirectory(canCreateDirectory);
        actor->setPolicyCanCreateDocument(canCreateDocument);
        user->setActor(actor);
    }

    QString write(const QString& relative, const QByteArray& content = "content") {
        return writeFileIn(tree, relative, content);
    }

    QString mkdir(const QString& relative) {
        const QString path = tree.filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    // What the callback of one addFiles() call delivered. `done` tells a call that came back with
    // empty lists from a callback that has not run yet.
    struct Pending {
        bool done = false;
        QList<FileUpload*> created;
        QList<FileUpload*> duplicates;
        std::optional<Error> error;
    };

    // Turns the asynchronous call into a plain one. The callback writes into the local `result`,
    // so waitUntil() has to run here, while that variable is still in scope.
    Pending addFiles(const QStringList& paths) {
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        Pending result;
        controller->createFileUploadsForURLs(
            urls, [&result](const QList<FileUpload*>& created, const QList<FileUpload*>& duplicates,
                            const std::optional<Error>& error) {
                result = Pending{true, created, duplicates, error};
            });
        EXPECT_FALSE(result.done);  // delivered on a later turn
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result;
    }

    // Here the callback runs before the call returns, so there is nothing to wait for. `called` is
    // needed because a refused upload answers a null folder, which looks the same as the starting
    // value of `result`.
    std::pair<Directory*, std::optional<Error>> bulk(const QString& root) {
        std::pair<Directory*, std::optional<Error>> result{nullptr, std::nullopt};
        bool called = false;
        controller->createBulkFileUploadsForRootURL(QUrl::fromLocalFile(root),
                                                    [&](Directory* folder, const std::optional<Error>& error) {
                                                        called = true;
                                                        result = {folder, error};
                                                    });
        EXPECT_TRUE(called);  // before the call returns
        return result;
    }

    // Members are destroyed in reverse order: the controller goes before the store whose pointer
    // it was given, and both go before the folders holding the files.
    PrivateTemporaryFolder temporaryFolder;
    QTemporaryDir tree;
    std::unique_ptr<VLPersistenceController> store;
    std::unique_ptr<VLFileUploadsController> controller;
};

// Only the first case, with both rights set to true, is allowed. The last one shows that a right
// left unset counts as refused.
TEST_F(FileUploadsControllerTest, PermissionNeedsBothFolderAndDocumentRights) {
    struct Case {
        std::optional<bool> directory;
        std::optional<bool> document;
        bool allowed;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {std::nullopt, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.directory.value_or(-1) << " " << c.document.value_or(-1));
        signIn(c.directory, c.document);
        // Declared anew for each case, so that an error from a refused case cannot be taken for
        // one of the next.
        std::optional<Error> error;
        EXPECT_EQ(controller->validateFileUploadAction(&error), c.allowed);
        EXPECT_EQ(error.has_value(), !c.allowed);
        if (error) {
            EXPECT_EQ(error->domain(), VLActionForbiddenErrorDomain());
            EXPECT_EQ(error->localizedDescription(),
                      QStringLiteral("Your user permissions don't allow you to perform this action"));
        }
    }
    // Nobody signed in.
    store->clearCoreDataWithCallback(nullptr);
    std::optional<Error> error;
    EXPECT_FALSE(controller->validateFileUploadAction(&error));
    EXPECT_TRUE(error.has_value());
}

TEST_F(FileUploadsControllerTest, ForbiddenUserGetsTheErrorAndNoRecords) {
    // The document right alone is missing, and the file does exist, so the refusal can only come
    // from the permission check.
    signIn(true, false);
    const QString file = write(QStringLiteral("a.pdf"));
    const Pending pending = addFiles({file});
    EXPECT_TRUE(pending.created.isEmpty());
    ASSERT_TRUE(pending.error.has_value());
    EXPECT_EQ(pending.error->domain(), VLActionForbiddenErrorDomain());

    const auto [root, error] = bulk(tree.path());
    EXPECT_EQ(root, nullptr);
    EXPECT_TRUE(error.has_value());
    // A refusal must come before anything is stored: neither the single file nor the bulk walk may
    // leave uploads or folders behind.
    EXPECT_EQ(vl_objectCountWithContext<FileUpload>(context()), 0);
    EXPECT_EQ(vl_objectCountWithContext<Directory>(context()), 0);
}

// The same path is added three times: the first gives a record, the second gives that same record
// back as a duplicate, and the third gives a new record because the status of the first has
// changed.
TEST_F(FileUploadsControllerTest, PendingFileIsADuplicateUntilItIsSent) {
    const QString file = write(QStringLiteral("Report.PDF"), "12345");
    Pending first = addFiles({file});
    ASSERT_EQ(first.created.size(), 1);
    FileUpload* upload = first.created.first();
    EXPECT_EQ(upload->path(), file);
    // The content "12345" is five bytes long.
    EXPECT_EQ(upload->size(), 5u);
    EXPECT_EQ(upload->status(), 0);
    EXPECT_FALSE(upload->bulkUpload());
    EXPECT_TRUE(upload->creationDate().isValid());

    Pending again = addFiles({file});
    EXPECT_TRUE(again.created.isEmpty());
    ASSERT_EQ(again.duplicates.size(), 1);
    // Compares pointers: the duplicate handed back is the pending record itself, not a second
    // record with the same path.
    EXPECT_EQ(again.duplicates.first(), upload);
    EXPECT_FALSE(again.error.has_value());

    upload->setStatus(3);  // sent
    Pending afterSending = addFiles({file});
    ASSERT_EQ(afterSending.created.size(), 1);
    EXPECT_NE(afterSending.created.first(), upload);
}

TEST_F(FileUploadsControllerTest, UnreadableFileInTheMiddleIsReportedAndTheOthersAreMade) {
    const QString first = write(QStringLiteral("first.txt"));
    const QString third = write(QStringLiteral("third.txt"));
    // Only the path is built; the file is never written, so reading it fails.
    const QString missing = tree.filePath(QStringLiteral("missing.txt"));
    const Pending pending = addFiles({first, missing, third});
    // The failure in the middle neither stops the third file nor disturbs the order of those
    // created.
    ASSERT_EQ(pending.created.size(), 2);
    EXPECT_EQ(pending.created[0]->path(), first);
    EXPECT_EQ(pending.created[1]->path(), third);
    ASSERT_TRUE(pending.error.has_value());
    EXPECT_NE(pending.error->localizedDescription().indexOf(QStringLiteral("missing.txt")), -1);
    // The count shows that the missing file left no half-made record in the store.
    EXPECT_EQ(vl_objectCountWithContext<FileUpload>(context()), 2);
}

TEST_F(FileUploadsControllerTest, BulkTreeMirrorsFoldersAndLeavesOutHiddenEntries) {
    const QString root = mkdir(QStringLiteral("Clients"));
    write(QStringLiteral("Clients/Alice Smith/w2.pdf"));
    write(QStringLiteral("Clients/Alice Smith/2023/receipts.txt"));
    write(QStringLiteral("Clients/Alice Smith/.DS_Store"));
    write(QStringLiteral("Clients/.hidden/secret.txt"));
    // "__MACOSX" has no leading dot, so the rule for dot names would not leave this folder out; it
    // needs a rule of its own.
    write(QStringLiteral("Clients/__MACOSX/._w2.pdf"));
    write(QStringLiteral("Clients/Only Hidden/.a"));
    write(QStringLiteral("Clients/Only Hidden/__MACOSX/._a"));

    const auto [folder, error] = bulk(root);
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(error.has_value());
    // A hidden folder vanishes with its content, but "Only Hidden" is a visible folder and stays
    // in the tree, empty, although nothing in it can be uploaded.
    EXPECT_EQ(describe(folder), "Clients[Alice Smith[w2.pdf 2023[receipts.txt]] Only Hidden[]]");
    EXPECT_EQ(folder->parent(), nullptr);
    // The text checked above puts Alice Smith first among the folders and w2.pdf first among her
    // files, which is why first() picks the right records here.
    Directory* alice = folder->children().first();
    EXPECT_EQ(alice->parent(), folder);
    FileUpload* w2 = alice->bulkFileUpload().first();
    EXPECT_TRUE(w2->bulkUpload());
    EXPECT_EQ(w2->bulkParentDir(), alice);
    EXPECT_EQ(w2->status(), 0);
}

TEST_F(FileUploadsControllerTest, ZipBecomesAFolderNamedAfterIt) {
    const QString root = mkdir(QStringLiteral("Upload"));
    // The archive mixes a folder entry, a file in that folder, a file at the top, a macOS extra
    // and another archive. inner.zip is 22 bytes long, four of signature and 18 zeros, which is a
    // zip with no entries.
    writeZip(tree.filePath(QStringLiteral("Upload/Year 2023.zip")),
             {{"statements/", ""},
              {"statements/jan.pdf", "%PDF jan"},
              {"summary.txt", "summary"},
              {"__MACOSX/._summary.txt", "junk"},
              {"inner.zip", "PK\x05\x06" + std::string(18, '\0')}});
    write(QStringLiteral("Upload/loose.txt"));

    const auto [folder, error] = bulk(root);
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(error.has_value());
    // The archive itself is not among the files; an archive inside it stays
    // a file of its own, refused by its validation.
    EXPECT_EQ(describe(folder), "Upload[loose.txt Year 2023[inner.zip summary.txt statements[jan.pdf]]]");
    Directory* unpacked = folder->children().first();
    FileUpload* inner = unpacked->bulkFileUpload().first();
    EXPECT_FALSE(inner->exceptionMessage().isEmpty());
    // Unpacked into a private folder of its own.
    const QFileInfo place(QFileInfo(inner->path()).path());
    EXPECT_TRUE(inner->path().startsWith(VLZip::archivesRootFolder() + QLatin1Char('/')));
    // `place` is the folder holding inner.zip, and place.path() is the one above it, which must
    // grant no read right to the group or to others. For root/X/Y/inner.zip, `place` is root/X/Y
    // and the rights checked are those of root/X.
    EXPECT_EQ(QFileInfo(place.path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    // Counts with a filter over the whole store, so a record for the archive would be found even
    // if no folder of the tree led to it.
    EXPECT_EQ(vl_objectCountWithContext<FileUpload>(
                  context(),
                  [](const FileUpload& u) { return u.isArchive() && u.fileName() == QLatin1String("Year 2023.zip"); }),
              0);
}

// Every file of an archive becomes an upload in its own folder, or is named
// in the error: an archive from Japanese Windows keeps its names whole, and
// the hidden files of another are listed. What macOS adds to the archives
// it makes holds no document and goes unsaid.
TEST_F(FileUploadsControllerTest, EveryFileOfAnArchiveIsUploadedOrNamed) {
    const QString root = mkdir(QStringLiteral("Upload"));
    write(QStringLiteral("Upload/Japan.zip"), japaneseExplorerZip());
    // Of these seven entries one becomes an upload, two are named in the error and four go unsaid.
    // "__MACOSX/report.pdf" has an ordinary name and is still unsaid, so the folder decides and
    // not the dot.
    writeZip(tree.filePath(QStringLiteral("Upload/hidden.zip")), {{"a.pdf", "a"},
                                                                  {".env", "secret"},
                                                                  {"sub/.notes.txt", "notes"},
                                                                  {".DS_Store", "finder"},
                                                                  {"__MACOSX/._a.pdf", "fork"},
                                                                  {"__MACOSX/report.pdf", "fork"},
                                                                  {"__MACOSX/sub/notes.txt", "fork"}});

    const auto [folder, error] = bulk(root);
    ASSERT_NE(folder, nullptr);
    // The first two names are files at the top of the archive; the third is a folder holding the
    // fourth, a folder that holds the fifth, a file.
    const QString japan = QStringLiteral("Japan[%1 %2 %3[%4[%5]]]")
                              .arg(kShinkokusho.text, kSeikyusho.text, kShorui.text, kSoftware.text, kYoteihyo.text);
    // "sub" is made although its only file was left out, so it shows as an empty folder.
    EXPECT_EQ(describe(folder), QStringLiteral("Upload[%1 hidden[a.pdf sub[]]]").arg(japan).toStdString());
    ASSERT_TRUE(error.has_value());
    // The whole message is compared, so it also shows that Japan.zip and the macOS entries add no
    // line to it.
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("These files of the archive \u201chidden.zip\u201d are not uploaded (hidden files are "
                             "left out):\n.env\nsub/.notes.txt"));
}

// A folder entry of an archive from Windows is a folder of the bulk tree,
// never a file, and the files of one folder stay together whatever the code
// page of their names.
TEST_F(FileUploadsControllerTest, AWindowsArchivesFolderEntriesAreFoldersAndItsFilesStayTogether) {
    const QString root = mkdir(QStringLiteral("Upload"));
    const std::uint8_t dos = 0;
    // The names use backslashes, as bytes in a DOS code page. Two files share the folder
    // "Dossier", one with a plain ASCII name and one with bytes above 0x7F, so a reading chosen
    // for each name must not split the folder in two.
    write(QStringLiteral("Upload/Windows.zip"),
          rawZip({{.name = kShorui.bytes + '\\', .host = dos, .attributes = 0x10},
                  {.name = "Dossier\\notes.txt", .data = "notes", .host = dos},
                  {.name = "Dossier\\R\xE9sum\xE9.pdf", .data = "%PDF cv", .host = dos}}));

    const auto [folder, error] = bulk(root);
    ASSERT_NE(folder, nullptr);
    // The text after << is built only when the check fails, which is when `error` holds a value,
    // so the dereference has something to read.
    EXPECT_FALSE(error.has_value()) << error->localizedDescription().toStdString();
    // Byte 0xE9 is a Greek capital theta in code page 437, so that is the letter expected here,
    // where Latin-1 would give an accented e. What matters is that both files sit in one Dossier
    // folder.
    EXPECT_EQ(describe(folder), QStringLiteral("Upload[Windows[Dossier[R\u0398sum\u0398.pdf notes.txt] %1[]]]")
                                    .arg(kShorui.read)
                                    .toStdString());
}

TEST_F(FileUploadsControllerTest, BrokenOrRefusedArchiveStaysAFile) {
    const QString root = mkdir(QStringLiteral("Upload"));
    write(QStringLiteral("Upload/broken.zip"), "this is no zip");
    // Read from the Upload folder, "../escaped.txt" leads to the top of `tree`, the place checked
    // at the end.
    writeZip(tree.filePath(QStringLiteral("Upload/evil.zip")), {{"../escaped.txt", "x"}});

    const auto [folder, error] = bulk(root);
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(error.has_value());  // nothing is reported for an archive that stays a file
    // Both archives stay in the root's list of files, and neither leaves a folder behind it.
    EXPECT_EQ(describe(folder), "Upload[broken.zip evil.zip]");
    EXPECT_FALSE(QFile::exists(tree.filePath(QStringLiteral("escaped.txt"))));
}

TEST_F(FileUploadsControllerTest, ArchiveThatFailsToUnpackLeavesNothingUnderTheUnpackRoot) {
    // A temporary folder of this test's own, so the unpack root holds only
    // what these archives leave.
    PrivateTemporaryFolder temporary;
    // Fatal, like the check of the unpack root below: if that root were not inside this folder,
    // the test for an empty root could trip over files that other tests left there.
    ASSERT_TRUE(temporary.isValid());
    const QString unpackRoot = VLZip::archivesRootFolder();
    ASSERT_TRUE(unpackRoot.startsWith(temporary.path() + QLatin1Char('/')));

    // One archive that cannot be unpacked: `make` writes it at the path given, and `logged` is a
    // piece of the text the log must then hold.
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* logged;
    };
    // The cases fail at different points, from a file that is no zip to one that breaks after its
    // first entry. The first case turns its path back into a relative one, because write() takes
    // paths relative to `tree`.
    const Case cases[] = {
        {"not a zip", [this](const QString& path) { write(QDir(tree.path()).relativeFilePath(path), "no zip"); },
         "is damaged or is not a zip archive"},
        {"entry outside its folder",
         [](const QString& path) {
             // A good entry comes before the bad one, so the archive must be refused as a whole
             // and ok.txt must not be kept.
             writeZip(path, {{"ok.txt", "fine"}, {"../escaped.txt", "x"}});
         },
         "points outside its folder"},
        {"absolute entry",
         [](const QString& path) {
             writeZip(path, {{"/tmp/absolute.txt", "x"}});
         },
         "points outside its folder"},
        {"damaged after a first file is written",
         [](const QString& path) {
             // Stored, not compressed, so that the text of the second entry can be found in the
             // file below.
             writeZip(path, {{"first.txt", "first entry"}, {"second.txt", "second entry data"}}, true);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             const qsizetype at = bytes.indexOf("second entry data");
             ASSERT_GE(at, 0);
             // One letter changes and the length stays the same, so the archive still opens and
             // first.txt still unpacks; only the checksum of second.txt fails, when it is read.
             bytes[at] = 'S';  // its checksum no longer matches
             // readAll() leaves the position at the end, so without this step write() would append
             // a second copy instead of replacing the bytes.
             file.seek(0);
             file.write(bytes);
         },
         "\"second.txt\" of \"Upload.zip\" is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = mkdir(QStringLiteral("Upload"));
        c.make(root + QStringLiteral("/Upload.zip"));
        // Has to exist before bulk() runs: no error is returned for these archives, so the log is
        // the only place where the reason can be checked.
        LogCatcher log;
        const auto [folder, error] = bulk(root);
        ASSERT_NE(folder, nullptr);
        EXPECT_FALSE(error.has_value());  // the archive stays a plain upload
        EXPECT_EQ(describe(folder), "Upload[Upload.zip]");
        // The half-unpacked folder goes on the remover's worker.
        ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
        // Listing starts only after the wait, since the removal runs on another thread. Hidden and
        // System are asked for too, so that dot names and dangling links would also be seen.
        EXPECT_EQ(QDir(unpackRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_TRUE(LogCatcher::messages().join(u'\n').contains(QString::fromUtf8(c.logged)))
            << LogCatcher::messages().join(u'\n').toStdString();
        EXPECT_FALSE(QFile::exists(tree.filePath(QStringLiteral("escaped.txt"))));
        // Clears the folder so that the next case starts with its own archive alone.
        QDir(root).removeRecursively();
    }
}

TEST_F(FileUploadsControllerTest, AnArchiveOfHiddenFilesOnlyLeavesNothingUnderTheUnpackRoot) {
    // No upload leads back to the private folder of an archive that gave
    // none, so nothing else would ever remove the files unpacked into it.
    PrivateTemporaryFolder temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString unpackRoot = VLZip::archivesRootFolder();
    ASSERT_TRUE(unpackRoot.startsWith(temporary.path() + QLatin1Char('/')));
    const QString root = mkdir(QStringLiteral("Upload"));
    // Two archives in one walk: the first gives no upload, the second gives one. Only the folder
    // of the second may be left, so removing too little and removing too much both fail the test.
    writeZip(tree.filePath(QStringLiteral("Upload/hidden.zip")), {{".env", "secret"}, {"sub/.notes.txt", "notes"}});
    writeZip(tree.filePath(QStringLiteral("Upload/kept.zip")), {{"a.pdf", "a"}});

    const auto [folder, error] = bulk(root);
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->localizedDescription().contains(QStringLiteral(".env")))
        << error->localizedDescription().toStdString();
    // The folder of the archive that gave none goes on the remover's worker.
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    // The archive that gave an upload keeps its folder until the upload ends.
    const QStringList left =
        QDir(unpackRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Fatal, because left.first() below needs an entry.
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    QStringList files;
    // Goes through subfolders because the unpacked files may lie deeper than the private folder
    // itself. section() with -1 keeps what follows the last slash, the bare file name.
    for (QDirIterator it(unpackRoot + QLatin1Char('/') + left.first(), QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        files.append(it.next().section(QLatin1Char('/'), -1));
    EXPECT_EQ(files, QStringList{QStringLiteral("a.pdf")}) << files.join(u' ').toStdString();
}

TEST_F(FileUploadsControllerTest, LinksToFoldersAreNotFollowedSoACycleEnds) {
    const QString root = mkdir(QStringLiteral("Root"));
    write(QStringLiteral("Root/a.txt"));
    write(QStringLiteral("Outside/elsewhere.txt"));
    // The link points to the folder that holds it: followed, it would give Root/loop/loop and so
    // on without end.
    ASSERT_TRUE(QFile::link(root, tree.filePath(QStringLiteral("Root/loop"))));
    // Leads to a folder outside the root, whose file must not be pulled into the upload.
    ASSERT_TRUE(QFile::link(tree.filePath(QStringLiteral("Outside")), tree.filePath(QStringLiteral("Root/outside"))));
    ASSERT_TRUE(QFile::link(tree.filePath(QStringLiteral("Root/a.txt")), tree.filePath(QStringLiteral("Root/b.txt"))));
    // A link can be made to a target that does not exist, so this succeeds and the fault shows
    // only when the walk tries to read the file.
    ASSERT_TRUE(
        QFile::link(tree.filePath(QStringLiteral("nowhere")), tree.filePath(QStringLiteral("Root/dangling.txt"))));

    const auto [folder, error] = bulk(root);
    ASSERT_NE(folder, nullptr);
    // A link to a file is that file; a dangling one is reported and the walk goes on.
    EXPECT_EQ(describe(folder), "Root[a.txt b.txt]");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->localizedDescription().indexOf(QStringLiteral("dangling.txt")), -1);
}

// A folder tree of two clients, holding hidden entries, "__MACOSX" and a
// zip archive, taken the whole way: bulk tree, the portal folders it needs,
// then the engine, against the fake portal.
class BulkUploadEndToEndTest : public DataControllerFixture {
protected:
    void SetUp() override {
        // The base goes first, because the sign-in, the clients and the documents controller below
        // all work on its store.
        DataControllerFixture::SetUp();
        ASSERT_TRUE(tree.isValid());
        Actor* actor = signIn()->actor();
        actor->setPolicyCanCreateDirectory(true);
        actor->setPolicyCanCreateDocument(true);
        storeClients({101, 102});
        documents = std::make_unique<VLDocumentsController>(store.get());
        // The test later asks for folders 1003 and 1012 by id, so the folders of both clients are
        // fetched here, one client after the other. A failed wait ends SetUp(), and GoogleTest
        // then skips the test body.
        for (const qint64 clientId : {101, 102}) {
            bool downloaded = false;
            documents->downloadAllDirsIfNeededByIdClient(
                clientId, [&](const std::optional<QList<Directory*>>&, const std::optional<Error>& error) {
                    EXPECT_FALSE(error);
                    downloaded = true;
                });
            ASSERT_TRUE(waitUntil([&] { return downloaded; }));
        }
    }
    void TearDown() override {
        // This controller was given the store's pointer, so it goes before the base is torn down.
        documents.reset();
        DataControllerFixture::TearDown();
    }

    QString write(const QString& relative, const QByteArray& content) { return writeFileIn(tree, relative, content); }

    // What the bulk upload screen does with a first-level folder: files it
    // under a client's root folder, everything below it too.
    void assign(Directory* folder, Client* client, Directory* root) {
        folder->setBulkClient(client);
        folder->setBulkRoot(root);
        for (FileUpload* upload : folder->bulkFileUpload()) {
            upload->setClient(client);
            upload->setRemoteRootDir(root);
        }
        for (Directory* child : folder->children()) assign(child, client, root);
    }

    // The id of the portal folder of that client, parent and name.
    std::optional<std::int64_t> portalFolder(std::int64_t clientId, std::int64_t parentId, const std::string& name) {
        return portal->withState([&](portal::PortalState& state) -> std::optional<std::int64_t> {
            for (const auto& [id, folder] : state.firm("demo")->directories) {
                // A key that is missing is read as JSON null, which equals no number, so such a
                // folder is passed over instead of raising an exception. If nothing matches, the
                // answer is nullopt.
                if (folder.value("client_id", nlohmann::json()) == clientId &&
                    folder.value("parent_id", nlohmann::json()) == parentId && folder.value("name", "") == name)
                    return id;
            }
            return std::nullopt;
        });
    }

    QTemporaryDir tree;
    std::unique_ptr<VLDocumentsController> documents;
};

TEST_F(BulkUploadEndToEndTest, EveryFileLandsWithItsClientAndFolderAndHiddenEntriesStayHome) {
    write(QStringLiteral("Clients/Alice Smith/notes.txt"), "alice notes");
    write(QStringLiteral("Clients/Alice Smith/.DS_Store"), "finder");
    write(QStringLiteral("Clients/Alice Smith/__MACOSX/._notes.txt"), "resource fork");
    write(QStringLiteral("Clients/Alice Smith/2023/W-2.pdf"), "%PDF w2");
    write(QStringLiteral("Clients/Alice Smith/2023/.private/secret.txt"), "secret");
    writeZip(tree.filePath(QStringLiteral("Clients/Alice Smith/receipts.zip")),
             {{"r1.pdf", "%PDF r1"},
              {"sub/r2.pdf", "%PDF r2"},
              {"__MACOSX/sub/._r2.pdf", "resource fork"},
              {".DS_Store", "finder"}});
    write(QStringLiteral("Clients/Bob Jones/1099.txt"), "interest");

    VLFileUploadsController controller(store.get());
    Directory* root = nullptr;
    controller.createBulkFileUploadsForRootURL(QUrl::fromLocalFile(tree.filePath(QStringLiteral("Clients"))),
                                               [&](Directory* made, const std::optional<Error>& error) {
                                                   // The zip's left-out entries are all macOS extras,
                                                   // which go unsaid, so no error is expected although
                                                   // files were skipped.
                                                   EXPECT_FALSE(error);
                                                   root = made;
                                               });
    ASSERT_NE(root, nullptr);
    // Fatal, because the next lines pick the children by position: 0 has to be Alice Smith and 1
    // Bob Jones.
    ASSERT_EQ(describe(root),
              "Clients[Alice Smith[notes.txt 2023[W-2.pdf] receipts[r1.pdf sub[r2.pdf]]] Bob Jones[1099.txt]]");
    // Each first-level folder is matched to a client's root folder. The outer "Clients" folder
    // gets no client of its own.
    assign(root->children()[0], byId<Client>(101), byId<Directory>(1003));
    assign(root->children()[1], byId<Client>(102), byId<Directory>(1012));

    QList<FileUpload*> ready;
    bool created = false;
    // Answers on a later turn with the uploads that can be sent, so the engine is started only
    // after the wait below.
    documents->addSubDirs(root, [&](const QList<FileUpload*>& uploads, const std::optional<Error>& error) {
        EXPECT_FALSE(error);
        ready = uploads;
        created = true;
    });
    ASSERT_TRUE(waitUntil([&] { return created; }));
    // The five are notes.txt, W-2.pdf, r1.pdf, r2.pdf and 1099.txt. The check also ensures that
    // ready.first() below has an element.
    ASSERT_EQ(ready.size(), 5);

    VLFileUploadService engine(store.get());
    engine.uploadFiles(ready, true, 5);
    ASSERT_TRUE(waitUntil([&] { return engine.isUploadingJobFinishedIncludingUploadFile(ready.first()); }));
    for (FileUpload* upload : ready) {
        SCOPED_TRACE(upload->fileName().toStdString());
        EXPECT_EQ(upload->status(), FileUpload::Done) << upload->uploadErrorString().toStdString();
    }

    // The portal gives new folders their ids, so they are looked up by client, parent and name.
    // Both must be found before `receipts` is used as the parent of "sub".
    const auto folder2023 = portalFolder(101, 1003, "2023");
    const auto receipts = portalFolder(101, 1003, "receipts");
    ASSERT_TRUE(folder2023 && receipts);
    const auto sub = portalFolder(101, *receipts, "sub");
    ASSERT_TRUE(sub);
    struct Filed {
        std::int64_t clientId;
        std::int64_t folderId;
        std::string content;
    };
    // notes.txt and 1099.txt are expected right in the client roots 1003 and 1012: the first-level
    // folders stand for the clients and become no portal folder themselves. The files of the zip
    // are expected in the folder named after it.
    const std::map<std::string, Filed> expected = {
        {"notes.txt", {101, 1003, "alice notes"}}, {"W-2.pdf", {101, *folder2023, "%PDF w2"}},
        {"r1.pdf", {101, *receipts, "%PDF r1"}},   {"r2.pdf", {101, *sub, "%PDF r2"}},
        {"1099.txt", {102, 1012, "interest"}},
    };
    // The documents the upload made: each exactly once, nothing else (no
    // hidden file, resource fork or archive).
    const auto filed = portal->withState([](portal::PortalState& state) {
        // Keeps a list for each name, so a file sent twice shows as two entries instead of one
        // overwriting the other.
        std::map<std::string, std::vector<std::pair<nlohmann::json, std::string>>> byName;
        auto* firm = state.firm("demo");
        for (const auto& [id, document] : firm->documents) {
            if (document.contains("blob_signed_id"))
                byName[document.value("name", "")].emplace_back(document, firm->documentContents[id]);
        }
        return byName;
    });
    // Equal sizes together with finding each expected name below leave no room for an extra
    // document under another name.
    ASSERT_EQ(filed.size(), expected.size());
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(filed.count(name), 1u);
        ASSERT_EQ(filed.at(name).size(), 1u);
        const auto& [document, content] = filed.at(name).front();
        EXPECT_EQ(document["client_id"], want.clientId);
        EXPECT_EQ(document["doc_dir_id"], want.folderId);
        EXPECT_EQ(content, want.content);
    }
}

}  // namespace
}  // namespace vellora::test
