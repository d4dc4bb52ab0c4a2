// The full-screen barcode (drawn for its view's exact size, turned once, the hand-typed notice, the brand
// band) and the card's photos (pages, page control, bar colours and the diagnostic log lines).
#include <algorithm>
#include <filesystem>

#include "CardsTestSupport.h"
#include "cards/CardDetailBarcodeController.h"
#include "cards/CardPhotosController.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "graphics/TextLayout.h"
#include "graphics/UIColor.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIPageControl.h"
#include "uikit/UIWindow.h"

namespace {

// Shared ground for the barcode and photo screens. A helper puts one screen into a navigation
// controller and a window, and the fixture holds both so that they stay alive while the test
// inspects the screen. Showing another screen replaces them.
class CardScreensTest : public CardsTest {
protected:
    void SetUp() override {
        CardsTest::SetUp();
        clock = zdtest::installManualClock();
    }
    // The card is set before the push, so the screen already has it when its view loads and
    // appears. The plain controller at the root leaves something to pop back to. Layout runs
    // before returning because the barcode is drawn for its view's final bounds, which tests read
    // straight away.
    std::shared_ptr<CardDetailBarcodeController> showBarcode(const std::shared_ptr<ZDCard>& card) {
        auto screen = makeCardDetailBarcodeController();
        screen->setCard(card);
        navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
        window = zdtest::showController(navigation);
        navigation->pushViewController(screen, false);
        zdtest::layout(navigation->view());
        return screen;
    }
    // Covers the screen with an empty controller and uncovers it again, so its appearance code
    // runs a second time on the same views. Tests use it to have a changed card picked up and to
    // catch setup that piles up when repeated. Neither step is animated, so the result can be read
    // on return.
    void reappear() {
        auto cover = std::make_shared<UIViewController>();
        navigation->presentViewController(cover, false);
        cover->dismissViewControllerAnimated(false);
        zdtest::layout(navigation->view());
    }
    // Counts the constraints held by the view itself that fix its height at zero, which is how the
    // notice is folded away. Returning a count and not a yes or no lets the tests tell one such
    // constraint from a duplicate added by a later appearance.
    static std::size_t zeroHeightConstraints(const UIView& view) {
        return std::count_if(view.constraints().begin(), view.constraints().end(), [](const auto& c) {
            return c->firstAttribute() == NSLayoutAttribute::Height && c->multiplier() == 0 && c->constant() == 0 &&
                   !c->secondItem();
        });
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIWindow> window;
};

TEST_F(CardScreensTest, TheBarcodeIsTurnedOnceAndDrawnForItsViewsSize) {
    auto card = makeCard("qr", "QR card");
    card->setBarcodeText("https://example.org/card/42");
    card->setBarcodeType("barcode_QR_CODE");
    auto screen = showBarcode(card);
    auto superview = screen->barcodeView->superview();
    // The baseline for the check after reappearing: if the turn were applied again with fresh
    // constraints, the count would grow.
    const auto constraintsAfterFirst = superview->constraints().size();
    EXPECT_GE(constraintsAfterFirst, 4u);
    EXPECT_NE(screen->barcodeView->transform(), CGAffineTransformIdentity);
    // The turned view covers its superview: its long side runs along the screen's height.
    EXPECT_EQ(screen->barcodeView->bounds().size.width, superview->bounds().size.height);
    auto image = screen->barcodeImageView->image();
    ASSERT_NE(image, nullptr);
    // Equal sizes mean that the image was drawn for this view and is not stretched to fit, which
    // would blur or distort the bars.
    EXPECT_EQ(image->size(), screen->barcodeImageView->bounds().size);
    EXPECT_EQ(tagEvents().back(), "screen:Просмотр штрих-кода карты");
    std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/card-barcode.png", 1));

    reappear();
    EXPECT_EQ(superview->constraints().size(), constraintsAfterFirst);
    EXPECT_EQ(screen->barcodeView->bounds().size.width, superview->bounds().size.height);
    // The bounds observation ends when the screen goes.
    navigation->popViewControllerAnimated(false);
    // The test still holds the screen after the pop, so its image view can be resized. A live
    // observation would redraw the barcode at 50 by 50; the image keeping its earlier size shows
    // that the observation has ended.
    screen->barcodeImageView->setFrame(CGRectMake(0, 0, 50, 50));
    EXPECT_NE(screen->barcodeImageView->image()->size(), CGSizeMake(50, 50));
}

// Letters cannot be EAN-13, so "ABC-1" falls back to CODE_39. Thirteen digits without a stored
// type also become CODE_39, although they would make a valid EAN-13, because the table's order
// decides. Numbers are grouped in threes from the right: 13 digits leave one in front, giving "4
// 601 234 567 893".
TEST_F(CardScreensTest, BarcodeFallsBackThroughTheTableAndNumbersAreGrouped) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> type;
        std::string drawnBy;  // empty: nothing drawn
        std::string number;
    };
    // A stored symbology that takes the text draws it; one that rejects it, or none stored, falls back to the
    // first row of the table that takes it.
    for (const Case& c : {Case{"4601234567893", std::string("barcode_EAN_13"), "barcode_EAN_13", "4 601 234 567 893"},
                          Case{"ABC-1", std::string("barcode_EAN_13"), "barcode_CODE_39", ZDCard::formatNumberString("ABC-1")},
                          Case{"4601234567893", std::nullopt, "barcode_CODE_39", "4 601 234 567 893"},
                          Case{std::nullopt, std::string("barcode_EAN_13"), "", ""}}) {
        auto card = makeCard("c", "Card");
        card->setBarcodeText(c.text);
        card->setBarcodeType(c.type);
        auto screen = showBarcode(card);
        EXPECT_EQ(screen->barcodeImageView->image() != nullptr, !c.drawnBy.empty()) << c.text.value_or("<none>");
        EXPECT_EQ(screen->barcodeNumberLabel->text(), c.number);
        // The image on screen does not tell which symbology drew it, so the drawing method is
        // called directly and the name it returns beside the image is compared. It returns nothing
        // when there is no text.
        auto drawn = screen->barcodeImage(c.text, c.type, CGSizeMake(300, 100));
        EXPECT_EQ(drawn ? drawn->second : std::string(), c.drawnBy) << c.text.value_or("<none>");
    }
}

