/*
 * Builds the response values a load reports, from a URL, a status and the raw header list.
 * Construction first derives the MIME type and expected length from the fields as received, then
 * folds repeated fields into single entries, which later lookups search without regard to case.
 * Status texts come from a separate static table that needs no response object.
 */
#include "net/NSURLResponse.h"

#include <cctype>
#include <cstdlib>
#include <unordered_map>

#include "net/NSURLRequest.h"

namespace {

// The first Content-Type decides, and "text/plain" stands in when there is none. A field that is
// present but empty yields an empty type, not the fallback.
std::string mimeTypeOf(const NSHTTPURLResponse::HeaderFields& headers) {
    for (auto& [name, value] : headers) {
        if (!headerFieldNamesEqual(name, "Content-Type")) continue;
        // Without a ';' find gives npos and substr keeps the whole value. "Text/HTML ;
        // charset=utf-8" is cut to "Text/HTML ", trimmed, and then lowered to "text/html".
        std::string type = value.substr(0, value.find(';'));
        while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
        for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return type;
    }
    return "text/plain";
}

// Returns -1 when no field gives a usable length, which keeps an unknown length distinct from a
// real length of 0.
std::int64_t lengthOf(const NSHTTPURLResponse::HeaderFields& headers) {
    for (auto& [name, value] : headers) {
        if (!headerFieldNamesEqual(name, "Content-Length")) continue;
        char* end = nullptr;
        long long n = std::strtoll(value.c_str(), &end, 10);
        // An end pointer still at the start means no digits were read. Such a value, or a negative
        // one, is passed over and the search goes on: "abc" followed by "120" gives 120. Parsing
        // stops at the first non-digit, so "120, 120" also gives 120.
        if (end != value.c_str() && n >= 0) return n;
    }
    return -1;
}

// Gives names that differ only in case the same hash key, which the map's exact comparison needs.
std::string folded(const std::string& name) {
    std::string out(name);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Joins repeated fields into one, as the platform presents them, in the order their names first came: each
// field finds the one it joins through an index by its folded name.
NSHTTPURLResponse::HeaderFields joined(NSHTTPURLResponse::HeaderFields in) {
    NSHTTPURLResponse::HeaderFields out;
    out.reserve(in.size());
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(in.size());
    for (auto& [name, value] : in) {
        // out.size() is the position the field will take if its name is new; for a known name
        // try_emplace leaves the stored position unchanged. With "Vary: a", "Server: s", "vary: b"
        // the positions are 0 and 1, and the third field finds 0, making "Vary: a, b". The key is
        // a folded copy, so moving the name afterwards does not disturb it.
        auto [at, added] = index.try_emplace(folded(name), out.size());
        if (added) {
            out.emplace_back(std::move(name), std::move(value));
        } else {
            std::string& kept = out[at->second].second;
            kept += ", ";
            kept += value;
        }
    }
    return out;
}

}  // namespace

NSURLResponse::NSURLResponse(std::optional<NSURL> url, std::string mimeType, std::int64_t expectedContentLength)
    : url_(std::move(url)), mimeType_(std::move(mimeType)), expectedLength_(expectedContentLength) {}

std::string NSURLResponse::description() const {
    return "<NSURLResponse " + (url_ ? url_->absoluteString() : std::string("(no URL)")) + ">";
}

// The base class is initialised before the members, so the type and length are read while
// headerFields is still intact; only the last initialiser moves it away. Reading it after that
// move would find nothing dependable.
NSHTTPURLResponse::NSHTTPURLResponse(std::optional<NSURL> url, long statusCode, std::string httpVersion,
                                     HeaderFields headerFields)
    : NSURLResponse(std::move(url), mimeTypeOf(headerFields), lengthOf(headerFields)),
      statusCode_(statusCode),
      httpVersion_(std::move(httpVersion)),
      headers_(joined(std::move(headerFields))) {}

// At most one entry can match, because the constructor joined repeats; the result holds all their
// values separated by ", ".
std::optional<std::string> NSHTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
    for (auto& [name, value] : headers_)
        if (headerFieldNamesEqual(name, field)) return value;
    return std::nullopt;
}

std::string NSHTTPURLResponse::description() const {
    return "<NSHTTPURLResponse " + (URL() ? URL()->absoluteString() : std::string("(no URL)")) + " " +
           std::to_string(statusCode_) + ">";
}

// Exact codes are tried first, then the hundred they belong to: 404 gives "not found", while 418
// has no case and gives "client error". Codes outside 100 to 599 give "unknown".
std::string NSHTTPURLResponse::localizedStringForStatusCode(long code) {
    switch (code) {
        case 100: return "continue";
        case 101: return "switching protocols";
        case 200: return "no error";
        case 201: return "created";
        case 202: return "accepted";
        case 203: return "non-authoritative information";
        case 204: return "no content";
        case 205: return "reset content";
        case 206: return "partial content";
        case 300: return "multiple choices";
        case 301: return "moved permanently";
        case 302: return "found";
        case 303: return "see other";
        case 304: return "not modified";
        case 305: return "needs proxy";
        case 307: return "temporarily redirected";
        case 308: return "permanently redirected";
        case 400: return "bad request";
        case 401: return "unauthorized";
        case 402: return "payment required";
        case 403: return "forbidden";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 406: return "unacceptable";
        case 407: return "proxy authentication required";
        case 408: return "request timed out";
        case 409: return "conflict";
        case 410: return "no longer exists";
        case 411: return "length required";
        case 412: return "precondition failed";
        case 413: return "request too large";
        case 414: return "requested URL too long";
        case 415: return "unsupported media type";
        case 416: return "requested range not satisfiable";
        case 417: return "expectation failed";
        case 422: return "unprocessable entity";
        case 423: return "locked";
        case 429: return "too many requests";
        case 500: return "internal server error";
        case 501: return "unimplemented";
        case 502: return "bad gateway";
        case 503: return "service unavailable";
        case 504: return "gateway timed out";
        case 505: return "unsupported version";
        default: break;
    }
    if (code >= 100 && code < 200) return "informational";
    if (code >= 200 && code < 300) return "success";
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 400 && code < 500) return "client error";
    if (code >= 500 && code < 600) return "server error";
    return "unknown";
}
