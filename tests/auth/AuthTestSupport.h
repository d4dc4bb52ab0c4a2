#pragma once
// What the sign-in tests share: the store and the Auth storyboard set up, a root screen in the key window,
// the results a flow reports and the notifications it posts.
#include <gtest/gtest.h>

#include <memory>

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

// Every result a completion received, and every sign-in notification, in order.
struct Recorder {
    std::vector<std::shared_ptr<AuthManager::LoginResult>> results;
    std::vector<NSNotification> notifications;
    std::shared_ptr<NSObject> starts, finishes;

    Recorder() {
        auto& center = NSNotificationCenter::defaultCenter();
        starts = center.addObserverForName(AuthManagerDidStartAuthorizationNotification, nullptr, nullptr,
                                           [this](const NSNotification& n) { notifications.push_back(n); });
        finishes = center.addObserverForName(AuthManagerDidFinishAuthorizationNotification, nullptr, nullptr,
                                             [this](const NSNotification& n) { notifications.push_back(n); });
    }
    ~Recorder() {
        NSNotificationCenter::defaultCenter().removeObserver(starts.get());
        NSNotificationCenter::defaultCenter().removeObserver(finishes.get());
    }
    AuthManager::DoneBlock block() {
        return [this](std::shared_ptr<AuthManager::LoginResult> result) { results.push_back(result); };
    }
    std::vector<NSNotification> named(std::string_view name) const {
        std::vector<NSNotification> found;
        for (const auto& n : notifications)
            if (n.name == name) found.push_back(n);
        return found;
    }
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
    bool settled(double timeout = 5) {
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
