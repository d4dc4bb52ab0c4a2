// The banner strip above the card list: which rows it shows, how it sizes them and tells its host, the tap on
// an offer, and the review row's answers.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/OfferScreenStandIns.h"
#include "BannerTestSupport.h"
#include "banners/BannersScenes.h"
#include "banners/MainBannerController.h"
#include "banners/ReviewViewController.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "util/String+Extensions.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"
#include "testing/UIKitDrivers.h"
#include "uikit/CALayer.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIWindow.h"

namespace {

// Records what the strip tells its delegate. Each size is read back from the strip at the moment
// of the call, so sizes.back() is the latest height reported and sizes.size() is how often the
// host was told.
struct Host : MainBannerControllerDelegate {
    int contentChanges = 0;
    std::vector<CGSize> sizes;
    void bannerControllerDidChangeContent(MainBannerController&) override { ++contentChanges; }
    void bannerControllerDidChangePrefferedContentSize(MainBannerController& strip) override {
        sizes.push_back(strip.preferredContentSize());
    }
};

// GoogleTest builds a new fixture for each test, so the host's counts start at zero. The shared
// pointers below keep the list, the navigation stack and the window alive until the test ends.
class MainBannerTest : public ::testing::Test {
protected:
    // The scenes are registered here because showStrip() later asks the "Cards" storyboard for its
    // "Banner" controller.
    void SetUp() override {
        bannertest::startOffline();
        registerBannersScenes();
        context = bannertest::mainContext();
    }

    // Stores one offer and its part. expiresIn is in seconds from now and may be negative: 3600
    // expires in an hour, -10 expired ten seconds ago. The banner goes on the part that matches
    // the type, and a type other than untether gets a card part. A nullopt banner and an empty one
    // are separate cases.
    std::shared_ptr<ZDSpecialOffer> addOffer(const std::string& identifier, std::string_view type, double expiresIn,
                                             std::optional<std::string> banner, bool read = false) {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, "SpecialOffer"));
        offer->setIdentifier(identifier);
        offer->setType(std::string(type));
        offer->setExpireAt(NSDate::now().timeIntervalSinceReferenceDate() + expiresIn);
        offer->setRead(read);
        if (type == SpecialOfferKindUntether) {
            auto part = std::dynamic_pointer_cast<ZDUntetherOffer>(insertObject(context, "UntetherOffer"));
            part->setBannerImage(banner);
            offer->setUntetherOffer(part);
        } else {
            auto part = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, "CardOffer"));
            part->setBannerImage(banner);
            offer->setCardOffer(part);
        }
        // Saving on each call makes every offer a change of its own, so a test can also add one
        // while the strip is already on screen.
        saveContext(context);
        return offer;
    }

    // The strip as the card list makes it: from the storyboard, in a navigation stack shown in a window.
    std::shared_ptr<MainBannerController> showStrip() {
        auto strip = std::dynamic_pointer_cast<MainBannerController>(
            UIStoryboard::storyboardWithName("Cards")->instantiateViewControllerWithIdentifier("Banner"));
        // Asking for the view loads it before the delegate is set, so whatever the strip reports
        // while loading does not reach the host's counts.
        strip->view();
        strip->setDelegate(host);
        list = std::make_shared<UIViewController>();
        list->view()->addSubview(strip->view());
        // The strip is a child of the list, and the list is the root of the navigation stack. The
        // tests look for presented and pushed controllers on that stack, not on the strip.
        list->addChildViewController(strip);
        navigation = std::make_shared<UINavigationController>(list);
        window = zdtest::showController(navigation);
        return strip;
    }

    // A missing row gives null instead of a crash, and casting that null gives null again, so
    // callers can test the final pointer alone.
    static std::shared_ptr<UIView> tagged(const std::shared_ptr<UITableViewCell>& cell, NSInteger tag) {
        return cell ? cell->viewWithTag(tag) : nullptr;
    }
    // Returns an empty string when the row, the label or its text is missing. A match with a
    // non-empty expected text therefore also proves that the review row is there.
    static std::string labelText(const std::shared_ptr<MainBannerController>& strip) {
        auto label = std::dynamic_pointer_cast<UILabel>(tagged(strip->reviewBannerCell(), 101));
        return label && label->text() ? *label->text() : "";
    }
    // Finds the button afresh on each call, since an answer can change or remove the row. A failed
    // ASSERT leaves only this helper, not the calling test.
    static void tapButton(const std::shared_ptr<MainBannerController>& strip, NSInteger tag) {
        auto button = std::dynamic_pointer_cast<UIButton>(tagged(strip->reviewBannerCell(), tag));
        ASSERT_TRUE(button);
        button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    }

    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<UIViewController> list;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIWindow> window;
};

