#pragma once

// The app's contract on the desktop's session bus, for senders outside the
// app (a print-to-PDF hook, a file manager action, a second start of the
// app). Everything here is fixed: changing a name breaks those senders.
//
// The running app owns the bus name kServiceName and serves kObjectPath. It
// listens, from any sender, for three signals of the interface kInterface:
//
//   VLVelloraPrinterNotification(s spoolFilePath, s fileName)
//       a printed PDF: the absolute path of its spool file (the app copies
//       it at once; the sender may delete it afterwards) and the name the
//       document should carry.
//   VLActivateNotification()
//       brings the app's window to the front (the files list when signed in).
//   VLFinderSyncNotification(as filePaths)
//       files and folders to upload, as absolute paths.
//
// and answers one method, used by a second start of the app to hand its
// files to the one already running:
//
//   OpenFiles(as filePaths)
//       absolute paths of files or folders; an empty list only shows the
//       window.
//
// Paths are taken only when they are absolute and name an existing regular
// file or folder; anything else is dropped. No file content travels over the
// bus.

namespace vellora::bus {

inline constexpr char kServiceName[] = "com.vellora.Vellora";
inline constexpr char kObjectPath[] = "/com/vellora/Vellora";
inline constexpr char kInterface[] = "com.vellora.Vellora";

inline constexpr char kPrinterSignal[] = "VLVelloraPrinterNotification";
inline constexpr char kActivateSignal[] = "VLActivateNotification";
inline constexpr char kFinderSyncSignal[] = "VLFinderSyncNotification";
inline constexpr char kOpenFilesMethod[] = "OpenFiles";

}  // namespace vellora::bus
