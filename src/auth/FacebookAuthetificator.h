#pragma once
// One Facebook sign-in: the social-login client logs the user in, the profile is read, the back end signs
// the user in with the token, and the cards and the device record are brought in line. The back-end steps run
// in one operation on the authenticator's own queue; the result arrives on the social-login client's thread
// (cancel, log-in error), on that queue (later failures) or on the main queue (success, after the alert).
#include <memory>

#include "auth/AuthManager.h"

class NSOperationQueue;

class AuthManager::FacebookAuthetificator
    : public std::enable_shared_from_this<AuthManager::FacebookAuthetificator> {
public:
    static constexpr std::string_view kQueueName = "com.zendarox.facebookAuthorization";

    FacebookAuthetificator();

    const std::shared_ptr<NSOperationQueue>& queue() const { return queue_; }
    void setQueue(std::shared_ptr<NSOperationQueue> queue) { queue_ = std::move(queue); }

    // Reports exactly one result to the block; posts no notification.
    void startAuthorization(const std::shared_ptr<UIViewController>& controller, const Options& options,
                            DoneBlock doneBlock);

private:
    void completeAuthorization(const Value& reply, const std::optional<NSError>& graphError,
                               const std::string& token, const std::string& userId,
                               const std::shared_ptr<UIViewController>& controller, const DoneBlock& doneBlock);

    std::shared_ptr<NSOperationQueue> queue_;
};
