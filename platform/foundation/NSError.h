/*
 * An error is a plain value with public fields, copied and compared by content. Its readable text
 * lives in userInfo under NSLocalizedDescriptionKey and not in a field of its own. The exception
 * wraps a copy, so a catcher can get the full error back through error().
 */
#pragma once
// NSError: an error value (domain, code, description, user info); NSErrorException carries one where an
// operation throws.
#include <exception>
#include <string>

#include "foundation/Value.h"

inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr std::string_view NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr std::string_view NSUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

struct NSError {
    std::string domain;
    long code = 0;
    ValueDictionary userInfo;

    NSError() = default;
    NSError(std::string domain, long code, std::string description = {}, ValueDictionary userInfo = {});

    // The user info's description, or a generic one naming domain and code.
    std::string localizedDescription() const;
    std::string description() const;

    // The user info counts too: two errors with equal domain and code but different descriptions
    // are unequal.
    bool operator==(const NSError& o) const { return domain == o.domain && code == o.code && userInfo == o.userInfo; }
};

class NSErrorException : public std::exception {
public:
    explicit NSErrorException(NSError error);
    const char* what() const noexcept override { return what_.c_str(); }
    const NSError& error() const { return error_; }

private:
    // Must stay declared before what_, whose initialiser reads error_; members are initialised in
    // declaration order.
    NSError error_;
    std::string what_;
};
