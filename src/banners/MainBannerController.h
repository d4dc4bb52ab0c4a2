#pragma once
// MainBannerController: the strip of banners at the top of the card list. Its table shows at most two rows:
// the review prompt (while MainReviewBanner says it is due and the application has a store review page) and
// the banner picture of one special offer (the soonest-ending unread untethered offer with a banner, else
// the soonest-ending unread card offer with one). The strip publishes the height of its content as its
// preferred content size and tells its host when it changes. Made by the storyboard "Cards" as "Banner".
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "banners/MainReviewBanner.h"
#include "coredata/NSFetchedResultsController.h"
#include "foundation/NSURL.h"
#include "graphics/CGGeometry.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class MainBannerController;
class UIButton;
class UITableViewCell;
class ZDSpecialOffer;

// The kinds of rows, as flags; a row cell's tag is its kind's raw value.
struct MainBannerType {
    std::uint64_t rawValue = 0;
    constexpr MainBannerType() = default;
    constexpr explicit MainBannerType(std::uint64_t raw) : rawValue(raw) {}
    static const MainBannerType None;
    static const MainBannerType Untether;
    static const MainBannerType Card;
    static const MainBannerType Review;
    constexpr bool operator==(const MainBannerType&) const = default;
};
inline constexpr MainBannerType MainBannerType::None{0};
inline constexpr MainBannerType MainBannerType::Untether{1};
inline constexpr MainBannerType MainBannerType::Card{2};
inline constexpr MainBannerType MainBannerType::Review{16};

// What the host hears; both are optional (the defaults do nothing).
class MainBannerControllerDelegate {
public:
    virtual ~MainBannerControllerDelegate() = default;
    // After every store of a row cell, also when an absent row stays absent.
    virtual void bannerControllerDidChangeContent(MainBannerController&) {}
    // After the preferred content size changed.
    virtual void bannerControllerDidChangePrefferedContentSize(MainBannerController&) {}
};

class MainBannerController : public UIViewController,
                             public NSFetchedResultsControllerDelegate,
                             public UITableViewDelegate,
                             public UITableViewDataSource,
                             public MainReviewBannerDelegate {
public:
    MainBannerController() = default;
    ~MainBannerController() override;

    // The storyboard scene: a table with the prototype cells "Image" and "Review".
    static std::shared_ptr<MainBannerController> instantiateScene();

    std::shared_ptr<UITableView> tableView() const { return tableView_.lock(); }
    void setTableView(const std::shared_ptr<UITableView>& table) { tableView_ = table; }
    const std::shared_ptr<NSFetchedResultsController>& untetherOffersController() const { return untetherOffers_; }
    const std::shared_ptr<NSFetchedResultsController>& cardOffersController() const { return cardOffers_; }
    const std::shared_ptr<MainReviewBanner>& reviewBanner() const { return reviewBanner_; }
    const std::shared_ptr<UITableViewCell>& reviewBannerCell() const { return reviewBannerCell_; }
    const std::shared_ptr<UITableViewCell>& specialOfferCell() const { return specialOfferCell_; }
    float aspectRatio() const { return aspectRatio_; }
    UIEdgeInsets layoutMargin() const { return layoutMargin_; }
    std::shared_ptr<MainBannerControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MainBannerControllerDelegate>& d) { delegate_ = d; }

    // The present row cells, the review row's first.
    std::vector<std::shared_ptr<UITableViewCell>> displayedCells() const;

    void viewDidLoad() override;
    // The review row says its texts again in the application language, which may have changed while the
    // banner was out of sight.
    void viewWillAppear(bool animated) override;
    // Rebuilds the rows: the review row, then the offer row. Rows change without animation either way.
    void reloadData(bool animated);

    // The table.
    NSInteger numberOfSectionsInTableView(UITableView&) override { return 1; }
    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;

    void controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>& controller) override;

    // The review row's buttons.
    void reviewCancelButtonTouched(UIButton& sender);
    void reviewAgreedButtonTouched(UIButton& sender);

    bool mainReviewBannerDidOpenReviewLink(MainReviewBanner& banner) override;
    bool mainReviewBannerDidOpenFeedbackLink(MainReviewBanner& banner) override;

    // The store's review page of the application; none without "Review Identifier" in the Info dictionary.
    std::optional<NSURL> reviewURL() const;
    // The first offer of the row kind now (untethered or card), or none.
    std::shared_ptr<ZDSpecialOffer> firstOfferOfType(MainBannerType type) const;

    static constexpr std::string_view kReviewIdentifierInfoKey = "Review Identifier";
    static constexpr std::string_view kApplicationNameInfoKey = "Application display name";

private:
    void setReviewBannerCell(std::shared_ptr<UITableViewCell> cell, bool animated);
    void setSpecialOfferCell(std::shared_ptr<UITableViewCell> cell, bool animated);
    CGSize preferredCellSize() const;
    void reloadPreferredContentSizeIfNeeded();
    void buildData();
    void attachSpecialOffersCell(bool animated);
    void attachReviewBannerCell(bool animated);
    void applyReviewTexts(UITableViewCell& cell) const;
    void observeValueForKeyPath(std::string_view keyPath);

    std::weak_ptr<UITableView> tableView_;
    std::shared_ptr<NSFetchedResultsController> untetherOffers_;
    std::shared_ptr<NSFetchedResultsController> cardOffers_;
    std::shared_ptr<MainReviewBanner> reviewBanner_;
    std::shared_ptr<UITableViewCell> reviewBannerCell_;
    float aspectRatio_ = 3.4f;
    UIEdgeInsets layoutMargin_{4, 8, 4, 8};
    std::shared_ptr<UITableViewCell> specialOfferCell_;
    std::weak_ptr<MainBannerControllerDelegate> delegate_;
};
