#pragma once
// Offer screens of the classes the application's navigator expects, without their content: for tests of
// the screens that open offers, which look at where the offers were routed, not at the offer screens.
#include <memory>

#include "offers/OfferCardDetailController.h"
#include "offers/OfferCardListController.h"
#include "uikit/UINavigationController.h"

namespace zdtest {

template <class Screen>
class OfferScreenStandIn : public Screen {
public:
    void viewDidLoad() override { UIViewController::viewDidLoad(); }
    void viewWillAppear(bool animated) override { UIViewController::viewWillAppear(animated); }
    void viewDidAppear(bool animated) override { UIViewController::viewDidAppear(animated); }
    void viewWillDisappear(bool animated) override { UIViewController::viewWillDisappear(animated); }
    void viewDidDisappear(bool animated) override { UIViewController::viewDidDisappear(animated); }
};

// The single-offer stack ("Card.Single.Root"): a navigation controller holding an offer detail.
inline std::shared_ptr<UINavigationController> offerDetailStackStandIn() {
    return std::make_shared<UINavigationController>(std::make_shared<OfferScreenStandIn<OfferCardDetailController>>());
}

}  // namespace zdtest
