// The catalogue's screens: the category and favourites list (empty texts, hint, like messages and the
// sharing proposal, the conditions and detail it opens), the grid of tiles and the card's offer list.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <climits>

#include "OffersTestSupport.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferCardListController.h"
#include "offers/OfferCardPickerController.h"
#include "offers/OfferCategoriesViewController.h"
#include "offers/OfferCategoryListController.h"
#include "offers/OfferListingCellController.h"
#include "offers/OfferOnlineDetailController.h"
#include "graphics/CGImage.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "foundation/NSFileManager.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "uikit/ProgressOverlay.h"
#include "uikit/UIEmptyDataSet.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace {

using namespace offerstest;

// Puts the list screens into a real window on a test clock, drives them by delegate calls, taps
// and navigation, and reads back what a user would see along with the stored counters and reported
// events. showCategoryList fills navigation, host and window; row and transientMessage then look
// into what it has shown, so a screen must be up before transientMessage is called. The grid and
// card list fixtures below inherit these helpers and bring their own way of showing a screen.
class ListScreensTest : public OffersTest {
protected:
    // The tile list as "Listing" shows it: the first screen of a presented navigation controller.
    std::shared_ptr<OfferCategoryListController> showCategoryList(const CategoryDisplayingItem& item) {
        // The item is set before the list is presented, so its fetch request and category are in
        // place when the view first loads and appears.
        auto list = instantiate<OfferCategoryListController>("Category.List");
        list->setCategoryDisplayItem(item);
        navigation = std::make_shared<UINavigationController>(list);
        host = std::make_shared<UIViewController>();
        window = zdtest::showController(host);
        // Presenting without animation lets the layout on the next line work on the list at once,
        // with no turn of the test clock. Tests close the list again through host, the controller
        // it is presented from.
        host->presentViewController(navigation, false);
        zdtest::layout(list->view());
        return list;
    }
    // Both the item's type and its categoryType entry say "Liked". A list given this item reports
    // itself as a favourites list, while one from categoryItem, which sets neither, does not.
    static CategoryDisplayingItem favorites(const std::shared_ptr<ZendarManagedObjectContext>& context) {
        CategoryDisplayingItem item;
        item.type = std::string("Liked");
        item.data["fetchRequest"] = Value(context->likedSpecialOffersFetchRequest());
        item.data["categoryType"] = Value(std::string("Liked"));
        return item;
    }
    static CategoryDisplayingItem categoryItem(const std::shared_ptr<ZendarManagedObjectContext>& context,
                                               const std::shared_ptr<ZDOfferCategory>& category) {
        CategoryDisplayingItem item;
        item.data["fetchRequest"] = Value(context->categorizedSpecialOffersFetchRequest(category));
        item.data["offerCategory"] = Value(category);
        return item;
    }
    // Finds the row controller through the cell that the table has for the row, under the key
    // "cellController". The result is null when the table gives no cell or the cell has no
    // controller attached, so a test that expects a row checks it before use.
    static std::shared_ptr<OfferListingCellController> row(OfferListController& list, NSInteger index) {
        auto cell = list.tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(index, 0));
        return cell ? cell->associated<std::shared_ptr<OfferListingCellController>>("cellController").value_or(nullptr)
                    : nullptr;
    }
    // Looks among the direct subviews of the navigation controller's view, not inside the list, so
    // a message is found whichever screen of the stack is on top. With no message view there the
    // result is nullopt, which tests use to say that nothing was announced.
    std::optional<std::string> transientMessage() const {
        for (const auto& view : navigation->view()->subviews())
            if (auto message = std::dynamic_pointer_cast<TransientMessageView>(view)) return message->label()->text();
        return std::nullopt;
    }

    // These three keep the shown screens alive after the helper returns. Another call replaces
    // them, which is why loops dismiss the presented list before they show the next one.
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIViewController> host;
    std::shared_ptr<UIWindow> window;
};

TEST_F(ListScreensTest, TheFavouritesHintComesOnceAndEveryAppearanceIsCounted) {
    auto defaults = UserDefaults::sharedDefaults();
    auto list = showCategoryList(favorites(context));
    EXPECT_TRUE(list->isFavoritesList());
    // The count of favourites visits has not been touched here, so this is a first visit and the
    // hint appears. Tests that want no hint set the count to 1 beforehand.
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Favorites"));
    EXPECT_EQ(alert->message, localized("Offer favorites hint"));
    auto events = tagEvents("ravelo_zendar_event");
    // The hint itself is the single event at this point; the visit is recorded in the defaults and
    // as a screen view instead.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("action"), "Поп-ап");
    EXPECT_EQ(events[0].field("action_type"), "Избранное");
    EXPECT_EQ(events[0].field("action_label"), localized("Offer favorites hint"));
    EXPECT_EQ(defaults->favoritesViewsCount(), 1);
    EXPECT_EQ(screenViews(), std::vector<std::string>{"Список предложений"});
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    zdtest::advanceClock(*clock, 1);

    // Back from a screen above it: counted again, no hint.
    navigation->pushViewController(std::make_shared<UIViewController>(), false);
    // Popping the upper screen makes the list appear a second time. The count goes from 1 to 2
    // while the alert stays away, so the hint depends on the earlier visits and not on the
    // controller being new.
    navigation->popViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(defaults->favoritesViewsCount(), 2);

    // Setting no item keeps the list a favourites list; a category list neither hints nor counts.
    list->setCategoryDisplayItem(std::nullopt);
    EXPECT_TRUE(list->isFavoritesList());
    host->dismissViewControllerAnimated(false);
    // This list appears as well, yet the count checked below is still 2: only the favourites kind
    // adds to it.
    auto category = showCategoryList(categoryItem(context, addCategory("food")));
    EXPECT_FALSE(category->isFavoritesList());
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(defaults->favoritesViewsCount(), 2);
}

TEST_F(ListScreensTest, ALongTitleTakesItsSecondLineAndTheRowGrowsWithIt) {
    auto category = addCategory("food", 1, std::string("Еда"));
    // The offers end in two and three days, and the list puts the one ending sooner first. That
    // makes the short title row 0 and the long one row 1, which the identifier check below
    // confirms before heights are compared.
    addOffer("short", SpecialOfferKindUntether, category, 86400 * 2)->setTitle("Скидка");
    addOffer("long", SpecialOfferKindUntether, category, 86400 * 3)
        ->setTitle("Премьера недели: второй билет на любой вечерний сеанс за полцены");
    auto list = showCategoryList(categoryItem(context, category));
    ASSERT_EQ(list->tableView->numberOfRowsInSection(0), 2);
    auto shortRow = row(*list, 0), longRow = row(*list, 1);
    ASSERT_TRUE(shortRow && longRow);
    ASSERT_EQ(longRow->specialOffer()->identifier(), "long");
    zdtest::layout(list->view());

    const CGFloat lineHeight = longRow->titleLabel->font()->lineHeight();
    const CGFloat shortHeight = shortRow->titleLabel->bounds().size.height;
    const CGFloat longHeight = longRow->titleLabel->bounds().size.height;
    // These two checks establish the case itself: the long title has room for two lines and the
    // short one does not. Without them equal rows would give a shift of 0 and the comparisons
    // below would prove nothing.
    EXPECT_GE(longHeight, 2 * lineHeight);
    EXPECT_LT(shortHeight, 2 * lineHeight);
    // What lies below the title moves down with it, and the row grows by as much.
    const CGFloat shift = longHeight - shortHeight;
    // The label frames are relative to their own rows, so the difference between the rows is
    // purely what the title pushes down. If the titles were 20 and 40 points high, the shift would
    // be 20, and the detail, the button and the row height would each have to differ by exactly
    // 20.
    EXPECT_EQ(longRow->detailLabel->frame().origin.y - shortRow->detailLabel->frame().origin.y, shift);
    EXPECT_EQ(longRow->wantButton->frame().origin.y - shortRow->wantButton->frame().origin.y, shift);
    EXPECT_GE(longRow->detailLabel->frame().origin.y, CGRectGetMaxY(longRow->titleLabel->frame()));
    EXPECT_EQ(list->tableView->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0)).size.height -
                  list->tableView->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height,
              shift);
    // The whole offer view stays inside its row.
    auto cell = list->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
    // The button is the lowest part checked, so its bottom edge is converted to the cell's
    // coordinates and held against the cell's height. A row that kept a stale height would let the
    // button hang over the next one.
    EXPECT_LE(CGRectGetMaxY(longRow->view()->convertRect(longRow->wantButton->frame(), cell)), cell->bounds().size.height);
}

