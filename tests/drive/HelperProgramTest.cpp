/*
 * Runs child processes through runHelperProgram and checks the exit status it returns and the text
 * it collects. The fixture notes the four locale variables before each test and puts them back
 * afterwards, so a test may overwrite them freely without changing what later tests in the same
 * process see.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "filesystem/HelperProgram.h"

// The drive reads what fusermount3 writes to tell a busy mount from other
// failures, so helper programs speak in the C locale whatever the user's is.
namespace {

using vellora::fuse::runHelperProgram;

class HelperProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LANGUAGE", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            // A variable that is not set is kept as nullopt, apart from one set to an empty
            // string, so that TearDown can restore either state exactly.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HelperProgramTest, RunsInTheCLocaleWhateverTheUsersLocale) {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANGUAGE", "de:fr", 1);
    ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    std::string text;
    // `${LANGUAGE-none}` yields `none` only if the variable is unset, not if it is empty, so the
    // output shows that LANGUAGE was removed.
    EXPECT_EQ(runHelperProgram({"/bin/sh", "-c", "echo \"$LC_ALL|${LANGUAGE-none}|$HOME\" >&2; exit 3"}, &text), 3);
    EXPECT_EQ(text, "C|none|" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "\n")
        << "the rest of the environment is passed on";
}

TEST_F(HelperProgramTest, AProgramThatCannotRunAnswersMinusOne) {
    std::string text = "left over";
    EXPECT_EQ(runHelperProgram({"/nonexistent/fusermount3", "-u", "/x"}, &text), -1);
}

}  // namespace