// A long number is read out whole at the till: under the barcode it goes on over further lines, each group
// of digits on one line, and the barcode keeps to the room above it. A short one keeps its one line.
TEST_F(CardScreensTest, ALongNumberShowsWholeOverFurtherLinesUnderTheBarcode) {
    const struct {
        std::string number;
        std::string type;
        int lines;  // at least
    } cases[] = {{"1234567890123456789012345678901234567890", "barcode_CODE_128", 2}, {"4601234567893", "barcode_EAN_13", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        auto card = makeCard("n" + c.number, "Card");
        card->setBarcodeText(c.number);
        card->setBarcodeType(c.type);
        card->setBarcodeChanged(true);  // the notice shows too
        auto screen = showBarcode(card);
        const auto& label = *screen->barcodeNumberLabel;
        ASSERT_TRUE(label.text());
        const std::string text = *label.text();
        EXPECT_EQ(text, ZDCard::formatNumberString(c.number));
        EXPECT_TRUE(zdtest::showsWholeText(label)) << text;

        // Laid out inside the turned view: the notice, the barcode and the number one below the other.
        const CGRect panel = screen->barcodeView->bounds();
        const CGRect number = label.frame(), image = screen->barcodeImageView->frame();
        const CGRect notice = screen->barcodeNoticeView->frame();
        EXPECT_TRUE(CGRectContainsRect(panel, number)) << text;
        EXPECT_LE(CGRectGetMaxY(notice), image.origin.y) << text;
        EXPECT_LE(CGRectGetMaxY(image), number.origin.y) << text;
        // The number may take further lines only while the barcode keeps a height of at least 100.
        EXPECT_GE(image.size.height, 100) << text;
        ASSERT_TRUE(screen->barcodeImageView->image());
        EXPECT_EQ(screen->barcodeImageView->image()->size(), image.size);

        // As drawn: each group on one line, over as many lines as the width needs.
        TextLayout::Options options;
        options.width = number.size.width;
        TextLayout shown(*label.attributedText(), options);
        EXPECT_GE(shown.lineCount(), c.lines) << text;
        for (std::size_t start = 0; start < text.size();) {
            // The last group has no space after it, so the end is capped at the text's length. In
            // "4 601 234" the groups are 0 to 1, 2 to 5 and 6 to 9, with the end excluded; the
            // first and last character of each must share a line. After the last group, start
            // passes the length and the loop ends.
            const std::size_t end = std::min(text.find(' ', start), text.size());
            EXPECT_EQ(shown.caretRect(start).origin.y, shown.caretRect(end - 1).origin.y)
                << text.substr(start, end - start) << " in " << text;
            start = end + 1;
        }
        std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/card-barcode-" + std::to_string(c.number.size()) +
                                          "-digits.png", 1));
        navigation->popViewControllerAnimated(false);
    }
}

