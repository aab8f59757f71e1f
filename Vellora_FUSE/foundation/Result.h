#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "foundation/FuseError.h"

namespace vellora::fuse {

// An error inside the drive library: either one of our own `FuseError` cases
// or an error of the HTTP layer (transport, status validation, decoding),
// which passes through unchanged with its own domain, code and text.
class Error {
public:
    Error(FuseError error) : domain_(fuseErrorDomain()), code_(rawValue(error)), description_(message(error)) {}
    Error(std::string domain, long code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::string& description() const { return description_; }

    // The drive's own case, when this error is one.
    std::optional<FuseError> fuseError() const {
        return domain_ == fuseErrorDomain() ? fuseErrorFromRawValue(code_) : std::nullopt;
    }
    bool is(FuseError error) const { return fuseError() == error; }

    // The error object handed to the app.
    FoundationError foundationError() const { return FoundationError{domain_, code_, description_}; }

    bool operator==(const Error&) const = default;

private:
    std::string domain_;
    long code_;
    std::string description_;
};

// The outcome of an operation: a value or an error.
template <typename T>
class Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : storage_(std::in_place_index<1>, std::move(error)) {}
    Result(FuseError error) : storage_(std::in_place_index<1>, Error(error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }

    // The error of a failed result; none for a success.
    std::optional<Error> getError() const {
        if (ok()) return std::nullopt;
        return std::get<1>(storage_);
    }
    const Error& error() const { return std::get<1>(storage_); }

private:
    std::variant<T, Error> storage_;
};

// A result that carries no value.
struct Unit {
    bool operator==(const Unit&) const = default;
};

}  // namespace vellora::fuse