TEST_F(ListScreensTest, ATitleOfManyLinesIsShownWhole) {
    auto category = addCategory("food", 1, std::string("Еда"));
    const std::string title =
        "Премьера недели: второй билет на любой вечерний сеанс за полцены для всех владельцев карты "
        "кинотеатра, а также скидка на попкорн и напитки в баре";
    addOffer("long", SpecialOfferKindUntether, category)->setTitle(title);
    auto list = showCategoryList(categoryItem(context, category));
    auto offer = row(*list, 0);
    ASSERT_TRUE(offer);
    zdtest::layout(list->view());
    // What the whole title needs at the label's width, measured by a label without a line limit.
    auto whole = std::make_shared<UILabel>();
    whole->setNumberOfLines(0);
    whole->setFont(offer->titleLabel->font());
    whole->setText(title);
    const CGFloat width = offer->titleLabel->bounds().size.width;
    // The width is the one the row's label really has, since wrapping depends on it. The zero
    // height is not a limit here: the measuring label has unlimited lines and reports the height
    // that the wrapped text takes.
    const CGFloat needed = whole->sizeThatFits(CGSizeMake(width, 0)).height;
    // Guards the premise of the test. Two lines measure about 2 line heights and would fail, three
    // measure about 3 and pass; the half line between them leaves room for rounding.
    ASSERT_GT(needed, 2.5 * offer->titleLabel->font()->lineHeight());  // three lines or more
    EXPECT_EQ(offer->titleLabel->text(), title);
    EXPECT_GE(offer->titleLabel->bounds().size.height, needed);
    // The row's own label is asked as well as measured. A tall frame around a label that still
    // cuts its text at some number of lines would pass the bounds check above but not this one.
    EXPECT_GE(offer->titleLabel->sizeThatFits(CGSizeMake(width, 0)).height, needed);
    EXPECT_GE(offer->detailLabel->frame().origin.y, CGRectGetMaxY(offer->titleLabel->frame()));
    auto cell = list->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    EXPECT_LE(CGRectGetMaxY(offer->view()->convertRect(offer->wantButton->frame(), cell)), cell->bounds().size.height);
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-long-title.png", 2);
}

TEST_F(ListScreensTest, AnEmptyListSaysWhyInItsOwnWords) {
    // With one visit already counted the favourites list opens without its hint, so no alert
    // stands over the empty list.
    UserDefaults::sharedDefaults()->setFavoritesViewsCount(1);
    for (bool favoritesList : {true, false}) {
        // No offer is added in this test, so the liked offers and the new category are both empty,
        // and the two passes differ only in the kind of list that has to explain itself.
        auto list = showCategoryList(favoritesList ? favorites(context) : categoryItem(context, addCategory("empty")));
        EXPECT_TRUE(list->tableView->isEmptyDataSetVisible());
        auto text = list->descriptionForEmptyDataSet(*list->tableView);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->string(),
                  localized(favoritesList ? "Offer favorites empty description" : "Offer category empty description"));
        auto attributes = text->attributesAtIndex(0);
        EXPECT_EQ(attributes[std::string(NSFontAttributeName)].objectAs<UIFont>()->pointSize(), 18);
        // White at 70 percent opacity. The comparison is by colour value, because the controller
        // builds its own colour object.
        EXPECT_TRUE(attributes[std::string(NSForegroundColorAttributeName)].objectAs<UIColor>()->isEqual(
            *UIColor::colorWithWhite(1, 0.7)));
        EXPECT_EQ(attributes[std::string(NSParagraphStyleAttributeName)].objectAs<NSParagraphStyle>()->alignment,
                  NSTextAlignment::Center);
        host->dismissViewControllerAnimated(false);
    }
}

TEST_F(ListScreensTest, LikesInACategoryListAreConfirmedCountedAndBringTheSharingProposalOnce) {
    auto defaults = UserDefaults::sharedDefaults();
    auto food = addCategory("food", 0, std::string("Еда"));
    auto offer = addOffer("1", SpecialOfferKindCard, food);
    auto list = showCategoryList(categoryItem(context, food));
    auto cell = row(*list, 0);
    ASSERT_TRUE(cell);

    // One like action and what must follow it: the message shown, the running count of actions and
    // whether the sharing proposal comes up with it.
    struct Step {
        const char* message;
        std::int64_t count;
        bool proposal;
    };
    // The count goes up for removals as well as additions, so the proposal falls on the third
    // action, which is the second "Added". The fourth step shows that it does not come back.
    const Step steps[] = {{"Added to favorites", 1, false}, {"Removed from favorites", 2, false},
                          {"Added to favorites", 3, true}, {"Removed from favorites", 4, false}};
    for (const auto& step : steps) {
        // The action goes straight to the list as the row's delegate, and repeating it toggles the
        // same offer, so the steps alternate between adding and removing.
        list->offerDataControllerDidInvokeAction(*cell, "like");
        EXPECT_EQ(transientMessage(), localized(step.message));
        EXPECT_EQ(defaults->likesActionsCount(), step.count);
        auto alert = zdtest::visibleAlert();
        EXPECT_EQ(alert.has_value(), step.proposal) << step.count;
        if (alert) {
            EXPECT_EQ(alert->title, localized("Liked offer?"));
            // The alert has to be closed before the next step, otherwise step 4 would still find
            // it on screen and take it for a second proposal.
            ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
        }
        // Two seconds on the test clock are enough for the message to take itself away. This also
        // makes sure that the next step reads its own message and not the one left from this step.
        zdtest::advanceClock(*clock, 2);
        EXPECT_FALSE(transientMessage());
    }
    EXPECT_TRUE(defaults->likesShareReminderShown());
    std::vector<std::string> labels;
    for (auto& event : tagEvents("ravelo_zendar_event")) labels.push_back(event.field("action_label"));
    // A label joins the action, the category's name and the offer's shop. There are five labels
    // for four steps because the third step reports twice: the proposal comes first and the like
    // that triggered it after.
    EXPECT_EQ(labels, (std::vector<std::string>{"Добавить_Еда_Shop 1", "Удалить_Еда_Shop 1", localized("Offer sharing proposal"),
                                                "Добавить_Еда_Shop 1", "Удалить_Еда_Shop 1"}));
}

