#pragma once
// OfferCategoryListController: the offers of one catalogue tile, or the user's favourites. Beside the base
// list it shows an empty-state text, the favourites hint on the very first favourites list, a short message
// and a count for every like touched in a category list with a one-time proposal to share liked offers,
// and it opens the conditions of online offers ("Conditions") and the offer detail ("Card").
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "offers/OfferListController.h"
#include "uikit/UIEmptyDataSet.h"

inline constexpr std::string_view OfferConditionsSegueIdentifier = "Conditions";

class OfferCategoryListController : public OfferListController,
                                    public UIEmptyDataSetSource,
                                    public UIEmptyDataSetDelegate {
public:
    static constexpr std::int64_t kLikesBeforeSharingProposal = 3;

    const std::optional<std::string>& categoryType() const { return categoryType_; }
    bool isFavoritesList() const;

    void setCategoryDisplayItem(std::optional<CategoryDisplayingItem> item) override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    std::shared_ptr<NSAttributedString> descriptionForEmptyDataSet(UIScrollView& scrollView) override;
    void offerDataControllerDidInvokeAction(OfferDataController& controller, const std::string& action) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;
    void backButtonTouched(const std::shared_ptr<NSObject>& sender);

private:
    std::shared_ptr<ZDSpecialOffer> offerForSender(const std::shared_ptr<NSObject>& sender);

    std::optional<std::string> categoryType_;
};
