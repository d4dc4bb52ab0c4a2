#pragma once
// CardPhotosController: a card's photos, face first and then back, one per page at full width, with a page
// control. Each photo is drawn as a card picture (aspect fit, square corners, no border), so it is rendered
// once and served from the rendered-image cache afterwards. The bar takes the brand's colour. Main thread
// only.
#include <memory>
#include <string>
#include <vector>

#include "cards/CardContent.h"
#include "uikit/UICollectionView.h"
#include "uikit/UIViewController.h"

class UIPageControl;
class ZDCard;

class CardPhotosController : public UIViewController,
                             public UICollectionViewDataSource,
                             public UICollectionViewDelegateFlowLayout {
public:
    CardPhotosController() = default;

    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(std::shared_ptr<ZDCard> card) { card_ = std::move(card); }
    const std::vector<std::shared_ptr<CardContent>>& photos() const { return photos_; }
    // Outlets, connected by the scene.
    std::shared_ptr<UICollectionView> collectionView;
    std::shared_ptr<UIPageControl> pageControl;

    // The diagnostic line about a photo's resource string.
    static std::string statusStringForResourseString(const std::string& resourceString);
    void reloadData();
    void pageControlValueChanged(const std::shared_ptr<NSObject>& sender);
    void viewDidLoad() override;

    NSInteger collectionViewNumberOfItemsInSection(UICollectionView& collectionView, NSInteger section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& collectionView,
                                                                              const NSIndexPath& indexPath) override;
    CGSize collectionViewLayoutSizeForItemAtIndexPath(UICollectionView& collectionView, UICollectionViewLayout& layout,
                                                      const NSIndexPath& indexPath) override;
    void scrollViewDidScroll(UIScrollView& scrollView) override;

private:
    std::shared_ptr<ZDCard> card_;
    std::vector<std::shared_ptr<CardContent>> photos_;
};

// The top screen of the card detail's segue "Photos".
std::shared_ptr<CardPhotosController> makeCardPhotosController();
