/*
 * Registers a factory for each banner, offer, brand and review scene under a storyboard name and a
 * scene identifier. No controller is built here: each lambda makes a new one when it is called.
 * Most scenes belong to the cards storyboard, the others to the offers, editing and settings ones.
 */
#include "banners/BannersScenes.h"

#include <string>

#include "banners/CardDetailKelvoController.h"
#include "banners/CardKelvoBrandsController.h"
#include "banners/CardKelvoOfferController.h"
#include "banners/CardKelvoOffersController.h"
#include "banners/KelvoBannerController.h"
#include "banners/MainBannerController.h"
#include "banners/OfferBrandPickerController.h"
#include "banners/ReviewViewController.h"
#include "cardedit/CardEditScenes.h"
#include "cards/CardsScenes.h"
#include "uikit/UIStoryboard.h"

void registerBannersScenes() {
    // One string serves all the registrations under the cards storyboard.
    const std::string cards(CardsStoryboardName);
    UIStoryboard::registerScene(cards, std::string(MainBannerSceneIdentifier),
                                [](UIStoryboard&) { return MainBannerController::instantiateScene(); });
    UIStoryboard::registerScene(cards, "Kelvo-Banner",
                                [](UIStoryboard&) { return KelvoBannerController::instantiateScene(); });
    UIStoryboard::registerScene(cards, "Kelvo-Offer",
                                [](UIStoryboard&) { return CardKelvoOfferController::instantiateScene(); });
    UIStoryboard::registerScene(cards, "Kelvo-Offers",
                                [](UIStoryboard&) { return CardKelvoOffersController::instantiateScene(); });
    UIStoryboard::registerScene(cards, std::string(CardDetailKelvoSceneIdentifier),
                                [](UIStoryboard&) { return CardDetailKelvoController::instantiateScene(); });
    UIStoryboard::registerScene("Offers", "Brand-Picker",
                                [](UIStoryboard&) { return OfferBrandPickerController::instantiateScene(); });
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(CardKelvoBrandsSceneIdentifier),
                                [](UIStoryboard&) { return CardKelvoBrandsController::instantiateScene(); });
    // This scene is assembled here instead of by an instantiateScene of its own: the controller is
    // made first and given the loader that builds its view.
    UIStoryboard::registerScene("Settings", "Review.Content", [](UIStoryboard&) {
        auto controller = std::make_shared<ReviewViewController>();
        controller->setViewLoader([](UIViewController& c) {
            // The cast is unchecked, so this loader may only be set on a controller derived from
            // HttpContentController. It works on the controller passed in and captures nothing,
            // which avoids a controller owning itself through its loader.
            HttpContentController::buildContentView(static_cast<HttpContentController&>(c));
        });
        return controller;
    });
}
