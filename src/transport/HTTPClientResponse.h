#pragma once
// HTTPClient::Response: the outcome of one exchange: its status, the request that was sent, the error, the raw
// body, the body decoded as a JSON object and the HTTP response (status code and header fields).
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "transport/HTTPClient.h"

class NSHTTPURLResponse;

class HTTPClient::Response : public NSObject {
public:
    enum class Status : int { Success = 0, NetworkFailure = 1, ServiceFailure = 2, Undefined = 3 };
    // 0 to 3 give their status, anything else none.
    static std::optional<Status> statusWithRawValue(long rawValue);
    static int rawValue(Status status) { return static_cast<int>(status); }
    // "Success", "Network Failure", "Service Failure", "Undefined".
    static std::string_view statusDescription(Status status);

    Response() = default;

    const std::optional<Status>& status() const { return status_; }
    void setStatus(std::optional<Status> v) { status_ = v; }
    const std::shared_ptr<Request>& request() const { return request_; }
    void setRequest(std::shared_ptr<Request> v) { request_ = std::move(v); }
    const std::optional<NSError>& error() const { return error_; }
    void setError(std::optional<NSError> v) { error_ = std::move(v); }
    const std::optional<NSData>& data() const { return data_; }
    void setData(std::optional<NSData> v) { data_ = std::move(v); }
    const std::optional<ValueDictionary>& content() const { return content_; }
    void setContent(std::optional<ValueDictionary> v) { content_ = std::move(v); }
    const std::shared_ptr<NSHTTPURLResponse>& httpResponse() const { return httpResponse_; }
    void setHttpResponse(std::shared_ptr<NSHTTPURLResponse> v) { httpResponse_ = std::move(v); }

private:
    std::optional<Status> status_;
    std::shared_ptr<Request> request_;
    std::optional<NSError> error_;
    std::optional<NSData> data_;
    std::optional<ValueDictionary> content_;
    std::shared_ptr<NSHTTPURLResponse> httpResponse_;
};
