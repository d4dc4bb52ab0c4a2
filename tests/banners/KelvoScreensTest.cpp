// The partner bank's screens: the card's detail with its categories, the offers of a category, an offer's
// page, the brand-offer picker, the list of partner cards to add and the partner banner.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "BannerTestSupport.h"
#include "app/AppDelegate.h"
#include "app/Segues/ViewControllerSegue.h"
#include "banners/BannersScenes.h"
#include "banners/CardDetailKelvoController.h"
#include "banners/CardKelvoBrandsController.h"
#include "banners/CardKelvoOfferController.h"
#include "banners/CardKelvoOffersController.h"
#include "banners/KelvoBannerController.h"
#include "banners/KelvoSupport.h"
#include "banners/OfferBrandPickerController.h"
#include "cardedit/CardEditScenes.h"
#include "foundation/NSDate.h"
#include "foundation/NSLocale.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/CGImage.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIBezierPath.h"
#include "graphics/UIFont.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/LocalizedString.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDSpecialOffer.h"
#include "ui/Core/InterfaceScheme.h"
#include "testing/UIKitDrivers.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextView.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace {

// Runs the partner card screens as the application shows them, in windows and navigation stacks,
// with taps, alerts and time under the tests' control. The fixture builds brands, offers and cards
// in the main context, and the screens read and change those same objects, so after a tap a test
// looks at the card, the context, the count of notifications and the recorded events. The manual
// clock is installed before anything else, and tests advance it to let screens and alerts close.
// Failure tests put an invalid card into the context so that saving fails, then delete it and
// repeat the tap. Some tests render the screen and count pixels, or measure labels.
class KelvoScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = zdtest::installManualClock();
        bannertest::startOffline();
        registerBannersScenes();
        context = bannertest::mainContext();
        // The block holds this and counts each post. Saving test data may be counted too, so tests
        // set the counter to zero just before the step they judge.
        modificationsObserver = NSNotificationCenter::defaultCenter().addObserverForName(
            CardsModifiedNotification, nullptr, nullptr, [this](const auto&) { ++modifications; });
    }
    // The default center outlives the fixture, and the block would write to a destroyed test if
    // the observer stayed registered.
    void TearDown() override { NSNotificationCenter::defaultCenter().removeObserver(modificationsObserver.get()); }

    // The name doubles as the identifier and is the same in Russian and English, so a test can
    // compare it without choosing a language. There is no Ukrainian name here; a test that needs
    // one sets its own. Nothing is saved: the caller saves when the store has to hold the brand.
    std::shared_ptr<ZDBrand> addBrand(const std::string& name, std::int32_t order = 0,
                                      std::string_view kind = BrandKindKelvoCard) {
        auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
        brand->setIdentifier(name);
        brand->setBrandType(std::string(kind));
        brand->setOrder(order);
        brand->setName(std::make_shared<LocalizedString>(ValueDictionary{{"ru", Value(name)}, {"en", Value(name)}}));
        return brand;
    }
    // A missing category is stored as none and not as an empty string. With a null brand the offer
    // stays unattached, for tests that set its brands themselves. The shop's name is made from the
    // text, so "a2" gives "Shop a2" and both labels of a row can be checked.
    std::shared_ptr<ZDBrandOffer> addOffer(const std::shared_ptr<ZDBrand>& brand, std::optional<std::string> category,
                                           const std::string& text) {
        auto offer = std::dynamic_pointer_cast<ZDBrandOffer>(insertObject(context, ZDBrandOffer::entityName));
        offer->setCategory(category);
        offer->setOfferText(text);
        offer->setShopName("Shop " + text);
        if (brand) brand->addBrandOffersObject(offer);
        return offer;
    }
    // The origin state decides whether the card counts as held: with DataEntityOriginDeleted it is
    // still in the context, but its brand is offered again.
    std::shared_ptr<ZDCard> addCard(const std::shared_ptr<ZDBrand>& brand, const std::string& identifier,
                                    std::int32_t origin = DataEntityOriginIddle) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setBrand(brand);
        card->setOriginState(origin);
        return card;
    }
    // A pending card without a required value: every save of the context fails while it is there.
    std::shared_ptr<NSManagedObject> breakSaves() {
        // The caller keeps the returned object and deletes it from the context to let saves
        // succeed again.
        auto broken = insertObject(context, ZDCard::entityName, ValueDictionary{{"identifier", "broken"}});
        broken->setValue(Value(), "order");
        return broken;
    }
    // A like made on the offers screen and not saved yet: a failed card save must leave it as it is.
    std::shared_ptr<ZDSpecialOffer> unsavedLike() {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
        offer->setIdentifier(std::string("offer-1"));
        // The offer is saved before it is liked, so the store holds it without the like and only
        // memory has the change. This is also why unsavedLike has to be called before breakSaves:
        // after it, this save would fail.
        EXPECT_TRUE(saveContext(context));
        offer->setLiked(true);
        offer->setChanged(true);
        return offer;
    }
    // The like as the store holds it, read by a context of its own.
    static std::optional<bool> storedLike() {
        // Stays empty when the offer is not found or its stored changed flag is not set, so
        // comparing the result with true fails in those cases as well as for a stored false.
        std::optional<bool> liked;
        auto reader = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::PrivateQueue);
        // The reader shares the store with the main context but not its objects, so it sees what
        // was saved and not what is still pending there.
        reader->setPersistentStoreCoordinator(bannertest::mainContext()->persistentStoreCoordinator());
        // A private-queue context may be used only on its own queue. The call waits, so liked has
        // its value before it is returned.
        reader->performBlockAndWait([&] {
            auto found = fetchObject(reader, ZDSpecialOffer::entityName, ValueDictionary{{"identifier", "offer-1"}});
            if (auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(found); offer && offer->changed())
                liked = offer->liked();
        });
        return liked;
    }
    // A scene of another class gives null and not a wrongly typed pointer, so callers can assert
    // on the result.
    template <class T>
    std::shared_ptr<T> scene(const char* storyboard, const char* identifier) {
        return std::dynamic_pointer_cast<T>(
            UIStoryboard::storyboardWithName(storyboard)->instantiateViewControllerWithIdentifier(identifier));
    }
    // Tag 0 stands for the cell's own text label; another tag names a label inside the cell. A
    // missing cell gives "<no cell>" and a label without text gives "", so a failed comparison
    // tells the two apart. Only section 0 is read.
    static std::string cellText(const std::shared_ptr<UITableView>& table, NSInteger row, NSInteger tag = 0) {
        auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        if (!cell) return "<no cell>";
        auto label = tag ? std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag)) : cell->textLabel();
        return label && label->text() ? *label->text() : "";
    }

    // The partner card's detail as the card list shows it: in its own navigation stack, presented over a host.
    std::shared_ptr<CardDetailKelvoController> presentDetail(const std::shared_ptr<ZDCard>& card,
                                                             const std::shared_ptr<UIViewController>& host) {
        // The host has to be in a window before it can present anything.
        window = zdtest::showController(host);
        auto detail = scene<CardDetailKelvoController>("Cards", CardDetailKelvoSceneIdentifier.data());
        if (!detail) return nullptr;
        // Set before the screen is presented, because the view fills its labels and counts a
        // viewing when it loads.
        detail->setCard(card);
        host->presentViewController(std::make_shared<UINavigationController>(detail), false);
        zdtest::drainMain();
        return detail;
    }

    // A card of the brand with an offer in one category, and the three screens that show the card's header:
    // its detail, presented as the card list does, then the category's offers and the offer's page, ready
    // to be pushed.
    struct HeaderScreens {
        // Tests unpack this struct with a structured binding, which goes by position: changing the
        // order of the fields changes which screen each name gets.
        std::shared_ptr<CardDetailKelvoController> detail;
        std::shared_ptr<CardKelvoOffersController> offers;
        std::shared_ptr<CardKelvoOfferController> page;
    };
    HeaderScreens presentHeaderScreens(const std::shared_ptr<ZDBrand>& brand) {
        // The category is the one given to the offers screen below, so that its list has this
        // offer to show.
        auto offer = addOffer(brand, std::string("Кафе"), "Скидка 10%");
        auto card = addCard(brand, "kelvo-1");
        // Only the detail is presented here. The other two scenes get their card and offer before
        // their views load, and the test pushes them onto the detail's navigation stack.
        HeaderScreens screens{presentDetail(card, std::make_shared<UIViewController>()),
                              scene<CardKelvoOffersController>("Cards", "Kelvo-Offers"),
                              scene<CardKelvoOfferController>("Cards", "Kelvo-Offer")};
        // A scene that is missing stays null for the caller's ASSERT to report, instead of
        // crashing here.
        if (screens.offers) {
            screens.offers->setCard(card);
            screens.offers->setCategory(std::string("Кафе"));
        }
        if (screens.page) {
            screens.page->setCard(card);
            screens.page->setOffer(offer);
        }
        return screens;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ZendarManagedObjectContext> context;
    // Holds the shown screens for the length of the test; the helpers return only controllers.
    std::shared_ptr<UIWindow> window;
    int modifications = 0;  // CardsModifiedNotification posts
    // The handle needed to unregister in TearDown.
    std::shared_ptr<NSObject> modificationsObserver;
};