// A like changes the heart only: the list stays where the user scrolled it, and the row liked stays under the
// finger (its frame in the table and on the screen), however far down it is and whatever the rows above measure.
TEST_F(ListScreensTest, ALikeKeepsTheListWhereItWasScrolled) {
    auto category = addCategory("special", 0, std::string("For you"));
    for (int i = 1; i <= 6; ++i) {
        auto offer = addOffer(std::to_string(i), SpecialOfferKindUntether, category);
        // Rows of several heights, as the catalogue's titles give them.
        std::string title = "Offer " + std::to_string(i);
        // The number of added words follows i % 3, so offers 1 to 6 get 12, 24, 0, 12, 24 and 0
        // repetitions. Neighbouring rows therefore differ in height, and a position worked out
        // from a uniform or estimated height would be off.
        for (int word = 0; word < 12 * (i % 3); ++word) title += " and more";
        offer->setTitle(title);
    }
    saveContext(context);
    CategoryDisplayingItem item;
    item.data["fetchRequest"] = Value(context->untetherSpecialOffersFetchRequest());
    auto list = showCategoryList(item);
    auto& table = *list->tableView;
    ASSERT_EQ(table.numberOfRowsInSection(0), 6);

    const auto third = NSIndexPath::indexPathForRow(2, 0);
    // Scrolls by the distance that leaves the third row 40 points below the table's top. A row
    // starting at 300, for example, needs a scroll of 260. Two rows of different heights then lie
    // above it, partly or wholly out of view.
    zdtest::scroll(list->tableView, CGPointMake(0, table.rectForRowAtIndexPath(third).origin.y - 40));
    zdtest::layout(list->view());
    auto cell = table.cellForRowAtIndexPath(third);
    ASSERT_TRUE(cell);
    auto controller = cell->associated<std::shared_ptr<OfferListingCellController>>("cellController").value_or(nullptr);
    ASSERT_TRUE(controller && controller->likeButton);
    const CGPoint offset = table.contentOffset();
    // The table must really have moved. At offset 0 a list that jumps to its top after a like
    // would look the same as one that stays put.
    ASSERT_GT(offset.y, 0);
    const CGRect frame = cell->frame();
    // A null target view means window coordinates. The cell's frame shows its place within the
    // table and this rectangle its place on the screen, so a change in either the layout or the
    // scrolling is noticed.
    const CGRect onScreen = cell->convertRectToView(cell->bounds(), nullptr);

    // The first pass likes the offer and the second takes the like back, so both directions of the
    // toggle have to leave the list alone.
    for (int like = 0; like < 2; ++like) {
        SCOPED_TRACE(like);
        // A tap on the row's own button, not a delegate call, so the whole way from the touch to
        // the stored like is covered.
        ASSERT_TRUE(zdtest::tap(controller->likeButton));
        zdtest::advanceClock(*clock, 2);
        zdtest::layout(list->view());
        EXPECT_EQ(controller->specialOffer()->liked(), like == 0);
        EXPECT_EQ(table.contentOffset().y, offset.y);
        // The row must keep the very same cell object. Swapping in another cell would break the
        // touch in progress even if the new cell stood in the same place.
        EXPECT_EQ(table.cellForRowAtIndexPath(third), cell);
        EXPECT_EQ(cell->frame(), frame);
        EXPECT_EQ(cell->convertRectToView(cell->bounds(), nullptr), onScreen);
    }
}

TEST_F(ListScreensTest, AProposalDueFromEarlierLikesComesWithTheNextOne) {
    auto defaults = UserDefaults::sharedDefaults();
    // The count starts past the third action while the proposal has never been shown. The next
    // like makes it 8 and still brings the proposal, so the rule is "three or more and not yet
    // shown" and not "exactly three".
    defaults->setLikesActionsCount(7);
    auto food = addCategory("food");
    addOffer("1", SpecialOfferKindCard, food);
    auto list = showCategoryList(categoryItem(context, food));
    list->offerDataControllerDidInvokeAction(*row(*list, 0), "like");
    EXPECT_TRUE(zdtest::visibleAlert());
    EXPECT_EQ(defaults->likesActionsCount(), 8);
}

TEST_F(ListScreensTest, LikesInTheFavouritesListAreOnlyReported) {
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setFavoritesViewsCount(1);
    // The name carries markup on purpose: the event label checked at the end has to contain the
    // plain "Еда" without the tags.
    auto food = addCategory("food", 0, std::string("<i>Еда</i>"));
    auto offer = addOffer("1", SpecialOfferKindCard, food);
    // The offer must be liked before the list is shown, because the favourites request fetches
    // liked offers and the list would otherwise have no row 0.
    offer->setLiked(true);
    auto list = showCategoryList(favorites(context));
    list->offerDataControllerDidInvokeAction(*row(*list, 0), "like");
    EXPECT_FALSE(transientMessage());
    EXPECT_FALSE(zdtest::visibleAlert());
    // In the favourites list an action leaves the counter at 0, so it cannot bring the sharing
    // proposal nearer. The report is the one trace checked here, and it names the action as a
    // removal because the offer was already liked.
    EXPECT_EQ(defaults->likesActionsCount(), 0);
    auto events = tagEvents("ravelo_zendar_event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("action"), "Каталог скидок");
    EXPECT_EQ(events[0].field("action_label"), "Удалить_Еда_Shop 1");
}

TEST_F(ListScreensTest, ALikeTheListIgnoresChangesNothingAndSaysNothing) {
    // An offer without categories, in the favourites and in a list of every offer.
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setFavoritesViewsCount(1);
    // The missing category is what matters. ALikeKeepsTheListWhereItWasScrolled also uses an item
    // without an offerCategory, and there likes go through, since its offers do belong to a
    // category.
    auto loose = addOffer("1", SpecialOfferKindCard);
    loose->setLiked(true);
    CategoryDisplayingItem all;
    all.data["fetchRequest"] = Value(context->specialOffersFetchRequest());
    for (const auto& item : {favorites(context), all}) {
        auto list = showCategoryList(item);
        auto cell = row(*list, 0);
        ASSERT_TRUE(cell);
        // Both lists show this same offer, so the second pass also relies on the first having left
        // it liked.
        ASSERT_EQ(cell->specialOffer(), loose);
        list->offerDataControllerDidInvokeAction(*cell, "like");
        EXPECT_TRUE(loose->liked());
        EXPECT_FALSE(transientMessage());
        EXPECT_FALSE(zdtest::visibleAlert());
        EXPECT_EQ(defaults->likesActionsCount(), 0);
        // Silence includes the analytics: an ignored like is not reported, while a like in the
        // favourites list is.
        EXPECT_TRUE(tagEvents("ravelo_zendar_event").empty());
        host->dismissViewControllerAnimated(false);
    }
}

TEST_F(ListScreensTest, ConditionsOpenWithTheRowsOfferAndAnswerToTheList) {
    auto defaults = UserDefaults::sharedDefaults();
    auto food = addCategory("food");
    // The card offer ends in one day and the online one in two, so they stand in rows 0 and 1. The
    // rest of the test picks its rows by that order.
    auto card = addOffer("1", SpecialOfferKindCard, food, 86400);
    auto online = addOffer("2", SpecialOfferKindOnline, food, 2 * 86400);
    auto list = showCategoryList(categoryItem(context, food));
    auto onlineRow = row(*list, 1);
    ASSERT_TRUE(onlineRow);
    ASSERT_EQ(onlineRow->specialOffer(), online);
    list->offerDataControllerDidInvokeAction(*onlineRow, "conditions");
    zdtest::advanceClock(*clock, 1);
    auto conditions = std::dynamic_pointer_cast<OfferOnlineDetailController>(navigation->topViewController());
    ASSERT_TRUE(conditions);
    EXPECT_EQ(conditions->specialOffer(), online);
    // The delegate is held as its interface type, and the address of that part of the object can
    // differ from the address of the list itself. Casting the list to the same interface makes the
    // two pointers comparable.
    EXPECT_EQ(conditions->delegate().get(), static_cast<OfferDataControllerDelegate*>(list.get()));

    // A like on the conditions screen goes through the list: the message shows over the stack.
    zdtest::layout(conditions->view());
    ASSERT_TRUE(zdtest::tap(conditions->likeButton));
    // The conditions screen has no counter or message of its own in play here: the changed offer,
    // the message over the stack and the count of 1 together show that the tap went to the list as
    // delegate.
    EXPECT_TRUE(online->liked());
    EXPECT_EQ(transientMessage(), localized("Added to favorites"));
    EXPECT_EQ(defaults->likesActionsCount(), 1);

    // "Card" hands the detail the row's offer.
    navigation->popViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);
    // "want" on a card offer leads to the detail screen, while "conditions" on the online row
    // above led to the online one. The detail must receive the offer of the row that was used and
    // not the one opened before.
    list->offerDataControllerDidInvokeAction(*row(*list, 0), "want");
    zdtest::advanceClock(*clock, 1);
    auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->specialOffer, card);
}

