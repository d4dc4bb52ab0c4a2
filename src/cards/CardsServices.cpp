/*
 * Forwards requests from the screens to replaceable functions held in one shared record. A slot is
 * looked up at the time of the call, so one filled later takes effect from the next request.
 */
#include "cards/CardsServices.h"

#include "foundation/Log.h"

CardsServices& CardsServices::shared() {
    static CardsServices services;
    return services;
}

void queueCardsSynchronization() {
    // An empty std::function tests false here; calling it unchecked would throw
    // std::bad_function_call.
    if (auto& run = CardsServices::shared().queueCards) return run();
    ZDLogInfo("Cards synchronisation is not available: nothing queued");
}

void presentCardSpecialOffers(bool animated, const std::shared_ptr<ZDCard>& card,
                              const std::shared_ptr<UIViewController>& presentingViewController) {
    if (auto& present = CardsServices::shared().presentCardSpecialOffers)
        return present(animated, card, presentingViewController);
    ZDLogInfo("Card offers screen is not available");
}

void pushCardSpecialOffers(bool animated, const std::shared_ptr<ZDCard>& card,
                           const std::shared_ptr<UINavigationController>& navigationController) {
    if (auto& push = CardsServices::shared().pushCardSpecialOffers) return push(animated, card, navigationController);
    ZDLogInfo("Card offers screen is not available");
}

void authorizeWithFacebook(const std::shared_ptr<UIViewController>& presenter, const ValueDictionary& options,
                           std::function<void(bool succeeded)> completion) {
    if (auto& authorize = CardsServices::shared().authorizeWithFacebook)
        return authorize(presenter, options, std::move(completion));
    ZDLogInfo("Facebook sign-in is not available");
    // Reached only when the branch above did not move the completion away. It runs before this
    // function returns, on the caller's thread.
    if (completion) completion(false);
}
