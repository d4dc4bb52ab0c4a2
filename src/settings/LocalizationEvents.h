#pragma once
// Localisation events: an object that shows texts registers while it is visible and rebuilds its texts when
// the application language changes. Screens call these from their appearance callbacks.
#include <functional>
#include <memory>

#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"

// From now on the handler runs on every change of language (UserLocaleManagerDidChangeCurrentLocaleNotification
// from any sender), synchronously on the thread that made it, for as long as the observer lives. The handler
// must not own the observer.
void beginGeneratingLocalizationEvents(const std::shared_ptr<NSObject>& observer, NSNotificationCenter::Handler handler);
// Removes the observer's registrations for that notification.
void endGeneratingLocalizationEvents(const NSObject& observer);