TEST_F(KelvoScreensTest, LogoAddressesKeepCompleteOnesAndCompleteRelativeOnes) {
    const std::string base(KelvoSiteBaseURL);
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"https://cdn.example.com/l.png", "https://cdn.example.com/l.png"},
        {"http://cdn.example.com/l.png", "http://cdn.example.com/l.png"},
        {"logos/a.png", base + "logos/a.png"},
        {"/logos/a.png", base + "/logos/a.png"},
        {"HTTP://cdn.example.com/l.png", base + "HTTP://cdn.example.com/l.png"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(kelvoLogoAddress(path), expected) << path.value_or("<none>");
    // Paths are appended to the base as they are, so the base itself has to end with the
    // separator.
    EXPECT_EQ(base.back(), '/');
}

TEST_F(KelvoScreensTest, CardDetailGroupsOffersByCategoryAndCountsTheViewingDay) {
    auto brand = addBrand("Kelvo Gold");
    // The offers of A and B are added interleaved, so "A (2)" comes out only if offers are grouped
    // across the whole list and not just with their neighbours.
    for (auto [category, text] : std::vector<std::pair<const char*, const char*>>{
             {"A", "a1"}, {"B", "b1"}, {"A", "a2"}, {"C", "c1"}, {"B", "b2"}})
        addOffer(brand, std::string(category), text);
    // An offer without a category goes into a group named by the empty string. Its row comes last
    // and reads " (1)", that is, the empty name followed by the count.
    addOffer(brand, std::nullopt, "none");
    auto card = addCard(brand, "k1");
    saveContext(context);

    auto detail = scene<CardDetailKelvoController>("Cards", CardDetailKelvoSceneIdentifier.data());
    ASSERT_TRUE(detail);
    auto navigation = std::make_shared<UINavigationController>(detail);
    detail->setCard(card);
    window = zdtest::showController(navigation);

    EXPECT_EQ(detail->offerCategories(), (std::vector<std::string>{"A", "B", "C", ""}));
    auto table = detail->tableView();
    EXPECT_EQ(cellText(table, 0), "A (2)");
    EXPECT_EQ(cellText(table, 1), "B (2)");
    EXPECT_EQ(cellText(table, 2), "C (1)");
    EXPECT_EQ(cellText(table, 3), " (1)");
    EXPECT_EQ(detail->cardLabel()->text(), "Kelvo Gold");
    EXPECT_EQ(detail->cityLabel()->text(), localized("City is not choosed"));
    // No special offers: only the actions item.
    EXPECT_EQ(detail->navigationItem()->rightBarButtonItems().size(), 1u);
    // Showing the screen once counts one view of the card, and the same view again among those not
    // sent yet.
    EXPECT_EQ(card->viewsCount(), 1);
    EXPECT_EQ(card->unsentViewsCount(), 1);
    EXPECT_EQ(UserDefaults::sharedDefaults()->cardViewingDaysCount(), 1);

    // A category row opens that category's offers, with the card.
    table->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    zdtest::drainMain();
    // An ASSERT, because the next lines take the last controller and expect it to be the list and
    // not the detail.
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto list = std::dynamic_pointer_cast<CardKelvoOffersController>(navigation->viewControllers().back());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->category(), "A");
    EXPECT_EQ(list->card(), card);
    ASSERT_EQ(list->offers().size(), 2u);
    EXPECT_EQ(list->offers()[0]->offerText(), "a1");
    EXPECT_EQ(list->offers()[1]->offerText(), "a2");
    // Tag 102 is the label with the offer's text and 103 the one with the shop's name.
    EXPECT_EQ(cellText(list->tableView(), 1, 102), "a2");
    EXPECT_EQ(cellText(list->tableView(), 1, 103), "Shop a2");

    // The row of offers without a category lists them.
    navigation->popViewControllerAnimated(false);
    // Row 3 is the group without a name. The list receives "" as its category while the offer
    // itself has none, so the list has to treat the two as equal for the row to open anything.
    table->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(3, 0));
    zdtest::drainMain();
    auto uncategorised = std::dynamic_pointer_cast<CardKelvoOffersController>(navigation->viewControllers().back());
    ASSERT_TRUE(uncategorised);
    EXPECT_EQ(uncategorised->category(), "");
    ASSERT_EQ(uncategorised->offers().size(), 1u);
    EXPECT_EQ(uncategorised->offers()[0]->offerText(), "none");

    // One opening event from the detail and one from each list.
    auto events = bannertest::backendEvents(3);
    ASSERT_EQ(events.size(), 3u);
    for (auto& e : events) {
        EXPECT_EQ(e.name, "kelvo_card_view");
        // The identifier is looked for with its quotes, so a longer one that merely contains k1
        // would not match.
        EXPECT_NE(e.json.find("\"k1\""), std::string::npos);
    }
    EXPECT_EQ(bannertest::tagScreenViews(),
              (std::vector<std::string>{"Просмотр кельво-карты", "Просмотр предложений по кельво-карте",
                                        "Просмотр предложений по кельво-карте"}));

    // A second card screen on the same day does not count the day again; the next day does.
    auto again = CardDetailKelvoController::instantiateScene();
    again->setCard(card);
    // Asking for the view is enough to load it, and loading is what counts the viewing; no window
    // is needed.
    again->view();
    EXPECT_EQ(UserDefaults::sharedDefaults()->cardViewingDaysCount(), 1);
    EXPECT_EQ(card->viewsCount(), 2);
    // 86400 seconds are one day, so the clock lands on the next date whatever hour it started
    // from, and the count of days goes from 1 to 2.
    zdtest::advanceClock(*clock, 86400);
    auto nextDay = CardDetailKelvoController::instantiateScene();
    nextDay->setCard(card);
    nextDay->view();
    EXPECT_EQ(UserDefaults::sharedDefaults()->cardViewingDaysCount(), 2);
}

