#pragma once
// NSException: what the platform raises for programming and data errors (a bad argument, an index out of
// range). Operations that fail in the ordinary way report NSError values or throw NSErrorException instead.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/Value.h"

inline constexpr std::string_view NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr std::string_view NSRangeException = "NSRangeException";
inline constexpr std::string_view NSInternalInconsistencyException = "NSInternalInconsistencyException";

class NSException : public std::exception {
public:
    NSException(std::string_view name, std::string reason, ValueDictionary userInfo = {})
        : name_(name), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

    [[noreturn]] static void raise(std::string_view name, std::string reason) {
        throw NSException(name, std::move(reason));
    }

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const ValueDictionary& userInfo() const { return userInfo_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
    ValueDictionary userInfo_;
};
