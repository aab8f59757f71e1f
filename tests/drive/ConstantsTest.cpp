/*
 * Holds the shared constants to literal values or, where the full text is not spelled out, to a
 * shape such as a prefix or a length. A constant changed by accident fails here. The last test
 * differs: it checks the cache folder, which is computed once per process from the environment, so
 * nothing else in the program may ask for that folder before the test has set the variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Constants.h"
#include "foundation/InternalConstants.h"

namespace {

TEST(Constants, NumbersHoldTheirValuesAndTypes) {
    // Checked at compile time. The const is part of the type because decltype of a plain name
    // gives its declared type.
    static_assert(std::is_same_v<decltype(VLDownloadCacheInterval), const double>);
    static_assert(std::is_same_v<decltype(VLMaxFileNameLen), const int64_t>);
    EXPECT_EQ(VLDownloadCacheInterval, 5.0);
    EXPECT_EQ(VLDownloadClientsDefaultPerPage, 25);
    EXPECT_EQ(VLMaxFileNotesLen, 150);
    for (int64_t limit : {VLMaxFileNameLen, VLMaxLoginLen, VLMaxPasswordLen, VLMaxFirmNameLen, VLMaxTaxpayerNameLen,
                          VLMaxSpouseNameLen}) {
        EXPECT_EQ(limit, 255);
    }
    EXPECT_EQ(VLMaxTaxpayerDigitsLen, 4);
    EXPECT_EQ(VLMaxSpouseDigitsLen, 4);
    EXPECT_EQ(VLZIPFileSizeLimitMb, 200);
    EXPECT_EQ(VLSourceFileSizeLimitMb, 200);
    EXPECT_EQ(VLWePreparedFileSizeLimitMb, 200);
}

TEST(Constants, IdentifiersAreBuiltFromTheBundleId) {
    const std::string bundle = VLVelloraBundleId;
    EXPECT_EQ(std::string(VLSharedApplicationGroupIdentifier), "ZK3W8Q1N5V.group." + bundle);
    // rfind with position 0 can match only at the start, so this is a prefix test; the next line
    // makes sure something follows the dot.
    EXPECT_EQ(std::string(VLVelloraFinderSyncExtensionBundleId).rfind(bundle + ".", 0), 0u);
    EXPECT_GT(std::strlen(VLVelloraFinderSyncExtensionBundleId), bundle.size() + 1);
    const std::string launcher = VLVelloraLaunchAtLoginBundleId;
    EXPECT_EQ(launcher.substr(launcher.rfind('.') + 1), "LoginLauncher");
    const std::string appleId = VLAppleID;
    EXPECT_EQ(appleId.size(), 10u);
    EXPECT_EQ(appleId.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Constants, TextsHoldTheirValues) {
    EXPECT_STREQ(VLFinderSyncShareDir, "FinderSyncShare");
    EXPECT_STREQ(VLPrinterTempDir, "PrinterTempDir");
    EXPECT_STREQ(VLArchivesTempDir, "ArchivesTempDir");
    EXPECT_STREQ(VLUnsortedTitle, "Unsorted");
    EXPECT_STREQ(VLUpdateNotes, "UpdateNotes");
    EXPECT_STREQ(VLUpdateNotesVersion, "UpdateNotesVersion");
    EXPECT_STREQ(VLLaunchedFromHelperSharedDefaultsKey, "isLaunchedFromHelper");
    // The cast gives EXPECT_STREQ the const char* it takes. The newline at the end is part of the
    // value.
    EXPECT_STREQ(reinterpret_cast<const char*>(Vellora_FUSEVersionString),
                 "@(#)PROGRAM:Vellora_FUSE  PROJECT:Vellora-1\n");
    EXPECT_EQ(Vellora_FUSEVersionNumber, 1.0);
}

TEST(Constants, UrlsAreHttpsWithTheExpectedShapes) {
    const std::string server = VLServerUrl;
    EXPECT_EQ(server.rfind("https://", 0), 0u);
    EXPECT_EQ(server.substr(server.size() - 4), ":443");
    EXPECT_EQ(server.find('/', 8), std::string::npos) << "nothing may follow the port";

    struct Case {
        const char* url;
        const char* path;
    } cases[] = {
        {VLDesktopHelpUrl, "/article/20-vellora-windows-app"},
        {VLUploadingDocsHelpUrl, "/article/15-uploading-docs"},
        {VLPrinterDriverDownloadPath, "/Mac+App/VelloraPrinter.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string url = c.url;
        EXPECT_EQ(url.rfind("https://", 0), 0u);
        const auto pathStart = url.find('/', 8);
        // Has to stop the test here, since substr() throws when its start is npos.
        ASSERT_NE(pathStart, std::string::npos);
        EXPECT_EQ(url.substr(pathStart), c.path);
    }
    const std::string fuse = VLInstallFuseURL;
    EXPECT_EQ(fuse.rfind("https://", 0), 0u);
    EXPECT_EQ(fuse.find('/', 8), std::string::npos) << "host only";
}

TEST(Constants, SetupHookHasNoEffect) {
    // Copied into a string so that the text is compared later, not the pointer.
    const std::string before = VLServerUrl;
    for (int i = 0; i < 3; ++i) vellora::fuse::Constants::setupComputableConstants();
    EXPECT_EQ(before, VLServerUrl);
}

// The cache folder is computed once, from XDG_CACHE_HOME, and never created.
TEST(Constants, CacheDirIsComputedOnceAndNeverCreated) {
    const auto base = std::filesystem::temp_directory_path() / ("vl-cache-" + std::to_string(::getpid()));
    // The folder must be gone beforehand, or the check at the end that it does not exist would
    // prove nothing.
    std::filesystem::remove_all(base);
    ::setenv("XDG_CACHE_HOME", base.c_str(), 1);

    using vellora::fuse::internal::Constants;
    std::vector<std::optional<std::filesystem::path>> seen(8);
    std::vector<std::thread> readers;
    // Eight threads compete for the first computation. The variable is set before they start,
    // because changing the environment while others read it is a data race. Each thread writes its
    // own slot, and the joins come before the slots are read.
    for (auto& slot : seen) readers.emplace_back([&slot] { slot = Constants::cacheDir(); });
    for (auto& reader : readers) reader.join();

    ASSERT_TRUE(seen[0].has_value());
    EXPECT_EQ(*seen[0], base / "VelloraFUSE_cache");
    // All eight must agree, including threads that arrived while the value was still being
    // computed.
    for (const auto& value : seen) EXPECT_EQ(value, seen[0]);
    EXPECT_FALSE(std::filesystem::exists(base)) << "reading the cache folder must not create it";

    // Later changes of the environment do not move it.
    ::setenv("XDG_CACHE_HOME", "/elsewhere", 1);
    // The first answer stays for the life of the process, so a later test cannot point the cache
    // elsewhere through the variable.
    EXPECT_EQ(Constants::cacheDir(), seen[0]);
}

}  // namespace
