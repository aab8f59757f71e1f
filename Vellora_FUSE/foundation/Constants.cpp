/*
 * Defines the fixed limits, identifiers, folder names and web addresses that the header declares
 * as C symbols, with a few left out when VL_CONSTANTS_HELPER_COPY is defined.
 */
#include "foundation/Constants.h"

// The identifiers are spelt out once as macros so that the derived ones (the
// application group, the Finder extension) are built from the same text at
// compile time and can never drift apart.
#define VL_TEAM_IDENTIFIER "ZK3W8Q1N5V"
#define VL_BUNDLE_ID "com.vellora.Vellora"
#define VL_MAKER_DOMAIN "com.vellora"
// Has no trailing slash, so whatever is appended to it must begin with one.
#define VL_HELP_SITE "https://help.vellora.com"

extern "C" {

// A const at namespace scope is private to its source file in C++ unless it was declared extern
// before. The header's declarations give these symbols external linkage, so a new constant needs a
// line there too.
const int64_t VLDownloadClientsDefaultPerPage = 25;
const double VLDownloadCacheInterval = 5.0;
const int64_t VLMaxFileNameLen = 255;
const int64_t VLMaxFileNotesLen = 150;
const int64_t VLMaxLoginLen = 255;
const int64_t VLMaxPasswordLen = 255;
const int64_t VLMaxFirmNameLen = 255;
const int64_t VLZIPFileSizeLimitMb = 200;
const int64_t VLSourceFileSizeLimitMb = 200;
const int64_t VLWePreparedFileSizeLimitMb = 200;
const int64_t VLMaxTaxpayerNameLen = 255;
const int64_t VLMaxTaxpayerDigitsLen = 4;
const int64_t VLMaxSpouseNameLen = 255;
const int64_t VLMaxSpouseDigitsLen = 4;

const char* const VLAppleID = "1484812360";
// Adjacent string literals are joined by the compiler, so this is one literal and needs no code at
// start-up.
const char* const VLSharedApplicationGroupIdentifier = VL_TEAM_IDENTIFIER ".group." VL_BUNDLE_ID;
const char* const VLVelloraBundleId = VL_BUNDLE_ID;
const char* const VLVelloraLaunchAtLoginBundleId = VL_MAKER_DOMAIN ".LoginLauncher";
const char* const VLVelloraFinderSyncExtensionBundleId = VL_BUNDLE_ID ".FinderSyncExtension";
const char* const VLFinderSyncShareDir = "FinderSyncShare";
const char* const VLPrinterTempDir = "PrinterTempDir";
const char* const VLArchivesTempDir = "ArchivesTempDir";
const char* const VLUnsortedTitle = "Unsorted";
const char* const VLUpdateNotes = "UpdateNotes";
const char* const VLUpdateNotesVersion = "UpdateNotesVersion";
const char* const VLLaunchedFromHelperSharedDefaultsKey = "isLaunchedFromHelper";
#ifndef VL_CONSTANTS_HELPER_COPY
// The header has the same condition around its declaration; the two must change together.
const char* const VLServerUrl = "https://vellora.com:443";
#endif
const char* const VLDesktopHelpUrl = VL_HELP_SITE "/article/20-vellora-windows-app";
const char* const VLUploadingDocsHelpUrl = VL_HELP_SITE "/article/15-uploading-docs";
const char* const VLPrinterDriverDownloadPath = "https://files.vellora.com/Mac+App/VelloraPrinter.zip";
const char* const VLInstallFuseURL = "https://libfuse.github.io";

#ifndef VL_CONSTANTS_HELPER_COPY
const double Vellora_FUSEVersionNumber = 1.0;
// Other files see this array without a size, so they have to rely on its terminating zero and
// can't use sizeof.
const unsigned char Vellora_FUSEVersionString[] = "@(#)PROGRAM:Vellora_FUSE  PROJECT:Vellora-1\n";
#endif

}  // extern "C"

namespace vellora::fuse {

// Empty because the values above are constant-initialized, and so can be read even before this
// call.
void Constants::setupComputableConstants() {}

}  // namespace vellora::fuse