// Each offer misses the strip for one reason: already read, no banner, an empty banner name, or an
// expiry in the past.
TEST_F(MainBannerTest, NothingDueShowsNoRows) {
    addOffer("read", SpecialOfferKindUntether, 3600, "brand-pereplet.png", true);
    addOffer("no-banner", SpecialOfferKindUntether, 3600, std::nullopt);
    addOffer("empty-banner", SpecialOfferKindCard, 3600, "");
    addOffer("expired", SpecialOfferKindCard, -10, "brand-pereplet.png");
    auto strip = showStrip();
    // Pending main-queue work runs first, so that a row added late would be caught by the checks
    // for absence.
    zdtest::drainMain();
    EXPECT_TRUE(strip->displayedCells().empty());
    EXPECT_EQ(strip->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_EQ(strip->preferredContentSize().height, 0);
}

// The card offer expires first of all, in 60 seconds, yet the untethered kind takes precedence.
// Expiry only decides within a kind, so 3600 beats 7200.
TEST_F(MainBannerTest, SoonestUntetheredOfferWinsOverCardOffers) {
    addOffer("later", SpecialOfferKindUntether, 7200, "brand-pereplet.png");
    addOffer("sooner", SpecialOfferKindUntether, 3600, "brand-sportline.png");
    addOffer("card", SpecialOfferKindCard, 60, "brand-zooworld.png");
    auto strip = showStrip();
    // The offer row appears only once its picture is ready, so the test waits for it. Its tag
    // tells the kind: 1 for untethered, 2 for card.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return strip->specialOfferCell() != nullptr; }));
    EXPECT_EQ(strip->specialOfferCell()->tag(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<UIImageView>(tagged(strip->specialOfferCell(), 101))->image());
    EXPECT_EQ(*strip->firstOfferOfType(MainBannerType::Untether)->identifier(), "sooner");

    // A tap opens the soonest offer of the row's kind over the strip's host and deselects the row.
    std::shared_ptr<UINavigationController> offerStack;
    UIStoryboard::registerScene("Offers", "Card.Single.Root", [&](UIStoryboard&) {
        offerStack = zdtest::offerDetailStackStandIn();
        return offerStack;
    });
    strip->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    EXPECT_FALSE(strip->tableView()->indexPathForSelectedRow());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return navigation->presentedViewController() != nullptr; }));
    EXPECT_EQ(navigation->presentedViewController(), offerStack);
    navigation->dismissViewControllerAnimated(false);
    // The scene's closure refers to the local offerStack, so the registration must not outlast
    // that variable.
    UIStoryboard::unregisterStoryboard("Offers");

    // Read offers leave the list; the fetched-results change reloads the strip, and card offers come next.
    for (auto id : {"sooner", "later"})
        std::dynamic_pointer_cast<ZDSpecialOffer>(fetchObject(context, "SpecialOffer", ValueDictionary{{"identifier", Value(id)}}))
            ->setRead(true);
    // Both offers are marked before the one save. With only "sooner" read, "later" would be the
    // next untethered offer and the tag would stay 1.
    saveContext(context);
    // The row is checked for null first because it may be absent while the strip reloads.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return strip->specialOfferCell() && strip->specialOfferCell()->tag() == 2; }));
}

TEST_F(MainBannerTest, FailedPictureLeavesTheOfferRowAsItWas) {
    // The untethered offer's picture cannot be downloaded: the card offer is not shown in its place.
    addOffer("broken", SpecialOfferKindUntether, 3600, "https://127.0.0.1:9/banner.png");
    addOffer("card", SpecialOfferKindCard, 60, "brand-zooworld.png");
    auto strip = showStrip();
    // The condition is never true, so this runs the main loop for the whole second. An absence
    // cannot be waited for, only given time to be disproved.
    zdtest::runMainUntil([] { return false; }, 1.0);
    EXPECT_FALSE(strip->specialOfferCell());
    EXPECT_TRUE(strip->displayedCells().empty());
}

