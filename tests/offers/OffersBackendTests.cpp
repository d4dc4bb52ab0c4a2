// The offer screens against the local back end: an offer opened by its identifier alone, and the deep link
// of an untethered offer and of an online offer handed to the system.
#include <gtest/gtest.h>

#include <thread>

#include "OffersTestSupport.h"
#include "coredata/NSPredicate.h"
#include "foundation/Log.h"
#include "foundation/UTF16.h"
#include "graphics/TextLayout.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferCategoryListController.h"
#include "offers/OfferListingCellController.h"
#include "settings/String+Localized.h"
#include "support/OneLetterWords.h"
#include "support/TestBackend.h"
#include "ui/Categories/NSAttributedString+Extensions.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/ProgressOverlay.h"
#include "uikit/UIWindow.h"
#include "util/String+Attributed.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

using namespace offerstest;

// Tests here talk to a TestBackend owned by the fixture, so offers really travel through the
// client into the store. Members are destroyed in reverse order of declaration, so the fixture's
// window and host are released before the back end they may have loaded from.
class OffersBackendTest : public OffersTest {
protected:
    // The base SetUp writes an address where nothing answers under the same key, so it has to run
    // first. Called after the override, it would replace the local origin and each fetch would
    // fail.
    void SetUp() override {
        OffersTest::SetUp();
        Reachability::setSimulatedReachable(true);
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(backend.origin()));
    }
    // Runs the block on a worker while the main thread serves the main queue.
    static void onWorker(const std::function<void()>& block) {
        // Written on the worker and read by the main thread's polling, hence atomic.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            block();
            done = true;
        });
        // The wait comes before the join because a block that needs the main queue could not
        // finish while the main thread sat in join(). It is an EXPECT and not an ASSERT so that a
        // time-out still reaches the join: destroying a joinable std::thread ends the process.
        EXPECT_TRUE(zdtest::runMainUntil([&] { return done.load(); }));
        worker.join();
    }
    // Looks the offer up in the main context, so it sees only what has already reached that
    // context. Returns null when no offer has the identifier, and callers assert on that before
    // using the result.
    std::shared_ptr<ZDSpecialOffer> storedOffer(const std::string& identifier) {
        auto found = fetchObjects(context, ZDSpecialOffer::entityName, kDefaultFetchLimit,
                                  NSPredicate::predicateWithFormat("identifier == %@", ValueArray{Value(identifier)}));
        return found.empty() ? nullptr : std::dynamic_pointer_cast<ZDSpecialOffer>(found.front());
    }
    // Counts direct subviews only; each comparison adds 0 or 1. An indicator nested deeper would
    // not be counted.
    static std::size_t indicators(const UIView& view) {
        std::size_t n = 0;
        for (const auto& subview : view.subviews()) n += std::dynamic_pointer_cast<UIActivityIndicatorView>(subview) != nullptr;
        return n;
    }
    // Gives the detail screen an identifier and no offer, which makes it load the offer itself.
    // The identifier is set before the screen is presented, so it is there when the screen
    // appears. The navigation controller is presented over a plain host, so a test can tell that
    // the screen has closed by the host having no presented controller.
    std::shared_ptr<OfferCardDetailController> presentByIdentifier(const std::string& identifier) {
        auto root = instantiate<UINavigationController>("Card.Single.Root");
        auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(root->topViewController());
        detail->specialOfferIdentifier = identifier;
        host = std::make_shared<UIViewController>();
        window = zdtest::showController(host);
        host->presentViewController(root, false);
        return detail;
    }

    zdtest::TestBackend backend;
    std::shared_ptr<UIViewController> host;
    std::shared_ptr<UIWindow> window;
};