TEST_F(KelvoScreensTest, RemovingTheCardMarksItDeletedAndClosesTheScreen) {
    auto brand = addBrand("Kelvo Gold");
    auto card = addCard(brand, "k1");
    saveContext(context);
    // Set to zero after the card is saved, so that only the removal is counted.
    modifications = 0;

    auto host = std::make_shared<UIViewController>();
    auto detail = presentDetail(card, host);
    ASSERT_TRUE(detail);
    auto navigation = detail->navigationController();
    // Makes sure that the screen is presented now; otherwise the check at the end that it is gone
    // would prove nothing.
    ASSERT_EQ(host->presentedViewController(), navigation);

    // The actions item is the last of the bar's items; it is the only one when there are no
    // special offers.
    auto actions = detail->navigationItem()->rightBarButtonItems().back();
    ASSERT_TRUE(zdtest::tapBarButtonItem(actions));
    auto sheet = zdtest::visibleAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->kind, "UIActionSheet");
    // Cancelling must leave both the card's state and the presented screen as they were, which the
    // next checks confirm before the real removal.
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Cancel")));
    zdtest::drainMain();
    EXPECT_EQ(card->originState(), DataEntityOriginIddle);
    EXPECT_EQ(host->presentedViewController(), navigation);

    clock->advance(30);
    ASSERT_TRUE(zdtest::tapBarButtonItem(actions));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Remove card")));
    // Gives the sheet and the screen a second to close before the host is asked what it still
    // presents.
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(card->originState(), DataEntityOriginDeleted);
    // The clock moved one second after the tap, so now minus 1 is the moment of the tap: the time
    // is taken when the removal is chosen, not when the screen has closed.
    EXPECT_EQ(card->modifiedAt(), NSDate::now().timeIntervalSinceReferenceDate() - 1);
    // No pending changes means that the removal was saved and not only made in memory.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(modifications, 1);
    EXPECT_FALSE(host->presentedViewController());
    // The cancelled sheet sent nothing: there is one event for opening the card and one for
    // removing it.
    auto names = bannertest::backendEventNames(2);
    EXPECT_EQ(names, (std::vector<std::string>{"kelvo_card_view", "delete_kelvo_card"}));
}

