#pragma once
// OfferListController: the base screen of every offer list. It runs its catalogue item's fetch request
// through a fetched-results controller on the calling thread's store context and shows the matched special
// offers in a one-section table, each row hosting its own offer view (scene "Offer.Cell") as a child
// controller; row heights come from one more offer view that is measured off screen at the table's width.
// The table follows the store through the fetched-results callbacks, always applied on the main thread.
// The list answers the offer views' "share", "want" and "like" actions. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "coredata/NSFetchedResultsController.h"
#include "offers/CategoryDisplayingItem.h"
#include "offers/OfferDataController.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class OfferListingCellController;
class ZDSpecialOffer;

// Names of the list's scenes and views.
inline constexpr std::string_view OfferCellSceneIdentifier = "Offer.Cell";
inline constexpr std::string_view OfferListCellReuseIdentifier = "Cell";
inline constexpr std::string_view OfferCardSegueIdentifier = "Card";
inline constexpr std::string_view MeasurementWidthConstraintIdentifier = "Measurement-Width";
inline constexpr NSInteger OfferListCellContainerTag = 100;
inline constexpr NSInteger OfferListOfferViewTag = 200;
inline constexpr std::string_view OfferListCellControllerKey = "cellController";

class OfferListController : public UIViewController,
                            public OfferDataControllerDelegate,
                            public NSFetchedResultsControllerDelegate,
                            public UITableViewDataSource,
                            public UITableViewDelegate {
public:
    static constexpr CGFloat kEstimatedRowHeight = 256;

    ~OfferListController() override;

    // Outlet, connected by the scene.
    std::shared_ptr<UITableView> tableView;

    const std::shared_ptr<NSFetchedResultsController>& resultsController() const { return resultsController_; }
    const std::shared_ptr<OfferListingCellController>& cellController() const { return cellController_; }
    const std::shared_ptr<UIColor>& backgroundColor() const { return backgroundColor_; }

    const std::optional<CategoryDisplayingItem>& categoryDisplayItem() const { return categoryDisplayItem_; }
    virtual void setCategoryDisplayItem(std::optional<CategoryDisplayingItem> item);

    void viewDidLoad() override;
    // Puts the item's colour on the bar and the table.
    virtual void reloadData();

    // The offer at a row of the fetched offers (null outside them or for another kind of object).
    std::shared_ptr<ZDSpecialOffer> specialOfferAtIndex(std::size_t index) const;
    // The visible cell that shows the offer, or null.
    virtual std::shared_ptr<UITableViewCell> cellForSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer);
    virtual void configureCell(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& indexPath);

    // ---- Table
    NSInteger numberOfSectionsInTableView(UITableView& tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    CGFloat tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    CGFloat tableViewEstimatedHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;

    // ---- Offer views
    void offerDataControllerDidInvokeAction(OfferDataController& controller, const std::string& action) override;

    // ---- Fetched results
    void controllerWillChangeContent(const std::shared_ptr<NSFetchedResultsController>& controller) override;
    void controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>& controller) override;
    void controller(const std::shared_ptr<NSFetchedResultsController>& controller, const NSManagedObjectPtr& object,
                    std::optional<NSIndexPath> indexPath, NSFetchedResultsChangeType type,
                    std::optional<NSIndexPath> newIndexPath) override;
    void controller(const std::shared_ptr<NSFetchedResultsController>& controller,
                    const NSFetchedResultsSectionInfo& sectionInfo, std::size_t sectionIndex,
                    NSFetchedResultsChangeType type) override;

    // The share text: the template with "[shopName]", "[offerTitle]" and "[offerDetail]" filled in one pass,
    // so that text brought in by a field is never read as a placeholder.
    static std::string sharingText(const std::string& format, const ZDSpecialOffer& offer);
    // The label of the share event: the part of the activity type after its last ".", or "Неизвестно".
    static std::string sharingActivityLabel(const std::optional<std::string>& activityType);

protected:
    std::shared_ptr<OfferListController> selfPointer();

private:
    void performBlock(std::function<void()> block);
    void shareSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer);
    void wantSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer,
                          const std::shared_ptr<class ZDOfferCategory>& category);
    void requestDeeplink(const std::shared_ptr<ZDSpecialOffer>& offer,
                         const std::shared_ptr<class ZDOfferCategory>& category);

    std::shared_ptr<NSFetchedResultsController> resultsController_;
    std::shared_ptr<OfferListingCellController> cellController_;
    std::shared_ptr<UIColor> backgroundColor_;
    std::optional<CategoryDisplayingItem> categoryDisplayItem_;
};