// The buttons and headings of the offer screens are in the application language: a row, the conditions of an
// online offer, the detail of a card offer and the card picker.
TEST_F(ListScreensTest, TheOfferScreensSpeakTheApplicationLanguage) {
    // The texts that have to be found on the four screens in one language. They are matched as a
    // subset, so other texts on a screen, such as titles and dates, do not matter.
    struct Case {
        const char* language;
        std::vector<std::string> row, conditions, detail, picker;
    };
    // "Хочу" is the same word in Ukrainian and Russian, so the conditions text is what tells those
    // two languages apart in a row.
    const Case cases[] = {
        {"en", {"I want it", "Conditions"}, {"I want it", "Offer conditions"}, {"Offer conditions"},
         {"Choose a card", "The offer applies to several of your cards"}},
        {"uk", {"Хочу", "Умови"}, {"Хочу", "Умови пропозиції"}, {"Умови пропозиції"},
         {"Оберіть картку", "Пропозиція діє для кількох ваших карток"}},
        {"ru", {"Хочу", "Условия"}, {"Хочу", "Условия предложения"}, {"Условия предложения"},
         {"Выберите карту", "Предложение действует по нескольким вашим картам"}},
    };
    using ::testing::IsSupersetOf;
    auto food = addCategory("food");
    addOffer("1", SpecialOfferKindCard, food, 86400);
    addOffer("2", SpecialOfferKindOnline, food, 2 * 86400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The language is switched before the list is created, so the screens of this pass take
        // their texts in it from the start. The offers are created once and shown again in each
        // pass.
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(c.language));
        auto list = showCategoryList(categoryItem(context, food));
        // Brings the second row into view first, because a table hands out cells for visible rows
        // and row() would otherwise return null on a short screen.
        list->tableView->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0), UITableViewScrollPosition::Bottom,
                                                false);
        auto onlineRow = row(*list, 1);
        ASSERT_TRUE(onlineRow);
        EXPECT_THAT(zdtest::shownTexts(onlineRow->view()), IsSupersetOf(c.row));
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-list-" + c.language + ".png"));

        list->offerDataControllerDidInvokeAction(*onlineRow, "conditions");
        zdtest::advanceClock(*clock, 1);
        auto conditions = std::dynamic_pointer_cast<OfferOnlineDetailController>(navigation->topViewController());
        ASSERT_TRUE(conditions);
        EXPECT_THAT(zdtest::shownTexts(conditions->view()), IsSupersetOf(c.conditions));
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-conditions-" + c.language + ".png"));
        navigation->popViewControllerAnimated(false);

        list->offerDataControllerDidInvokeAction(*row(*list, 0), "want");
        zdtest::advanceClock(*clock, 1);
        auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(navigation->topViewController());
        ASSERT_TRUE(detail);
        EXPECT_THAT(zdtest::shownTexts(detail->view()), IsSupersetOf(c.detail));
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-detail-" + c.language + ".png"));
        navigation->popViewControllerAnimated(false);

        // The picker is created on its own, with no offer or cards given to it, since its heading
        // and explanation are what is checked.
        auto picker = instantiate<OfferCardPickerController>("Card-Picker");
        navigation->pushViewController(picker, false);
        zdtest::advanceClock(*clock, 1);
        EXPECT_THAT(zdtest::shownTexts(picker->view()), IsSupersetOf(c.picker));
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-picker-" + c.language + ".png"));
        host->dismissViewControllerAnimated(false);
        // Lets the dismissal finish before the next language presents its own list.
        zdtest::advanceClock(*clock, 1);
    }
}

// An offer's list picture keeps the picture's proportions whatever its pixels, in a list's row and on the
// conditions screen: the catalogue's banners (3.2 to 1, as 1x, 2x, 3x and larger pictures) fill a picture view of
// their shape across the width, and a picture of another shape is drawn whole inside it; on a phone of either width.
TEST_F(ListScreensTest, AnOffersPictureKeepsItsProportionsAtAnyPixelSize) {
    struct Picture {
        int width, height;
        bool banner;  // of the catalogue's banner shape
    };
    // The first four come to 3.2 when width is divided by height (320 / 100, 1600 / 500 and so on)
    // and differ only in pixel count. The last is 600 / 300 = 2, a shape that cannot fill a banner
    // view without being stretched or cut.
    const Picture pictures[] = {{320, 100, true}, {640, 200, true}, {1600, 500, true}, {3200, 1000, true}, {600, 300, false}};
    // The picture view shows the picture, and its part of the rendered screen looks it: the drawn box (of the
    // picture's blue) within the view around it has the picture's proportions.
    auto expectProportions = [this](const Picture& p, const std::shared_ptr<UIImageView>& pictureView,
                                     const std::shared_ptr<UIView>& around) {
        // The picture may arrive after the view is shown, so the main queue runs until the view
        // has one. Layout comes after that, because the view's shape can depend on the picture.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return pictureView->image() != nullptr; }));
        zdtest::layout(navigation->view());
        const double aspect = double(p.width) / p.height;
        const CGRect frame = pictureView->convertRectToView(pictureView->bounds(), nullptr);
        // Dividing the two proportions gives 1 when they agree, and 2 percent is allowed for
        // rounding. A banner view of 320 by 100 points gives 3.2 / 3.2 = 1. For the other shape
        // the view may be wider than the picture, so its frame is not checked.
        if (p.banner) EXPECT_NEAR(frame.size.width / frame.size.height / aspect, 1, 0.02) << "the picture view's shape";
        constexpr CGFloat kScale = 2;
        auto screen = UIViewRenderer::imageOfScreen(kScale)->CGImage();
        const CGRect area = around->convertRectToView(around->bounds(), nullptr);
        // An empty box to begin with: left is above right until a matching pixel is found. If none
        // is found, the check after the loop fails instead of a size being computed from these
        // start values.
        int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
        // Points become pixels by the factor of 2 at which the screen was rendered, so an area 375
        // points wide is scanned over 750 columns.
        for (int y = int(area.origin.y * kScale); y < int(CGRectGetMaxY(area) * kScale); ++y)
            for (int x = int(area.origin.x * kScale); x < int(CGRectGetMaxX(area) * kScale); ++x) {
                const auto px = screen->pixelAt(x, y);
                // Skips what is not the picture's blue. Pure blue (0, 0, 255) passes, white fails
                // on its red and green, and the margins let slightly blended pixels count as part
                // of the picture.
                if (px.b < 200 || px.r > 40 || px.g > 40) continue;
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            }
        ASSERT_GE(right, left);
        // Both ends are inclusive, hence the 1. Columns 0 to 749 are 750 pixels, which is 375
        // points at this scale.
        const double drawnWidth = right - left + 1, drawnHeight = bottom - top + 1;
        EXPECT_NEAR(drawnWidth / drawnHeight / aspect, 1, 0.02) << "drawn " << drawnWidth << " × " << drawnHeight;
        if (p.banner) EXPECT_NEAR(drawnWidth / kScale, frame.size.width, 1) << "across the width";
    };
    auto& files = NSFileManager::defaultManager();
    for (CGFloat screenWidth : {375, 320}) {
        // The screen size is set before any window or controller is made, so the layouts below are
        // computed for this width from the start.
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, screenWidth, 667));
        for (const auto& p : pictures) {
            const std::string name = "banner-" + std::to_string(p.width) + "x" + std::to_string(p.height) + ".png";
            SCOPED_TRACE(name + " on a screen " + std::to_string(int(screenWidth)) + " points wide");
            // Scale 1 makes one point one pixel, so the PNG has exactly the listed pixel size.
            // With the screen's own scale the sizes under test would be multiplied.
            UIGraphicsBeginImageContextWithOptions(CGSizeMake(p.width, p.height), true, 1);
            UIColor::colorWithRed(0, 0, 1, 1)->setFill();
            UIRectFill(CGRectMake(0, 0, p.width, p.height));
            // The image has to be taken and encoded while the context is still current, so this
            // comes before the context is ended.
            auto data = UIImagePNGRepresentation(UIGraphicsGetImageFromCurrentImageContext());
            UIGraphicsEndImageContext();
            ASSERT_TRUE(data);
            // The file goes into the library directory under the name that the offer then carries
            // as its list picture, so it must be written before the list is shown.
            ASSERT_TRUE(files.writeAtomicallyWithoutSync(NSFileManager::joinPath(files.libraryDirectory(), name), *data));
            auto category = addCategory(name);
            auto offer = addOffer(name, SpecialOfferKindOnline, category);
            offer->setListImage(name);
            auto list = showCategoryList(categoryItem(context, category));
            auto cell = row(*list, 0);
            ASSERT_TRUE(cell);
            {
                SCOPED_TRACE("the list's row");
                expectProportions(p, cell->contentView, cell->view());
                // With the proportions kept, the picture's height follows from the width, so this
                // makes sure the title starts at or below its bottom edge at either screen width.
                EXPECT_LE(CGRectGetMaxY(cell->contentView->frame()), cell->titleLabel->frame().origin.y) << "the title below";
            }
            {
                SCOPED_TRACE("the conditions screen");
                // The conditions screen is created directly and not opened from the row. It gets
                // its offer before it is pushed, and it goes on the same navigation controller,
                // whose view the lambda lays out.
                auto conditions = instantiate<OfferOnlineDetailController>("Conditions");
                conditions->setSpecialOffer(offer);
                navigation->pushViewController(conditions, false);
                zdtest::advanceClock(*clock, 1);
                expectProportions(p, conditions->contentView, conditions->view());
                EXPECT_LE(CGRectGetMaxY(conditions->contentView->frame()), conditions->titleLabel->frame().origin.y);
            }
            host->dismissViewControllerAnimated(false);
            zdtest::advanceClock(*clock, 1);
        }
    }
}