// The item that opens the removal sheet can be seen on the application's bar: drawing the screen with it
// and without it changes the pixels where it stands.
TEST_F(KelvoScreensTest, TheRemovalItemIsDrawnOnTheBar) {
    // The application's bars: its first brand colour under white items.
    UINavigationBar::appearance().setBarTintColor(InterfaceScheme::defaultInterfaceScheme()->brandColors()->front());
    // This sets the appearance shared by bars and not one bar, so it has to come before the screen
    // and its navigation bar are made.
    UINavigationBar::appearance().setTintColor(UIColor::whiteColor());
    auto card = addCard(addBrand("Kelvo Gold"), "k1");
    saveContext(context);
    auto detail = presentDetail(card, std::make_shared<UIViewController>());
    ASSERT_TRUE(detail);
    zdtest::layout(detail->navigationController()->view());
    auto item = detail->navigationItem()->rightBarButtonItems().back();
    auto view = item->view();
    ASSERT_TRUE(view);
    const CGFloat scale = 2;
    // Converting to a null view gives window coordinates in points. The pictures are in pixels, so
    // the loops below multiply by the scale: a point at 10 is pixel 20.
    const CGRect place = view->convertRectToView(view->bounds(), nullptr);
    auto with = UIViewRenderer::imageOfScreen(scale);
    ASSERT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/kelvo-card-detail.png", scale));
    // Only the item is hidden between the two pictures, so a difference inside its area comes from
    // the item itself.
    view->setHidden(true);
    auto without = UIViewRenderer::imageOfScreen(scale);
    // Shown again before the ASSERT, which may leave the test early.
    view->setHidden(false);
    ASSERT_TRUE(with && without);
    int changed = 0;
    for (int y = int(CGRectGetMinY(place) * scale); y < int(CGRectGetMaxY(place) * scale); ++y)
        for (int x = int(CGRectGetMinX(place) * scale); x < int(CGRectGetMaxX(place) * scale); ++x) {
            auto a = with->CGImage()->pixelAt(x, y), b = without->CGImage()->pixelAt(x, y);
            // The comparison adds 1 or 0 for each pixel. A pixel counts when one colour channel
            // differs by more than 96: 200 against 80 is 120 and counts, 200 against 150 is 50 and
            // does not, so faint differences are left out.
            changed += std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) > 96;
        }
    // At scale 2 a square point is four pixels, so 40 pixels are ten square points: enough to show
    // that something is drawn without fixing its shape.
    EXPECT_GE(changed, 40) << "the item covers " << place.size.width << " x " << place.size.height << " points";
}

TEST_F(KelvoScreensTest, ARemovalTheStoreRefusesLeavesTheCardAndTheScreen) {
    auto brand = addBrand("Kelvo Gold");
    auto card = addCard(brand, "k1");
    // The card is stored before the saves are broken, so the removal is the change under test and
    // there is a saved state to go back to.
    ASSERT_TRUE(saveContext(context));
    modifications = 0;
    auto host = std::make_shared<UIViewController>();
    auto detail = presentDetail(card, host);
    ASSERT_TRUE(detail);
    auto navigation = detail->navigationController();
    auto actions = detail->navigationItem()->rightBarButtonItems().back();

    auto like = unsavedLike();
    auto broken = breakSaves();
    // Remembered before the tap, because a failed removal has to bring back the old time exactly
    // and not only the old state.
    const double modifiedAt = card->modifiedAt();
    ASSERT_TRUE(zdtest::tapBarButtonItem(actions));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Remove card")));
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(card->originState(), DataEntityOriginIddle);
    EXPECT_EQ(card->modifiedAt(), modifiedAt);
    // Only the removal is undone: the like not saved yet stays, to be saved and sent later.
    EXPECT_TRUE(like->liked());
    EXPECT_TRUE(like->changed());
    EXPECT_FALSE(like->isDeleted());
    // A removal that was not stored must not be announced, since listeners would act on a change
    // that did not happen.
    EXPECT_EQ(modifications, 0);
    EXPECT_EQ(host->presentedViewController(), navigation);
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Unable to remove card"));
    EXPECT_EQ(alert->message, localized("Card store failure"));
    // The alert is closed first, so that the second attempt starts from the same screen as the
    // first.
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));

    // Tried again with a store that saves: removed, announced and sent once; the like is stored with it.
    context->deleteObject(broken);
    ASSERT_TRUE(zdtest::tapBarButtonItem(actions));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Remove card")));
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(card->originState(), DataEntityOriginDeleted);
    // The counter was not set back in between, so 1 covers both attempts: the failed one posted
    // nothing.
    EXPECT_EQ(modifications, 1);
    EXPECT_FALSE(host->presentedViewController());
    // Here too both attempts are covered, so the refused removal sent no event.
    EXPECT_EQ(bannertest::backendEventNames(2), (std::vector<std::string>{"kelvo_card_view", "delete_kelvo_card"}));
    EXPECT_EQ(storedLike(), true);
}

TEST_F(KelvoScreensTest, WithoutACardTheScreensStayEmpty) {
    auto detail = CardDetailKelvoController::instantiateScene();
    // Loads the view without a card having been set, which is the case under test.
    detail->view();
    EXPECT_TRUE(detail->offerCategories().empty());
    // With no card there is nothing to remove, so even the actions item is left out.
    EXPECT_TRUE(detail->navigationItem()->rightBarButtonItems().empty());
    EXPECT_FALSE(detail->cardLabel()->text());

    auto list = CardKelvoOffersController::instantiateScene();
    list->view();
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 0);
    auto events = bannertest::backendEvents(1);
    // The detail was opened as well, so a single event shows that the detail sends none without a
    // card.
    ASSERT_EQ(events.size(), 1u);  // the list reports its opening even without a card
    EXPECT_NE(events[0].json.find("cardId"), std::string::npos) << events[0].json;
    // The event keeps its cardId key but has no card's identifier to put there.
    EXPECT_EQ(events[0].json.find("k1"), std::string::npos);

    auto page = CardKelvoOfferController::instantiateScene();
    page->view();
    EXPECT_FALSE(page->cardLabel()->text());
    // A screen without a card does not make this a card viewing day.
    EXPECT_EQ(UserDefaults::sharedDefaults()->cardViewingDaysCount(), 0);
    // All three screens still report that they were opened, unlike the back-end event, which the
    // detail leaves out.
    EXPECT_EQ(bannertest::tagScreenViews().size(), 3u);
}

