#pragma once
// What the operations of ServiceManager share: the common reply rule, readers of reply members, path
// segments made from server identifiers, JSON text and masked secrets for log lines.
#include <optional>
#include <string>
#include <string_view>

#include "api/ServiceManager.h"
#include "foundation/Value.h"
#include "transport/HTTPClientResponse.h"

namespace service {

// The reply decoded as a JSON object and a success: what an operation that reads the reply needs.
inline bool hasUsableContent(const std::shared_ptr<HTTPClient::Response>& response) {
    return response && response->content() && response->status() == HTTPClient::Response::Status::Success;
}
inline bool succeeded(const std::shared_ptr<HTTPClient::Response>& response) {
    return response && response->status() == HTTPClient::Response::Status::Success;
}

// The back end's rate-limit answer: 403 with "X-RateLimit-Remaining" at 0 (the same request may pass later).
bool rateLimited(const NSHTTPURLResponse& response);

// The back end answered that it will never take this request as it stands (a 4xx status other than a
// rejected token, a time-out, a block or a rate limit, 429 or the 403 above): sending it again cannot succeed.
bool definitelyRefused(const std::shared_ptr<HTTPClient::Response>& response);

// The common reply rule's failure: the response's own error, else 140 "Service internal failure".
[[noreturn]] void throwReplyFailure(const std::shared_ptr<HTTPClient::Response>& response);
NSError replyFailure(const std::shared_ptr<HTTPClient::Response>& response);
NSError internalFailure();
// The localized description of the response's error, or "".
std::string errorText(const std::shared_ptr<HTTPClient::Response>& response);

// The member, or null.
const Value& member(const ValueDictionary& object, std::string_view key);
// A member that is a JSON string.
std::optional<std::string> text(const ValueDictionary& object, std::string_view key);
std::optional<std::string> text(const Value& value);
// A member that is a JSON object.
const ValueDictionary* object(const ValueDictionary& object, std::string_view key);

// A server identifier as one path segment (every byte outside the unreserved set percent-encoded); nothing
// for an empty identifier, which must not address anything.
std::optional<std::string> pathSegment(const std::optional<std::string>& identifier);

// JSON text of the value (pretty-printed when asked); nothing when the value cannot be written.
std::optional<std::string> jsonText(const Value& value, bool prettyPrinted);

// A secret as a log line may show it: its first four characters followed by "…" (only "…" for one of at most
// eight characters, "" for none).
std::string masked(const std::optional<std::string>& secret);
// A bearer header value with its token masked ("Bearer abcd…").
std::string maskedBearer(const std::string& bearer);

// Now, in seconds since 1970.
double now1970();

}  // namespace service
