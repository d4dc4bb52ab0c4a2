#include "banners/BannersScenes.h"

#include "banners/MainBannerController.h"
#include "banners/ReviewViewController.h"
#include "uikit/UIStoryboard.h"

void registerBannersScenes() {
    UIStoryboard::registerScene("Cards", "Banner", [](UIStoryboard&) { return MainBannerController::instantiateScene(); });
    UIStoryboard::registerScene("Settings", "Review.Content", [](UIStoryboard&) {
        auto controller = std::make_shared<ReviewViewController>();
        controller->setViewLoader([](UIViewController& c) {
            HttpContentController::buildContentView(static_cast<HttpContentController&>(c));
        });
        return controller;
    });
}
