/*
 * Keeps the latest values it was given and a count of activations in one state record, with a
 * mutex around each access so that any thread may call.
 */
#include "clients/AttributionClient.h"

AttributionClient& AttributionClient::sharedClient() {
    static AttributionClient* shared = new AttributionClient;
    return *shared;
}

// A second start replaces both strings but leaves user identifiers and the activation count as
// they were.
void AttributionClient::start(const std::string& advertiserIdentifier, const std::string& conversionKey) {
    std::lock_guard lock(mutex_);
    state_.started = true;
    state_.advertiserIdentifier = advertiserIdentifier;
    state_.conversionKey = conversionKey;
}

void AttributionClient::setCustomerUserId(const std::optional<std::string>& identifier) {
    std::lock_guard lock(mutex_);
    state_.customerUserId = identifier;
}

void AttributionClient::setFacebookUserId(const std::optional<std::string>& identifier) {
    std::lock_guard lock(mutex_);
    state_.facebookUserId = identifier;
}

void AttributionClient::setExistingUser(bool existing) {
    std::lock_guard lock(mutex_);
    state_.existingUser = existing;
}

void AttributionClient::reportActivation() {
    std::lock_guard lock(mutex_);
    ++state_.activations;
}

// Returns a copy made under the lock, so its fields belong together and later calls do not change
// it.
AttributionClient::State AttributionClient::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}
