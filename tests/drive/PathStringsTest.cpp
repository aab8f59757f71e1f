#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/FileRules.h"
#include "foundation/PathStrings.h"

namespace {

using namespace vellora::fuse;
using Strings = std::vector<std::string>;

TEST(PathStrings, ComponentsSplitAndJoin) {
    struct Case {
        std::string path;
        Strings components;
        std::string joined;
    } cases[] = {
        {"/", {"/"}, "/"},
        {"/A/", {"/", "A"}, "/A"},
        {"/A/B/c.pdf", {"/", "A", "B", "c.pdf"}, "/A/B/c.pdf"},
        {"/A/B/c.pdf/", {"/", "A", "B", "c.pdf"}, "/A/B/c.pdf"},
        {"//A///B", {"/", "A", "B"}, "/A/B"},
        {"A/B", {"A", "B"}, "A/B"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pathComponents(c.path), c.components);
        EXPECT_EQ(pathFromComponents(c.components), c.joined);
    }
}

TEST(PathStrings, ParentLastComponentAndExtension) {
    struct Case {
        std::string path;
        std::optional<std::string> parent;
        std::string last;
        std::string extension;
    } cases[] = {
        {"/A/B/c.pdf", "/A/B", "c.pdf", "pdf"},
        {"/A", "/", "A", ""},
        {"/A/B/", "/A", "B", ""},
        {"/", std::nullopt, "/", ""},
        {"c.pdf", std::nullopt, "c.pdf", "pdf"},
        {"", std::nullopt, "", ""},
        {"/A/archive.tar.gz", "/A", "archive.tar.gz", "gz"},
        {"/A.dir/c", "/A.dir", "c", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parentPath(c.path), c.parent);
        EXPECT_EQ(lastPathComponent(c.path), c.last);
        EXPECT_EQ(fileExtension(c.path), c.extension);
    }
}

TEST(PathStrings, TempFileNamesBeginWithADot) {
    EXPECT_TRUE(isTempFileName(".DS_Store"));
    EXPECT_TRUE(isTempFileName("._c.pdf"));
    EXPECT_TRUE(isTempFileName(".goutputstream-XYZ"));
    EXPECT_FALSE(isTempFileName("c.pdf"));
    EXPECT_FALSE(isTempFileName(""));
    EXPECT_FALSE(isTempFileName("c.pdf~"));
}

TEST(FilesystemFriendly, EscapesUnsafeCharactersOnly) {
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"Smith: 2019/2020", "Smith%3A 2019%2F2020"},
        {"100% done", "100% done"},
        {R"(a\b:c*d?e"f<g>h|i)", "a%5Cb%3Ac%2Ad%3Fe%22f%3Cg%3Eh%7Ci"},
        {"Müller & Söhne.pdf", "Müller & Söhne.pdf"},
        {std::string("nul\0byte", 8), "nul%00byte"},
        // Names that would mean something else as a path component.
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"", "%00"},
        // A "%" of the name is escaped only where it would read as one of
        // the escapes above.
        {"50% off.pdf", "50% off.pdf"},
        {"100%.pdf", "100%.pdf"},
        {"%41 %C3%A9 %0a.pdf", "%41 %C3%A9 %0a.pdf"},
        {"lit%0Aname.txt", "lit%250Aname.txt"},
        {"a%3Ab%22c.txt", "a%253Ab%2522c.txt"},
        {"%25.txt", "%2525.txt"},
        {"%E2%80%AE.txt", "%25E2%80%AE.txt"},
        {"%2E", "%252E"},
        {"%2E%2E", "%252E%2E"},
        {"%00", "%2500"},
        {"...", "..."},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filesystemFriendly(c.name), c.shown);
    }
}

