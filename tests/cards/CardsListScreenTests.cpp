// The card list screen in a window: its rows and marks, the search bar and the empty-wallet hint, the
// flows it starts (a card's detail, the partner bank's card, adding a card) and the request to sign in
// again after a refused token.
#include <filesystem>
#include <thread>

#include "CardsTestSupport.h"
#include "app/Segues/ViewControllerSegue.h"
#include "cards/CardDetailGenericViewController.h"
#include "cards/CardsListViewController.h"
#include "store/UserDefaults.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIWindow.h"

namespace {

class CardsListScreenTest : public CardsTest {
protected:
    void SetUp() override {
        CardsTest::SetUp();
        clock = zdtest::installManualClock();
    }
    void TearDown() override {
        UIStoryboard::unregisterStoryboard("Editing");
        CardsTest::TearDown();
    }
    void show() {
        saveContext(context);
        navigation = std::dynamic_pointer_cast<UINavigationController>(
            UIStoryboard::storyboardWithName("Cards")->instantiateInitialViewController());
        ASSERT_NE(navigation, nullptr);
        list = std::dynamic_pointer_cast<CardsListViewController>(navigation->topViewController());
        ASSERT_NE(list, nullptr);
        window = zdtest::showController(navigation);
        zdtest::layout(navigation->view());
    }
    // Covers the list with another screen and takes it away again, so that the list appears anew.
    void reappear() {
        auto cover = std::make_shared<UIViewController>();
        navigation->presentViewController(cover, false);
        cover->dismissViewControllerAnimated(false);
        zdtest::drainMain();
    }
    std::shared_ptr<UITableViewCell> cell(NSInteger row) { return list->tableView()->cellForRowAtIndexPath({0, row}); }
    std::string name(NSInteger row) {
        auto label = std::dynamic_pointer_cast<UILabel>(cell(row)->viewWithTag(103));
        return label && label->text() ? *label->text() : "<none>";
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<CardsListViewController> list;
    std::shared_ptr<UIWindow> window;
};

TEST_F(CardsListScreenTest, RowsShowTheCardsWithTheirFramesAndMarks) {
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto kelvo = makeCard("k", "Partner");
    kelvo->setBrand(partner);
    kelvo->setOrder(1);
    auto plain = makeCard("p", "Plain");
    plain->setOrder(2);
    plain->setComment("for groceries");
    plain->setMagnetText(";123=456?");
    plain->setBarcodeText("4601234567893");
    auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
    offer->setIdentifier("o1");
    offer->setType(std::string(SpecialOfferKindCard));
    offer->setExpireAt(2e9);
    auto cardOffer = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, ZDCardOffer::entityName));
    cardOffer->setCardIdentifiers("p");
    offer->setCardOffer(cardOffer);
    show();

    EXPECT_EQ(tagEvents(), std::vector<std::string>{"screen:Список карт"});
    EXPECT_EQ(list->title(), "My cards");
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(list->tableView()->rectForRowAtIndexPath({0, 0}).size.height, 88);
    EXPECT_EQ(name(0), "Partner");  // partner cards first
    EXPECT_EQ(name(1), "Plain");
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(cell(1)->viewWithTag(105))->text(), "for groceries");
    EXPECT_TRUE(borderColor(*cell(0)->viewWithTag(100))->isEqual(*UIColor::colorWithRed(0.94, 0.19, 0.14, 1)));
    EXPECT_TRUE(borderColor(*cell(1)->viewWithTag(100))->isEqual(*UIColor::colorWithRed(0.8, 0.8, 0.8, 1)));

    // Not signed in: every card has the not-synchronised mark; the plain card also its offers button, both
    // in a container whose fixed width is their widths plus 10 points each.
    auto marksWidth = [&](NSInteger row) {
        for (auto& c : cell(row)->viewWithTag(104)->constraints())
            if (c->identifier() == "fixedWidth") return c->constant();
        return CGFloat(-1);
    };
    auto cloud = UIImage::imageNamed("ic_no_cloud");
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cell(0)->viewWithTag(104)->subviews().size(), 1u);
    EXPECT_EQ(marksWidth(0), cloud->size().width + 10);
    auto marks = cell(1)->viewWithTag(104)->subviews();
    ASSERT_EQ(marks.size(), 2u);
    auto offers = std::dynamic_pointer_cast<UIButton>(marks[1]);
    ASSERT_NE(offers, nullptr);
    EXPECT_EQ(marks[1]->frame().origin.x, cloud->size().width + 10);
    EXPECT_EQ(marksWidth(1), cloud->size().width + offers->frame().size.width + 20);
    ASSERT_TRUE(zdtest::tap(offers));
    ASSERT_EQ(offersShownFor.size(), 1u);
    EXPECT_EQ(offersShownFor[0], plain);

    // Option marks: stripe then barcode, side by side; none for a card with neither.
    auto stripe = UIImage::imageNamed("ic_card_option_stripe_mark"), bars = UIImage::imageNamed("ic_card_option_barcode_mark");
    auto options = std::dynamic_pointer_cast<UIImageView>(cell(1)->viewWithTag(106))->image();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->size(), CGSizeMake(stripe->size().width + bars->size().width,
                                          std::max(stripe->size().height, bars->size().height)));
    EXPECT_EQ(std::dynamic_pointer_cast<UIImageView>(cell(0)->viewWithTag(106))->image(), nullptr);

    // Signed in: a synchronised card loses the cloud mark, a card changed on the phone keeps it.
    UserDefaults::sharedDefaults()->setServiceToken(std::string("token"));
    UserDefaults::sharedDefaults()->setAuthPhone("79990001122");
    plain->setOriginState(DataEntityOriginModified);
    list->reloadTableData(false);
    EXPECT_TRUE(cell(0)->viewWithTag(104)->subviews().empty());
    EXPECT_EQ(cell(1)->viewWithTag(104)->subviews().size(), 2u);

    // A picture of the list for people to look at.
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        return std::dynamic_pointer_cast<UIImageView>(cell(1)->viewWithTag(101))->image() != nullptr;
    }));
    std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list.png", 2));
}