// Follows the screen from an empty, hidden container through the load to a laid-out card with its
// picture.
TEST_F(OffersBackendTest, AnOfferNamedByIdentifierIsLoadedAndShown) {
    auto detail = presentByIdentifier("zerno-breakfast");
    EXPECT_TRUE(detail->containerView->isHidden());
    // An alert ends the wait as well as an offer does, so a failed load is reported at once by the
    // next line instead of as a time-out.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return detail->specialOffer != nullptr || zdtest::visibleAlert(); }));
    // The streamed message is evaluated only when the assertion fails. The wait has then ended on
    // an alert, so there is a title to read.
    ASSERT_TRUE(detail->specialOffer) << zdtest::visibleAlert()->title.value_or("");
    EXPECT_EQ(detail->specialOffer->identifier(), "zerno-breakfast");
    EXPECT_TRUE(detail->specialOffer->read());
    EXPECT_FALSE(detail->containerView->isHidden());
    // The picture comes from the back end's media server and fades in on the clock; then the indicator goes.
    EXPECT_TRUE(zdtest::runMainUntil([&] {
        // The fade follows the manual clock, which stands still by itself. Each poll therefore
        // moves it by 0.1 s while real time passes for the download.
        clock->advance(0.1);
        return indicators(*detail->view()) == 0;
    }));
    EXPECT_TRUE(detail->contentView->image());
    // The sizes checked below exist only after a layout pass.
    zdtest::layout(detail->view());
    EXPECT_GT(detail->conditionsView->bounds().size.height, 0);
    EXPECT_FALSE(detail->conditionLabel->attributedText()->string().empty());
    auto aspect = detail->contentView->constraintWithIdentifier("Content-Image-View-Constraint");
    ASSERT_TRUE(aspect);
    // The constraint's multiplier is height over width: with a multiplier of 0.5, a view 320
    // points wide should be 160 high. Half a point is allowed for rounding.
    EXPECT_NEAR(detail->contentView->bounds().size.height, detail->contentView->bounds().size.width * aspect->multiplier(), 0.5);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-detail.png"));
    // The back end takes events at once, so the client's queue keeps none: the tracker's line tells.
    EXPECT_FALSE(Log::capturedContains("[API] Event: offer_coupon_show"));
}

// The back end does not supply this offer, so the refresh ends without it, and the screen must say
// so and close after the alert is answered.
TEST_F(OffersBackendTest, AnOfferMissingAfterTheRefreshIsReportedAndTheScreenCloses) {
    auto detail = presentByIdentifier("green-basket-new-year");  // ended a month ago
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->title, localized("Offer is expired"));
    EXPECT_EQ(zdtest::visibleAlert()->message, localized("Check actual offers in directory"));
    // The tag's error name is expected in Russian although the fixture sets English, so it does
    // not follow the interface language as the alert's texts do.
    EXPECT_EQ(tagEvents("ravelo_zendar_error").back().field("error_name"), "Устаревшее предложение");
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    // The dismissal is animated on the manual clock, so the presented controller goes only once
    // the clock has been moved.
    zdtest::advanceClock(*clock, 2, 0.1);
    EXPECT_FALSE(host->presentedViewController());
    EXPECT_FALSE(detail->specialOffer);
}

TEST_F(OffersBackendTest, TheDeepLinkOfAnUntetheredOfferIsOpenedAndTheScreenCloses) {
    // The fetch runs off the main thread while the main queue is served, and the offers are
    // expected in the main context once it returns.
    onWorker([] { ServiceManager::sharedManager()->fetchSpecialOffers(); });
    auto offer = storedOffer("orbita-premiere");
    ASSERT_TRUE(offer);
    auto detail = instantiate<OfferCardDetailController>("Card");
    // The offer object is handed over directly, so this path needs no load by identifier.
    detail->specialOffer = offer;
    // A plain controller lies at the bottom of the stack because a navigation controller does not
    // pop its root. With the detail screen as root, its closing could not be seen.
    auto navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    window = zdtest::showController(navigation);
    navigation->pushViewController(detail, false);
    zdtest::advanceClock(*clock, 1);

    // Calls the touch handler itself, with no sender, in place of a simulated tap.
    detail->contentViewTouched(nullptr);
    // The link is opened some time after the touch, so the test polls for it. The assertion also
    // guards front() below against an empty list.
    ASSERT_TRUE(zdtest::runMainUntil([] { return !UIApplication::sharedApplication()->openedURLs().empty(); }));
    EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().front().absoluteString(),
              "https://orbita-cinema.example/premiere");
    zdtest::advanceClock(*clock, 1);
    EXPECT_NE(navigation->topViewController(), detail);
    EXPECT_FALSE(zdtest::visibleAlert());
}