// A name shows on one line and in its own order: controls and the
// characters that turn or break text are escaped as their UTF-8 bytes;
// letters of every script, joiners and non-breaking spaces are kept.
TEST(FilesystemFriendly, EscapesControlAndDirectionCharacters) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"new line and tab", "Line1\nLine2\tTabbed", "Line1%0ALine2%09Tabbed"},
        {"carriage return, escape, bell", "a\r\x1B\ab.txt", "a%0D%1B%07b.txt"},
        {"DEL", "a\x7F.txt", "a%7F.txt"},
        {"C1 next line and CSI", "a\u0085b\u009B.txt", "a%C2%85b%C2%9B.txt"},
        {"right-to-left override", "Evil \u202Etxt.exe", "Evil %E2%80%AEtxt.exe"},
        {"embeddings, pop and override", "\u202A\u202B\u202C\u202D.pdf", "%E2%80%AA%E2%80%AB%E2%80%AC%E2%80%AD.pdf"},
        {"isolates", "\u2066a\u2067b\u2068c\u2069.pdf", "%E2%81%A6a%E2%81%A7b%E2%81%A8c%E2%81%A9.pdf"},
        {"marks", "\u200Ea\u200Fb\u061C.pdf", "%E2%80%8Ea%E2%80%8Fb%D8%9C.pdf"},
        {"line and paragraph separators", "a\u2028b\u2029.pdf", "a%E2%80%A8b%E2%80%A9.pdf"},
        {"right-to-left letters stay", "\u05E9\u05DC\u05D5\u05DD.pdf", "\u05E9\u05DC\u05D5\u05DD.pdf"},
        {"no-break space and soft hyphen stay", "a\u00A0b\u00ADc.pdf", "a\u00A0b\u00ADc.pdf"},
        {"zero-width joiner stays", "\U0001F468\u200D\U0001F469.pdf", "\U0001F468\u200D\U0001F469.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filesystemFriendly(c.name), c.shown);
    }
    for (char32_t c = 0; c < 0x20; ++c) EXPECT_FALSE(isFilesystemSafeCharacter(c)) << static_cast<unsigned>(c);
    for (char32_t c = 0x7F; c <= 0x9F; ++c) EXPECT_FALSE(isFilesystemSafeCharacter(c)) << static_cast<unsigned>(c);
    EXPECT_TRUE(isFilesystemSafeCharacter(U' '));
    EXPECT_TRUE(isFilesystemSafeCharacter(U'%'));
    EXPECT_TRUE(isFilesystemSafeCharacter(0xA0));
    EXPECT_TRUE(isFilesystemSafeCharacter(0x200D));
}