TEST_F(CardsListScreenTest, SearchBarNeedsFourCardsAndTheQueryNarrowsTheList) {
    for (auto id : {"a", "b", "c"}) makeCard(id, std::string("Shop ") + id);
    show();
    auto bar = list->searchBar();
    EXPECT_EQ(bar->superview(), list->tableView()->tableHeaderView());
    EXPECT_EQ(bar->frame().size.height, 0);

    makeCard("d", "Market");
    saveContext(context);
    reappear();
    EXPECT_EQ(bar->frame().size.height, 44);
    EXPECT_EQ(list->tableView()->tableHeaderView()->frame().size.height, 44);
    EXPECT_EQ(list->tableView()->tableHeaderView()->frame().size.width, list->tableView()->bounds().size.width);

    // Typing narrows the list on every change; the cancel button keeps the query.
    ASSERT_TRUE(zdtest::typeInto(bar, "mar"));
    EXPECT_EQ(list->query(), "mar");
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(name(0), "Market");
    list->searchBarCancelButtonClicked(*bar);
    EXPECT_EQ(list->query(), "mar");
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
}

TEST_F(CardsListScreenTest, TheBannerSitsUnderTheSearchBarAndFollowsItsSize) {
    // The banner is another folder's screen: a stand-in with a wanted size and a reload action.
    std::shared_ptr<UIViewController> banner;
    int bannerReloads = 0;
    UIStoryboard::registerScene("Cards", "Banner", [&](UIStoryboard&) {
        banner = std::make_shared<UIViewController>();
        banner->setPreferredContentSize(CGSizeMake(0, 50));
        banner->registerAction("reloadData:", [&](const std::shared_ptr<NSObject>&) { ++bannerReloads; });
        return banner;
    });
    for (auto id : {"a", "b", "c", "d"}) makeCard(id, std::string("Shop ") + id);
    show();
    ASSERT_NE(banner, nullptr);
    auto header = list->tableView()->tableHeaderView();
    EXPECT_EQ(banner->view()->superview(), header);
    EXPECT_EQ(banner->view()->frame().origin.y, 44);
    EXPECT_EQ(header->frame().size.height, 94);

    // The banner asks along its responder chain; the header takes the new height in a short animation.
    banner->setPreferredContentSize(CGSizeMake(0, 80));
    auto target = banner->targetForAction("bannerControllerDidChangePrefferedContentSize:", banner);
    ASSERT_EQ(target, list);
    target->performAction("bannerControllerDidChangePrefferedContentSize:", banner);
    zdtest::advanceClock(*clock, 0.5);
    EXPECT_EQ(list->tableView()->tableHeaderView()->frame().size.height, 124);

    NSNotificationCenter::defaultCenter().postNotificationName(CardsSynchronizedNotification);
    EXPECT_EQ(bannerReloads, 0);  // queued for the main queue
    zdtest::drainMain();
    EXPECT_EQ(bannerReloads, 1);
}

TEST_F(CardsListScreenTest, TheHintCoversAnEmptyWalletUntilACardIsSaved) {
    show();
    auto hint = list->hintViewController();
    EXPECT_EQ(hint->view()->superview(), list->view());
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-empty.png", 1));
    EXPECT_EQ(hint->view()->frame(), list->view()->bounds());
    EXPECT_EQ(hint->parentViewController(), list);

    auto card = makeCard("first", "First");
    saveContext(context);
    std::thread([] { NSNotificationCenter::defaultCenter().postNotificationName(CardsModifiedNotification); }).join();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return hint->view()->superview() == nullptr; }));
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
}

