// Pictures of the catalogue grid and of a category list, drawn into the build folder for people to look at.
#include <gtest/gtest.h>

#include "OffersTestSupport.h"
#include "offers/OfferCategoriesViewController.h"
#include "offers/OfferCategoryListController.h"
#include "store/UserDefaults.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWindow.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

using namespace offerstest;

class OffersScreenshotTest : public OffersTest {
protected:
    // Category i gets i + 1 offers, so the four hold 1, 2, 3 and 4, ten in all. The different
    // counts let a test tell by the number of rows which category was opened.
    void addCatalogue() {
        const char* names[] = {"Еда", "Красота", "Дом и сад", "Кино"};
        const char* colours[] = {"#E8573F", "#D770AD", "#8CC152", "#4A89DC"};
        for (int i = 0; i < 4; ++i) {
            // The loop index doubles as the sort order, which keeps the categories in the sequence
            // of the names above.
            auto category = addCategory("c" + std::to_string(i), i, std::string(names[i]));
            category->setCellColor(std::string(colours[i]));
            for (int j = 0; j <= i; ++j) {
                auto offer = addOffer("o" + std::to_string(i) + std::to_string(j),
                                      j % 2 ? SpecialOfferKindOnline : SpecialOfferKindCard, category, 86400.0 * (j + 1) - 3600);
                offer->setListImage(std::string("brand-zerno-coffee.png"));
                offer->setLogoImage(std::string("brand-green-basket.png"));
                // The discount grows with the offer's place, from 10% up to 40%. Kinds alternate,
                // starting with a card offer, and the expiry is j + 1 days less an hour: the first
                // offer has 82800 s, or 23 hours, left.
                offer->setTitle(std::string("Скидка ") + std::to_string(10 * (j + 1)) + "%");
                offer->setShareLink(std::string("https://shop.example/") + std::to_string(j));
                // Just one offer in the whole catalogue is liked.
                if (i == 0 && j == 0) offer->setLiked(true);
            }
        }
    }
    // Lets the images arrive and fade in.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            // The condition is never true, so this call always runs its full 0.05 s, serving the
            // main queue in real time while images load. The clock then moves the fades on: 20
            // rounds give 2 s of animation for about one second of waiting.
            zdtest::runMainUntil([] { return false; }, 0.05);
            clock->advance(0.1);
            zdtest::drainMain();
        }
    }
};

TEST_F(OffersScreenshotTest, GridAndCategoryList) {
    UserDefaults::sharedDefaults()->setFavoritesViewsCount(1);
    addCatalogue();
    auto root = std::dynamic_pointer_cast<UINavigationController>(offersStoryboard()->instantiateInitialViewController());
    ASSERT_TRUE(root);
    auto window = zdtest::showController(root);
    settle();
    auto grid = std::dynamic_pointer_cast<OfferCategoriesViewController>(root->topViewController());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->items().size(), 6u);  // favourites, by cards and the four categories
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-grid.png"));

    // Items 0 and 1 are the two special tiles and 2 to 5 the categories, so item 5 is the last
    // category, the one with four offers. The row count below relies on this.
    grid->collectionView->userSelectItemAtIndexPath(NSIndexPath::indexPathForItem(5, 0));
    settle();
    auto presented = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    ASSERT_TRUE(presented);
    auto list = std::dynamic_pointer_cast<OfferCategoryListController>(presented->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 4);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-list.png"));
}

}  // namespace