TEST(FilesystemFriendly, ShortensLongNamesKeepingTheExtension) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"256 letters, no dot", std::string(256, 'a'), std::string(255, 'a')},
        {"255 letters stay", std::string(255, 'a'), std::string(255, 'a')},
        {"260 letters and .pdf", std::string(260, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        {"253 with a slash fits after escaping", std::string(126, 'a') + "/" + std::string(126, 'b'),
         std::string(126, 'a') + "%2F" + std::string(126, 'b')},
        {"254 with a slash is cut", std::string(127, 'a') + "/" + std::string(126, 'b'),
         std::string(127, 'a') + "%2F" + std::string(125, 'b')},
        {"leading dot is lost", "." + std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
        {"trailing dot is cut", std::string(300, 'a') + ".", std::string(255, 'a')},
        {"runs of dots join as one", std::string(150, 'a') + "..." + std::string(150, 'b') + ".pdf",
         std::string(150, 'a') + "." + std::string(100, 'b') + ".pdf"},
        {"extension longer than the limit", "a." + std::string(300, 'x'), "a." + std::string(253, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = filesystemFriendly(c.name);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, c.shown);
        EXPECT_LE(shown->size(), 255u);
    }
}

// Bytes, not characters, are what the kernel limits; a cut never splits a
// character, and never separates a letter from its accent.
TEST(FilesystemFriendly, NeverCutsInsideACharacter) {
    struct Case {
        const char* what;
        std::string unit;  // one user-perceived character
    } cases[] = {
        {"two-byte letter", "é"},
        {"three-byte letter", "税"},
        {"four-byte emoji", "😀"},
        {"letter and combining accent", "e\xCC\x81"},
        {"flag of two regional indicators", "🇩🇪"},
        {"family joined by ZWJ", "👨\u200D👩\u200D👧"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name;
        while (name.size() < 400) name += c.unit;
        const auto shown = filesystemFriendly(name + ".pdf");
        ASSERT_TRUE(shown.has_value());
        EXPECT_LE(shown->size(), 255u);
        ASSERT_GE(shown->size(), 4u);
        EXPECT_EQ(shown->substr(shown->size() - 4), ".pdf");
        const std::string base = shown->substr(0, shown->size() - 4);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(base.size() % c.unit.size(), 0u) << "cut inside a character";
        EXPECT_EQ(base.substr(0, c.unit.size()), c.unit);
        EXPECT_GT(base.size() + c.unit.size() + 4, 255u) << "cut more than needed";
    }
}

// A long name of characters the drive escapes is cut between escapes, so
// that what is shown reads back as the start of the portal name, and the
// label added to a namesake's name is cut the same way.
TEST(FilesystemFriendly, NeverCutsInsideAnEscape) {
    const std::string names[] = {
        std::string(236, 'a') + " 10:30 v2: ok.txt",
        std::string(90, ':') + ".txt",
        "x" + std::string(90, '?') + ".txt",
        "yy" + std::string(60, '\n') + ".txt",
        "z" + std::string(30, ':') + std::string(30, '\x7f') + "\xE2\x80\xAE" + std::string(30, '*') + ".txt",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        for (const bool labelled : {false, true}) {
            const auto friendly = filesystemFriendly(name);
            ASSERT_TRUE(friendly.has_value());
            const auto shown =
                labelled ? freeNameWithId(*friendly, 100001, [&](const std::string& n) { return n == *friendly; })
                         : friendly;
            ASSERT_TRUE(shown.has_value());
            EXPECT_LE(shown->size(), 255u);
            ASSERT_TRUE(shown->ends_with(".txt")) << *shown;
            std::string base = shown->substr(0, shown->size() - 4);
            if (labelled) {
                ASSERT_TRUE(base.ends_with(" (100001)")) << *shown;
                base.resize(base.size() - 9);
            }
            const auto start = portalNameFromVolumeName(base);
            EXPECT_EQ(name.substr(0, start.size()), start) << "cut inside an escape: " << *shown;
            EXPECT_TRUE(showsPortalName(*shown, name)) << *shown;
        }
    }
}

// Which names the drive may show a document under: a spelling of its
// portal name, the shortened form, and either with a namesake's label.
TEST(ShowsPortalName, TakesSpellingsLabelsAndShortenedNamesOnly) {
    const std::string longName = std::string(300, 'b') + ".txt";
    const auto shortened = *filesystemFriendly(longName);
    struct Case {
        std::string shown;
        std::string portalName;
        bool shows;
    } cases[] = {
        {"Meeting notes.txt", "Meeting notes.txt", true},
        {"Meeting notes (100001).txt", "Meeting notes.txt", true},
        {"Meeting notes (100001-2).txt", "Meeting notes.txt", true},
        {"Meeting%3A notes (100001).txt", "Meeting: notes.txt", true},
        {"Meeting: notes (100001).txt", "Meeting: notes.txt", true},
        {"co%3Alon.txt", "co:lon.txt", true},
        {"co:lon.txt", "co:lon.txt", true},
        {shortened, longName, true},
        {shortened.substr(0, shortened.size() - 4).substr(0, 240) + " (7).txt", longName, true},
        {"Meeting notes (x1).txt", "Meeting notes.txt", false},
        {"Meeting notes (1).pdf", "Meeting notes.txt", false},
        {"Meeting notes (100001).txt", "Meeting.txt", false},
        {"Other notes (100001).txt", "Meeting notes.txt", false},
        {"Meeting notes ().txt", "Meeting notes.txt", false},
        {"Meeting notes (1-).txt", "Meeting notes.txt", false},
        {"notes.txt", "Meeting notes.txt", false},
        {"bbb (7).txt", longName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown + " for " + c.portalName);
        EXPECT_EQ(showsPortalName(c.shown, c.portalName), c.shows);
    }
}

TEST(FilesystemFriendly, RejectsInvalidUtf8) {
    for (const std::string& bad :
         {std::string("\xFF"), std::string("a\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80")}) {
        EXPECT_EQ(filesystemFriendly(bad), std::nullopt);
    }
}

TEST(FilesystemFriendly, ResultIsAlwaysOneSafeComponent) {
    const std::string samples[] = {"", ".", "..", "/", "../etc/passwd", std::string(1, '\0'), "a/..", "..."};
    for (const auto& name : samples) {
        SCOPED_TRACE(name);
        const auto shown = filesystemFriendly(name);
        ASSERT_TRUE(shown.has_value());
        EXPECT_FALSE(shown->empty());
        EXPECT_NE(*shown, ".");
        EXPECT_NE(*shown, "..");
        EXPECT_EQ(shown->find('/'), std::string::npos);
        EXPECT_EQ(shown->find('\0'), std::string::npos);
    }
}

TEST(FreeNameWithId, AddsTheIdThenACountUntilTheNameIsFree) {
    const std::string atLimit = std::string(251, 'a') + ".txt";  // 255 bytes
    const auto labelled = [](std::size_t stem, const std::string& label) {
        return std::string(stem, 'a') + " (" + label + ").txt";
    };
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string expected;
    } cases[] = {
        {"a.txt", {}, "a.txt"},
        {"a.txt", {"a.txt"}, "a (7).txt"},
        {"a.txt", {"a.txt", "a (7).txt"}, "a (7-2).txt"},
        {"notes", {"notes", "notes (7)"}, "notes (7-2)"},
        {".hidden", {".hidden"}, ".hidden (7)"},
        // At the length limit the stem gives way to the label, and a longer
        // label takes more of it: the third try is a new name.
        {atLimit, {atLimit}, labelled(247, "7")},
        {atLimit, {atLimit, labelled(247, "7")}, labelled(245, "7-2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 16) + " with " + std::to_string(c.taken.size()) + " taken");
        const auto name = freeNameWithId(c.name, 7, [&](const std::string& n) { return c.taken.contains(n); });
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, c.expected);
        EXPECT_LE(name->size(), 255u);
    }
}

TEST(FreeNameWithId, GivesUpAfterAHundredDifferentTries) {
    for (const std::string& name : {std::string("a.txt"), std::string(251, 'a') + ".txt"}) {
        SCOPED_TRACE(name.size());
        std::set<std::string> tried;
        int asked = 0;
        const auto found = freeNameWithId(name, 7, [&](const std::string& n) {
            ++asked;
            tried.insert(n);
            EXPECT_LE(n.size(), 255u);
            return true;
        });
        EXPECT_FALSE(found);
        EXPECT_EQ(asked, 100);
        EXPECT_EQ(tried.size(), 100u) << "no try repeats another";
    }
}

}  // namespace
