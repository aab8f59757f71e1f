/*
 * Looks constants up by name in the drive library and compares them with the variables linked into
 * this program. The fixture opens the library before each test and closes it afterwards. One test
 * walks tables of names and addresses; the other checks that certain names are absent from the
 * program's own scope.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "foundation/Constants.h"

// This program holds the helper's copy of the constants; the drive library is
// opened beside it so that both copies can be compared value by value.
namespace {

class LauncherConstants : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_LOCAL keeps the library's symbols out of the global scope; with RTLD_GLOBAL, the
        // RTLD_DEFAULT look-ups below would find its VLServerUrl and fail.
        library_ = ::dlopen(VL_FUSE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
    }
    void TearDown() override {
        // GoogleTest calls this even after the assertion in SetUp failed, when the handle is null.
        if (library_) ::dlclose(library_);
    }
    template <typename T>
    const T* librarySymbol(const char* name) {
        // dlsym gives the variable's address, or null for an unknown name. The cast is unchecked,
        // so T must be the variable's exact type: for a text constant T is const char*, and one
        // dereference yields the string.
        return static_cast<const T*>(::dlsym(library_, name));
    }
    void* library_ = nullptr;
};

// One token gives both the name to look up and the helper's address, so the two cannot drift
// apart.
#define VL_INT_CONSTANT(name) \
    { #name, &name }
#define VL_TEXT_CONSTANT(name) \
    { #name, &name }

TEST_F(LauncherConstants, HelperCopyMatchesTheLibrary) {
    struct IntCase {
        const char* name;
        const int64_t* helper;
    } ints[] = {
        VL_INT_CONSTANT(VLDownloadClientsDefaultPerPage),
        VL_INT_CONSTANT(VLMaxFileNameLen),
        VL_INT_CONSTANT(VLMaxFileNotesLen),
        VL_INT_CONSTANT(VLMaxLoginLen),
        VL_INT_CONSTANT(VLMaxPasswordLen),
        VL_INT_CONSTANT(VLMaxFirmNameLen),
        VL_INT_CONSTANT(VLZIPFileSizeLimitMb),
        VL_INT_CONSTANT(VLSourceFileSizeLimitMb),
        VL_INT_CONSTANT(VLWePreparedFileSizeLimitMb),
        VL_INT_CONSTANT(VLMaxTaxpayerNameLen),
        VL_INT_CONSTANT(VLMaxTaxpayerDigitsLen),
        VL_INT_CONSTANT(VLMaxSpouseNameLen),
        VL_INT_CONSTANT(VLMaxSpouseDigitsLen),
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.name);
        const auto* library = librarySymbol<int64_t>(c.name);
        ASSERT_NE(library, nullptr);
        // Were both addresses the same variable, the value check below would compare it with
        // itself and pass whatever it held.
        EXPECT_NE(library, c.helper) << "the helper must hold its own copy";
        EXPECT_EQ(*library, *c.helper);
    }

    const auto* interval = librarySymbol<double>("VLDownloadCacheInterval");
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(*interval, VLDownloadCacheInterval);

    struct TextCase {
        const char* name;
        const char* const* helper;
    } texts[] = {
        VL_TEXT_CONSTANT(VLAppleID),
        VL_TEXT_CONSTANT(VLSharedApplicationGroupIdentifier),
        VL_TEXT_CONSTANT(VLVelloraBundleId),
        VL_TEXT_CONSTANT(VLVelloraLaunchAtLoginBundleId),
        VL_TEXT_CONSTANT(VLVelloraFinderSyncExtensionBundleId),
        VL_TEXT_CONSTANT(VLFinderSyncShareDir),
        VL_TEXT_CONSTANT(VLPrinterTempDir),
        VL_TEXT_CONSTANT(VLArchivesTempDir),
        VL_TEXT_CONSTANT(VLUnsortedTitle),
        VL_TEXT_CONSTANT(VLUpdateNotes),
        VL_TEXT_CONSTANT(VLUpdateNotesVersion),
        VL_TEXT_CONSTANT(VLLaunchedFromHelperSharedDefaultsKey),
        VL_TEXT_CONSTANT(VLDesktopHelpUrl),
        VL_TEXT_CONSTANT(VLUploadingDocsHelpUrl),
        VL_TEXT_CONSTANT(VLPrinterDriverDownloadPath),
        VL_TEXT_CONSTANT(VLInstallFuseURL),
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        const auto* library = librarySymbol<const char*>(c.name);
        ASSERT_NE(library, nullptr);
        EXPECT_STREQ(*library, *c.helper);
    }
}

TEST_F(LauncherConstants, HelperLacksServerUrlAndVersionSymbols) {
    // Shows that the library does export this name, so its absence below says something about the
    // helper.
    EXPECT_NE(librarySymbol<const char*>("VLServerUrl"), nullptr);
    for (const char* name : {"VLServerUrl", "Vellora_FUSEVersionNumber", "Vellora_FUSEVersionString"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(::dlsym(RTLD_DEFAULT, name), nullptr) << "the helper's copy must not define it";
    }
}

}  // namespace
