/*
 * Builds a screen of title, prompt and table in code, fills the table with one row per offer and
 * hands the touched offer to the completion. The offers should be set before the table asks for
 * rows, since storing them reloads nothing. The view hierarchy keeps the labels and the table
 * alive while the controller holds them weakly, so their accessors give null until the view is
 * loaded. A row's picture comes either directly from its single brand or through a background step
 * that resolves the logo and returns to the main thread.
 */
#include "banners/OfferBrandPickerController.h"

#include "analytics/EventsTracker.h"
#include "banners/KelvoSupport.h"
#include "cards/CardContent.h"
#include "dispatch/DispatchQueue.h"
#include "store/UIImageView+CardCover.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+CardContent.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

namespace {

constexpr const char* kBrandItemCell = "Item";

// The tags 101, 102 and 103 are how tableViewCellForRowAtIndexPath finds the logo, the offer text
// and the shop name, so both places must change together. The logo's height and margins add up to
// kRowHeight: 8 + 50 + 8 = 66.
std::shared_ptr<UITableViewCell> makeItemCell(const std::string& identifier) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, 320, 66));
    auto content = cell->contentView();
    auto logo = std::make_shared<UIImageView>(CGRectMake(8, 8, 80, 50));
    logo->setTag(101);
    content->addSubview(logo);
    auto text = std::make_shared<UILabel>(CGRectMake(96, 6, 216, 34));
    text->setTag(102);
    // The label ends at 96 + 216 = 312, leaving 8 points on the right of a 320-point cell; in a
    // wider cell it stretches and keeps that margin.
    text->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(text);
    auto shop = std::make_shared<UILabel>(CGRectMake(96, 42, 216, 18));
    shop->setTag(103);
    shop->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(shop);
    return cell;
}

}  // namespace

std::shared_ptr<OfferBrandPickerController> OfferBrandPickerController::instantiateScene() {
    auto controller = std::make_shared<OfferBrandPickerController>();
    // The controller keeps the loader, so a strong capture would make a cycle and the controller
    // would never be freed.
    std::weak_ptr<OfferBrandPickerController> weak = controller;
    controller->setViewLoader([weak](UIViewController&) {
        auto self = weak.lock();
        auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
        root->setBackgroundColor(UIColor::whiteColor());
        auto title = std::make_shared<UILabel>(CGRectMake(16, 16, 288, 40));
        title->setText(std::string("Kelvo"));
        auto prompt = std::make_shared<UILabel>(CGRectMake(16, 60, 288, 44));
        prompt->setNumberOfLines(2);
        // The pieces stack without overlap: the title ends at 56, the prompt covers 60 to 104 and
        // the table 112 to 568, the bottom of the root. Only the table grows with the root.
        auto table = std::make_shared<UITableView>(CGRectMake(0, 112, 320, 456), UITableViewStyle::Plain);
        table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // Rows are dequeued by this identifier, so the factory has to be registered before the
        // first row is requested.
        table->registerCellFactory(kBrandItemCell, makeItemCell);
        for (std::shared_ptr<UIView> v : {std::static_pointer_cast<UIView>(title), std::static_pointer_cast<UIView>(prompt),
                                          std::static_pointer_cast<UIView>(table)})
            root->addSubview(v);
        self->setView(root);
        self->titleLabel_ = title;
        self->promptLabel_ = prompt;
        self->tableView_ = table;
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    });
    return controller;
}

void OfferBrandPickerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto title = titleLabel()) title->setFont(lightBrandedFontOfSize(32));
    if (auto prompt = promptLabel()) prompt->setFont(lightBrandedFontOfSize(18));
    // An empty footer keeps a plain table from drawing separator lines below the last offer.
    if (auto table = tableView()) table->setTableFooterView(std::make_shared<UIView>(CGRectZero));
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Выбор кельво-бренда предложения");
}

NSInteger OfferBrandPickerController::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    return static_cast<NSInteger>(offers_.size());
}

CGFloat OfferBrandPickerController::tableViewHeightForRowAtIndexPath(UITableView&, const NSIndexPath&) {
    return kRowHeight;
}

std::shared_ptr<UITableViewCell> OfferBrandPickerController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                          const NSIndexPath& indexPath) {
    // Dequeued before the range check because the table needs a cell in return even for a row
    // outside the offers; that cell goes back without being filled.
    auto cell = tableView.dequeueReusableCellWithIdentifier(kBrandItemCell, indexPath);
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= offers_.size()) return cell;
    auto offer = offers_[static_cast<std::size_t>(indexPath.row)];
    auto logo = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
    auto text = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102));
    auto shop = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(103));

    auto brands = offer->brands();
    // A single brand can stand for the whole offer, so its tile is used. With no brand or several,
    // the offer's own logo is shown instead.
    if (logo && brands.size() == 1) {
        setBrand(logo, brands.front(), std::nullopt, false);
    } else if (logo) {
        // The offer and the view belong to the main thread: read them here; the queue of this row builds the
        // logo's description, and the load starts back on the main thread.
        auto logoPath = offer->logoPath();
        CGSize size = logo->bounds().size;
        // The row's view may be gone before the logo is resolved; a weak pointer lets the pending
        // work end without keeping it alive.
        std::weak_ptr<UIImageView> weakLogo = logo;
        DispatchQueue::serial("com.zendarox.card.loading")->async([logoPath, size, weakLogo] {
            auto address = kelvoLogoAddress(logoPath);
            if (!address) return;
            auto content = std::make_shared<CardContent>();
            // The size was captured on the main thread, so this queue never touches the view; for
            // the factory's logo it is 80 by 50.
            content->setSize(size);
            content->setImageName(*address);
            content->setContentMode(1);  // aspect fit
            content->setBorderWidth(0);
            DispatchQueue::main()->async([content, weakLogo] {
                if (auto view = weakLogo.lock()) setCardContent(view, content, false);
            });
        });
    }
    if (text) {
        text->setFont(lightBrandedFontOfSize(18));
        // An absent text is written as an empty string, so a reused cell does not keep the words
        // of the offer it showed before. The shop name below works the same way.
        text->setText(offer->offerText().value_or(""));
    }
    if (shop) {
        shop->setFont(lightBrandedFontOfSize(13));
        shop->setText(offer->shopName().value_or(""));
    }
    return cell;
}

void OfferBrandPickerController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    // The picker stays on the stack after a choice, so without this the touched row would still be
    // highlighted when the user comes back.
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= offers_.size()) return;
    // Calling an empty std::function throws, so the test lets a picker without a completion ignore
    // the touch. The false means that the choice was not canceled.
    if (onFinish_) onFinish_(offers_[static_cast<std::size_t>(indexPath.row)], false);
}