TEST_F(KelvoScreensTest, OfferPageShowsHeaderAndDescription) {
    auto brand = addBrand("Kelvo Gold");
    auto card = addCard(brand, "k1");
    auto offer = addOffer(brand, std::string("A"), "10% off");
    offer->setShopName(std::string("Pereplet"));
    offer->setShopUrl(std::string("http://pereplet.example"));
    // Contacts are given with markup; the description below must show the text without the tags.
    offer->setShopContacts(std::string("<b>Call</b> 8&nbsp;800"));
    offer->setLogoPath(std::string("logos/a.png"));

    auto page = scene<CardKelvoOfferController>("Cards", "Kelvo-Offer");
    page->setCard(card);
    page->setOffer(offer);
    auto navigation = std::make_shared<UINavigationController>(page);
    window = zdtest::showController(navigation);

    auto header = page->headerView()->attributedText();
    ASSERT_TRUE(header);
    // The shop's name and the offer's text are joined by one carriage return. "Pereplet" takes
    // positions 0 to 7, the return 8, and the text starts at 9; the indexes used below follow from
    // this.
    EXPECT_EQ(header->string(), "Pereplet\r10% off");
    // Gives an empty Value when the attribute is not set at that position, so a missing font shows
    // up as a null pointer in the ASSERT below.
    auto attributeAt = [&](std::string_view name, NSUInteger index) {
        auto attributes = header->attributesAtIndex(index);
        auto found = attributes.find(std::string(name));
        return found == attributes.end() ? Value() : found->second;
    };
    auto nameFont = attributeAt(NSFontAttributeName, 0).objectAs<UIFont>();
    // Position 10 is the second character of "10% off", well inside the text's part.
    auto textFont = attributeAt(NSFontAttributeName, 10).objectAs<UIFont>();
    ASSERT_TRUE(nameFont && textFont);
    EXPECT_EQ(nameFont->pointSize(), 20);
    EXPECT_EQ(textFont->pointSize(), 16);
    auto red = attributeAt(NSForegroundColorAttributeName, 10).objectAs<UIColor>();
    ASSERT_TRUE(red);
    // Colour components are floating-point numbers, so they are compared with a small tolerance.
    EXPECT_NEAR(red->CGColor().components[0], 0.94, 1e-6);
    EXPECT_NEAR(red->CGColor().components[1], 0.19, 1e-6);
    EXPECT_TRUE(header->attributesAtIndex(8).empty());  // the carriage return carries nothing
    EXPECT_FALSE(page->headerView()->isEditable());
    // The shop's address comes first and the contacts follow after a carriage return, as in the
    // header.
    EXPECT_EQ(page->depictionView()->attributedText()->string(), "http://pereplet.example\rCall 8800");
    EXPECT_EQ(page->cardLabel()->text(), "Kelvo Gold");
    EXPECT_EQ(page->cityLabel()->text(), localized("City is not choosed"));

    // The content is pinned to the screen's width.
    bool pinned = false;
    // One matching width constraint is enough; other constraints on the view may be there and are
    // not judged.
    for (auto& c : page->contentView()->constraints())
        pinned = pinned || (c->firstAttribute() == NSLayoutAttribute::Width &&
                            c->constant() == UIScreen::mainScreen()->bounds().size.width);
    EXPECT_TRUE(pinned);

    // The header's text keeps 3 points clear of the logo.
    page->shopImageView()->setFrame(CGRectMake(page->headerView()->frame().origin.x + 10,
                                               page->headerView()->frame().origin.y + 20, 60, 40));
    // The frame was set by hand, so the layout hook is called by hand too: that is where the area
    // kept free of text is worked out.
    page->viewWillLayoutSubviews();
    auto paths = page->headerView()->textContainer()->exclusionPaths();
    ASSERT_EQ(paths.size(), 1u);
    CGRect r = paths[0]->bounds();
    // The logo stands at 10, 20 within the header and measures 60 by 40. With 3 points more on
    // each side the area starts at 7, 17 and measures 66 by 46. It is in the header's own
    // coordinates, so the header's position has already been taken off.
    EXPECT_EQ(r.origin.x, 7);
    EXPECT_EQ(r.origin.y, 17);
    EXPECT_EQ(r.size.width, 66);
    EXPECT_EQ(r.size.height, 46);
}

TEST_F(KelvoScreensTest, PickerReportsTheChosenOffer) {
    auto one = addBrand("One");
    auto two = addBrand("Two");
    auto first = addOffer(nullptr, std::nullopt, "first");
    // The brand is set from the offer's side, since addOffer was given none; the second offer
    // belongs to two brands at once.
    first->setBrands({one});
    auto second = addOffer(nullptr, std::nullopt, "second");
    second->setBrands({one, two});
    second->setLogoPath(std::string("logos/b.png"));

    auto picker = scene<OfferBrandPickerController>("Offers", "Brand-Picker");
    std::vector<std::pair<std::shared_ptr<ZDBrandOffer>, bool>> reports;
    // Given before the picker is pushed, so the rows are there when its view loads.
    picker->setOffers({first, second});
    picker->setOnFinish([&](const std::shared_ptr<ZDBrandOffer>& offer, bool canceled) { reports.emplace_back(offer, canceled); });
    // The picker lies on top of a first screen, so if it closed itself after the choice, the check
    // of the top controller would show it.
    auto navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    window = zdtest::showController(navigation);
    navigation->pushViewController(picker, false);
    zdtest::drainMain();

    auto table = picker->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0)).size.height, 66);
    EXPECT_EQ(cellText(table, 0, 102), "first");
    EXPECT_EQ(cellText(table, 1, 103), "Shop second");
    table->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, second);
    // The flag is what separates a choice from a cancelled picker.
    EXPECT_FALSE(reports[0].second);
    // The picker reports and stays: leaving the screen is up to whoever set the callback.
    EXPECT_EQ(navigation->topViewController(), picker);
    EXPECT_EQ(bannertest::tagScreenViews(), std::vector<std::string>{"Выбор кельво-бренда предложения"});
}

