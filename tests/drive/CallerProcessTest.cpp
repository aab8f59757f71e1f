#include <gtest/gtest.h>

#include <unistd.h>

#include "filesystem/CallerProcess.h"

namespace {

using namespace vellora::fuse;

TEST(CallerProcess, PreviewersAndThumbnailersAreRecognisedInAnyCase) {
    struct Case {
        const char* path;
        bool preview;
    } cases[] = {
        {"/System/Library/Frameworks/QuickLook.framework/quicklookd", true},
        {"/usr/bin/QUICKLOOK-helper", true},
        {"/usr/bin/gdk-pixbuf-thumbnailer", true},
        {"/usr/bin/ffmpegthumbnailer", true},
        {"/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd", true},
        {"/usr/bin/evince", false},
        {"/usr/bin/cat", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPreviewExecutable(c.path), c.preview) << c.path;
}

TEST(CallerProcess, ReadsTheExecutableOfALiveProcessOnly) {
    const auto self = executablePathOf(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_NE(self->find("DriveFoundationTest"), std::string::npos) << *self;
    EXPECT_FALSE(isPreviewProcess(::getpid()));
    EXPECT_EQ(executablePathOf(-1), std::nullopt);
    EXPECT_EQ(executablePathOf(0), std::nullopt);
}

}  // namespace