// ---- Grid

class GridTest : public ListScreensTest {
protected:
    // Takes the grid out of the storyboard's initial navigation controller and makes that
    // controller the window's root. There is no host here: lists opened from a tile are presented
    // on gridNavigation. The checks are EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    std::shared_ptr<OfferCategoriesViewController> showGrid() {
        auto root = std::dynamic_pointer_cast<UINavigationController>(offersStoryboard()->instantiateInitialViewController());
        EXPECT_TRUE(root);
        auto grid = std::dynamic_pointer_cast<OfferCategoriesViewController>(root->topViewController());
        EXPECT_TRUE(grid);
        gridNavigation = root;
        window = zdtest::showController(root);
        zdtest::layout(grid->view());
        return grid;
    }
    // Tile titles in order as plain text. A tile without a title gives "(none)", so it keeps its
    // place in the comparison instead of shortening the list.
    static std::vector<std::string> titles(const OfferCategoriesViewController& grid) {
        std::vector<std::string> out;
        for (const auto& item : grid.items())
            out.push_back(item.titleAttributedText ? item.titleAttributedText->string() : "(none)");
        return out;
    }
    // The grid's own stack. The inherited navigation stays unset in grid tests, so helpers that
    // read it, such as transientMessage, are not for use here.
    std::shared_ptr<UINavigationController> gridNavigation;
};

TEST_F(GridTest, AnEmptyCatalogueSaysWhetherItIsLoadingOrOffline) {
    for (bool reachable : {true, false}) {
        // The network state is set before the grid is made, since the explanation for an empty
        // grid is chosen from it.
        Reachability::setSimulatedReachable(reachable);
        auto grid = showGrid();
        EXPECT_TRUE(grid->items().empty());
        EXPECT_TRUE(grid->collectionView->isEmptyDataSetVisible());
        auto text = grid->descriptionForEmptyDataSet(*grid->collectionView);
        EXPECT_EQ(text->string(), localized(reachable ? "Discounts directory loading" : "Discounts directory no network"));
        EXPECT_EQ(text->attributesAtIndex(0)[std::string(NSFontAttributeName)].objectAs<UIFont>()->pointSize(), 14);
    }
    // One screen view for each of the two grids shown, so an empty catalogue counts as a visit
    // too.
    EXPECT_EQ(screenViews(), (std::vector<std::string>{"Категории предложений", "Категории предложений"}));
}

TEST_F(GridTest, TilesFollowTheLiveOffersInTheirOrderWithTheirCounts) {
    // Names may hold markup and entities. The titles expected below have the bold tags removed and
    // "&shy;" turned into the character U+00AD, which stays in the text as a possible break point.
    auto second = addCategory("b", 2, std::string("Вто&shy;рая"));
    auto first = addCategory("a", 1, std::string("<b>Первая</b>"));
    auto third = addCategory("c", 3);
    // This category has the lowest order number and would come first, but its one offer ended a
    // minute ago (-60 seconds), so no tile is made for it.
    auto expired = addCategory("d", 0, std::string("Прошедшая"));
    second->setCellColor("#00FF00");
    first->setCellColor("no colour");
    // Seven offers of this kind make 7 both for the "For you" tile and for their category, as the
    // special tiles count across categories and an offer is counted again in its own.
    for (int i = 0; i < 7; ++i) addOffer("s" + std::to_string(i), SpecialOfferKindUntether, first);
    addOffer("c1", SpecialOfferKindCard, second)->setLiked(true);
    addOffer("o1", SpecialOfferKindOnline, third);
    addOffer("old", SpecialOfferKindCard, expired, -60);

    auto grid = showGrid();
    EXPECT_EQ(grid->title(), localized("Discounts"));
    ASSERT_EQ(titles(*grid), (std::vector<std::string>{localized("Favorites"), localized("By cards"), localized("For you"),
                                                         "Первая", "Вто\u00ADрая", "(none)"}));
    const auto& items = grid->items();
    std::vector<std::string> counts;
    for (const auto& item : items) counts.push_back(item.detailText.value_or(""));
    // In order: one liked offer (c1), one live card offer (c1 again, since "old" has expired),
    // seven for "For you", then 7, 1 and 1 for the three categories.
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "1", "7", "7", "1", "1"}));
    EXPECT_EQ(items[0].type, "Liked");
    EXPECT_EQ(items[0].data.at("categoryType").asString(), "Liked");
    EXPECT_TRUE(items[0].backgroundColor->isEqual(*primaryBrandedColor()));
    EXPECT_EQ(items[3].object<ZDOfferCategory>("offerCategory"), first);
    // Three cases of a tile colour are told apart: text that cannot be read as a colour leaves no
    // background here, "#00FF00" gives green, and a category that never had a colour gets white.
    EXPECT_FALSE(items[3].backgroundColor);  // not a colour text
    EXPECT_TRUE(items[4].backgroundColor->isEqual(*UIColor::colorWithRed(0, 1, 0, 1)));
    EXPECT_TRUE(items[5].backgroundColor->isEqual(*UIColor::colorWithRed(1, 1, 1, 1)));

    // Item 2 is the "For you" tile. Its views are found by tag: 101 is the picture, 102 the title
    // and 103 the count, and the cell has to show the same values as the item.
    auto cell = grid->collectionView->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(2, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(103))->text(), "7");
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))->attributedText()->string(), localized("For you"));
    EXPECT_TRUE(std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101))->image());
    EXPECT_TRUE(cell->selectedBackgroundView());
}

