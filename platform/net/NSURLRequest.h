#pragma once
// NSURLRequest: what one URL load sends: the URL, the method, header fields (names compared without regard to
// case, kept in the order they were first set), an optional body, the time-out interval and the most bytes the
// reply's body may hold. NSMutableURLRequest is the same class: requests are values here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/NSURL.h"
#include "foundation/Value.h"

class NSURLRequest {
public:
    using HeaderFields = std::vector<std::pair<std::string, std::string>>;

    NSURLRequest();
    explicit NSURLRequest(std::optional<NSURL> url);

    const std::optional<NSURL>& URL() const { return url_; }
    void setURL(std::optional<NSURL> url) { url_ = std::move(url); }
    const std::string& HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }
    const std::optional<NSData>& HTTPBody() const { return body_; }
    void setHTTPBody(std::optional<NSData> body) { body_ = std::move(body); }

    // Seconds a connection attempt or a stalled transfer may last before the load fails with a time-out.
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double seconds) { timeout_ = seconds; }

    // The most bytes the reply's body may hold once decoded (a gzip, deflate, br or zstd body is counted as it
    // comes out of its decoder). A reply whose Content-Length announces more fails before its body, one that
    // delivers more fails as the bytes past the limit arrive: with NSURLErrorDataLengthExceedsMaximum, and the
    // delegate never receives more than this many bytes of it.
    std::uint64_t maximumContentLength() const { return maximumContentLength_; }
    void setMaximumContentLength(std::uint64_t bytes) { maximumContentLength_ = bytes; }
    // The limit new requests start with, for a load whose caller names none.
    static constexpr std::uint64_t kDefaultMaximumContentLength = std::uint64_t(64) << 20;

    const HeaderFields& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    // Replaces the field's value (the name keeps the case it was first set with); an absent value removes it.
    void setValue(std::optional<std::string> value, std::string_view field);
    // Appends to an existing value with ", ".
    void addValue(std::string_view value, std::string_view field);

    // The interval new requests start with: 60 seconds, as on the platform. Tests shorten it.
    static double defaultTimeoutInterval();
    static void setDefaultTimeoutInterval(double seconds);

private:
    std::optional<NSURL> url_;
    std::string method_ = "GET";
    HeaderFields headers_;
    std::optional<NSData> body_;
    double timeout_;
    std::uint64_t maximumContentLength_ = kDefaultMaximumContentLength;
};

using NSMutableURLRequest = NSURLRequest;

// Header field names compare without regard to ASCII case.
bool headerFieldNamesEqual(std::string_view a, std::string_view b);
