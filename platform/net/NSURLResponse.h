#pragma once
// NSURLResponse and NSHTTPURLResponse: the metadata of a loaded URL. HTTP responses carry the status code and
// header fields (looked up without regard to case; repeated fields are joined with ", ").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/NSURL.h"

class NSURLResponse : public NSObject {
public:
    NSURLResponse(std::optional<NSURL> url, std::string mimeType, std::int64_t expectedContentLength);

    const std::optional<NSURL>& URL() const { return url_; }
    const std::string& MIMEType() const { return mimeType_; }
    // -1 when unknown.
    std::int64_t expectedContentLength() const { return expectedLength_; }
    std::string description() const override;

private:
    std::optional<NSURL> url_;
    std::string mimeType_;
    std::int64_t expectedLength_;
};

class NSHTTPURLResponse : public NSURLResponse {
public:
    using HeaderFields = std::vector<std::pair<std::string, std::string>>;
    // The most header fields a reply may have: URL loading fails a reply with more (NSURLErrorCannotParseResponse).
    static constexpr std::size_t maxHeaderFields = 1000;

    NSHTTPURLResponse(std::optional<NSURL> url, long statusCode, std::string httpVersion, HeaderFields headerFields);

    long statusCode() const { return statusCode_; }
    const std::string& HTTPVersion() const { return httpVersion_; }
    const HeaderFields& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    std::string description() const override;

    // The platform's short text for a status code ("not found" for 404); codes it does not name get the text of
    // their class ("client error").
    static std::string localizedStringForStatusCode(long statusCode);

private:
    long statusCode_;
    std::string httpVersion_;
    HeaderFields headers_;
};
