// Names shown to the user: one line, direction controls and invisible
// characters visible, ordinary names of every script unchanged.

#include "kit/DisplayName.h"

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

TEST(DisplayNameTest, HostileNamesShowOnOneLineWithEveryHiddenCharacterVisible) {
    struct Case {
        QString name;
        QString shown;
    };
    const Case cases[] = {
        // ordinary names, left as they are
        {QStringLiteral("2023 Tax Return.pdf"), QStringLiteral("2023 Tax Return.pdf")},
        {QStringLiteral("Bob & Carol <b>.pdf"), QStringLiteral("Bob & Carol <b>.pdf")},
        {QStringLiteral("\u05D3\u05D5\u05D7 \u0634\u0631\u0643\u0629.pdf"),
         QStringLiteral("\u05D3\u05D5\u05D7 \u0634\u0631\u0643\u0629.pdf")},
        {QStringLiteral("r\u00E9sum\u00E9 \U0001F4C4.pdf"), QStringLiteral("r\u00E9sum\u00E9 \U0001F4C4.pdf")},
        // direction controls: overrides, embeddings, isolates, marks
        {QStringLiteral("Evil \u202Etxt.exe"), QStringLiteral("Evil <U+202E>txt.exe")},
        {QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De"), QStringLiteral("a<U+202A>b<U+202B>c<U+202C>d<U+202D>e")},
        {QStringLiteral("\u2066x\u2067y\u2068z\u2069"), QStringLiteral("<U+2066>x<U+2067>y<U+2068>z<U+2069>")},
        {QStringLiteral("\u200Ea\u200Fb\u061Cc"), QStringLiteral("<U+200E>a<U+200F>b<U+061C>c")},
        // invisible characters that make two names look alike
        {QStringLiteral("pay\u200Broll"), QStringLiteral("pay<U+200B>roll")},
        {QStringLiteral("pay\u200C\u200D\u2060\uFEFFroll"), QStringLiteral("pay<U+200C><U+200D><U+2060><U+FEFF>roll")},
        {QStringLiteral("soft\u00ADhyphen"), QStringLiteral("soft<U+00AD>hyphen")},
        {QStringLiteral("filler\u3164name"), QStringLiteral("filler<U+3164>name")},
        {QStringLiteral("tag\U000E0041"), QStringLiteral("tag<U+E0041>")},
        // breaks and controls: one line
        {QStringLiteral("two\nlines.pdf"), QStringLiteral("two\u240Alines.pdf")},
        {QStringLiteral("cr\r\ttab"), QStringLiteral("cr\u240D\u2409tab")},
        {QStringLiteral("nul\u0000del\u007F"), QStringLiteral("nul\u2400del\u2421")},
        {QStringLiteral("nel\u0085ls\u2028ps\u2029"), QStringLiteral("nel<U+0085>ls<U+2028>ps<U+2029>")},
        // half a surrogate pair
        {QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("\uFFFDx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_EQ(displayname::oneLine(c.name), c.shown);
    }
}

}  // namespace
}  // namespace vellora::test
