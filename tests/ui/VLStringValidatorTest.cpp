/*
 * Runs the validator blocks on sample input and compares both their answer and their message. A
 * block takes the new input, the full text and a place for a message, and its two results are
 * independent: a number out of range is accepted with a message, whereas a wrong character is
 * refused with one. A table of cases feeds one parameterised test. The plain tests after it cover
 * empty input, a null message pointer and the reading of a number from the start of a text.
 */
#include "kit/VLStringValidator.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// `rule` is a label for failure output; the validator already carries its bounds or allowed
// characters. `message` is the exact text expected.
struct Case {
    const char* rule;
    VLStringValidatorBlock validator;
    QString input;
    QString fullString;
    bool accepted;
    QString message;  // null: none
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.rule << " input=\"" << c.input.toStdString() << "\" full=\"" << c.fullString.toStdString() << "\"";
}

class VLStringValidatorCases : public ::testing::TestWithParam<Case> {};

TEST_P(VLStringValidatorCases, AnswersAndMessage) {
    const Case& c = GetParam();
    QString message;
    EXPECT_EQ(c.validator(c.input, c.fullString, &message), c.accepted);
    // Qt treats a null and an empty string as equal, so the comparison below cannot tell a message
    // that was never written from one set to empty text. This line can.
    EXPECT_EQ(message.isNull(), c.message.isNull()) << message.toStdString();
    EXPECT_EQ(message, c.message);
}

// Default-constructed and therefore null, not merely empty, which the isNull comparison above
// relies on.
const QString none;
// Passed as a bound it means that there is none: with a minimum of 1 and this as the maximum, 25
// passes without a message.
const qint64 NotFound = VLStringValidator::NSNotFound;

// The maximum wins over the minimum: with minimum 10 and maximum 5, the value 7 breaks both and
// gets the maximum's message, while 3 gets the minimum's. A number too long for 64 bits still
// counts as above 5 instead of wrapping round. For prices, a lone $ is accepted but marked as
// required, wholly empty text is refused, and 13 whole digits pass where 14 are too many.
INSTANTIATE_TEST_SUITE_P(
    Rules, VLStringValidatorCases,
    ::testing::Values(
        // Digits only.
        Case{"number", VLStringValidator::stringValidatorForNumberCharacters(), "7", "17", true, none},
        Case{"number", VLStringValidator::stringValidatorForNumberCharacters(), "a", "1a", false,
             "Only numbers supported"},
        Case{"number", VLStringValidator::stringValidatorForNumberCharacters(), "12a", "12a", false,
             "Only numbers supported"},
        // Digits of other scripts pass a Unicode test but read as nothing.
        Case{"number", VLStringValidator::stringValidatorForNumberCharacters(), QString::fromUtf8("٣"),
             QString::fromUtf8("٣"), false, "Only numbers supported"},
        Case{"number", VLStringValidator::stringValidatorForNumberCharacters(), QString::fromUtf8("３"),
             QString::fromUtf8("３"), false, "Only numbers supported"},
        // Bounds.
        Case{"min 1", VLStringValidator::stringValidatorForMinNumber(1, NotFound), "0", "0", true,
             "Minimum value is 1"},
        Case{"min 1", VLStringValidator::stringValidatorForMinNumber(1, NotFound), "1", "1", true, none},
        Case{"min 1", VLStringValidator::stringValidatorForMinNumber(1, NotFound), "5", "25", true, none},
        Case{"min 1", VLStringValidator::stringValidatorForMinNumber(1, NotFound), "", "", true, none},
        Case{"min 10 max 5", VLStringValidator::stringValidatorForMinNumber(10, 5), "7", "7", true,
             "Maximum value is 5"},
        Case{"min 10 max 5", VLStringValidator::stringValidatorForMinNumber(10, 5), "3", "3", true,
             "Minimum value is 10"},
        Case{"max 5", VLStringValidator::stringValidatorForMinNumber(NotFound, 5), "9", "99999999999999999999999", true,
             "Maximum value is 5"},
        Case{"min 1 revalidate", VLStringValidator::stringValidatorForMinNumber(1, NotFound), "", "0", true,
             "Minimum value is 1"},
        // Price.
        Case{"price", VLStringValidator::stringValidatorForPrice(), "", "$", true, "Required"},
        Case{"price", VLStringValidator::stringValidatorForPrice(), "0", "$1,234.50", true, none},
        Case{"price", VLStringValidator::stringValidatorForPrice(), "", "", false, "Only numbers supported"},
        Case{"price", VLStringValidator::stringValidatorForPrice(), "x", "$1x", false, "Only numbers supported"},
        // Refused digits say what is wrong with them: they are numbers.
        Case{"price", VLStringValidator::stringValidatorForPrice(), "5", "$1.235", false,
             "Cents take two digits, as in $12.34"},
        Case{"price", VLStringValidator::stringValidatorForPrice(), "4", "$12345678901234", false,
             "Amount is too large"},
        Case{"price", VLStringValidator::stringValidatorForPrice(), "4", "-$12,345,678,901,234.5", false,
             "Amount is too large"},
        Case{"price", VLStringValidator::stringValidatorForPrice(), "3", "$1234567890123", true, none},
        // Not empty.
        Case{"not empty", VLStringValidator::stringValidatorNotEmpty(), " ", "   ", true, "Required"},
        Case{"not empty", VLStringValidator::stringValidatorNotEmpty(), "", "\n\n", true, "Required"},
        Case{"not empty", VLStringValidator::stringValidatorNotEmpty(), "\t", " \t\r\n", true, "Required"},
        Case{"not empty", VLStringValidator::stringValidatorNotEmpty(), "a", "a", true, none},
        Case{"not empty", VLStringValidator::stringValidatorNotEmpty(), "", QString(), true, "Required"},
        // Latin.
        Case{"ascii", VLStringValidator::stringValidatorForASCIICharacters(), "e", "e", true, none},
        Case{"ascii", VLStringValidator::stringValidatorForASCIICharacters(), QString::fromUtf8("é"),
             QString::fromUtf8("é"), false, "Only latin characters supported"},
        Case{"ascii", VLStringValidator::stringValidatorForASCIICharacters(), "\t", "\t", false,
             "Only latin characters supported"},
        Case{"ascii", VLStringValidator::stringValidatorForASCIICharacters(), "~ ", "~ ", true, none},
        // Allowed characters: the message names the whole input.
        Case{"allowed abc", VLStringValidator::stringValidatorForAllowedCharacters("abc"), "abd", "abd", false,
             "Character \"abd\" not supported"},
        Case{"allowed abc", VLStringValidator::stringValidatorForAllowedCharacters("abc"), "cab", "cab", true, none}));

