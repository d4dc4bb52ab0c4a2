#include "banners/BannersScenes.h"

#include "banners/CardDetailKelvoController.h"
#include "banners/CardKelvoBrandsController.h"
#include "banners/CardKelvoOfferController.h"
#include "banners/CardKelvoOffersController.h"
#include "banners/KelvoBannerController.h"
#include "banners/MainBannerController.h"
#include "banners/OfferBrandPickerController.h"
#include "banners/ReviewViewController.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"

void registerBannersScenes() {
    UIStoryboard::registerScene("Cards", "Banner", [](UIStoryboard&) { return MainBannerController::instantiateScene(); });
    UIStoryboard::registerScene("Cards", "Kelvo-Banner",
                                [](UIStoryboard&) { return KelvoBannerController::instantiateScene(); });
    UIStoryboard::registerScene("Cards", "Kelvo-Offer",
                                [](UIStoryboard&) { return CardKelvoOfferController::instantiateScene(); });
    UIStoryboard::registerScene("Cards", "Kelvo-Offers",
                                [](UIStoryboard&) { return CardKelvoOffersController::instantiateScene(); });
    UIStoryboard::registerScene("Cards", "Kelvo-Card",
                                [](UIStoryboard&) { return CardDetailKelvoController::instantiateScene(); });
    // The destination of the card list's "Card.Kelvo": the partner-bank card's screen in its own stack.
    UIStoryboard::registerScene("Cards", "Kelvo-Card.Root", [](UIStoryboard&) -> std::shared_ptr<UIViewController> {
        return std::make_shared<UINavigationController>(CardDetailKelvoController::instantiateScene());
    });
    UIStoryboard::registerScene("Offers", "Brand-Picker",
                                [](UIStoryboard&) { return OfferBrandPickerController::instantiateScene(); });
    UIStoryboard::registerScene("Editing", "Kelvo-Brands",
                                [](UIStoryboard&) { return CardKelvoBrandsController::instantiateScene(); });
    UIStoryboard::registerScene("Settings", "Review.Content", [](UIStoryboard&) {
        auto controller = std::make_shared<ReviewViewController>();
        controller->setViewLoader([](UIViewController& c) {
            HttpContentController::buildContentView(static_cast<HttpContentController&>(c));
        });
        return controller;
    });
}
