#pragma once
// AppNavigator: the tab structure of the main window and the ways to an offer screen from anywhere. It
// builds the tab list (cards, offers while some category holds a current special offer, settings), keeps
// each tab's root controller once made so that a rebuilt tab bar shows the same screens with their stacks,
// rebuilds the list when new special offers were stored, names the tabs again in the language the user
// chooses, and presents a card's offers or one special offer.
// Main thread, except the notifications, which move to the main operation queue.
#include <memory>
#include <string>

#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"

class UINavigationController;
class UIViewController;
class ZDCard;

class AppNavigator : public NSObject {
public:
    static std::shared_ptr<AppNavigator> instance();

    const std::shared_ptr<UIViewController>& cardsViewController() const { return cardsViewController_; }
    void setCardsViewController(std::shared_ptr<UIViewController> c) { cardsViewController_ = std::move(c); }
    const std::shared_ptr<UIViewController>& offersViewController() const { return offersViewController_; }
    void setOffersViewController(std::shared_ptr<UIViewController> c) { offersViewController_ = std::move(c); }
    const std::shared_ptr<UIViewController>& settingsViewController() const { return settingsViewController_; }
    void setSettingsViewController(std::shared_ptr<UIViewController> c) { settingsViewController_ = std::move(c); }
    // The main window's tab bar controller, set by the start-up.
    const std::shared_ptr<UIViewController>& rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<UIViewController> c) { rootViewController_ = std::move(c); }

    // Builds the tab list and gives it to the tab bar controller.
    virtual void attachViewControllers(bool animated);
    // The top-most screen presented over the root controller (the root itself when nothing is presented).
    std::shared_ptr<UIViewController> topViewController() const;

    // The card's offers pushed on the stack (titled "Card discounts"), or presented in a navigation
    // controller of their own. A card without linked offers shows nothing.
    virtual void presentCardSpecialOffersViewController(bool animated, const std::shared_ptr<ZDCard>& card,
                                                        const std::shared_ptr<UINavigationController>& navigationController);
    virtual void presentCardSpecialOffersViewController(bool animated, const std::shared_ptr<ZDCard>& card,
                                                        const std::shared_ptr<UIViewController>& presentingViewController);
    // The detail of one special offer by identifier, presented over the source screen; the detail screen
    // resolves the identifier itself.
    virtual void presentSpecialOfferViewController(bool animated, const std::string& specialOffer,
                                                   const std::shared_ptr<UIViewController>& sourceViewController);

    // SpecialOffersReceivedNotification, from any thread: rebuilds the tabs, animated, on the main queue.
    void specialOffersReceived(const NSNotification& notification);
    // UserLocaleManagerDidChangeCurrentLocaleNotification, from any thread: the tabs made so far take their
    // titles in the new language, on the main queue (a tab made later is titled when it is made).
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification);

    AppNavigator() = default;

private:
    // The tab table, in display order.
    struct TabRow;
    static const TabRow kTabs[];

    void retitleTabs();
    std::shared_ptr<UIViewController> cardSpecialOffersViewControllerForCard(const std::shared_ptr<ZDCard>& card);
    bool hasCurrentOffers() const;

    std::shared_ptr<UIViewController> cardsViewController_;
    std::shared_ptr<UIViewController> offersViewController_;
    std::shared_ptr<UIViewController> settingsViewController_;
    std::shared_ptr<UIViewController> rootViewController_;
};
