#include "rest/JsonScanner.h"

#include <charconv>
#include <string>

namespace vellora::fuse {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

void JsonScanner::skipSpace() {
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++at_;
    }
}

bool JsonScanner::consume(char c) {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
}

bool JsonScanner::atEnd() {
    skipSpace();
    return at_ >= text_.size();
}

char JsonScanner::peek() {
    skipSpace();
    return at_ < text_.size() ? text_[at_] : '\0';
}

std::optional<std::string_view> JsonScanner::plainString() {
    if (peek() != '"') return std::nullopt;
    const std::size_t start = at_ + 1;
    for (std::size_t i = start; i < text_.size(); ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"') {
            at_ = i + 1;
            return text_.substr(start, i - start);
        }
        if (c == '\\' || c < 0x20) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> JsonScanner::integer() {
    const char first = peek();
    std::size_t i = at_;
    const bool negative = first == '-';
    if (negative) ++i;
    if (i >= text_.size() || !isDigit(text_[i])) return std::nullopt;
    const std::size_t digitsStart = i;
    std::int64_t value = 0;
    if (text_[i] == '0') {
        ++i;
    } else {
        while (i < text_.size() && isDigit(text_[i])) {
            if (i - digitsStart == 18) return std::nullopt;
            value = value * 10 + (text_[i] - '0');
            ++i;
        }
    }
    // A fraction, an exponent or a leading zero followed by more digits is
    // not a plain integer.
    if (i < text_.size() && (isDigit(text_[i]) || text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) {
        return std::nullopt;
    }
    at_ = i;
    return negative ? -value : value;
}

bool JsonScanner::skipString() {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    for (std::size_t i = at_ + 1; i < text_.size(); ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"') {
            at_ = i + 1;
            return true;
        }
        if (c < 0x20) return false;
        if (c != '\\') continue;
        if (++i >= text_.size()) return false;
        switch (text_[i]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                if (i + 4 >= text_.size()) return false;
                for (std::size_t k = i + 1; k <= i + 4; ++k) {
                    if (!isHexDigit(text_[k])) return false;
                }
                i += 4;
                break;
            default:
                return false;
        }
    }
    return false;
}

bool JsonScanner::skipNumber() {
    std::size_t i = at_;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text_.size() && isDigit(text_[i])) ++i;
        return i > from;
    };
    if (i < text_.size() && text_[i] == '-') ++i;
    const std::size_t integerStart = i;
    if (i < text_.size() && text_[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    bool plainInteger = i - integerStart <= 18;
    if (i < text_.size() && text_[i] == '.') {
        ++i;
        if (!digits()) return false;
        plainInteger = false;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        ++i;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
        if (!digits()) return false;
        plainInteger = false;
    }
    // The tree parser refuses a number too large for a double (1e400), and
    // with it the whole answer: a number out of a double's range (too large
    // or too small) is left to it.
    if (!plainInteger) {
        double value = 0;
        const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + i, value);
        if (error != std::errc() || end != text_.data() + i) return false;
    }
    at_ = i;
    return true;
}

bool JsonScanner::skipLiteral(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
}

std::optional<std::string_view> JsonScanner::skipValue() {
    skipSpace();
    const std::size_t start = at_;
    // The containers the value has open, innermost last: '{' or '['.
    std::string open;
    for (;;) {
        // A value starts here.
        switch (peek()) {
            case '{':
            case '[': {
                if (open.size() >= maximumDepth) return std::nullopt;
                const char opening = text_[at_++];
                if (consume(opening == '{' ? '}' : ']')) break;  // empty
                open.push_back(opening);
                if (opening == '{' && !(peek() == '"' && skipString() && consume(':'))) return std::nullopt;
                continue;
            }
            case '"':
                if (!skipString()) return std::nullopt;
                break;
            case 't':
                if (!skipLiteral("true")) return std::nullopt;
                break;
            case 'f':
                if (!skipLiteral("false")) return std::nullopt;
                break;
            case 'n':
                if (!skipLiteral("null")) return std::nullopt;
                break;
            default:
                if (!skipNumber()) return std::nullopt;
                break;
        }
        // A value ended: close what it ends, or go on to the next element.
        for (;;) {
            if (open.empty()) return text_.substr(start, at_ - start);
            if (consume(',')) {
                if (open.back() == '{' && !(peek() == '"' && skipString() && consume(':'))) return std::nullopt;
                break;
            }
            if (!consume(open.back() == '{' ? '}' : ']')) return std::nullopt;
            open.pop_back();
        }
    }
}

}  // namespace vellora::fuse
