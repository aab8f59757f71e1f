#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>

#include "foundation/FileRules.h"
#include "foundation/PathStrings.h"

namespace {

using namespace vellora::fuse;
namespace fs = std::filesystem;

TEST(FileRules, RefusedExtensionsIgnoreCase) {
    EXPECT_EQ(std::set<std::string>(refusedFileExtensions().begin(), refusedFileExtensions().end()).size(), 106u);
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {
        {"setup.exe", true},   {"SETUP.EXE", true},    {"tool.Jar", true},   {"movie.mp4", true},
        {"return.pdf", false}, {"archive.zip", false}, {"x.jar.pdf", false}, {"notes", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRefusedFileExtension(fileExtension(c.name)), c.refused) << c.name;
}

// One rule for the name of a new file and the target of a rename.
TEST(FileRules, RefusedFileNames) {
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {
        {"", true},         {"notes", true},     {"virus.exe", true},   {"b.EXE", true},
        {"d.bat", true},    {"trailing.", true}, {"return.pdf", false}, {"archive.zip", false},
        {".hidden", false}, {".g.swp", false},   {".x.exe", false},     {"a.b.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRefusedFileName(c.name), c.refused) << "'" << c.name << "'";
}

TEST(FileRules, TemporaryPathsAreNewAndTheirFolderPrivate) {
    const auto cache = fs::temp_directory_path() / ("vl-rules-" + std::to_string(::getpid())) / "cache";
    fs::remove_all(cache.parent_path());
    const auto first = prepareTempFilePath(cache);
    const auto second = prepareTempFilePath(cache);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), cache);
    EXPECT_TRUE(
        std::regex_match(first->filename().string(),
                         std::regex("temp_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_FALSE(fs::exists(*first)) << "only the folder is made";
    struct stat info {};
    ASSERT_EQ(::stat(cache.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(prepareTempFilePath(std::nullopt), std::nullopt);
    fs::remove_all(cache.parent_path());
}

TEST(FileRules, PortalNamesUndoOnlyOurEscapes) {
    struct Case {
        const char* shown;
        const char* portal;
    } cases[] = {
        {"Q1%3A tax.pdf", "Q1: tax.pdf"},
        {"Smith%3A 2019%2F2020.pdf", "Smith: 2019/2020.pdf"},
        {"100% done.txt", "100% done.txt"},
        {"a%20b.pdf", "a%20b.pdf"},
        {"%3", "%3"},
        {"why%3F%22%3C%3E%7C%2A%5C.txt", "why?\"<>|*\\.txt"},
        {"Line1%0ALine2%09Tabbed.txt", "Line1\nLine2\tTabbed.txt"},
        {"Evil %E2%80%AEtxt.exe", "Evil \u202Etxt.exe"},
        {"a%7F%C2%85%E2%81%A6%E2%80%8E.pdf", "a\x7F\u0085\u2066\u200E.pdf"},
        // Only what the drive escapes is undone: not a safe character, not
        // NUL, not lower-case digits, not a character cut short.
        {"%41%C3%A9.pdf", "%41%C3%A9.pdf"},
        {"a%00b.pdf", "a%00b.pdf"},
        {"a%0ab.pdf", "a%0ab.pdf"},
        {"a%E2%80.pdf", "a%E2%80.pdf"},
        {"a%E2%80%AE", "a\u202E"},
        {"%C2%85%", "\u0085%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portalNameFromVolumeName(c.shown), c.portal) << c.shown;
        EXPECT_TRUE(volumeNameStandsFor(c.shown, c.portal)) << c.shown;
    }
    // A shown name stands only for the one portal name it leads back to.
    struct Other {
        const char* shown;
        const char* portal;
    } others[] = {
        {"plain.pdf", "plain.pdf "},      {"plain.pdf", "Plain.pdf"},           {"Q1%3A tax.pdf", "Q1%3A tax.pdf"},
        {"Q1: tax.pdf", "Q1%3A tax.pdf"}, {"100% done.txt", "100%25 done.txt"}, {"", "a"},
    };
    for (const auto& o : others) EXPECT_FALSE(volumeNameStandsFor(o.shown, o.portal)) << o.shown << " / " << o.portal;
    // What the drive shows for a portal name leads back to that name.
    for (const char* name : {"Smith: 2019/2020.pdf", "a*b?.txt", "plain.pdf", "Line1\nLine2\tTabbed",
                             "Evil \u202Etxt.exe", "\u2067\u05E9\u2069 \u0085 100% done.pdf"}) {
        EXPECT_EQ(portalNameFromVolumeName(*filesystemFriendly(name)), name);
    }
}

// Every portal name comes back unchanged from the name the drive shows for
// it, whatever "%" and escapes it holds already, so that a save or a rename
// onto a shown name keeps the portal's name.
TEST(FileRules, EveryPortalNameComesBackFromItsShownName) {
    const std::vector<std::string> names = {
        "plain.pdf",
        "50% off.pdf",
        "100%.pdf",
        "%",
        "%%",
        "%%%",
        "%2",
        "%25",
        "%2525",
        "%25%25",
        "lit%0Aname.txt",
        "lit\nname.txt",
        "lit%250Aname.txt",
        "Q1%3A tax.pdf",
        "Q1: tax.pdf",
        "a%22b\"c.txt",
        "%E2%80%AE.txt",
        "\u202E%E2%80%AE\u202E",
        "%E2%80\u202E",
        "%C2%85%",
        "%C2\u0085",
        "%E2%25%80",
        "%00",
        "a%00b",
        "%2E",
        "%2E%2E",
        "%2E%2E%2E",
        "",
        ".",
        "..",
        "...",
        "\"\"",
        "%22%22",
        "%2F..%2F",
        "%41%C3%A9",
        "%0a%0A%0",
        "tab\tand%09",
        "\x7F%7F",
        "%F0%9F%98%80 emoji",
        "\U0001F600 %F0%9F%98",
    };
    std::set<std::string> shownNames;
    for (const auto& name : names) {
        const auto shown = filesystemFriendly(name);
        ASSERT_TRUE(shown) << name;
        EXPECT_EQ(portalNameFromVolumeName(*shown), name) << "shown as " << *shown;
        EXPECT_TRUE(volumeNameStandsFor(*shown, name)) << *shown;
        EXPECT_TRUE(shownNames.insert(*shown).second) << "two names show as " << *shown;
    }
    // Every name of up to four pieces, each a "%", a hex digit, a character
    // the drive escapes or a safe one: no shown name leads elsewhere.
    const std::vector<std::string> pieces = {"%", "2", "5", "E", "0", "A", "C", "8", "\n", "\"", "\u202E", ".", "x"};
    std::vector<std::string> built = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const auto& start : built) {
            for (const auto& piece : pieces) longer.push_back(start + piece);
        }
        for (const auto& name : longer) {
            const auto shown = filesystemFriendly(name);
            ASSERT_TRUE(shown) << name;
            ASSERT_EQ(portalNameFromVolumeName(*shown), name) << "shown as " << *shown;
        }
        built = std::move(longer);
    }
}

// A name with a character the drive escapes has two spellings on the drive,
// the character itself and its escape, and both name one portal document;
// a name the drive shows as it is has no other.
TEST(FileRules, BothSpellingsOfAnEscapedNameStandForOnePortalName) {
    struct Spelled {
        const char* portal;
        const char* typed;
        const char* shown;
    } spelled[] = {
        {"co:lon.txt", "co:lon.txt", "co%3Alon.txt"},
        {"back\\slash.txt", "back\\slash.txt", "back%5Cslash.txt"},
        {"a*b?c\"d<e>f|g.txt", "a*b?c\"d<e>f|g.txt", "a%2Ab%3Fc%22d%3Ce%3Ef%7Cg.txt"},
        {"new\nline\t.txt", "new\nline\t.txt", "new%0Aline%09.txt"},
        {"del\x7F c1\u0085.txt", "del\x7F c1\u0085.txt", "del%7F c1%C2%85.txt"},
        {"rlo\u202E lrm\u200E alm\u061C.txt", "rlo\u202E lrm\u200E alm\u061C.txt",
         "rlo%E2%80%AE lrm%E2%80%8E alm%D8%9C.txt"},
        {"ls\u2028 fsi\u2068.txt", "ls\u2028 fsi\u2068.txt", "ls%E2%80%A8 fsi%E2%81%A8.txt"},
        // A "%" that would read as an escape is "%25" in either spelling;
        // any other stays, and "%25" spells it too.
        {"lit%0A:.txt", "lit%250A:.txt", "lit%250A%3A.txt"},
        {"50% off.pdf", "50%25 off.pdf", "50% off.pdf"},
    };
    for (const auto& s : spelled) {
        SCOPED_TRACE(s.shown);
        EXPECT_EQ(filesystemFriendly(s.portal), s.shown);
        EXPECT_TRUE(spellSamePortalName(s.typed, s.shown));
        EXPECT_TRUE(spellSamePortalName(s.shown, s.typed));
        EXPECT_EQ(portalNameFromVolumeName(s.typed), s.portal);
        EXPECT_TRUE(hasOtherSpellings(s.typed));
        EXPECT_TRUE(hasOtherSpellings(s.shown));
    }
    // "%0A" typed for a new line is the character itself, another name
    // than the literal "%0A" the drive shows as "%250A".
    struct Apart {
        const char* a;
        const char* b;
    } apart[] = {
        {"lit%0A.txt", "lit%250A.txt"}, {"Receipts.txt", "Receipts (7003).txt"},
        {"plain.pdf", "Plain.pdf"},     {"co:lon.txt", "co%3alon.txt"},
        {"a%41.txt", "aA.txt"},
    };
    for (const auto& a : apart) EXPECT_FALSE(spellSamePortalName(a.a, a.b)) << a.a << " / " << a.b;
    for (const char* name : {"plain.pdf", "Receipts (7003).txt", ".fuse_hidden000001", "caf\u00E9 \u05E9.txt"}) {
        EXPECT_FALSE(hasOtherSpellings(name)) << name;
    }
}

}  // namespace

namespace {

// The one series of free names: the name itself, then "-2", "-3" ... or
// " (2)", " (3)" ... before the extension; a name is taken only when the
// claim takes it, a name that is there moves on to the next, any other
// failure ends the search with its error, and so does the end of the
// series.
TEST(FileRules, TheFirstFreeNameOfASeriesIsTheFirstOneTheClaimTakes) {
    using vellora::fuse::claimFreeName;
    using vellora::fuse::FreeNameStyle;
    struct Case {
        const char* what;
        FreeNameStyle style;
        int held;     // how many names of the series are there already
        int failing;  // the errno of the claim after them (0: it takes the name)
        int limit;
        std::optional<std::string> taken;
        int error;
    } cases[] = {
        {"a free name", FreeNameStyle::dashed, 0, 0, 100, "/c/Vellora_1_2", 0},
        {"two held, dashed", FreeNameStyle::dashed, 2, 0, 100, "/c/Vellora_1_2-3", 0},
        {"two held, bracketed", FreeNameStyle::bracketed, 2, 0, 100, "/c/plan (3).txt", 0},
        {"a failing claim", FreeNameStyle::dashed, 1, EACCES, 100, std::nullopt, EACCES},
        {"every name held", FreeNameStyle::dashed, 3, 0, 3, std::nullopt, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = c.style == FreeNameStyle::dashed ? "/c/Vellora_1_2" : "/c/plan.txt";
        std::vector<std::string> tried;
        std::error_code error;
        const auto taken = claimFreeName(
            first, c.style,
            [&](const std::filesystem::path& name) {
                tried.push_back(name.string());
                return static_cast<int>(tried.size()) <= c.held ? EEXIST : c.failing;
            },
            error, c.limit);
        EXPECT_EQ(taken ? std::optional<std::string>(taken->string()) : std::nullopt, c.taken);
        EXPECT_EQ(error.value(), c.error);
        ASSERT_FALSE(tried.empty());
        EXPECT_EQ(tried.front(), first) << "the name itself first";
        if (tried.size() > 1) {
            EXPECT_EQ(tried[1], c.style == FreeNameStyle::dashed ? first + "-2" : std::string("/c/plan (2).txt"));
        }
    }
}

}  // namespace
