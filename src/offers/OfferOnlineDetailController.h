#pragma once
// OfferOnlineDetailController: the conditions of an online offer on a page of its own, below the offer
// view, under a white navigation bar titled with the offer's title. Its like, want and share buttons only
// report their actions to the delegate (the list that opened it). Every appearance marks the offer read.
#include <memory>

#include "offers/OfferDataController.h"

class OfferOnlineDetailController : public OfferDataController {
public:
    // Outlets of the scene.
    std::shared_ptr<UILabel> conditionsLabel;
    std::shared_ptr<UILabel> captionLabel;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void reloadSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) override;

    void likeButtonTouched(const std::shared_ptr<NSObject>& sender);
    void wantButtonTouched(const std::shared_ptr<NSObject>& sender);
    void shareButtonTouched(const std::shared_ptr<NSObject>& sender);

private:
    void renderConditions(const std::shared_ptr<ZDSpecialOffer>& offer);
};
