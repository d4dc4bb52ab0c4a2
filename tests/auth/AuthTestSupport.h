#pragma once
// What the sign-in tests share: the store and the Auth storyboard set up, a root screen in the key window,
// the results a flow reports and the notifications it posts.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "settings/SettingsCells.h"
#include <string>
#include <vector>

#include "app/Segues/TransitionManager.h"
#include "auth/AuthManager.h"
#include "auth/AuthScenes.h"
#include "clients/SocialLogin.h"
#include "clients/TagManager.h"
#include "coredata/NSManagedObjectContext.h"
#include "dispatch/NSThread.h"
#include "foundation/NSNotificationCenter.h"
#include "net/Reachability.h"
#include "settings/String+Localized.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIViewController.h"
#include "util/String+Extensions.h"
#include "uikit/UIWindow.h"

namespace authtest {

// Scripted answers of the social-login client.
inline SocialLoginClient::LoginAnswer cancelledLogin() {
    SocialLoginClient::LoginAnswer answer;
    answer.cancelled = true;
    return answer;
}
inline SocialLoginClient::LoginAnswer tokenLogin(std::string token, std::string userId) {
    SocialLoginClient::LoginAnswer answer;
    answer.tokenString = std::move(token);
    answer.userID = std::move(userId);
    return answer;
}
inline SocialLoginClient::LoginAnswer failedLogin(NSError error) {
    SocialLoginClient::LoginAnswer answer;
    answer.hasResult = false;
    answer.error = std::move(error);
    return answer;
}

// Every result a completion received, and every sign-in notification, in order. A flow may report on its own
// queue (the Facebook flow's failures do), and posts its finish notification there after the completion, so the
// records are locked and shared with the handlers: a report that comes after the test has read them, or after
// the recorder is gone, still lands in live memory. Reads return copies.
class Recorder {
public:
    using Result = std::shared_ptr<AuthManager::LoginResult>;

    Recorder() {
        auto& center = NSNotificationCenter::defaultCenter();
        auto note = [records = records_](const NSNotification& n) {
            std::lock_guard lock(records->mutex);
            records->notifications.push_back(n);
        };
        starts_ = center.addObserverForName(AuthManagerDidStartAuthorizationNotification, nullptr, nullptr, note);
        finishes_ = center.addObserverForName(AuthManagerDidFinishAuthorizationNotification, nullptr, nullptr, note);
    }
    ~Recorder() {
        NSNotificationCenter::defaultCenter().removeObserver(starts_.get());
        NSNotificationCenter::defaultCenter().removeObserver(finishes_.get());
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    AuthManager::DoneBlock block() const {
        return [records = records_](Result result) {
            std::lock_guard lock(records->mutex);
            records->results.push_back(std::move(result));
        };
    }
    void record(Result result) const { block()(std::move(result)); }

    std::vector<Result> results() const {
        std::lock_guard lock(records_->mutex);
        return records_->results;
    }
    std::vector<NSNotification> notifications() const {
        std::lock_guard lock(records_->mutex);
        return records_->notifications;
    }
    std::vector<NSNotification> named(std::string_view name) const {
        std::vector<NSNotification> found;
        for (const auto& n : notifications())
            if (n.name == name) found.push_back(n);
        return found;
    }
    void clearNotifications() {
        std::lock_guard lock(records_->mutex);
        records_->notifications.clear();
    }

private:
    struct Records {
        std::mutex mutex;
        std::vector<Result> results;
        std::vector<NSNotification> notifications;
    };
    std::shared_ptr<Records> records_ = std::make_shared<Records>();
    std::shared_ptr<NSObject> starts_, finishes_;
};

// The values under that key of every tag-management event sent so far, in order.
inline std::vector<std::string> tagValues(const std::string& key) {
    std::vector<std::string> values;
    for (const auto& update : TagManager::instance().dataLayer().pushed()) {
        auto it = update.find(key);
        if (it != update.end() && it->second.isString()) values.push_back(*it->second.stringPtr());
    }
    return values;
}

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        Reachability::setSimulatedReachable(true);
        context = managedObjectContext(NSThread::mainThread());
        registerAuthScenes();
        registerSettingsNibs();
        root = std::make_shared<UIViewController>();
        window = zdtest::showController(root);
    }

    void addCard(std::int32_t originState = DataEntityOriginModified) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier("card-" + std::to_string(++cards));
        card->setName(std::string("Card"));
        card->setOriginState(originState);
        ASSERT_TRUE(saveContext(context));
    }
    static std::shared_ptr<UserDefaults> defaults() { return UserDefaults::sharedDefaults(); }
    // Waits until no presentation or dismissal of the root is running.
    bool settled(double timeout = zdtest::kUntilItHolds) {
        return zdtest::runMainUntil([&] {
            auto top = root->presentedViewController();
            return !root->isBeingPresented() && (!top || (!top->isBeingPresented() && !top->isBeingDismissed()));
        }, timeout);
    }

    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UIWindow> window;
    int cards = 0;
};

}  // namespace authtest