TEST_F(GridTest, ATileShowsBothLinesOfALongName) {
    // Three to a row (five tiles or more), and one name that needs its second line.
    for (int i = 0; i < 5; ++i) {
        // The long name gets order 0 and so leads the categories. It is item 1 and not 0, because
        // the "For you" tile for these offers stands before it.
        auto name = i == 0 ? std::string("Кафе и рестораны") : "Тема " + std::to_string(i);
        addOffer("o" + std::to_string(i), SpecialOfferKindUntether, addCategory("c" + std::to_string(i), i, name));
    }
    auto grid = showGrid();
    auto cell = grid->collectionView->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(1, 0));
    ASSERT_TRUE(cell);
    zdtest::layout(cell);
    auto title = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(OfferCategoriesViewController::kTitleTag));
    ASSERT_EQ(title->attributedText()->string(), "Кафе и рестораны");
    auto bounds = title->bounds();
    // The 1000 points only keep height from being a limit; the width is the title's real one, so
    // the text wraps as it does on the tile.
    auto needed = title->sizeThatFits(CGSizeMake(bounds.size.width, 1000));
    // One line would measure about 1 line height and fail, two measure about 2 and pass. This
    // proves that the name does need its second line, and the next checks that the label and the
    // tile have room for it.
    EXPECT_GT(needed.height, title->font()->lineHeight() * 1.5);  // two lines
    EXPECT_LE(needed.height, bounds.size.height);
    EXPECT_LE(CGRectGetMaxY(title->frame()), cell->contentView()->bounds().size.height);
}

TEST_F(GridTest, TilesAreFullWidthUntilFiveThenThreeToARowBesideTheFavourites) {
    auto layoutOf = [](OfferCategoriesViewController& grid) {
        return std::dynamic_pointer_cast<UICollectionViewFlowLayout>(grid.collectionView->collectionViewLayout());
    };
    addOffer("liked", SpecialOfferKindCard, addCategory("a", 1))->setLiked(true);
    // A category without offers, there to show that it adds no tile: the count below stays at
    // three.
    addCategory("b", 2);
    auto grid = showGrid();
    ASSERT_EQ(grid->items().size(), 3u);  // favourites, by cards, the category
    auto flow = layoutOf(*grid);
    ASSERT_TRUE(flow);
    const auto insets = grid->collectionView->contentInset();
    EXPECT_EQ(insets.left, 6);
    // The width left for tiles: the collection's width less 6 points of inset on both sides and
    // the section's own insets. A collection 375 wide with no section insets leaves 363.
    const CGFloat width = grid->collectionView->bounds().size.width - 12 - flow->sectionInset().left - flow->sectionInset().right;
    const CGFloat s = flow->minimumInteritemSpacing();
    for (NSInteger i = 0; i < 3; ++i) {
        auto size = grid->collectionViewLayoutSizeForItemAtIndexPath(*grid->collectionView, *flow,
                                                                    NSIndexPath::indexPathForItem(i, 0));
        EXPECT_EQ(size.width, width);
        // A full-width tile is as high as a third of the row after two gaps. With a width of 363
        // and gaps of 6 that is (363 - 12) / 3 = 117, the same height that tiles have once they
        // stand three to a row.
        EXPECT_NEAR(size.height, (width - 2 * s) / 3, 1e-9);
    }

    // Two more categories with one card offer each bring the grid from three tiles to five, where
    // the layout changes. The new offers are taken in by the reload on the next line.
    for (const char* name : {"c", "d"}) addOffer(name, SpecialOfferKindCard, addCategory(name, 3));
    grid->reloadData();
    ASSERT_EQ(grid->items().size(), 5u);
    auto favourites = grid->collectionViewLayoutSizeForItemAtIndexPath(*grid->collectionView, *flow,
                                                                      NSIndexPath::indexPathForItem(0, 0));
    // The favourites keep the full width after the change; the loop below starts at 1 for that
    // reason.
    EXPECT_EQ(favourites.width, width);
    for (NSInteger i = 1; i < 5; ++i) {
        auto size = grid->collectionViewLayoutSizeForItemAtIndexPath(*grid->collectionView, *flow,
                                                                    NSIndexPath::indexPathForItem(i, 0));
        // A tile is one point narrower than an exact third. With 363 and gaps of 6 it is 116 wide,
        // so a row takes 3 * 116 + 12 = 360 and still fits when positions are rounded.
        EXPECT_NEAR(size.width, (width - 2 * s) / 3 - 1, 1e-9);
        EXPECT_NEAR(size.height, (width - 2 * s) / 3, 1e-9);
    }
}

// Where the tiles stand on screen: inside the grid's 6-point margin from the first picture on, the same
// after a scroll down and back, and the last row's tiles under the columns of the row above.
TEST_F(GridTest, TilesStandInTheirColumnsFromTheFirstPictureOn) {
    const char* colours[] = {"#E8573F", "#D770AD", "#8CC152", "#4A89DC"};
    for (int i = 1; i <= 4; ++i) {
        auto category = addCategory("c" + std::to_string(i), i, "Тема " + std::to_string(i));
        category->setCellColor(std::string(colours[i - 1]));
        // Only the first offer is liked, which is enough to bring up the favourites bar that the
        // positions below are measured against.
        addOffer("o" + std::to_string(i), SpecialOfferKindCard, category)->setLiked(i == 1);
    }
    auto grid = showGrid();
    auto collection = grid->collectionView;
    // Favourites, by cards and the four categories: the bar, a row of three and a row of two.
    ASSERT_EQ(grid->items().size(), 6u);
    auto frames = [&] {
        zdtest::layout(gridNavigation->view());
        std::vector<CGRect> out;
        for (NSInteger i = 0; i < 6; ++i) {
            auto cell = collection->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(i, 0));
            // A missing cell gives back an empty list, so the size check after the call reports it
            // instead of a null cell being used.
            if (!cell) return std::vector<CGRect>{};
            out.push_back(cell->convertRect(cell->bounds(), window));
        }
        return out;
    };
    // Taken before any scrolling, because a layout that settles into its columns only after the
    // first scroll has to fail here.
    const auto first = frames();
    ASSERT_EQ(first.size(), 6u);
    const CGRect area = collection->convertRect(collection->bounds(), window);
    const CGFloat left = area.origin.x + 6, right = CGRectGetMaxX(area) - 6;
    // The favourites bar spans the width between the margins; the rows of three start at the left margin.
    EXPECT_EQ(first[0].origin.x, left);
    EXPECT_EQ(CGRectGetMaxX(first[0]), right);
    EXPECT_EQ(first[1].origin.x, left);
    // At most the right margin, not equal to it: tiles of a row of three are slightly narrower
    // than an exact third, so the row may end a little short.
    EXPECT_LE(CGRectGetMaxX(first[3]), right);
    EXPECT_GE(first[0].origin.y, area.origin.y + 6);
    // The last row's two tiles stand under the first two columns, with no hole between them.
    EXPECT_EQ(first[4].origin.x, first[1].origin.x);
    EXPECT_EQ(first[5].origin.x, first[2].origin.x);
    EXPECT_EQ(first[4].origin.y, first[5].origin.y);

    // The two scrolls cancel out, so the offset is back where it began and any difference in the
    // frames comes from the layout and not from the scroll position.
    zdtest::scroll(collection, {0, 40});
    zdtest::scroll(collection, {0, -40});
    const auto again = frames();
    ASSERT_EQ(again.size(), 6u);
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i], first[i]) << i;
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-grid-columns.png", 2);
}

