#pragma once

// Values shared by the drive library, the app and the launch-at-login helper.
// They are plain C symbols so that every deliverable reads them by the same
// name; the helper compiles its own copy of Constants.cpp (without the server
// URL and the library's version symbols).

#include <cstdint>

#include "foundation/Export.h"

extern "C" {

VELLORA_FUSE_EXPORT extern const int64_t VLDownloadClientsDefaultPerPage;
VELLORA_FUSE_EXPORT extern const double VLDownloadCacheInterval;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxFileNameLen;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxFileNotesLen;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxLoginLen;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxPasswordLen;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxFirmNameLen;
VELLORA_FUSE_EXPORT extern const int64_t VLZIPFileSizeLimitMb;
VELLORA_FUSE_EXPORT extern const int64_t VLSourceFileSizeLimitMb;
VELLORA_FUSE_EXPORT extern const int64_t VLWePreparedFileSizeLimitMb;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxTaxpayerNameLen;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxTaxpayerDigitsLen;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxSpouseNameLen;
VELLORA_FUSE_EXPORT extern const int64_t VLMaxSpouseDigitsLen;

VELLORA_FUSE_EXPORT extern const char* const VLAppleID;
VELLORA_FUSE_EXPORT extern const char* const VLSharedApplicationGroupIdentifier;
VELLORA_FUSE_EXPORT extern const char* const VLVelloraBundleId;
VELLORA_FUSE_EXPORT extern const char* const VLVelloraLaunchAtLoginBundleId;
VELLORA_FUSE_EXPORT extern const char* const VLVelloraFinderSyncExtensionBundleId;
VELLORA_FUSE_EXPORT extern const char* const VLFinderSyncShareDir;
VELLORA_FUSE_EXPORT extern const char* const VLPrinterTempDir;
VELLORA_FUSE_EXPORT extern const char* const VLArchivesTempDir;
VELLORA_FUSE_EXPORT extern const char* const VLUnsortedTitle;
VELLORA_FUSE_EXPORT extern const char* const VLUpdateNotes;
VELLORA_FUSE_EXPORT extern const char* const VLUpdateNotesVersion;
VELLORA_FUSE_EXPORT extern const char* const VLLaunchedFromHelperSharedDefaultsKey;
#ifndef VL_CONSTANTS_HELPER_COPY
VELLORA_FUSE_EXPORT extern const char* const VLServerUrl;
#endif
VELLORA_FUSE_EXPORT extern const char* const VLDesktopHelpUrl;
VELLORA_FUSE_EXPORT extern const char* const VLUploadingDocsHelpUrl;
VELLORA_FUSE_EXPORT extern const char* const VLPrinterDriverDownloadPath;
VELLORA_FUSE_EXPORT extern const char* const VLInstallFuseURL;

#ifndef VL_CONSTANTS_HELPER_COPY
VELLORA_FUSE_EXPORT extern const double Vellora_FUSEVersionNumber;
VELLORA_FUSE_EXPORT extern const unsigned char Vellora_FUSEVersionString[];
#endif

}  // extern "C"

namespace vellora::fuse {

// Start-up hook the app calls once when launching has finished. There is
// nothing to compute today; the hook stays so the app's start-up order holds.
class VELLORA_FUSE_EXPORT Constants {
public:
    static void setupComputableConstants();
};

}  // namespace vellora::fuse
