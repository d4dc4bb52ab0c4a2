/*
 * Narrows the general offer list to one card, mostly by running the base class's step first and
 * adding the card's part after it. The card arrives through setCategoryDisplayItem() or the plain
 * setter, reloadData() draws it in the table header, and prepareForSegue() passes it on with the
 * chosen offer. The inherited backgroundColor() decides the colours of bar, header and view at
 * each reload.
 */
#include "offers/OfferCardListController.h"

#include "offers/OfferCardDetailController.h"
#include "offers/OfferListingCellController.h"
#include "settings/String+Localized.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "util/NSURL+Resource.h"

void OfferCardListController::setCategoryDisplayItem(std::optional<CategoryDisplayingItem> item) {
    const bool present = item.has_value();
    // Read before the item is moved into the base call, after which it must not be relied on.
    std::shared_ptr<ZDCard> card = present ? item->object<ZDCard>(CategoryItemOfferCardKey) : nullptr;
    OfferListController::setCategoryDisplayItem(std::move(item));
    // Passing no item keeps the present card, while an item that carries no card clears it.
    if (present) offerCard_ = card;
}

void OfferCardListController::viewDidLoad() {
    OfferListController::viewDidLoad();
    setTitle(localized("Discounts by card"));
}

void OfferCardListController::reloadData() {
    OfferListController::reloadData();
    auto header = tableView ? tableView->tableHeaderView() : nullptr;
    if (offerCard_ && header) {
        auto image = std::dynamic_pointer_cast<UIImageView>(header->viewWithTag(kBrandImageTag));
        auto label = std::dynamic_pointer_cast<UILabel>(header->viewWithTag(kCardNameTag));
        // Picture and name take turns: each branch shows one and hides the other, so a reload with
        // a different card leaves no trace of the former.
        if (auto brand = offerCard_->brand()) {
            if (image) {
                image->setHidden(false);
                setImageAtURL(image, URLWithResourceString(brand->brandImage().value_or("")), false);
            }
            if (label) label->setHidden(true);
        } else {
            if (image) image->setHidden(true);
            if (label) {
                label->setHidden(false);
                label->setFont(boldBrandedFontOfSize(18));
                label->setText(offerCard_->displayName());
            }
        }
    }
    auto item = navigationItem();
    if (const auto& color = backgroundColor()) {
        // A luminance of 0.5 already counts as light. At 0.7 the bar gets black items and the
        // default status bar, at 0.3 white items and the light one.
        const bool light = luminance(*color) >= 0.5;
        auto foreground = light ? UIColor::blackColor() : UIColor::whiteColor();
        setTintColor(*item, foreground);
        setTitleTextAttributes(*item, NSAttributes{{std::string(NSForegroundColorAttributeName), Value(foreground)}});
        setStatusBarStyle(*item, light ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent);
        if (header) header->setBackgroundColor(color);
        view()->setBackgroundColor(color);
    } else {
        // An earlier reload may have had a colour, so header and view are set back explicitly.
        if (header) header->setBackgroundColor(UIColor::clearColor());
        setTintColor(*item, nullptr);
        setStatusBarStyle(*item, std::nullopt);
        view()->setBackgroundColor(UIColor::whiteColor());
    }
    if (tableView) tableView->setBackgroundColor(UIColor::colorWithWhite(0, 0.1));
}

void OfferCardListController::offerDataControllerWillDisplaySpecialOffer(OfferDataController& controller,
                                                                         const std::shared_ptr<ZDSpecialOffer>&) {
    // A controller of another class, or a cell without the label, is passed over.
    if (auto* cell = dynamic_cast<OfferListingCellController*>(&controller); cell && cell->typeLabel)
        cell->typeLabel->setText(std::nullopt);
}

void OfferCardListController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) {
    OfferListController::prepareForSegue(segue, sender);
    // Other segues are left entirely to the base class.
    if (segue.identifier() != OfferCardSegueIdentifier) return;
    auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender);
    if (!cell || !tableView) return;
    auto path = tableView->indexPathForCell(cell);
    if (!path) return;
    auto destination = std::dynamic_pointer_cast<OfferCardDetailController>(segue.destinationViewController());
    if (!destination) return;
    // The sign is tested before the conversion, since a row of -1 would turn into a huge unsigned
    // index.
    destination->specialOffer = path->row >= 0 ? specialOfferAtIndex(std::size_t(path->row)) : nullptr;
    destination->card = offerCard_;
}

std::shared_ptr<UIView> OfferCardListController::tableViewViewForHeaderInSection(UITableView&, NSInteger) {
    auto header = std::make_shared<UIView>(CGRectMake(0, 0, 1, 4));
    header->setBackgroundColor(UIColor::clearColor());
    return header;
}

// Builds a header just to read its height, so the 4 points are stated in one place and an override
// of the view method changes both.
CGFloat OfferCardListController::tableViewHeightForHeaderInSection(UITableView& table, NSInteger section) {
    auto header = tableViewViewForHeaderInSection(table, section);
    return header ? header->frame().size.height : 0;
}
