// Localisation events of screens: a screen that generates them hears every change of language through its
// handler, once however often it began, and nothing after it ended or was released.
#include <gtest/gtest.h>

#include "foundation/NSNotificationCenter.h"
#include "settings/UIViewController+Localization.h"
#include "settings/UserLocaleManager.h"
#include "store/ValueTransformers.h"
#include "testing/TestSupport.h"
#include "uikit/UIViewController.h"

namespace {

class LanguageScreen : public UIViewController {
public:
    std::vector<std::string> heard;
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification) override {
        auto manager = std::dynamic_pointer_cast<UserLocaleManager>(notification.object);
        heard.push_back(manager ? manager->currentLocale()->localeIdentifier() : "?");
    }
};

TEST(ControllerLocalization, AScreenHearsLanguageChangesWhileItGeneratesEvents) {
    registerValueTransformers();
    auto manager = UserLocaleManager::sharedManager();
    auto screen = std::make_shared<LanguageScreen>();
    auto silent = std::make_shared<UIViewController>();  // the default handler does nothing

    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("uk"));
    beginGeneratingLocalizationEvents(screen);
    beginGeneratingLocalizationEvents(screen);  // appearing twice still gives one call per change
    beginGeneratingLocalizationEvents(silent);
    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en"));
    EXPECT_EQ(screen->heard, std::vector<std::string>({"ru", "en"}));

    endGeneratingLocalizationEvents(*screen);
    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("uk"));
    EXPECT_EQ(screen->heard.size(), 2u);

    // A released screen is never called.
    beginGeneratingLocalizationEvents(screen);
    screen.reset();
    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    endGeneratingLocalizationEvents(*silent);
}

}  // namespace