// The folding constraint has to follow the card's flag in both directions: added once while the
// number is not hand-typed, taken away when it is, and restored when the flag is cleared. Each
// state is checked after a repeated appearance too, except the restored one.
TEST_F(CardScreensTest, TheNoticeShowsOnlyForHandTypedNumbers) {
    auto card = makeCard("n", "Card");
    card->setBarcodeText("4601234567893");
    auto screen = showBarcode(card);
    EXPECT_EQ(zeroHeightConstraints(*screen->barcodeNoticeView), 1u);
    reappear();
    EXPECT_EQ(zeroHeightConstraints(*screen->barcodeNoticeView), 1u);  // not added twice
    card->setBarcodeChanged(true);
    reappear();
    EXPECT_EQ(zeroHeightConstraints(*screen->barcodeNoticeView), 0u);
    reappear();
    EXPECT_EQ(zeroHeightConstraints(*screen->barcodeNoticeView), 0u);
    card->setBarcodeChanged(false);
    reappear();
    EXPECT_EQ(zeroHeightConstraints(*screen->barcodeNoticeView), 1u);
}

TEST_F(CardScreensTest, TheBandShowsTheNameWithoutABrandAndTheBarFollowsTheColour) {
    auto card = makeCard("nb", "No brand card");
    auto screen = showBarcode(card);
    auto label = std::dynamic_pointer_cast<UILabel>(screen->cardCoverView->viewWithTag(1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "No brand card");
    EXPECT_TRUE(screen->cardView->backgroundColor()->isEqual(*UIColor::colorWithRed(0, 0.6, 0.8, 1)));
    EXPECT_EQ(statusBarStyle(*screen->navigationItem()), UIStatusBarStyle::LightContent);
    EXPECT_TRUE(label->textColor()->isEqual(*UIColor::whiteColor()));

    // #80 is 128, and 128 / 255 is about 0.502. With three equal channels the luminance is that
    // same value however they are weighted, so this grey lies just past the point where the bar's
    // content turns from white to black.
    auto brand = makeBrand("grey");
    brand->setBackgroundColor("#808080");  // luminance just above 0.5: light
    card->setBrand(brand);
    reappear();
    // The name label must be gone from the band once the card has a brand, not left from the first
    // appearance.
    EXPECT_EQ(screen->cardCoverView->viewWithTag(1), nullptr);
    EXPECT_EQ(statusBarStyle(*screen->navigationItem()), UIStatusBarStyle::Default);
    EXPECT_TRUE(tintColor(*screen->navigationItem())->isEqual(*UIColor::blackColor()));
    ASSERT_FALSE(screen->navigationItem()->leftBarButtonItems().empty());
    EXPECT_TRUE(screen->navigationItem()->leftBarButtonItems().back()->tintColor()->isEqual(*UIColor::blackColor()));
}

// Uses the barcode fixture's clock, navigation and window, but makes the photos screen the root of
// its navigation controller instead of pushing it.
class CardPhotosTest : public CardScreensTest {
protected:
    std::shared_ptr<CardPhotosController> showPhotos(const std::shared_ptr<ZDCard>& card) {
        auto screen = makeCardPhotosController();
        screen->setCard(card);
        navigation = std::make_shared<UINavigationController>(screen);
        window = zdtest::showController(navigation);
        zdtest::layout(navigation->view());
        return screen;
    }
    // Puts a picture from the bundle into the library directory under the name that the card will
    // refer to. The ASSERT leaves only this helper when the copy fails; the calling test goes on.
    static void storePhoto(const std::string& name) {
        auto& files = NSFileManager::defaultManager();
        ASSERT_TRUE(files.copyItemAtPath(zdtest::bundlePath() + "/brand-custom-card.png",
                                         files.libraryDirectory() + "/" + name));
    }
};

TEST_F(CardPhotosTest, FaceAndBackArePagedFaceFirst) {
    storePhoto("face.png");
    storePhoto("back.png");
    auto card = makeCard("two", "Two photos");
    card->setFaceImage("face.png");
    card->setBackImage("back.png");
    auto screen = showPhotos(card);
    ASSERT_EQ(screen->photos().size(), 2u);
    EXPECT_EQ(screen->photos()[0]->imageName(), "face.png");
    EXPECT_EQ(screen->photos()[1]->imageName(), "back.png");
    EXPECT_EQ(screen->photos()[0]->contentMode(), 1);
    EXPECT_EQ(screen->pageControl->numberOfPages(), 2);
    EXPECT_TRUE(Log::capturedContains("Card face side 'two' adding for full screen viewing"));
    EXPECT_TRUE(Log::capturedContains("Card back side status: Correct resource URL: 'back.png', cache exists with name: 'back.png'"));

    // Pages follow the scroll position, and the dots scroll the pager.
    auto pager = screen->collectionView;
    const CGFloat width = pager->bounds().size.width;
    ASSERT_GT(width, 0);
    // The page is the offset divided by the width, rounded down. One point short of a full width
    // is still page 0, where rounding to the nearest would already give 1. The scroll callback is
    // called by hand, so the check does not depend on the pager reporting the new offset.
    pager->setContentOffset(CGPointMake(width - 1, 0));
    screen->scrollViewDidScroll(*pager);
    EXPECT_EQ(screen->pageControl->currentPage(), 0);
    pager->setContentOffset(CGPointMake(width, 0));
    screen->scrollViewDidScroll(*pager);
    EXPECT_EQ(screen->pageControl->currentPage(), 1);
    // Setting the page in code does not count as a tap on the dots, so the handler is called as a
    // tap would do. The clock is then moved on so that the scroll can finish before the offset is
    // read.
    screen->pageControl->setCurrentPage(0);
    screen->pageControlValueChanged(screen->pageControl);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(pager->contentOffset().x, 0);

    // Each page renders its photo at the page's size; the spinner goes once it is shown.
    auto cell = pager->cellForItemAtIndexPath({0, 0});
    ASSERT_NE(cell, nullptr);
    auto imageView = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
    // The photo arrives later, through the main loop, and the spinner's removal is the signal that
    // it is there. Reading the image before that could find none.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return imageView->viewWithTag(202) == nullptr; }));
    EXPECT_NE(imageView->image(), nullptr);
    EXPECT_EQ(tagEvents().back(), "screen:Просмотр фотографий карты");
}

TEST_F(CardPhotosTest, EachPageRendersItsOwnCopyOfThePhotosDescription) {
    storePhoto("face.png");
    auto card = makeCard("copy", "Copy");
    card->setFaceImage("face.png");
    auto screen = makeCardPhotosController();
    screen->setCard(card);
    // Loading the view fills the list of photos before the screen is in a window, so the
    // description can be noted before a page is rendered.
    screen->loadViewIfNeeded();
    ASSERT_EQ(screen->photos().size(), 1u);
    const std::string described = screen->photos()[0]->description();

    navigation = std::make_shared<UINavigationController>(screen);
    window = zdtest::showController(navigation);
    zdtest::layout(navigation->view());
    auto cell = screen->collectionView->cellForItemAtIndexPath({0, 0});
    ASSERT_NE(cell, nullptr);
    auto imageView = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return imageView->viewWithTag(202) == nullptr; }));
    // The render worked on a copy at the page's size; the screen's own description, read by the renderer
    // of any later page, stayed as it was.
    EXPECT_EQ(screen->photos()[0]->description(), described);
    // Repeats on a copy what the page does: takes the description and gives it the cell's size.
    // The differing text proves that size is part of a description, without which the equality
    // above would show nothing. The file at the copy's cache path shows that the render took
    // place.
    CardContent rendered = *screen->photos()[0];
    rendered.setSize(cell->bounds().size);
    EXPECT_NE(rendered.description(), described);
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(rendered.cachedPath()));
}