TEST_F(KelvoScreensTest, BrandListOffersTheCardsNotHeldAndAddsOneWithATap) {
    // The order numbers differ from the order of insertion, so the expected Standard, Gold,
    // Deleted shows that the list is sorted by them: 1, 2, 3. Held is left out because its card is
    // live, and Bunch because its kind is not a card. Deleted stays in, since its only card is
    // marked as deleted.
    auto gold = addBrand("Gold", 2);
    auto standard = addBrand("Standard", 1);
    auto held = addBrand("Held", 0);
    auto deleted = addBrand("Deleted", 3);
    addBrand("Bunch", 0, BrandKindKelvoBunch);
    addCard(held, "h1");
    addCard(deleted, "d1", DataEntityOriginDeleted);
    saveContext(context);

    // The add-card flow: its first screen stands in for the card brand list.
    auto host = std::make_shared<UIViewController>();
    window = zdtest::showController(host);
    auto first = std::make_shared<UIViewController>();
    auto flow = std::make_shared<ViewControllerSegue>(first, host);
    std::vector<bool> done;
    // Each closing of the flow adds an entry, so at the end both the number of closings and their
    // canceled flags can be checked.
    flow->setDoneBlock([&](bool canceled, const ValueDictionary&) { done.push_back(canceled); });
    flow->present(ViewControllerSegueKind::Modal);
    // Lets the flow finish presenting; only then is the first screen inside the navigation stack
    // asked for below.
    zdtest::advanceClock(*clock, 1);
    auto stack = first->navigationController();
    ASSERT_TRUE(stack);
    auto list = scene<CardKelvoBrandsController>("Editing", CardKelvoBrandsSceneIdentifier.data());
    stack->pushViewController(list, false);
    zdtest::drainMain();

    std::vector<std::string> names;
    for (auto& b : list->allBrands()) names.push_back(*b->identifier());
    EXPECT_EQ(names, (std::vector<std::string>{"Standard", "Gold", "Deleted"}));
    EXPECT_EQ(cellText(list->tableView(), 0, 102), "Standard");

    modifications = 0;
    // Row 1 is Gold, after Standard.
    list->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
    // The filter finds only the card made by the tap: the cards h1 and d1 were inserted without
    // this barcode type.
    auto cards = context->fetchCards(kDefaultFetchLimit, ValueDictionary{{"barcodeType", Value("kelvo_promo_card")}});
    ASSERT_EQ(cards.size(), 1u);
    auto card = cards[0];
    EXPECT_EQ(card->brand(), gold);
    EXPECT_EQ(card->originState(), DataEntityOriginModified);
    ASSERT_TRUE(card->identifier());
    // The new card's identifier is made up on the spot, so only its form can be checked: 32
    // characters, each of them a lower-case hexadecimal digit.
    EXPECT_EQ(card->identifier()->size(), 32u);
    EXPECT_EQ(card->identifier()->find_first_not_of("0123456789abcdef"), std::string::npos);
    // The order is the time of adding in whole seconds. The clock has not moved since the tap, so
    // the same value can be worked out here.
    EXPECT_EQ(card->order(), static_cast<std::int32_t>(NSDate::now().timeIntervalSinceReferenceDate()));
    EXPECT_FALSE(card->printedText());
    // Together with the notification this shows that the card was stored before the prompt is
    // answered.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(modifications, 1);
    EXPECT_EQ(bannertest::backendEventNames(1), std::vector<std::string>{"new_kelvo_card"});

    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Card saved prompt"));
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{localized("No"), localized("Yes")}));
    // The list is not rebuilt: the brand just added stays.
    EXPECT_EQ(list->allBrands().size(), 3u);

    // Another card: back to the flow's first screen.
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Yes")));
    zdtest::advanceClock(*clock, 2, 0.1);
    // Only the flow's first screen is left, and the flow is still open.
    EXPECT_EQ(stack->viewControllers().size(), 1u);
    auto pushes = bannertest::tagPushes();
    // The tap is reported under the button's title in the current language, while the action has a
    // fixed name.
    EXPECT_EQ(pushes.back().at("action_label"), Value(localized("Yes")));
    EXPECT_EQ(pushes.back().at("action"), Value("Карта"));

    // Added again, then done: the flow closes, not canceled.
    auto again = scene<CardKelvoBrandsController>("Editing", CardKelvoBrandsSceneIdentifier.data());
    stack->pushViewController(again, false);
    zdtest::drainMain();
    EXPECT_EQ(again->allBrands().size(), 2u);  // Gold is held now
    // With Gold gone, row 0 is still Standard, so this adds a second brand.
    again->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("No")));
    zdtest::advanceClock(*clock, 2, 0.1);
    // A single entry: answering Yes earlier went back to the first screen without ending the flow,
    // and No ended it once, as done and not as canceled.
    EXPECT_EQ(done, std::vector<bool>{false});
    EXPECT_FALSE(host->presentedViewController());
}

TEST_F(KelvoScreensTest, BrandListWithoutAPresenterStays) {
    auto gold = addBrand("Gold");
    saveContext(context);
    auto list = scene<CardKelvoBrandsController>("Editing", CardKelvoBrandsSceneIdentifier.data());
    // The list is the root of an ordinary navigation stack, so the answer No finds no flow to
    // close and the screen has to stay usable.
    window = zdtest::showController(std::make_shared<UINavigationController>(list));
    list->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("No")));
    zdtest::drainMain();
    // The list is not rebuilt after adding, so it still offers Gold although its card is now held.
    // That is what makes the second tap below possible.
    ASSERT_EQ(list->allBrands().size(), 1u);
    // Tapping the same brand again finds its card held: nothing is added, announced or sent again.
    modifications = 0;
    list->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Card already held"));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    // Still the one card from the first tap.
    EXPECT_EQ(context->liveCardsCount(), 1u);
    EXPECT_EQ(modifications, 0);
    // A card of another brand is still added: one event for each card.
    addBrand("Silver", 1);
    ASSERT_TRUE(saveContext(context));
    // Only this call rebuilds the list. Gold is held and drops out, which leaves Silver alone in
    // row 0.
    list->reloadData();
    ASSERT_EQ(list->allBrands().size(), 1u);
    list->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("No")));
    EXPECT_EQ(context->liveCardsCount(), 2u);
    // Two events for three taps: the one that found the card already held sent none.
    EXPECT_EQ(bannertest::backendEventNames(2), (std::vector<std::string>{"new_kelvo_card", "new_kelvo_card"}));
}