// The catalogue the back end ships, as the offer screens make it into text (category names, offers' titles,
// descriptions and conditions, all in Russian): each one-letter word is kept with the word after it, so that at
// no width does a line end with one ("Одежда и" over "обувь").
TEST_F(OffersBackendTest, TheShippedCatalogueNeverEndsALineWithAOneLetterWord) {
    onWorker([] { ServiceManager::sharedManager()->fetchSpecialOffers(); });
    std::vector<std::shared_ptr<NSAttributedString>> texts;
    for (const auto& category : context->fetchOfferCategories(kDefaultFetchLimit, nullptr, {}))
        if (category->name()) texts.push_back(attributedStringByRemovingHTMLTags(*category->name()));
    for (const auto& object : fetchObjects(context, ZDSpecialOffer::entityName, kDefaultFetchLimit)) {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(object);
        // Titles and descriptions are taken as plain text, while names and conditions go through
        // the HTML helpers, the way each reaches the screen. Absent values are skipped.
        for (const auto& plain : {offer->title(), offer->depiction()})
            if (plain) texts.push_back(std::make_shared<NSAttributedString>(*plain));
        if (offer->conditions()) texts.push_back(NSAttributedStringWithHTML(*offer->conditions()));
    }
    // Keeps the test from passing on an empty or nearly empty catalogue, where the loops below
    // would check next to nothing.
    ASSERT_GT(texts.size(), 20u);
    std::size_t lines = 0;
    for (const auto& text : texts) {
        ASSERT_TRUE(text);
        // The layout's positions are used as UTF-16 offsets, so lines are cut from the UTF-16 text
        // and converted afterwards. The same offsets in UTF-8 would split Cyrillic letters, which
        // take two bytes each.
        const std::u16string units = text->utf16();
        // From a width that holds every word whole up to a wide phone's.
        for (CGFloat width = 140; width <= 360; width += 3) {
            TextLayout::Options options;
            options.width = width;
            TextLayout layout(*text, options);
            for (std::size_t at = 0; at < units.size();) {
                const auto span = layout.lineAt(at);
                const std::string line = UTF16::toUTF8(std::u16string_view(units).substr(span.start, span.end - span.start));
                ++lines;
                EXPECT_FALSE(zdtest::endsWithOneLetterWord(line)) << width << " points: " << line << " (" << text->string() << ")";
                // A wrapped line is followed directly by the next one, while a line ended by a
                // break has that break to step over. A wrapped span 0 to 12 continues at 12; a
                // span 12 to 20 that does not wrap continues at 21. Taking at least at + 1 keeps
                // the loop moving even if a span is empty.
                at = std::max(at + 1, span.wraps ? span.end : span.end + 1);
            }
        }
    }
    // Widths run 140, 143 and so on to 359, which is 74 layouts per text, and a text that is not
    // empty gives at least one line in each. The floor of 60 per text shows that the loops really
    // ran, with room for a few empty texts.
    EXPECT_GT(lines, texts.size() * 60);
}

// Goes from the row's action through the confirming alert to the opened link, and checks that the
// progress overlay is gone afterwards.
TEST_F(OffersBackendTest, AConfirmedWantOpensTheOnlineOffersDeepLink) {
    onWorker([] { ServiceManager::sharedManager()->fetchSpecialOffers(); });
    auto offer = storedOffer("rosa-delivery");
    ASSERT_TRUE(offer);
    auto categories = offer->categories();
    ASSERT_FALSE(categories.empty());
    auto list = instantiate<OfferCategoryListController>("Category.List");
    CategoryDisplayingItem item;
    // The list shows what this request finds, so it is built from a category the offer belongs to.
    // Any of its categories would do; the first is taken.
    item.data["fetchRequest"] = Value(context->categorizedSpecialOffersFetchRequest(categories.front()));
    list->setCategoryDisplayItem(item);
    auto navigation = std::make_shared<UINavigationController>(list);
    window = zdtest::showController(navigation);
    // Without a layout pass the table would have no visible cells to search.
    zdtest::layout(list->view());

    std::shared_ptr<OfferListingCellController> row;
    for (const auto& cell : list->tableView->visibleCells()) {
        // The row's controller hangs on its cell as an associated value. A cell without one gives
        // null and is passed over.
        auto controller = cell->associated<std::shared_ptr<OfferListingCellController>>("cellController").value_or(nullptr);
        // Compares pointers, which works because the list and storedOffer() are expected to yield
        // the same object for one record.
        if (controller && controller->specialOffer() == offer) row = controller;
    }
    // Stays null if the offer's row lies outside the visible part of the table, so the list must
    // be short enough to show it.
    ASSERT_TRUE(row);
    list->offerDataControllerDidInvokeAction(*row, "want");
    // The action alone only asks; the link follows after this confirmation.
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(zdtest::runMainUntil([] { return !UIApplication::sharedApplication()->openedURLs().empty(); }));
    EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().front().absoluteString(),
              "https://rosa-cosmetics.example/delivery");
    zdtest::advanceClock(*clock, 1);
    EXPECT_FALSE(ProgressOverlay::overlayForView(navigation->view()));
}

}  // namespace