TEST_F(MainBannerTest, EarlierPictureStaysWhenTheNextOneFails) {
    addOffer("shown", SpecialOfferKindUntether, 7200, "brand-pereplet.png");
    auto strip = showStrip();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return strip->specialOfferCell() != nullptr; }));
    auto shown = strip->specialOfferCell();
    // Both the cell and its image are kept for comparison, since the same cell could be given
    // another picture.
    auto picture = std::dynamic_pointer_cast<UIImageView>(tagged(shown, 101))->image();
    ASSERT_TRUE(picture);

    // A sooner offer arrives whose picture cannot be had: the row keeps the earlier picture, and a tap names
    // the current first offer.
    addOffer("broken", SpecialOfferKindUntether, 3600, "https://127.0.0.1:9/banner.png");
    zdtest::runMainUntil([] { return false; }, 1.0);
    EXPECT_EQ(strip->specialOfferCell(), shown);
    EXPECT_EQ(std::dynamic_pointer_cast<UIImageView>(tagged(shown, 101))->image(), picture);
    EXPECT_EQ(*strip->firstOfferOfType(MainBannerType::Untether)->identifier(), "broken");
}

TEST_F(MainBannerTest, ReviewRowSitsAboveTheOfferRowAndSizesFollowTheWidth) {
    NSBundle::mainBundle()->setInfoDictionaryValue(MainBannerController::kReviewIdentifierInfoKey, Value("123456"));
    NSBundle::mainBundle()->setInfoDictionaryValue(MainBannerController::kApplicationNameInfoKey, Value("Zendar"));
    // Three viewing days together with a store identifier make the review prompt due. Both are set
    // before the strip is created.
    UserDefaults::sharedDefaults()->setCardViewingDaysCount(3);
    addOffer("offer", SpecialOfferKindUntether, 3600, "brand-pereplet.png");
    auto strip = showStrip();
    auto table = strip->tableView();
    table->setFrame(CGRectMake(0, 0, 320, 300));
    // The offer row has to wait for its picture, so the strip is complete only when the second row
    // has arrived.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return strip->displayedCells().size() == 2; }));

    auto cells = strip->displayedCells();
    EXPECT_EQ(cells[0], strip->reviewBannerCell());
    EXPECT_EQ(cells[0]->tag(), 16);
    EXPECT_EQ(cells[0]->selectionStyle(), UITableViewCellSelectionStyle::None);
    EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0)), strip->specialOfferCell());
    EXPECT_EQ(labelText(strip), replaced(localized("Liked application template"), "[application]", "Zendar"));
    // The check above runs the same replacement on both sides and would pass even if the template
    // had lost its placeholder. This one proves that the name really appears.
    EXPECT_NE(labelText(strip).find("Zendar"), std::string::npos);
    auto no = std::dynamic_pointer_cast<UIButton>(tagged(cells[0], 102));
    EXPECT_EQ(no->titleForState(UIControlStateNormal), localized("NO"));
    EXPECT_EQ(no->layer()->borderWidth(), 2);

    // Row height follows the width but is not strictly proportional: scaling 97.41 from 320 to 375
    // would give about 114.15, while the row there is 113.59. Two rows give 194.82 and then
    // 227.18, with a wider tolerance because the rounding error doubles.
    EXPECT_NEAR(table->rowHeight(), 97.41, 0.01);
    EXPECT_NEAR(strip->preferredContentSize().height, 2 * 97.41, 0.05);
    ASSERT_FALSE(host->sizes.empty());
    EXPECT_NEAR(host->sizes.back().height, 2 * 97.41, 0.05);

    // A picture of the strip for people to look at, as high as the card list makes it.
    strip->view()->setFrame(CGRectMake(0, 0, 320, strip->preferredContentSize().height));
    EXPECT_TRUE(zdtest::savePNG(*strip->view(), ZD_TEST_OUTPUT_DIR "/banners-strip.png"));

    // Wider: the rows follow and the host hears the new size; the same width again changes nothing.
    table->setFrame(CGRectMake(0, 0, 375, 300));
    zdtest::layout(table);
    EXPECT_NEAR(table->rowHeight(), 113.59, 0.01);
    EXPECT_NEAR(host->sizes.back().height, 2 * 113.59, 0.05);
    // The number of reports is compared, not the height, since a repeated report of the same
    // height would otherwise go unnoticed.
    auto told = host->sizes.size();
    table->setFrame(CGRectMake(0, 0, 375, 300));
    zdtest::layout(table);
    EXPECT_EQ(host->sizes.size(), told);

    // The presentation was reported once, with its trigger.
    auto events = bannertest::backendEvents(1);
    // The count is asserted before events[0] is read. It stays at one although the strip was
    // resized after the row appeared.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "BannerShown");
}