TEST(VLStringValidatorTest, RevalidationNeverFailsACharacterTest) {
    const VLStringValidatorBlock rules[] = {
        VLStringValidator::stringValidatorForNumberCharacters(),
        VLStringValidator::stringValidatorForASCIICharacters(),
        VLStringValidator::stringValidatorForAllowedCharacters("x"),
    };
    for (const auto& rule : rules) {
        QString message;
        // Empty input stands for a check of text that is already there. These rules judge the
        // input and not the full text, so the accented words pass all three, even the rule that
        // allows nothing but x.
        EXPECT_TRUE(rule(QString(""), QString::fromUtf8("héllo wörld"), &message));
        EXPECT_TRUE(message.isNull());
    }
}

TEST(VLStringValidatorTest, RulesRunWithoutAMessagePlace) {
    // A null message pointer must not change the answer: a letter is still refused, while empty
    // required text and 9 against a maximum of 2 are still accepted.
    EXPECT_FALSE(VLStringValidator::stringValidatorForNumberCharacters()("a", "a", nullptr));
    EXPECT_TRUE(VLStringValidator::stringValidatorNotEmpty()("", "", nullptr));
    EXPECT_TRUE(VLStringValidator::stringValidatorForMinNumber(1, 2)("9", "9", nullptr));
}

TEST(VLStringValidatorTest, LeadingIntegerValueReadsLikeTheFormsExpect) {
    // Reading skips leading spaces, takes a minus sign and stops at the first character that is no
    // digit. Text without a leading number gives 0, which a caller cannot tell from a real 0.
    EXPECT_EQ(VLStringValidator::leadingIntegerValue("  42abc"), 42);
    EXPECT_EQ(VLStringValidator::leadingIntegerValue("-7"), -7);
    EXPECT_EQ(VLStringValidator::leadingIntegerValue("abc"), 0);
    // This value lies beyond the 64-bit range and is clamped to the largest one, so comparing it
    // with a maximum still comes out right.
    EXPECT_EQ(VLStringValidator::leadingIntegerValue("99999999999999999999"), std::numeric_limits<qint64>::max());
}

}  // namespace
}  // namespace vellora