TEST_F(GridTest, ASingleTileOpensByItselfOnlyAtTheFirstAppearance) {
    UserDefaults::sharedDefaults()->setFavoritesViewsCount(1);
    // With no category, and being neither a card offer nor of the "For you" kind, the offer yields
    // no other tile. The grid therefore has a single tile, which is the condition for opening by
    // itself.
    addOffer("1", SpecialOfferKindOnline)->setLiked(true);  // only the favourites count it
    auto grid = showGrid();
    zdtest::advanceClock(*clock, 1);
    ASSERT_EQ(grid->items().size(), 1u);
    EXPECT_TRUE(grid->appeared());
    auto presented = std::dynamic_pointer_cast<UINavigationController>(gridNavigation->presentedViewController());
    ASSERT_TRUE(presented);
    auto list = std::dynamic_pointer_cast<OfferCategoryListController>(presented->topViewController());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isFavoritesList());

    // Dismissing the list makes the grid appear again with the same single tile. Opening it once
    // more would trap the user, who could never get back to the grid.
    gridNavigation->dismissViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);
    EXPECT_FALSE(gridNavigation->presentedViewController());
}

TEST_F(GridTest, SelectingATileOpensItsListAndNewOffersOrLanguageReloadTheGrid) {
    auto food = addCategory("food", 1, std::string("Еда"));
    addOffer("1", SpecialOfferKindOnline, food);
    addOffer("2", SpecialOfferKindCard, food);
    auto grid = showGrid();
    ASSERT_EQ(grid->items().size(), 2u);  // by cards, and the category
    // Two tiles leave the user a choice, so nothing has been opened before the selection below.
    EXPECT_FALSE(gridNavigation->presentedViewController());
    grid->collectionView->userSelectItemAtIndexPath(NSIndexPath::indexPathForItem(NSInteger(grid->items().size() - 1), 0));
    zdtest::advanceClock(*clock, 1);
    auto presented = std::dynamic_pointer_cast<UINavigationController>(gridNavigation->presentedViewController());
    ASSERT_TRUE(presented);
    auto list = std::dynamic_pointer_cast<OfferCategoryListController>(presented->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), "Еда");
    EXPECT_EQ(list->categoryDisplayItem()->object<ZDOfferCategory>("offerCategory"), food);
    // The selection is cleared once the list is open, so the tile is not left highlighted and can
    // be selected again.
    EXPECT_TRUE(grid->collectionView->indexPathsForSelectedItems().empty());
    gridNavigation->dismissViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);

    // Offers arriving from a background thread are taken in on the main queue.
    addOffer("3", SpecialOfferKindUntether, food);
    std::thread poster([] {
        NSNotificationCenter::defaultCenter().postNotificationName(SpecialOffersReceivedNotification);
    });
    // The join guarantees that the notification has been posted. The count is still 2 after it, so
    // the grid did not reload on the posting thread; the change comes when the main queue is
    // drained.
    poster.join();
    EXPECT_EQ(grid->items().size(), 2u);
    zdtest::drainMain();
    EXPECT_EQ(grid->items().size(), 3u);

    // Hidden, the grid hears nothing; it catches up when it appears again.
    gridNavigation->pushViewController(std::make_shared<UIViewController>(), false);
    zdtest::advanceClock(*clock, 1);
    // Liked and without a category, this offer adds the favourites tile, which would make four.
    // The notification that follows must leave the covered grid at three.
    addOffer("4", SpecialOfferKindCard, nullptr)->setLiked(true);
    NSNotificationCenter::defaultCenter().postNotificationName(SpecialOffersReceivedNotification);
    zdtest::drainMain();
    EXPECT_EQ(grid->items().size(), 3u);
    gridNavigation->popViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);
    // The reload on appearing takes in what was missed while the grid was covered, with no further
    // notification.
    EXPECT_EQ(grid->items().size(), 4u);

    NSNotificationCenter::defaultCenter().postNotificationName(UserLocaleManagerDidChangeCurrentLocaleNotification);
    // Set after the notification but before the main queue runs. The title is right again after
    // the drain, which shows that the language change is handled on the queue and that it renews
    // the title as well as the tiles.
    grid->setTitle(std::string("stale"));
    zdtest::drainMain();
    EXPECT_EQ(grid->title(), localized("Discounts"));
}

// In English the favourites go by one spelling wherever they are named: the tile, the list's title and its
// first-visit hint.
TEST_F(GridTest, EnglishNamesTheFavouritesWithOneSpelling) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en"));
    addOffer("1", SpecialOfferKindUntether, addCategory("food", 1, std::string("Food")))->setLiked(true);
    auto grid = showGrid();
    // Collects the texts of all three places in one list: the grid's now, then the hint's title
    // and message, then those of the opened list.
    auto named = zdtest::shownTexts(gridNavigation->view());
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-grid-en.png"));
    ASSERT_EQ(grid->items().front().type, "Liked");
    grid->collectionView->userSelectItemAtIndexPath(NSIndexPath::indexPathForItem(0, 0));
    zdtest::advanceClock(*clock, 1);
    auto presented = std::dynamic_pointer_cast<UINavigationController>(gridNavigation->presentedViewController());
    ASSERT_TRUE(presented);
    // No visit has been counted in this test, so opening the favourites brings up the hint whose
    // wording is to be checked.
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    named.push_back(alert->title.value_or(""));
    named.push_back(alert->message.value_or(""));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    zdtest::advanceClock(*clock, 1);
    for (const auto& text : zdtest::shownTexts(presented->view())) named.push_back(text);

    // Exactly three whole texts match: the tile, the hint's title and the list's title. The hint's
    // message is a longer text and is covered by the search below.
    EXPECT_EQ(std::count(named.begin(), named.end(), "Favourites"), 3) << ::testing::PrintToString(named);
    // Leaving out the first letter finds both "Favorite" and "favorite", while "Favourites" does
    // not contain this sequence because of its "u".
    for (const auto& text : named) EXPECT_EQ(text.find("avorite"), std::string::npos) << text;
}

TEST_F(GridTest, APullWithoutNetworkOnlyEndsTheRefresh) {
    Reachability::setSimulatedReachable(false);
    addOffer("1", SpecialOfferKindCard, addCategory("food"));
    auto grid = showGrid();
    const auto before = grid->items().size();
    ASSERT_TRUE(grid->refreshControl());
    EXPECT_EQ(grid->refreshControl()->superview(), grid->collectionView);
    // Starting the refresh from code sends no event, as in UIKit, so the value change that a
    // user's pull would cause is sent by hand on the next line.
    grid->refreshControl()->beginRefreshing();
    grid->refreshControl()->sendActionsForControlEvents(UIControlEventValueChanged);
    // The control may stop only after work on the main queue, so the queue is run until it does.
    // The item count then shows that the offers already there are kept.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return !grid->refreshControl()->isRefreshing(); }));
    EXPECT_EQ(grid->items().size(), before);
}

// ---- Card offer list

class CardListTest : public ListScreensTest {
protected:
    // Shows the offers of one card. Unlike showCategoryList, it pushes the list over a blank first
    // screen, so the list stands above another one in the stack. A null color gives an item
    // without a background colour.
    std::shared_ptr<OfferCardListController> showCardList(const std::shared_ptr<ZDCard>& card,
                                                           std::shared_ptr<UIColor> color) {
        auto list = instantiate<OfferCardListController>("Card.List.Data");
        CategoryDisplayingItem item;
        item.backgroundColor = std::move(color);
        item.data["offerCard"] = Value(card);
        item.data["fetchRequest"] = Value(context->cardSpecialOffersFetchRequest(card));
        list->setCategoryDisplayItem(item);
        navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
        window = zdtest::showController(navigation);
        navigation->pushViewController(list, false);
        zdtest::advanceClock(*clock, 1);
        zdtest::layout(list->view());
        return list;
    }
    std::shared_ptr<ZDCard> addCard(const std::string& identifier, const std::string& name,
                                    const std::shared_ptr<ZDBrand>& brand = nullptr) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setName(name);
        card->setBrand(brand);
        return card;
    }
    // Builds a card offer in two objects: the offer itself and the part that names its cards, as
    // identifiers separated by commas. Each offer gets a category of its own, named after its
    // identifier.
    std::shared_ptr<ZDSpecialOffer> addOfferFor(const std::string& identifier, const std::string& cards,
                                                double left = 86400 * 3) {
        auto offer = addOffer(identifier, SpecialOfferKindCard, addCategory("cat" + identifier), left);
        auto part = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, ZDCardOffer::entityName));
        part->setCardIdentifiers(cards);
        offer->setCardOffer(part);
        return offer;
    }
};

