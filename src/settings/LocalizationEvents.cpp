/*
 * Ties an observer to the notification of a changed application language, ignoring a missing
 * observer or handler.
 */
#include "settings/LocalizationEvents.h"

#include "settings/UserLocaleManager.h"

void beginGeneratingLocalizationEvents(const std::shared_ptr<NSObject>& observer, NSNotificationCenter::Handler handler) {
    if (!observer || !handler) return;
    NSNotificationCenter::defaultCenter().addObserver(observer, UserLocaleManagerDidChangeCurrentLocaleNotification,
                                                      std::move(handler));
}

void endGeneratingLocalizationEvents(const NSObject& observer) {
    // The cast to void yields the address of the complete object, whichever base class the
    // reference goes through.
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(&observer),
                                                         UserLocaleManagerDidChangeCurrentLocaleNotification);
}
