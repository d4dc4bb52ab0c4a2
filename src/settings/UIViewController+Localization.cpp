/*
 * Ties a screen to language-change events through the NSObject functions, without owning it.
 */
#include "settings/UIViewController+Localization.h"

#include "settings/LocalizationEvents.h"
#include "uikit/UIViewController.h"

void beginGeneratingLocalizationEvents(const std::shared_ptr<UIViewController>& controller) {
    if (!controller) return;
    // Ending first drops an earlier registration, so a second begin does not double the calls.
    endGeneratingLocalizationEvents(*controller);
    std::weak_ptr<UIViewController> weak = controller;
    beginGeneratingLocalizationEvents(std::static_pointer_cast<NSObject>(controller), [weak](const NSNotification& n) {
        if (auto c = weak.lock()) c->userLocaleManagerDidChangeCurrentLocale(n);
    });
}

void endGeneratingLocalizationEvents(const UIViewController& controller) {
    // The cast selects the NSObject overload; without it this function would call itself
    // endlessly.
    endGeneratingLocalizationEvents(static_cast<const NSObject&>(controller));
}
