/*
 * Keeps a request's header fields as an ordered list searched linearly, and holds the process-wide
 * time-out that new requests copy. Lookup, replacement and appending all match names through the
 * same case-blind comparison, so setting and adding never create a second entry for a name already
 * present.
 */
#include "net/NSURLRequest.h"

#include <atomic>
#include <cctype>

namespace {
std::atomic<double>& defaultTimeout() {
    // Being local, it is initialised on first use, so even a request built during static
    // initialisation reads 60.
    static std::atomic<double> t{60.0};
    return t;
}
}  // namespace

bool headerFieldNamesEqual(std::string_view a, std::string_view b) {
    // Equal lengths keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The default is copied here; changing it later leaves existing requests alone.
NSURLRequest::NSURLRequest() : timeout_(defaultTimeoutInterval()) {}
NSURLRequest::NSURLRequest(std::optional<NSURL> url) : url_(std::move(url)), timeout_(defaultTimeoutInterval()) {}

double NSURLRequest::defaultTimeoutInterval() { return defaultTimeout().load(); }
void NSURLRequest::setDefaultTimeoutInterval(double seconds) { defaultTimeout().store(seconds); }

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(std::string_view field) const {
    for (auto& [name, value] : headers_)
        if (headerFieldNamesEqual(name, field)) return value;
    return std::nullopt;
}

void NSURLRequest::setValue(std::optional<std::string> value, std::string_view field) {
    for (auto it = headers_.begin(); it != headers_.end(); ++it) {
        if (!headerFieldNamesEqual(it->first, field)) continue;
        if (value) it->second = std::move(*value);
        else headers_.erase(it);
        return;
    }
    if (value) headers_.emplace_back(std::string(field), std::move(*value));
}

void NSURLRequest::addValue(std::string_view value, std::string_view field) {
    for (auto& [name, v] : headers_) {
        if (!headerFieldNamesEqual(name, field)) continue;
        v += ", ";
        v += value;
        return;
    }
    headers_.emplace_back(std::string(field), std::string(value));
}
