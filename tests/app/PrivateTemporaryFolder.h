#pragma once

// Points the process's temporary folder (TMPDIR, which QDir::tempPath and
// std::filesystem::temp_directory_path read on every call) at a fresh folder
// of its own while it lives, then removes that folder with all it holds:
// archives unpacked under "ArchivesTempDir", the fake portal's uploads and
// whatever else a test leaves there. ctest runs every test in a process of
// its own, so no other test sees the setting. Make it before anything that
// starts a thread which reads the temporary folder, and let it go after.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace vellora::test {

class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() {
        if (folder_.isValid()) qputenv("TMPDIR", QFile::encodeName(folder_.path()));
    }
    ~PrivateTemporaryFolder() {
        // The folder itself goes when `folder_` is destroyed, after this.
        if (previous_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous_);
    }
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    bool isValid() const { return folder_.isValid(); }
    QString path() const { return folder_.path(); }

private:
    QByteArray previous_ = qgetenv("TMPDIR");
    QTemporaryDir folder_;  // made in the temporary folder in force before
};

}  // namespace vellora::test
