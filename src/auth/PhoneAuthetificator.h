#pragma once
// The state and the two back-end steps of one phone sign-in, shared by the phone and code screens. Step 1
// asks the back end to send an SMS code to the number, step 2 confirms the typed code and signs the user in.
// Both run their calls on the authenticator's own queue and report one Status on the main queue; a failure
// shows its alert over the step's screen first, and the status is the button the user taps.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "auth/AuthManager.h"

class Country;
class NSOperationQueue;

class AuthManager::PhoneAuthetificator : public std::enable_shared_from_this<AuthManager::PhoneAuthetificator> {
public:
    enum class Status { UnknownError, LimitExceeded, PhoneFailure, NetworkFailure, PhoneRejected, Redirected, Authorized };
    enum class Format { RegionalDigits, RegionalFormatted, InternationalDigits, InternationalFormatted };
    using StatusBlock = std::function<void(Status status)>;

    PhoneAuthetificator();
    virtual ~PhoneAuthetificator() = default;

    std::string regionalPhoneNumber() const;
    void setRegionalPhoneNumber(std::string number);
    std::shared_ptr<Country> userCountry() const;
    void setUserCountry(std::shared_ptr<Country> country);
    bool termsOfUsageAccepted() const { return termsOfUsageAccepted_; }
    void setTermsOfUsageAccepted(bool accepted) { termsOfUsageAccepted_ = accepted; }
    long confirmationCodeLength() const { return confirmationCodeLength_; }
    void setConfirmationCodeLength(long length) { confirmationCodeLength_ = length; }
    std::string confirmationCode() const;
    void setConfirmationCode(std::string code);
    const StatusBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(StatusBlock block) { doneBlock_ = std::move(block); }

    // The entered number in that form; the international forms start with the country's dialling code.
    std::string phoneNumber(Format format) const;
    // The number laid out by the rules of the user's country.
    virtual std::string formatPhoneNumber(const std::string& number) const;

    // Step 1: the SMS code is sent to the number. Main thread; the block runs once, on the main queue.
    void sendPhoneNumber(const std::shared_ptr<UIViewController>& controller, StatusBlock doneBlock);
    // Step 2: the typed code is confirmed and the user signed in. Main thread; the block as above.
    void sendPhoneMessage(const std::shared_ptr<UIViewController>& controller, StatusBlock doneBlock);

    // Text for logs: never the number itself.
    static std::string maskedPhone(const std::string& digits);

protected:
    // A monitor that cannot be made counts as reachable.
    virtual bool networkReachable() const;
    // The failure alert of a step; called from the step's queue, continues on the main queue.
    virtual void finishWithError(const NSError& error, const std::shared_ptr<UIViewController>& controller,
                                 StatusBlock doneBlock);

private:
    void presentOfflineAlert(const std::shared_ptr<UIViewController>& controller, StatusBlock doneBlock);

    mutable std::mutex mutex_;
    std::string regionalPhoneNumber_;
    std::shared_ptr<Country> userCountry_;
    std::atomic<bool> termsOfUsageAccepted_{true};
    std::atomic<long> confirmationCodeLength_{0};
    std::string confirmationCode_;
    StatusBlock doneBlock_;
    std::shared_ptr<NSOperationQueue> phoneQueue_;
};