TEST_F(KelvoScreensTest, ABrandWhoseCardArrivedMeanwhileSaysSoAndSavesNothing) {
    // Russian is chosen so that the alert's exact wording can be checked below, and not just the
    // key it was looked up by.
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    auto gold = addBrand("Gold");
    ASSERT_TRUE(saveContext(context));
    auto list = scene<CardKelvoBrandsController>("Editing", CardKelvoBrandsSceneIdentifier.data());
    auto navigation = std::make_shared<UINavigationController>(list);
    window = zdtest::showController(navigation);
    ASSERT_EQ(list->allBrands().size(), 1u);
    // Its card arrives while the list is open (a synchronisation): the list still offers the brand.
    addCard(gold, "from-server");
    ASSERT_TRUE(saveContext(context));
    // The arriving card was saved just above; counting starts only with the tap.
    modifications = 0;

    list->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    // The no-break space keeps the short preposition on the same line as its word.
    EXPECT_EQ(alert->title, "Эта карта у\u00A0вас уже есть.");
    EXPECT_EQ(alert->buttons, std::vector<std::string>{localized("Ok")});
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    // A second passes after the answer, so that a late second alert or a closing screen would be
    // noticed by the checks below.
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(context->liveCardsCount(), 1u);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(modifications, 0);
    EXPECT_TRUE(bannertest::backendEvents().empty());
    EXPECT_EQ(navigation->topViewController(), list);
    EXPECT_FALSE(zdtest::visibleAlert());
}

TEST_F(KelvoScreensTest, ACardTheStoreCannotSaveIsNotAddedAndTheListStays) {
    addBrand("Gold");
    ASSERT_TRUE(saveContext(context));
    auto list = scene<CardKelvoBrandsController>("Editing", CardKelvoBrandsSceneIdentifier.data());
    auto navigation = std::make_shared<UINavigationController>(list);
    window = zdtest::showController(navigation);
    modifications = 0;

    // The like comes first because it needs a save that works; breakSaves then makes the following
    // ones fail.
    auto like = unsavedLike();
    auto broken = breakSaves();
    list->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    EXPECT_TRUE(context->fetchCards(kDefaultFetchLimit, ValueDictionary{{"barcodeType", Value("kelvo_promo_card")}}).empty());
    // The new card has to be taken out of the context after the failed save. Left pending, it
    // would be stored by the next save that succeeds, without the user having been told.
    EXPECT_EQ(context->insertedObjects(), std::vector<NSManagedObjectPtr>{broken});
    // Only the inserted card is undone: the like not saved yet stays, to be saved and sent later.
    EXPECT_TRUE(like->liked());
    EXPECT_TRUE(like->changed());
    EXPECT_EQ(modifications, 0);
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Unable to save card"));
    EXPECT_EQ(alert->message, localized("Card store failure"));
    EXPECT_EQ(alert->buttons, std::vector<std::string>{localized("Ok")});
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    EXPECT_EQ(navigation->topViewController(), list);
    // The brand is still offered, so the user can repeat the tap.
    EXPECT_EQ(list->allBrands().size(), 1u);

    // With a store that saves, the same tap adds the card and sends one event; the like is stored with it.
    context->deleteObject(broken);
    list->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Card saved prompt"));
    // One card after two taps: nothing of the failed attempt was left behind to be saved with the
    // second.
    EXPECT_EQ(context->liveCardsCount(), 1u);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(modifications, 1);
    // The failed attempt sent no event either, so the one seen here belongs to the card that was
    // stored.
    EXPECT_EQ(bannertest::backendEventNames(1), std::vector<std::string>{"new_kelvo_card"});
    EXPECT_EQ(storedLike(), true);
}

// A delegate that can be told to say it does not handle the closing, to show that the banner asks
// before it calls. It counts the calls it does get.
struct BannerHost : KelvoBannerControllerDelegate {
    bool answers = true;
    int cancels = 0;
    bool respondsToKelvoBannerControllerDidCancel() const override { return answers; }
    void kelvoBannerControllerDidCancel(KelvoBannerController&) override { ++cancels; }
};

TEST_F(KelvoScreensTest, PartnerBannerReportsItsPromotionsAndAsksToClose) {
    auto banner = scene<KelvoBannerController>("Cards", "Kelvo-Banner");
    window = zdtest::showController(banner);
    // Font sizes are read only after the banner is in a window, when its view has been loaded from
    // the storyboard.
    EXPECT_EQ(banner->titleLabel()->font()->pointSize(), 16);
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(banner->view()->viewWithTag(103))->font()->pointSize(), 12);

    // A button that is not part of the banner: the handler chooses the link by the sender's tag
    // alone.
    UIButton other;
    // Tags 101 to 103 each have their link. Tag 0 belongs to none of them and ends up at the fines
    // link, with the same event as 103.
    const std::pair<NSInteger, std::string_view> taps[] = {{101, KelvoBannerController::kMobileLink},
                                                           {102, KelvoBannerController::kOppLink},
                                                           {103, KelvoBannerController::kFinesLink},
                                                           {0, KelvoBannerController::kFinesLink}};
    for (auto& [tag, link] : taps) {
        other.setTag(tag);
        banner->actionBannerButtonTouched(other);
        EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().back().absoluteString(), link);
    }
    EXPECT_EQ(bannertest::backendEventNames(4),
              (std::vector<std::string>{"kelvo_mobile_icon_banner_tap", "kelvo_opp_icon_banner_tap",
                                        "kelvo_fines_icon_banner_tap", "kelvo_fines_icon_banner_tap"}));

    banner->closeBannerButtonTouched(other);  // no delegate: nothing
    auto host = std::make_shared<BannerHost>();
    host->answers = false;
    banner->setDelegate(host);
    banner->closeBannerButtonTouched(other);
    // The delegate is set but says it does not respond, so it must not be called.
    EXPECT_EQ(host->cancels, 0);
    host->answers = true;
    banner->closeBannerButtonTouched(other);
    EXPECT_EQ(host->cancels, 1);
    EXPECT_TRUE(banner->view()->window());  // the banner does not hide itself
}

