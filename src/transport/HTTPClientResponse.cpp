/*
 * Maps raw numbers to statuses and statuses to the words the failure log shows.
 */
#include "transport/HTTPClientResponse.h"

#include "net/NSURLResponse.h"

std::optional<HTTPClient::Response::Status> HTTPClient::Response::statusWithRawValue(long rawValue) {
    // The range is checked before the cast, so a number such as 4 gives no status instead of an
    // unnamed one.
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<Status>(rawValue);
}

std::string_view HTTPClient::Response::statusDescription(Status status) {
    switch (status) {
        case Status::Success: return "Success";
        case Status::NetworkFailure: return "Network Failure";
        case Status::ServiceFailure: return "Service Failure";
        case Status::Undefined: return "Undefined";
    }
    return "Undefined";
}
