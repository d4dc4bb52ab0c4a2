#pragma once
// OfferCategoriesViewController: the first screen of the offers tab, a grid of tiles: the favourites, the
// offers by card, the offers for the user and every offer category, each present only while it has live
// offers, with its count. A tile opens its list through "Listing". The grid follows new offers and language
// changes while it is visible, pulls the offers from the back end on a pull-down, and shows why it is empty
// when it has no tile. Main thread only.
#include <memory>
#include <vector>

#include "foundation/NSNotificationCenter.h"
#include "offers/CategoryDisplayingItem.h"
#include "uikit/UICollectionView.h"
#include "uikit/UIEmptyDataSet.h"
#include "uikit/UIRefreshControl.h"
#include "uikit/UIViewController.h"

inline constexpr std::string_view OfferCategoriesSceneIdentifier = "Categories";
inline constexpr std::string_view OfferCategoriesRootSceneIdentifier = "Categories.Root";
inline constexpr std::string_view OfferListingSegueIdentifier = "Listing";
inline constexpr std::string_view OfferCategoryCellReuseIdentifier = "Small";

class OfferCategoriesViewController : public UIViewController,
                                      public UICollectionViewDataSource,
                                      public UICollectionViewDelegateFlowLayout,
                                      public UIEmptyDataSetSource,
                                      public UIEmptyDataSetDelegate {
public:
    static constexpr NSInteger kImageTag = 101;
    static constexpr NSInteger kTitleTag = 102;
    static constexpr NSInteger kCountTag = 103;

    OfferCategoriesViewController();

    // Outlet of the scene.
    std::shared_ptr<UICollectionView> collectionView;

    const std::vector<CategoryDisplayingItem>& items() const { return items_; }
    const std::shared_ptr<UIRefreshControl>& refreshControl() const { return refreshControl_; }
    bool appeared() const { return appeared_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification) override;
    void specialOffersReceived(const NSNotification& notification);
    void refreshSpecialOffers();
    void reloadData();

    std::shared_ptr<NSAttributedString> descriptionForEmptyDataSet(UIScrollView& scrollView) override;
    NSInteger numberOfSectionsInCollectionView(UICollectionView& collectionView) override;
    NSInteger collectionViewNumberOfItemsInSection(UICollectionView& collectionView, NSInteger section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& collectionView,
                                                                               const NSIndexPath& indexPath) override;
    CGSize collectionViewLayoutSizeForItemAtIndexPath(UICollectionView& collectionView, UICollectionViewLayout& layout,
                                                      const NSIndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView& collectionView, const NSIndexPath& indexPath) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;

private:
    std::vector<CategoryDisplayingItem> items_;
    std::shared_ptr<UIRefreshControl> refreshControl_;
    bool appeared_ = false;
};
