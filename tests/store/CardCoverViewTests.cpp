// Card covers and brand tiles shown in image views: rendered at the view's size through the card-image
// loader.
#include "EntityMethodsSupport.h"
#include "graphics/NSValue.h"
#include "store/CardCoverImage.h"
#include "store/UIImageView+CardCover.h"
#include "uikit/UIImageView.h"

namespace {

class CardCoverViewTest : public StoreTest {
protected:
    std::shared_ptr<UIImageView> view = std::make_shared<UIImageView>(CGRectMake(0, 0, 120, 80));
    std::vector<CGSize> shown;
    CardContentCompletion record() {
        return [this](const std::shared_ptr<UIImage>& image, const std::optional<NSError>& error) {
            EXPECT_FALSE(error.has_value()) << (error ? error->description() : "");
            shown.push_back(image ? image->size() : CGSizeMake(-1, -1));
        };
    }
};

TEST_F(CardCoverViewTest, CoversAndTilesAreRenderedAtTheViewsSize) {
    auto context = currentContext();
    auto card = makeCard(context, "1");
    // The medium attributes ask for 100 × 64; the view's size wins.
    setCard(view, card, CardCoverAttributes(CardImageSize::Medium), false, record());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0], CGSizeMake(120, 80));
    EXPECT_NE(view->image(), nullptr);

    auto brand = makeBrand(context, "brand");
    brand->setBrandImage("card-placeholder.png");
    brand->setBackgroundColor("#FF0000");
    view->setFrame(CGRectMake(0, 0, 90, 60));
    setBrand(view, brand, ValueDictionary{{std::string(CardImageSizeKey), Value(NSValue::valueWithCGSize(CGSizeMake(5, 5)))}},
             false, record());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[1], CGSizeMake(90, 60));

    // No brand: nothing to show, reported at once.
    setBrand(view, nullptr, std::nullopt, false, record());
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2], CGSizeMake(-1, -1));
    EXPECT_EQ(view->image(), nullptr);
}

}  // namespace