TEST_F(CardsListScreenTest, RowsOpenTheDetailOrThePartnerScreenWithTheirCard) {
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto kelvo = makeCard("k", "Partner");
    kelvo->setBrand(partner);
    auto plain = makeCard("p", "Plain");
    // The partner bank's screen is another folder's: a stand-in takes the card by message.
    std::shared_ptr<ZDCard> partnerCard;
    UIStoryboard::registerScene("Cards", "Card Detail Kelvo", [&](UIStoryboard&) {
        auto screen = std::make_shared<UIViewController>();
        screen->registerAction("setCard:", [&](const std::shared_ptr<NSObject>& card) {
            partnerCard = std::dynamic_pointer_cast<ZDCard>(card);
        });
        return screen;
    });
    show();

    ASSERT_TRUE(zdtest::tap(cell(0)));
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(partnerCard, kelvo);
    navigation->dismissViewControllerAnimated(false);

    ASSERT_TRUE(zdtest::tap(cell(1)));
    zdtest::advanceClock(*clock, 1);
    auto presented = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
    ASSERT_NE(presented, nullptr);
    auto detail = std::dynamic_pointer_cast<CardDetailGenericViewController>(presented->topViewController());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->card(), plain);
}

TEST_F(CardsListScreenTest, AddingACardReportsFinishedFlowsOnly) {
    std::vector<std::shared_ptr<UIViewController>> brandScreens;
    UIStoryboard::registerScene("Editing", "Card Brands", [&](UIStoryboard&) {
        brandScreens.push_back(std::make_shared<UIViewController>());
        return brandScreens.back();
    });
    show();
    auto add = list->navigationItem()->rightBarButtonItem();
    ASSERT_NE(add, nullptr);
    auto firstCardEvents = [] {
        auto names = backendEventNames();
        return std::count(names.begin(), names.end(), "first_card_main_screen");
    };

    ASSERT_TRUE(zdtest::tapBarButtonItem(add));
    zdtest::advanceClock(*clock, 1);
    ASSERT_EQ(brandScreens.size(), 1u);
    EXPECT_NE(brandScreens[0]->navigationController(), nullptr);
    EXPECT_EQ(brandScreens[0]->navigationController(), navigation->presentedViewController());
    EXPECT_EQ(tagEvents().back(), "Карта/Добавить карту/Начало");
    segue(*brandScreens[0])->cancel({});
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(firstCardEvents(), 0);

    ASSERT_TRUE(zdtest::tapBarButtonItem(add));
    zdtest::advanceClock(*clock, 1);
    segue(*brandScreens[1])->finish({});
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return firstCardEvents() == 1; }));

    // From the hint: reported only when the wallet holds a card by then.
    list->cardsHintControllerShouldInsertCard(nullptr);
    zdtest::advanceClock(*clock, 1);
    segue(*brandScreens[2])->finish({});
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(firstCardEvents(), 1);
    makeCard("new", "New");
    ASSERT_TRUE(list->performAction("cardsHintControllerShouldInsertCard:", nullptr));
    zdtest::advanceClock(*clock, 1);
    segue(*brandScreens[3])->finish({});
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return firstCardEvents() == 2; }));
}

TEST_F(CardsListScreenTest, ARefusedTokenAsksToSignInWithFacebook) {
    makeCard("a", "A");
    show();
    std::thread([] {
        NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidFlushServiceTokenNotification);
    }).join();
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    auto alert = *zdtest::visibleAlert();
    EXPECT_EQ(alert.title, "Log in");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Later", "Confirm"}));
    ASSERT_TRUE(zdtest::tapAlertButton("Later"));
    zdtest::advanceClock(*clock, 1);
    EXPECT_TRUE(signInOptions.empty());

    list->serviceManagerDidFlushServiceToken(NSNotification{"x", nullptr, {}});
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    ASSERT_TRUE(zdtest::tapAlertButton("Confirm"));
    zdtest::advanceClock(*clock, 1);
    ASSERT_EQ(signInOptions.size(), 1u);
    EXPECT_EQ(signInOptions[0].at(std::string(AuthManagerDismissOnCompletionKey)), Value(true));
    EXPECT_NE(shadowView(*list), nullptr);

    // The sign-in ends on a worker thread: the veil goes and the event is sent on the main queue.
    std::thread([this] { signInCompletion(false); }).join();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shadowView(*list) == nullptr; }));
    ASSERT_TRUE(zdtest::runMainUntil([] {
        auto names = backendEventNames();
        return std::count(names.begin(), names.end(), "auth_main_screen") == 1;
    }));
}

}  // namespace
