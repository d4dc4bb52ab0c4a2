/*
 * Turns a card's image names into picture descriptions held in photos_, which the data source
 * methods count and draw page by page. The factory at the end only registers a view loader; when
 * the view is first needed, the loader builds the views, connects the outlets and makes the
 * controller their data source and delegate. viewDidLoad then calls reloadData, so the card should
 * be set before that, because setting it later refreshes nothing by itself. Scrolling updates the
 * page control, and a change of the page control scrolls the pages.
 */
#include "cards/CardPhotosController.h"

#include <cmath>
#include <filesystem>

#include "analytics/EventsTracker.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "cards/CardScreenSupport.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIColor.h"
#include "store/ZDCard.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/UIImageView+CardContent.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UICollectionViewCell.h"
#include "uikit/UICollectionViewLayout.h"
#include "uikit/UIImageView.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIPageControl.h"
#include "uikit/UIScreen.h"
#include "util/NSURL+Resource.h"

namespace {

// These tags must differ, because viewWithTag also considers the view it is called on: with equal
// tags the image view would be taken for its own indicator.
constexpr NSInteger kImageViewTag = 101;
constexpr NSInteger kIndicatorTag = 202;

// The size is left unset, since a page's size is known only when its cell is filled.
std::shared_ptr<CardContent> photoContent(const std::string& imageName) {
    auto content = std::make_shared<CardContent>();
    content->setImageName(imageName);
    content->setBorderWidth(0);
    content->setCornerRadius(0);
    content->setContentMode(1);
    return content;
}

}  // namespace

// A string that gives no URL and a URL that gives no cache path end in the same "Incorrect" line.
std::string CardPhotosController::statusStringForResourseString(const std::string& resourceString) {
    auto url = URLWithResourceString(resourceString);
    auto path = url ? cachedResourcePath(*url) : std::nullopt;
    if (!path) return "Incorrect resource URL: '" + resourceString + "'";
    const std::string component = std::filesystem::path(*path).filename().string();
    const bool exists = NSFileManager::defaultManager().fileExistsAtPath(*path);
    return "Correct resource URL: '" + resourceString + "', cache " + (exists ? "exists" : "doesn't exists") +
           " with name: '" + component + "'";
}

void CardPhotosController::reloadData() {
    std::vector<std::shared_ptr<CardContent>> photos;
    std::shared_ptr<UIColor> tint;
    auto item = navigationItem();
    if (card_) {
        const std::string identifier = card_->identifier().value_or("");
        // A side whose image name is absent or empty takes no page, so a card with only a back
        // shows it as page 0.
        if (auto face = card_->faceImage(); face && !face->empty()) {
            NSLog("Card face side '{}' adding for full screen viewing", identifier);
            NSLog("Card face side status: {}", statusStringForResourseString(*face));
            photos.push_back(photoContent(*face));
        }
        if (auto back = card_->backImage(); back && !back->empty()) {
            NSLog("Card back side '{}' adding for full screen viewing", identifier);
            NSLog("Card back side status: {}", statusStringForResourseString(*back));
            photos.push_back(photoContent(*back));
        }
        // Must come before the collection view reloads below, since its data source methods read
        // photos_.
        photos_ = std::move(photos);
        auto color = cardBrandColor(*card_);
        setBarTintColor(*item, color);
        const bool light = isLightColor(*color);
        tint = light ? UIColor::blackColor() : UIColor::whiteColor();
        setTintColor(*item, tint);
        setStatusBarStyle(*item, light ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent);
        if (collectionView) collectionView->reloadData();
        if (pageControl) pageControl->setNumberOfPages(static_cast<NSInteger>(photos_.size()));
        // Reloading need not scroll, so the current page is worked out again here from the present
        // offset.
        if (collectionView) scrollViewDidScroll(*collectionView);
    }
    assignBackButtonImage(*this);
    // Without a card the tint is still null here, so the buttons are given no colour.
    for (auto& button : item->leftBarButtonItems()) button->setTintColor(tint);
    for (auto& button : item->rightBarButtonItems()) button->setTintColor(tint);
}

void CardPhotosController::viewDidLoad() {
    UIViewController::viewDidLoad();
    reloadData();
    EventsTracker::sharedTracker()->sendTagScreenView("Просмотр фотографий карты");
    setSnapshotDistortion(*this, BlurDistortionStyle);
}

NSInteger CardPhotosController::collectionViewNumberOfItemsInSection(UICollectionView&, NSInteger) {
    return static_cast<NSInteger>(photos_.size());
}

