/*
 * Builds the tab bar's screen list from one table and opens offer screens by pushing or presenting
 * them. attachViewControllers walks the table, makes a tab's root controller from its storyboard
 * when first needed, caches it through a member pointer and hands the list to the root tab bar
 * controller. Both notification handlers merely queue work on the main operation queue, where the
 * cached screens are then touched. The card offer methods share one builder that picks a list or a
 * detail screen by the number of offers. The root controller has to be set before the tabs are
 * attached, or the list reaches no tab bar.
 */
#include "app/AppNavigator.h"

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "offers/CategoryDisplayingItem.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferCardListController.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "ui/Categories/UIColor+Operations.h"

namespace {

// A storyboard that is not there is a fault of the shipped resources; the running application goes on
// without that screen rather than stopping, and says so.
std::shared_ptr<UIStoryboard> shippedStoryboard(const char* name) {
    if (UIStoryboard::hasStoryboard(name)) return UIStoryboard::storyboardWithName(name);
    ZDLogError("Storyboard '{}' is missing", name);
    return nullptr;
}

// A scene of another class than the navigator fills is a fault of the shipped resources, like a missing
// scene, which the storyboard reports the same way.
template <class T>
std::shared_ptr<T> shippedScene(UIStoryboard& storyboard, std::string_view identifier) {
    auto scene = std::dynamic_pointer_cast<T>(storyboard.instantiateViewControllerWithIdentifier(identifier));
    if (!scene)
        NSException::raise(NSInternalInconsistencyException,
                           fmt::format("Scene '{}' of '{}' is not of the expected class", identifier, storyboard.name()));
    // Reached with a scene of class T, since the other case has raised, so callers use the result
    // without a null check.
    return scene;
}

}  // namespace

// One row per tab. The cache entry is a pointer to a member, so a static table can name the field
// that keeps the screen without holding a navigator; it is resolved with this->* on the instance
// at hand.
struct AppNavigator::TabRow {
    const char* storyboard;
    const char* imageName;
    // Stored as a key and looked up at use, so the same row can give a title again after a
    // language change.
    const char* titleKey;
    std::shared_ptr<UIViewController> AppNavigator::*cache;
    bool offers;
};

const AppNavigator::TabRow AppNavigator::kTabs[] = {
    {"Cards", "ic_tab_cards", "My cards", &AppNavigator::cardsViewController_, false},
    {"Offers", "ic_tab_offers", "Discounts", &AppNavigator::offersViewController_, true},
    {"Settings", "ic_tab_settings", "Settings", &AppNavigator::settingsViewController_, false},
};

std::shared_ptr<AppNavigator> AppNavigator::instance() {
    // Never freed: it holds the tab screens, which must not be torn down while the process exits.
    static const auto& navigator = *new std::shared_ptr<AppNavigator>([] {
        // The static initialiser runs once even when two threads ask first at the same moment, so
        // each observer is registered a single time here. Registration needs the shared pointer,
        // which does not exist yet inside the constructor.
        auto made = std::make_shared<AppNavigator>();
        auto& center = NSNotificationCenter::defaultCenter();
        center.addObserver(made, SpecialOffersReceivedNotification, &AppNavigator::specialOffersReceived);
        center.addObserver(made, UserLocaleManagerDidChangeCurrentLocaleNotification,
                           &AppNavigator::userLocaleManagerDidChangeCurrentLocale);
        return made;
    }());
    return navigator;
}

// Counts the categories whose special-offer request matches at least one object; a single one
// makes the answer true. With no categories the loop does not run and the answer is false.
bool AppNavigator::hasCurrentOffers() const {
    auto context = managedObjectContext(NSThread::currentThread());
    std::size_t kept = 0;
    // The call returns after the block has run, so capturing by reference is valid and kept has
    // its final value when it is read below.
    context->performBlockAndWait([&] {
        auto categories = context->fetchOfferCategories(kDefaultFetchLimit, nullptr,
                                                        {NSSortDescriptor::sortDescriptorWithKey("order", true)});
        for (auto& category : categories)
            if (context->countForFetchRequest(context->categorizedSpecialOffersFetchRequest(category)) != 0) ++kept;
    });
    return kept > 0;
}

// May be called repeatedly: cached screens are reused, and the offers tab comes and goes with the
// stored offers. A tab whose storyboard or initial screen is absent is logged and skipped; its
// cache stays empty, so the next call tries it again.
void AppNavigator::attachViewControllers(bool animated) {
    NSAttributes selectedTitle{{std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())}};
    bool offersShown = hasCurrentOffers();

    std::vector<std::shared_ptr<UIViewController>> controllers;
    for (const auto& row : kTabs) {
        // Leaves the row's cache alone, so an offers screen made earlier comes back as it was once
        // offers exist again.
        if (row.offers && !offersShown) continue;
        // A reference to the navigator's own field: the assignment further down fills the cache
        // through it.
        auto& cached = this->*row.cache;
        if (!cached) {
            auto storyboard = shippedStoryboard(row.storyboard);
            auto controller = storyboard ? storyboard->instantiateInitialViewController() : nullptr;
            if (!controller) {
                // shippedStoryboard has already logged an absent storyboard, so this reports the
                // other cause alone.
                if (storyboard) ZDLogError("Storyboard '{}' has no initial screen", row.storyboard);
                continue;
            }
            auto item = controller->tabBarItem();
            item->setImage(UIImage::imageNamed(row.imageName));
            item->setTitle(localized(row.titleKey));
            item->setTitleTextAttributes(selectedTitle, UIControlStateSelected);
            cached = controller;
        }
        controllers.push_back(cached);
    }
    // With no root, or a root of another class, the list is dropped, but the screens made above
    // stay cached for the next call.
    if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(rootViewController_))
        tabs->setViewControllers(controllers, animated);
}

