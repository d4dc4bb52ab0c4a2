/*
 * Sorts a back-end reply into what an operation can act on: whether sending again could help,
 * which error to throw, and which members can be read. Failures pass from throwReplyFailure
 * through replyFailure to internalFailure, so a missing reply still ends in a definite error. The
 * typed readers treat a member of another type like a missing one, which lets callers handle both
 * in one branch.
 */
#include "api/ServiceSupport.h"

#include <charconv>

#include "foundation/NSDate.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSURL.h"
#include "net/NSURLResponse.h"

namespace service {

bool rateLimited(const NSHTTPURLResponse& response) {
    if (response.statusCode() != 403) return false;
    auto remaining = response.valueForHTTPHeaderField("X-RateLimit-Remaining");
    if (!remaining) return false;
    long value = -1;
    auto [end, ec] = std::from_chars(remaining->data(), remaining->data() + remaining->size(), value);
    // The whole header must read as zero: "0" matches, while "", "0 " and "5" do not, so a
    // malformed header leaves the 403 an ordinary refusal.
    return ec == std::errc() && end == remaining->data() + remaining->size() && value == 0;
}

bool definitelyRefused(const std::shared_ptr<HTTPClient::Response>& response) {
    // Without an HTTP answer nothing is known about the request's fate, so it does not count as
    // refused.
    if (!response || !response->httpResponse() || succeeded(response)) return false;
    const auto& http = *response->httpResponse();
    const long status = http.statusCode();
    // For example 404 is a refusal; 500, 429 and a 403 with no calls remaining are not.
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 423 && status != 429 &&
           !rateLimited(http);
}

NSError internalFailure() { return ServiceManager::serviceError(ServiceInternalFailure, "Service internal failure"); }

NSError replyFailure(const std::shared_ptr<HTTPClient::Response>& response) {
    if (response && response->error()) return *response->error();
    return internalFailure();
}

void throwReplyFailure(const std::shared_ptr<HTTPClient::Response>& response) {
    throw NSErrorException(replyFailure(response));
}

std::string errorText(const std::shared_ptr<HTTPClient::Response>& response) {
    return response && response->error() ? response->error()->localizedDescription() : std::string();
}

const Value& member(const ValueDictionary& object, std::string_view key) {
    // The result refers into the object when the key is found, so it must not outlive the object.
    auto it = object.find(key);
    return it == object.end() ? Value::null() : it->second;
}

std::optional<std::string> text(const Value& value) {
    if (auto* s = value.stringPtr()) return *s;
    return std::nullopt;
}

std::optional<std::string> text(const ValueDictionary& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : text(it->second);
}

const ValueDictionary* object(const ValueDictionary& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.dictionaryPtr();
}

std::optional<std::string> pathSegment(const std::optional<std::string>& identifier) {
    if (!identifier || identifier->empty()) return std::nullopt;
    return NSURL::percentEncode(*identifier);
}

std::optional<std::string> jsonText(const Value& value, bool prettyPrinted) {
    return NSJSONSerialization::dataWithJSONObject(value, prettyPrinted);
}

std::string masked(const std::optional<std::string>& secret) {
    if (!secret || secret->empty()) return {};
    // A short secret would show whole.
    if (secret->size() <= 8) return "…";
    // Four whole characters: a UTF-8 sequence is never cut.
    std::size_t end = 0;
    // Each round takes one lead byte and then its continuation bytes. Five two-byte letters make
    // ten bytes, end goes 2, 4, 6, 8, and four letters are kept.
    for (int n = 0; n < 4 && end < secret->size(); ++n) {
        ++end;
        while (end < secret->size() && (static_cast<unsigned char>((*secret)[end]) & 0xC0) == 0x80) ++end;
    }
    return secret->substr(0, end) + "…";
}

std::string maskedBearer(const std::string& bearer) {
    constexpr std::string_view kScheme = "Bearer ";
    // The scheme is split off first; otherwise the four visible characters would be "Bear" and say
    // nothing about the token.
    if (bearer.rfind(kScheme, 0) == 0) return std::string(kScheme) + masked(bearer.substr(kScheme.size()));
    return masked(bearer);
}

double now1970() { return NSDate::now().timeIntervalSince1970(); }

}  // namespace service