TEST_F(MainBannerTest, AnswersStepThroughTheQuestionsAndOpenTheStorePage) {
    NSBundle::mainBundle()->setInfoDictionaryValue(MainBannerController::kReviewIdentifierInfoKey, Value("123456"));
    UserDefaults::sharedDefaults()->setCardViewingDaysCount(3);
    auto strip = showStrip();
    ASSERT_TRUE(strip->reviewBannerCell());
    // Showing the strip may already have told the host of changes, so only the increase after the
    // tap counts.
    int changes = host->contentChanges;

    // Button 103 is the positive answer and 102 the negative one. The row is reused for the next
    // question, so the same tag means something else after each tap.
    tapButton(strip, 103);  // yes, I like it
    EXPECT_EQ(labelText(strip), localized("Review us"));
    EXPECT_GT(host->contentChanges, changes);
    // This second yes ends the dialogue: the row goes, the store page opens and the discarded flag
    // is stored.
    tapButton(strip, 103);  // okay, review
    EXPECT_FALSE(strip->reviewBannerCell());
    auto opened = UIApplication::sharedApplication()->openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].absoluteString(),
              "http://itunes.apple.com/WebObjects/MZStore.woa/wa/viewContentsUserReviews?id=123456"
              "&pageNumber=0&sortOrdering=2&type=Purple+Software&mt=8");
    EXPECT_TRUE(UserDefaults::sharedDefaults()->reviewBannerDiscarded());
}

TEST_F(MainBannerTest, TheShippedApplicationNamesItsStorePageAndShowsTheDuePrompt) {
    // Nothing set by hand: the Info dictionary is the one the application ships with.
    const auto identifier = NSBundle::mainBundle()->objectForInfoDictionaryKey(MainBannerController::kReviewIdentifierInfoKey);
    ASSERT_TRUE(identifier.asString());
    EXPECT_FALSE(identifier.asString()->empty());
    UserDefaults::sharedDefaults()->setCardViewingDaysCount(3);
    auto strip = showStrip();
    EXPECT_TRUE(strip->reviewBannerCell());
    ASSERT_TRUE(strip->reviewURL());
    // The text around the identifier makes the match exact: 123 would not be found in "?id=1234&".
    EXPECT_NE(strip->reviewURL()->absoluteString().find("?id=" + *identifier.asString() + "&"), std::string::npos);
}

TEST_F(MainBannerTest, WithoutAStorePageThePromptNeverShows) {
    // An empty Value replaces the identifier, while the viewing days alone would make the prompt
    // due.
    NSBundle::mainBundle()->setInfoDictionaryValue(MainBannerController::kReviewIdentifierInfoKey, Value());
    UserDefaults::sharedDefaults()->setCardViewingDaysCount(3);
    auto strip = showStrip();
    EXPECT_FALSE(strip->reviewBannerCell());
    EXPECT_FALSE(strip->reviewURL());
    // With no row there is no button to tap, so the delegate method is called directly. It must
    // refuse, and no presentation may have been reported.
    MainReviewBanner banner;
    EXPECT_FALSE(strip->mainReviewBannerDidOpenReviewLink(banner));
    EXPECT_TRUE(bannertest::backendEvents().empty());
}

TEST_F(MainBannerTest, FeedbackPageNeedsTheNetwork) {
    NSBundle::mainBundle()->setInfoDictionaryValue(MainBannerController::kReviewIdentifierInfoKey, Value("1"));
    UserDefaults::sharedDefaults()->setCardViewingDaysCount(3);
    auto strip = showStrip();
    tapButton(strip, 102);  // no, I do not like it
    EXPECT_EQ(labelText(strip), localized("What's wrong"));
    tapButton(strip, 103);  // tell what is wrong: no network
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("No network"));
    EXPECT_EQ(alert->message, localized("Network required for completion"));
    EXPECT_EQ(alert->buttons, std::vector<std::string>{localized("Ok")});
    // Only the list is on the stack, so the feedback page was not pushed behind the alert.
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(labelText(strip), localized("What's wrong"));  // the question stays
    EXPECT_TRUE(zdtest::tapAlertButton(localized("Ok")));

    // The question was left in place, so the same button can be tapped again once the network is
    // there. The push makes the stack two deep, and only then does the review row disappear.
    Reachability::setSimulatedReachable(true);
    tapButton(strip, 103);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto feedback = std::dynamic_pointer_cast<ReviewViewController>(navigation->viewControllers().back());
    ASSERT_TRUE(feedback);
    EXPECT_FALSE(strip->reviewBannerCell());
}

}  // namespace
