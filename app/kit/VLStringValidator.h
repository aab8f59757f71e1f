#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>

namespace vellora {

// A rule run on every change of an input's text. It gets the text being
// inserted (empty when the whole text is re-checked), the whole text as it
// would be after the change, and a place for a message (may be null; the
// caller hands a null QString in). It answers whether the change is taken;
// a message may be left on either answer.
using VLStringValidatorBlock =
    std::function<bool(const QString& input, const QString& supposedFullString, QString* message)>;

// Factories of the forms' input rules.
class VLStringValidator {
public:
    // No bound on that side of a number rule.
    static constexpr std::int64_t NSNotFound = std::numeric_limits<std::int64_t>::max();

    static VLStringValidatorBlock stringValidatorForAllowedCharacters(const QString& allowedCharacters);
    static VLStringValidatorBlock stringValidatorForASCIICharacters();
    static VLStringValidatorBlock stringValidatorForNumberCharacters();
    static VLStringValidatorBlock stringValidatorForMinNumber(std::int64_t minNumber, std::int64_t maxNumber);
    static VLStringValidatorBlock stringValidatorForPrice();
    static VLStringValidatorBlock stringValidatorNotEmpty();

    // The integer at the start of a text: leading white space skipped, an
    // optional sign, then the leading ASCII digits; saturates at the 64-bit
    // limits, 0 when there are no digits.
    static std::int64_t leadingIntegerValue(const QString& text);

    VLStringValidator() = delete;
};

}  // namespace vellora