std::shared_ptr<UICollectionViewCell> CardPhotosController::collectionViewCellForItemAtIndexPath(
    UICollectionView& view, const NSIndexPath& indexPath) {
    auto cell = view.dequeueReusableCellWithReuseIdentifier("Item", indexPath);
    const auto index = static_cast<std::size_t>(indexPath.item());
    auto imageView = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(kImageViewTag));
    if (index >= photos_.size() || !imageView) return cell;
    // The renderer reads its description on another thread: each render gets a copy sized for its page.
    auto content = std::make_shared<CardContent>(*photos_[index]);
    // A successful render removes the indicator, so a reused cell may need a new one, while a cell
    // whose render failed still has its own. It is added before the render is requested, so that
    // the completion finds it even if it runs at once.
    if (!imageView->viewWithTag(kIndicatorTag)) {
        auto indicator = std::make_shared<UIActivityIndicatorView>();
        indicator->startAnimating();
        const CGRect bounds = imageView->bounds();
        indicator->setCenter(CGPointMake(bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2));
        indicator->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                       UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
        indicator->setTag(kIndicatorTag);
        imageView->addSubview(indicator);
    }
    content->setSize(cell->bounds().size);
    // A pending render must not keep alive an image view whose screen has gone.
    std::weak_ptr<UIImageView> weakView = imageView;
    setCardContent(imageView, content, false,
                   [weakView](const std::shared_ptr<UIImage>&, const std::optional<NSError>& error) {
                       if (error) return;
                       if (auto view = weakView.lock())
                           if (auto indicator = view->viewWithTag(kIndicatorTag)) indicator->removeFromSuperview();
                   });
    return cell;
}

CGSize CardPhotosController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView& view, UICollectionViewLayout&,
                                                                        const NSIndexPath&) {
    // scrollViewDidScroll and pageControlValueChanged count pages by the full bounds width, so the
    // left and right insets have to stay zero for page n to begin at n widths.
    return UIEdgeInsetsInsetRect(view.bounds(), view.contentInset()).size;
}

void CardPhotosController::scrollViewDidScroll(UIScrollView&) {
    if (!collectionView || !pageControl) return;
    const CGFloat width = collectionView->bounds().size.width;
    // Written as a negation so that a width that is not a number is turned away along with zero.
    if (!(width > 0)) return;
    // Truncation moves to a higher page only once it is fully reached: at width 320 an offset of
    // 639 gives page 1 and 640 gives page 2. A pull beyond the left edge, say -50, still gives 0.
    const double page = std::trunc(collectionView->contentOffset().x / width);
    if (std::isfinite(page)) pageControl->setCurrentPage(static_cast<NSInteger>(page));
}

void CardPhotosController::pageControlValueChanged(const std::shared_ptr<NSObject>&) {
    if (!collectionView || !pageControl) return;
    const CGPoint offset = collectionView->contentOffset();
    collectionView->setContentOffset(
        CGPointMake(pageControl->currentPage() * collectionView->bounds().size.width, offset.y), true);
}

std::shared_ptr<CardPhotosController> makeCardPhotosController() {
    auto controller = std::make_shared<CardPhotosController>();
    // The loader gets the controller as an argument; capturing the shared pointer would make the
    // controller own itself and never be freed.
    controller->setViewLoader([](UIViewController& base) {
        auto& screen = static_cast<CardPhotosController&>(base);
        const CGRect bounds = UIScreen::mainScreen()->bounds();
        auto view = std::make_shared<UIView>(bounds);
        view->setBackgroundColor(UIColor::blackColor());
        auto layout = std::make_shared<UICollectionViewFlowLayout>();
        layout->setScrollDirection(UICollectionViewScrollDirection::Horizontal);
        // With spacing between lines the pages would drift from multiples of the width: at 10
        // points and width 320, page 2 would begin at 660 instead of 640.
        layout->setMinimumLineSpacing(0);
        layout->setMinimumInteritemSpacing(0);
        // The lowest 40 points are left to the page control: on a screen 480 high the pager ends
        // at 440, where the dots begin.
        auto pager = std::make_shared<UICollectionView>(CGRectMake(0, 0, bounds.size.width, bounds.size.height - 40), layout);
        pager->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        pager->setPagingEnabled(true);
        pager->registerCellFactory("Item", [](const std::string&) {
            auto cell = std::make_shared<UICollectionViewCell>();
            auto imageView = std::make_shared<UIImageView>(cell->contentView()->bounds());
            imageView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            imageView->setTag(kImageViewTag);
            cell->contentView()->addSubview(imageView);
            return cell;
        });
        auto dots = std::make_shared<UIPageControl>(CGRectMake(0, bounds.size.height - 40, bounds.size.width, 40));
        dots->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        // shared_from_this needs a controller already owned by a shared pointer, as make_shared
        // provides above.
        auto self = std::static_pointer_cast<CardPhotosController>(screen.shared_from_this());
        pager->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
        pager->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(self));
        dots->addTarget(self, &CardPhotosController::pageControlValueChanged, UIControlEventValueChanged);
        view->addSubview(pager);
        view->addSubview(dots);
        screen.setView(view);
        // The screen lies below the bars, not under them.
        screen.setEdgesForExtendedLayout(UIRectEdgeNone);
        screen.collectionView = pager;
        screen.pageControl = dots;
    });
    return controller;
}