// An empty name counts as no photo and leaves no page and no log line, while a name whose file is
// missing still gets its page and is logged as incorrect.
TEST_F(CardPhotosTest, MissingOrEmptyPhotosAndTheBarColour) {
    auto card = makeCard("one", "One photo");
    card->setFaceImage("");
    card->setBackImage("missing.jpg");
    auto brand = makeBrand("grey");
    brand->setBackgroundColor("#808080");
    card->setBrand(brand);
    auto screen = showPhotos(card);
    ASSERT_EQ(screen->photos().size(), 1u);
    EXPECT_EQ(screen->photos()[0]->imageName(), "missing.jpg");
    EXPECT_TRUE(Log::capturedContains("Card back side status: Incorrect resource URL: 'missing.jpg'"));
    EXPECT_FALSE(Log::capturedContains("Card face side"));
    EXPECT_EQ(statusBarStyle(*screen->navigationItem()), UIStatusBarStyle::Default);
    EXPECT_TRUE(barTintColor(*screen->navigationItem())->isEqual(*UIColor::colorWithRed(128 / 255.0, 128 / 255.0, 128 / 255.0, 1)));
    // The photo cannot load: its spinner stays.
    auto cell = screen->collectionView->cellForItemAtIndexPath({0, 0});
    ASSERT_NE(cell, nullptr);
    auto imageView = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
    // The condition is never true, so the loop runs for its full time and the result is ignored.
    // Checking the spinner at once would prove nothing, since it is also there while a good photo
    // loads.
    zdtest::runMainUntil([] { return false; }, 0.5);
    EXPECT_NE(imageView->viewWithTag(202), nullptr);

    // No card: no pages, the bar's own tint for the back button.
    auto empty = makeCardPhotosController();
    auto nav = std::make_shared<UINavigationController>(empty);
    // This screen is never put in a window; loading its view is enough to build the page control
    // and the back button.
    empty->loadViewIfNeeded();
    EXPECT_TRUE(empty->photos().empty());
    EXPECT_EQ(empty->pageControl->numberOfPages(), 0);
    ASSERT_FALSE(empty->navigationItem()->leftBarButtonItems().empty());
    EXPECT_EQ(empty->navigationItem()->leftBarButtonItems()[0]->tintColor(), nullptr);
}

}  // namespace
