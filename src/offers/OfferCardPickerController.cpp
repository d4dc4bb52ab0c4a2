/*
 * Fills a table straight from cards and reports the tapped one through onFinish, so the presenter
 * has to set both before showing the screen. Row count, cell content and selection each read cards
 * anew, with no copy in between. The single call to onFinish passes canceled as false.
 */
#include "offers/OfferCardPickerController.h"

#include "analytics/EventsTracker.h"
#include "foundation/Log.h"
#include "store/CardCoverImage.h"
#include "store/UIImageView+CardCover.h"
#include "store/ZDCard.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIImageView.h"
#include "uikit/UITableViewCell.h"

void OfferCardPickerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    titleLabel->setFont(lightBrandedFontOfSize(32));
    promptLabel->setFont(lightBrandedFontOfSize(18));
    // An empty footer stops the table from drawing separator lines for blank rows below the last
    // card.
    tableView->setTableFooterView(std::make_shared<UIView>());
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Выбор карты предложения");
}

NSInteger OfferCardPickerController::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    return NSInteger(cards.size());
}

CGFloat OfferCardPickerController::tableViewHeightForRowAtIndexPath(UITableView&, const NSIndexPath&) {
    return kRowHeight;
}

std::shared_ptr<UITableViewCell> OfferCardPickerController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                           const NSIndexPath& indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifier(std::string(OfferCardPickerCellReuseIdentifier), indexPath);
    // The table must get a cell in any case, so a row out of range returns it unfilled. The sign
    // is tested first because -1 would wrap to a huge index.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= cards.size()) return cell;
    const auto& card = cards[std::size_t(indexPath.row)];
    // The cell's parts are found by tag; one that is absent or of another class is skipped.
    if (auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(kImageTag)))
        setCard(image, card, CardCoverAttributes(CardImageSize::Medium), true, nullptr);
    if (auto name = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(kNameTag))) {
        name->setFont(lightBrandedFontOfSize(18));
        name->setText(card->displayName());
    }
    if (auto comment = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(kCommentTag))) {
        comment->setFont(lightBrandedFontOfSize(12));
        comment->setText(card->comment());
    }
    return cell;
}

void OfferCardPickerController::tableViewDidSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    // Done before the checks, so the highlight fades even when the tap leads nowhere.
    table.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= cards.size()) return;
    // The presenter always sets the completion; a pick without one has nowhere to go.
    if (!onFinish) {
        ZDLogError("Card picked without a completion");
        return;
    }
    onFinish(cards[std::size_t(indexPath.row)], false);
}