TEST_F(KelvoScreensTest, ThePartnerCardsHeaderShowsBelowTheBarOnEveryScreen) {
    // The names are bound by position to the fields of HeaderScreens.
    auto [detail, offers, page] = presentHeaderScreens(addBrand("Кельво Платинум"));
    ASSERT_TRUE(detail && offers && page);
    auto nav = detail->navigationController();
    struct Case {
        const char* name;
        std::shared_ptr<UIViewController> screen;
        // A function and not the views themselves, because the header's views are asked for only
        // after the screen has been pushed and laid out.
        std::function<std::pair<std::shared_ptr<UIView>, std::shared_ptr<UILabel>>()> header;
    };
    // Each lambda copies its screen into s: before C++20 a lambda cannot capture a name from a
    // structured binding directly.
    const Case cases[] = {
        {"the card's detail", detail, [s = detail] { return std::pair<std::shared_ptr<UIView>, std::shared_ptr<UILabel>>(s->cardImageView(), s->cardLabel()); }},
        {"a category's offers", offers, [s = offers] { return std::pair<std::shared_ptr<UIView>, std::shared_ptr<UILabel>>(s->cardImageView(), s->cardLabel()); }},
        {"an offer's page", page, [s = page] { return std::pair<std::shared_ptr<UIView>, std::shared_ptr<UILabel>>(s->cardImageView(), s->cardLabel()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The detail is already on the stack, and the others are pushed on top of it in turn, so
        // each is the visible one when it is measured.
        if (c.screen != detail) nav->pushViewController(c.screen, false);
        zdtest::layout(nav->view());
        // Window coordinates, so that the bar, the cover and the name can be compared although
        // they lie in different views.
        auto inWindow = [](const UIView& v) { return v.convertRectToView(v.bounds(), nullptr); };
        const CGFloat barBottom = CGRectGetMaxY(inWindow(*nav->navigationBar()));
        auto [cover, name] = c.header();
        ASSERT_TRUE(cover && name);
        EXPECT_EQ(name->text(), "Кельво Платинум");
        EXPECT_GE(inWindow(*cover).origin.y, barBottom);
        CGRect nameArea = inWindow(*name);
        EXPECT_GE(nameArea.origin.y, barBottom);
        // The name's letters are drawn there, on the screen.
        auto picture = UIViewRenderer::imageOfScreen(2)->CGImage();
        // Counts pixels with all three channels below 100, which stand for the letters;
        // coordinates are doubled because the picture is drawn at scale 2. The label could have
        // the right text and place and still be covered or left undrawn, and only the pixels show
        // that.
        int dark = 0;
        for (int y = static_cast<int>(nameArea.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(nameArea) * 2); ++y)
            for (int x = static_cast<int>(nameArea.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(nameArea) * 2); ++x) {
                auto p = picture->pixelAt(x, y);
                if (p.r < 100 && p.g < 100 && p.b < 100) ++dark;
            }
        EXPECT_GT(dark, 50);
        // The loop variable is a reference into the array, so subtracting the array's start gives
        // its index, and the pictures are numbered 0 to 2. A copy in its place would make this
        // subtraction meaningless.
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/kelvo-header-" + std::to_string(&c - cases) + ".png"));
    }
}

// The card's name in the header takes the screen's width: the partner card of the shipped catalogue, whose
// name is longer in Russian and Ukrainian, is named whole on every screen with the header.
class KelvoHeaderInLanguageTest : public KelvoScreensTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KelvoHeaderInLanguageTest, TheHeaderShowsTheCardsWholeName) {
    // The language is chosen before the screens are made, because they look the name up when they
    // fill their labels.
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
    auto brand = addBrand("kelvo-bonus");
    // Replaces the name given by addBrand, which is the same in both of its languages and has no
    // Ukrainian.
    brand->setName(std::make_shared<LocalizedString>(ValueDictionary{
        {"ru", Value("Карта «Кельво Бонус»")}, {"uk", Value("Картка «Кельво Бонус»")}, {"en", Value("Kelvo Bonus card")}}));
    auto [detail, offers, page] = presentHeaderScreens(brand);
    ASSERT_TRUE(detail && offers && page);
    auto nav = detail->navigationController();
    // The lambdas capture nothing, so they convert to plain function pointers. The static_cast
    // does not check the type: each row has to pair a screen with a lambda for that screen's own
    // class.
    const std::pair<std::shared_ptr<UIViewController>, std::shared_ptr<UILabel> (*)(UIViewController&)> screens[] = {
        {detail, [](UIViewController& c) { return static_cast<CardDetailKelvoController&>(c).cardLabel(); }},
        {offers, [](UIViewController& c) { return static_cast<CardKelvoOffersController&>(c).cardLabel(); }},
        {page, [](UIViewController& c) { return static_cast<CardKelvoOfferController&>(c).cardLabel(); }},
    };
    for (const auto& [screen, nameOf] : screens) {
        if (screen != detail) nav->pushViewController(screen, false);
        zdtest::layout(nav->view());
        auto name = nameOf(*screen);
        // Checked before the text is read on the next line, since both the label and its text may
        // be missing.
        ASSERT_TRUE(name && name->text());
        SCOPED_TRACE(*name->text());
        // Two conditions are needed: a label can hold its whole text and still run past the
        // screen's right edge, which the next check rules out.
        EXPECT_TRUE(zdtest::showsWholeText(*name));
        EXPECT_LE(CGRectGetMaxX(name->convertRectToView(name->bounds(), nullptr)), screen->view()->bounds().size.width);
    }
    // Taken after the loop, so it shows the last screen pushed, the offer's page, once for each
    // language.
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/kelvo-header-" + GetParam() + ".png", 2));
}

// A TEST_P does not run without this line. Each value gives one run of the header test; the TEST_F
// tests of the base fixture are not repeated for it.
INSTANTIATE_TEST_SUITE_P(Languages, KelvoHeaderInLanguageTest, ::testing::Values("en", "ru", "uk"));

}  // namespace
