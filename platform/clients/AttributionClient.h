#pragma once
// The install-attribution client: started with an advertiser identifier and a conversion key, given the
// user's identifiers, told whether the user is an existing one and of every activation. The stand-in
// reports nowhere and keeps what it was told.
#include <mutex>
#include <optional>
#include <string>

class AttributionClient {
public:
    static AttributionClient& sharedClient();

    void start(const std::string& advertiserIdentifier, const std::string& conversionKey);
    void setCustomerUserId(const std::optional<std::string>& identifier);
    void setFacebookUserId(const std::optional<std::string>& identifier);
    void setExistingUser(bool existing);
    void reportActivation();

    struct State {
        bool started = false;
        std::string advertiserIdentifier;
        std::string conversionKey;
        std::optional<std::string> customerUserId;
        std::optional<std::string> facebookUserId;
        std::optional<bool> existingUser;
        int activations = 0;
    };
    State state() const;

private:
    AttributionClient() = default;
    mutable std::mutex mutex_;
    State state_;
};