TEST_F(CardListTest, TheBarItemsFollowTheBrandColoursLuminance) {
    auto card = addCard("c1", "Лента");
    struct Case {
        std::shared_ptr<UIColor> color;
        std::shared_ptr<UIColor> items;
        UIStatusBarStyle style;
    };
    // The two greys sit on either side of the boundary. At 0.5 the bar items are black with the
    // default status bar, and at 0.49 they are white with the light one, so 0.5 itself counts as a
    // light colour.
    for (const Case& c : {Case{UIColor::colorWithWhite(0.5, 1), UIColor::blackColor(), UIStatusBarStyle::Default},
                          Case{UIColor::colorWithRed(0.49, 0.49, 0.49, 1), UIColor::whiteColor(), UIStatusBarStyle::LightContent}}) {
        auto list = showCardList(card, c.color);
        auto item = list->navigationItem();
        EXPECT_TRUE(tintColor(*item)->isEqual(*c.items));
        EXPECT_EQ(statusBarStyle(*item), c.style);
        EXPECT_TRUE(list->view()->backgroundColor()->isEqual(*c.color));
        EXPECT_TRUE(list->tableView->tableHeaderView()->backgroundColor()->isEqual(*c.color));
        EXPECT_TRUE(list->tableView->backgroundColor()->isEqual(*UIColor::colorWithWhite(0, 0.1)));
        EXPECT_EQ(list->title(), localized("Discounts by card"));
    }
    // Without a colour the tint and the status bar style are left unset instead of being given a
    // default, the view is white and the header is clear. The table's own background is the same
    // faint black in every case of this test.
    auto plain = showCardList(card, nullptr);
    EXPECT_FALSE(tintColor(*plain->navigationItem()));
    EXPECT_FALSE(statusBarStyle(*plain->navigationItem()));
    EXPECT_TRUE(plain->view()->backgroundColor()->isEqual(*UIColor::whiteColor()));
    EXPECT_TRUE(plain->tableView->tableHeaderView()->backgroundColor()->isEqual(*UIColor::clearColor()));
    EXPECT_TRUE(plain->tableView->backgroundColor()->isEqual(*UIColor::colorWithWhite(0, 0.1)));
}

TEST_F(CardListTest, TheHeaderNamesTheCardByItsBrandPictureOrItsName) {
    auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
    brand->setIdentifier("b1");
    brand->setBrandImage("card-placeholder.png");
    for (bool branded : {false, true}) {
        // A new card for each pass, the second one with the brand. Both have the same name, so the
        // brand alone decides what the header shows.
        auto list = showCardList(addCard(branded ? "c2" : "c1", "Моя карта", branded ? brand : nullptr), nullptr);
        auto header = list->tableView->tableHeaderView();
        auto image = header->viewWithTag(110);
        auto name = std::dynamic_pointer_cast<UILabel>(header->viewWithTag(120));
        // The picture and the name exclude each other: a card with a brand picture hides its name,
        // and a card without a brand hides the picture view.
        EXPECT_EQ(image->isHidden(), !branded);
        EXPECT_EQ(name->isHidden(), branded);
        if (!branded) {
            EXPECT_EQ(name->text(), "Моя карта");
            EXPECT_EQ(name->font()->pointSize(), 18);
        }
    }
}

TEST_F(CardListTest, RowsShowNoKindAndTheDetailGetsTheOfferWithTheCard) {
    auto card = addCard("c1", "Лента");
    auto first = addOfferFor("1", "c1", 86400 * 2);
    // The card is second in "x,c1" and must still be found. The next offer is for "c12", which
    // begins with "c1" but is another card, so identifiers have to match whole. That leaves two
    // rows.
    auto second = addOfferFor("2", "x,c1", 86400 * 3);
    addOfferFor("3", "c12");
    ASSERT_TRUE(saveContext(context));
    auto list = showCardList(card, UIColor::whiteColor());
    ASSERT_EQ(list->tableView->numberOfRowsInSection(0), 2);
    for (NSInteger i : {0, 1}) {
        auto controller = row(*list, i);
        ASSERT_TRUE(controller);
        // The label has no text at all, not an empty one: in the list of a single card the kind of
        // offer would be the same in each row.
        EXPECT_EQ(controller->typeLabel->text(), std::nullopt);
    }
    EXPECT_EQ(list->tableViewHeightForHeaderInSection(*list->tableView, 0), 4);
    EXPECT_TRUE(list->tableViewViewForHeaderInSection(*list->tableView, 0)->backgroundColor()->isEqual(*UIColor::clearColor()));

    // Clearing the item must not lose the card, just as the favourites list stays what it is after
    // the same call. The detail opened next still needs the card.
    list->setCategoryDisplayItem(std::nullopt);
    EXPECT_EQ(list->offerCard(), card);
    list->offerDataControllerDidInvokeAction(*row(*list, 1), "want");
    zdtest::advanceClock(*clock, 1);
    auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->specialOffer, second);
    // The detail gets the card along with the offer, so a card already chosen does not have to be
    // picked again.
    EXPECT_EQ(detail->card, card);
    (void)first;
}

TEST_F(ListScreensTest, TheConditionsScreensBackArrowIsDrawnInTheBarsTint) {
    auto food = addCategory("food");
    auto online = addOffer("2", SpecialOfferKindOnline, food, 2 * 86400);
    auto list = showCategoryList(categoryItem(context, food));
    list->offerDataControllerDidInvokeAction(*row(*list, 0), "conditions");
    zdtest::advanceClock(*clock, 1);
    auto conditions = std::dynamic_pointer_cast<OfferOnlineDetailController>(navigation->topViewController());
    ASSERT_TRUE(conditions);
    zdtest::layout(navigation->view());
    // The back arrow: the last left item (after its spacer), on the white bar.
    auto items = conditions->navigationItem()->leftBarButtonItems();
    ASSERT_FALSE(items.empty());
    auto arrow = navigation->navigationBar()->viewForBarButtonItem(*items.back());
    ASSERT_TRUE(arrow);
    CGRect area = arrow->convertRectToView(arrow->bounds(), nullptr);
    // Renders the screen at 2 pixels a point, so the arrow's area in window coordinates is
    // multiplied by 2 in the loops below.
    auto picture = UIViewRenderer::imageOfScreen(2)->CGImage();
    int dark = 0, white = 0;
    for (int y = static_cast<int>(area.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(area) * 2); ++y)
        for (int x = static_cast<int>(area.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(area) * 2); ++x) {
            auto p = picture->pixelAt(x, y);
            // Near black and near white are counted separately, and the greys of smoothed edges
            // fall into neither count.
            if (p.r < 60 && p.g < 60 && p.b < 60) ++dark;
            if (p.r > 240 && p.g > 240 && p.b > 240) ++white;
        }
    // Black strokes of the arrow on the white bar.
    EXPECT_GT(dark, 40);
    // The strokes are thin, so white must outweigh them. A solid dark box in place of the arrow
    // would reach the dark count but fail here.
    EXPECT_GT(white, dark);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offer-conditions-bar.png"));
    (void)online;
}

}  // namespace

