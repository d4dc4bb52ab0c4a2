#pragma once
// What the wallet screens need from the application shell and the sign-in that lives outside this folder:
// the card synchronisation of the application delegate, the card's special-offer screens of the navigator
// and the Facebook sign-in. The shell fills these in at start-up; until it does, each call is logged and
// does nothing (no second synchronisation queue is ever made here: card synchronisations must not overlap).
#include <functional>
#include <memory>
#include <string_view>

#include "app/AppDelegate.h"  // CardsModifiedNotification
#include "foundation/Value.h"

class UIViewController;
class UINavigationController;
class ZDCard;


struct CardsServices {
    // The application delegate's queueCards(): one card synchronisation on the synchronisation queue.
    std::function<void()> queueCards;
    // The card's offers presented modally over the screen (nothing when the card has none).
    std::function<void(bool animated, const std::shared_ptr<ZDCard>& card,
                       const std::shared_ptr<UIViewController>& presentingViewController)>
        presentCardSpecialOffers;
    // The card's offers pushed on the navigation controller (nothing when the card has none).
    std::function<void(bool animated, const std::shared_ptr<ZDCard>& card,
                       const std::shared_ptr<UINavigationController>& navigationController)>
        pushCardSpecialOffers;
    // The Facebook sign-in over the screen; the completion may run on any thread and gets whether it
    // succeeded.
    std::function<void(const std::shared_ptr<UIViewController>& presenter, const ValueDictionary& options,
                       std::function<void(bool succeeded)> completion)>
        authorizeWithFacebook;

    static CardsServices& shared();
};

// The sign-in option asking the flow to dismiss its own screens when it ends.
inline constexpr std::string_view AuthManagerDismissOnCompletionKey = "AuthManagerDismissOnCompletionKey";

// The calls the screens make; each logs and does nothing while its service is not filled in.
void queueCardsSynchronization();
void presentCardSpecialOffers(bool animated, const std::shared_ptr<ZDCard>& card,
                              const std::shared_ptr<UIViewController>& presentingViewController);
void pushCardSpecialOffers(bool animated, const std::shared_ptr<ZDCard>& card,
                           const std::shared_ptr<UINavigationController>& navigationController);
// Without a sign-in service the completion still runs (with false), so that callers lift their veils.
void authorizeWithFacebook(const std::shared_ptr<UIViewController>& presenter, const ValueDictionary& options,
                           std::function<void(bool succeeded)> completion);
