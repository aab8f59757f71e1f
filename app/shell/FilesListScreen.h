#pragma once

// The files list as the shell knows it: the screen the main window shows
// after a sign-in, made by one replaceable factory. The shell keeps the
// paths of files that arrive while no files list exists; a files list takes
// them when it is made and whenever "VLAppDelegateOpenFilesNotification" is
// posted (AppDelegate::takePendingOpenFiles).

#include <QWidget>

#include <functional>

namespace vellora {

// Implemented by every files list screen; the main window tells them apart
// from other screens by it (the drop rule, "already shown").
class FilesListScreen {
public:
    virtual ~FilesListScreen() = default;

    // Downloads the portal's data the screen shows again.
    virtual void refreshServerData() {}

    using Factory = std::function<QWidget*()>;
    // A new files list; the shell's minimal one unless a factory was set.
    static QWidget* make();
    static void setFactory(Factory factory);
};

}  // namespace vellora