// Follows the chain of presented screens to its end. If the root presents B and B presents C, the
// answer is C; without a root it is null.
std::shared_ptr<UIViewController> AppNavigator::topViewController() const {
    auto top = rootViewController_;
    while (top) {
        auto presented = top->presentedViewController();
        if (!presented) break;
        top = presented;
    }
    return top;
}

// Null means there is nothing to show (no card, no linked offers or no storyboard), and both
// callers test for it. One offer gives the detail screen, two or more give the list.
std::shared_ptr<UIViewController> AppNavigator::cardSpecialOffersViewControllerForCard(const std::shared_ptr<ZDCard>& card) {
    if (!card) return nullptr;
    auto offers = card->specialOffers();
    if (!offers || offers->empty()) return nullptr;
    auto storyboard = shippedStoryboard("Offers");
    if (!storyboard) return nullptr;

    if (offers->size() >= 2) {
        auto list = shippedScene<OfferCardListController>(*storyboard, OfferCardListSceneIdentifier);
        CategoryDisplayingItem item;
        auto brand = card->brand();
        // White stands in when the card has no brand or the brand names no background colour.
        std::string colorText = "#FFFFFF";
        if (brand && brand->backgroundColor()) colorText = *brand->backgroundColor();
        // A colour text that is not a colour leaves the list's own default.
        item.backgroundColor = UIColorWithRGBA(colorText, nullptr);
        // The list receives the card and a fetch request for its offers, not the offers counted
        // above.
        item.data[std::string(CategoryItemOfferCardKey)] = Value(card);
        item.data[std::string(CategoryItemFetchRequestKey)] =
            Value(managedObjectContext(NSThread::currentThread())->cardSpecialOffersFetchRequest(card));
        list->setCategoryDisplayItem(std::move(item));
        return list;
    }

    // The empty case returned earlier, so a first element exists here.
    const auto& offer = offers->front();
    auto detail = shippedScene<OfferCardDetailController>(*storyboard, OfferCardDetailSceneIdentifier);
    detail->card = card;
    detail->specialOffer = offer;
    // Sent while the detail screen is being built, before a caller shows it; the list branch sends
    // no event. An offer without an identifier is reported with an empty text.
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::SpecialOfferCardOpened,
                                              Value(ValueDictionary{{"specOfferId", Value(offer->identifier().value_or(""))}}),
                                              EventsTracker::Analytics::Zendarox);
    return detail;
}

void AppNavigator::presentCardSpecialOffersViewController(bool animated, const std::shared_ptr<ZDCard>& card,
                                                          const std::shared_ptr<UINavigationController>& navigationController) {
    auto screen = cardSpecialOffersViewControllerForCard(card);
    if (!screen || !navigationController) return;
    screen->setTitle(localized("Card discounts"));
    navigationController->pushViewController(screen, animated);
}

void AppNavigator::presentCardSpecialOffersViewController(bool animated, const std::shared_ptr<ZDCard>& card,
                                                          const std::shared_ptr<UIViewController>& presentingViewController) {
    auto screen = cardSpecialOffersViewControllerForCard(card);
    if (!screen || !presentingViewController) return;
    auto navigation = std::make_shared<UINavigationController>(screen);
    // With an opaque bar the content is by default laid out below it instead of extending
    // underneath.
    navigation->navigationBar()->setTranslucent(false);
    presentingViewController->presentViewController(navigation, animated, [] {});
}

// Works from the identifier alone and does not check it against the store, so no managed object is
// needed here. The storyboard scene is a whole navigation controller, whose top screen must be the
// offer detail.
void AppNavigator::presentSpecialOfferViewController(bool animated, const std::string& specialOffer,
                                                     const std::shared_ptr<UIViewController>& sourceViewController) {
    if (!sourceViewController) return;
    auto storyboard = shippedStoryboard("Offers");
    if (!storyboard) return;
    auto navigation = shippedScene<UINavigationController>(*storyboard, OfferCardDetailRootSceneIdentifier);
    auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(navigation->topViewController());
    if (!detail)
        NSException::raise(NSInternalInconsistencyException,
                           std::string(OfferCardDetailRootSceneIdentifier) + " does not hold the offer detail");
    // Set before the presentation, so the detail screen has its identifier when it comes up.
    detail->specialOfferIdentifier = specialOffer;
    sourceViewController->presentViewController(navigation, animated, [] {});
}

void AppNavigator::specialOffersReceived(const NSNotification&) {
    auto self = sharedAs<AppNavigator>();
    // The block holds a strong reference, so the navigator stays alive until the queued rebuild
    // has run.
    NSOperationQueue::mainQueue()->addOperationWithBlock([self] { self->attachViewControllers(true); });
}

// Passes over tabs not made yet. An offers screen that is cached but currently off the bar is
// renamed too, so its title is right when it returns.
void AppNavigator::retitleTabs() {
    for (const auto& row : kTabs)
        if (const auto& cached = this->*row.cache) cached->tabBarItem()->setTitle(localized(row.titleKey));
}

void AppNavigator::userLocaleManagerDidChangeCurrentLocale(const NSNotification&) {
    auto self = sharedAs<AppNavigator>();
    NSOperationQueue::mainQueue()->addOperationWithBlock([self] { self->retitleTabs(); });
}
