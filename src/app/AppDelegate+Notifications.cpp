// The application delegate's push notifications: registration, the token's upload and special offers.
#include <cmath>

#include "analytics/EventsTracker.h"
#include "app/AppDelegate.h"
#include "app/AppNavigator.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"

namespace {

// A payload value in its text form: a string as it is, a number in decimal.
std::string textForm(const Value& value) {
    if (const auto* text = value.stringPtr()) return *text;
    if (value.isInteger()) return std::to_string(*value.asInteger());
    if (value.isDouble()) {
        double d = *value.asDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
        return fmt::format("{}", d);
    }
    return value.description();
}

}  // namespace

std::string AppDelegate::pushTokenText(const NSData& token) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(token.size() * 2);
    for (auto byte : token) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

void AppDelegate::registerForNotifications() {
    auto application = UIApplication::sharedApplication();
    application->registerUserNotificationSettings(UIUserNotificationSettings::settingsForTypes(
        UIUserNotificationTypeSound | UIUserNotificationTypeAlert | UIUserNotificationTypeBadge));
    application->registerForRemoteNotifications();
}

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&, const NSData& token) {
    // Each token gets a queue of its own; the main thread never waits for an upload.
    auto queue = DispatchQueue::serial("com.tarvik.token");
    queue->async([token] {
        try {
            ServiceManager::sharedManager()->sendPushToken(pushTokenText(token));
        } catch (const std::exception&) {
            // The service manager logs it; the next activation registers and sends again.
        }
    });
}

void AppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication&, const NSError& error) {
    NSLog("failed to register token: '{}'", error.description());
    EventsTracker::sharedTracker()->sendTagErrorScreen("Фон", "Уведомления", "Регистрация токена",
                                                       "Ошибка регистрации для уведомлений");
}

void AppDelegate::applicationDidReceiveLocalNotification(UIApplication& application,
                                                         const std::shared_ptr<UILocalNotification>& notification) {
    application.cancelLocalNotification(notification);
}

void AppDelegate::applicationDidReceiveRemoteNotification(UIApplication&, const ValueDictionary& userInfo) {
    handleSpecialOfferNotification(Value(userInfo));
}

bool AppDelegate::handleSpecialOfferNotification(const Value& payload) {
    const auto* dictionary = payload.dictionaryPtr();
    if (!dictionary) return false;
    auto it = dictionary->find("offerHash");
    if (it == dictionary->end()) return false;
    std::string identifier = textForm(it->second);
    NSLog("received special offer with id {}", identifier);
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::SpecialOfferPushOpened,
                                              Value(ValueDictionary{{"specOfferId", Value(identifier)}}),
                                              EventsTracker::Analytics::Zendarox);
    presentSpecialOffer(identifier);
    return true;
}

void AppDelegate::presentSpecialOffer(const std::string& identifier) {
    auto navigator = AppNavigator::instance();
    auto top = navigator->topViewController();
    // Opened while the welcome pages are still up: there is no screen to show it from until they end.
    if (!top) {
        pendingSpecialOffer_ = identifier;
        return;
    }
    navigator->presentSpecialOfferViewController(true, identifier, top);
}
