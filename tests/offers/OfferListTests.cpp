// The base offer list: the catalogue item and its live fetch, measured row heights, rows hosting their own
// offer views, the table following the store, and the share, want and like actions.
#include <gtest/gtest.h>

#include "OffersTestSupport.h"
#include "net/Reachability.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferListController.h"
#include "offers/OfferListingCellController.h"
#include "settings/String+Localized.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/ProgressOverlay.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIWindow.h"

namespace {

using namespace offerstest;

// Builds a list controller from the storyboard, gives it an item that carries a fetch request, and
// puts it on screen when a test needs real cells. The usual order is makeList, then
// setCategoryDisplayItem, then show, so the list already has its results when the view loads.
// Tests then call the list's delegate and table methods directly with a row's controller. Effects
// that come later, such as pushes, events and row changes, are read after the clock is advanced or
// the main queue drained.
class OfferListTest : public OffersTest {
protected:
    // A plain list of the "Offers" storyboard with its "Card" segue, inside a navigation controller in a window.
    std::shared_ptr<OfferListController> makeList() {
        // Nothing here loads the view, so a test can set the item first and still see it applied
        // at load. The loader and the segue have to be in place before the view is asked for or
        // the detail is opened.
        auto list = std::make_shared<OfferListController>();
        list->setStoryboard(offersStoryboard());
        list->setViewLoader([](UIViewController& c) { loadOfferListView(static_cast<OfferListController&>(c)); });
        list->registerSegue("Card", UIStoryboardSegueKind::Show, "Card");
        return list;
    }
    // The list takes its live fetch from the "fetchRequest" entry of the item's data. The default
    // title is the one the title assertions compare with.
    CategoryDisplayingItem itemFor(const NSFetchRequestPtr& request, std::string title = "Еда") {
        CategoryDisplayingItem item;
        item.titleAttributedText = std::make_shared<NSAttributedString>(title);
        item.data["fetchRequest"] = Value(request);
        return item;
    }
    // The layout pass makes the table create its visible cells; without it a row lookup straight
    // after this call could find none. The caller keeps the returned window in a local for as long
    // as the list has to stay on screen.
    std::shared_ptr<UIWindow> show(const std::shared_ptr<OfferListController>& list) {
        navigation = std::make_shared<UINavigationController>(list);
        auto window = zdtest::showController(navigation);
        zdtest::layout(list->view());
        return window;
    }
    // The controller is attached to its cell under the key "cellController". A null cell and a
    // cell with nothing attached both give null, so callers assert the result before using it.
    static std::shared_ptr<OfferListingCellController> rowController(const std::shared_ptr<UITableViewCell>& cell) {
        return cell ? cell->associated<std::shared_ptr<OfferListingCellController>>("cellController").value_or(nullptr)
                    : nullptr;
    }
    // Works only for rows on screen, because the table hands out no cell for the others.
    std::shared_ptr<OfferListingCellController> rowController(OfferListController& list, NSInteger row) {
        return rowController(list.tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
    }

    // Null until show runs. Sheets, alerts' overlay and pushed details are looked up through it,
    // not through the list.
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(OfferListTest, TheItemSetsTheTitleColourAndLiveFetch) {
    auto food = addCategory("food");
    addOffer("1", SpecialOfferKindCard, food);
    addOffer("2", SpecialOfferKindOnline, food);
    auto list = makeList();
    list->setCategoryDisplayItem(std::nullopt);
    EXPECT_FALSE(list->resultsController());

    auto item = itemFor(context->categorizedSpecialOffersFetchRequest(food));
    item.backgroundColor = UIColor::redColor();
    // The item is set before the view exists, so the colour check on the table further down also
    // proves that the value is kept and applied at load.
    list->setCategoryDisplayItem(item);
    EXPECT_EQ(list->title(), "Еда");
    EXPECT_EQ(list->backgroundColor(), UIColor::redColor());
    ASSERT_TRUE(list->resultsController());
    auto window = show(list);
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 2);
    EXPECT_TRUE(list->tableView->backgroundColor()->isEqual(*UIColor::redColor()));

    // Nothing given keeps everything; an item without a request drops the fetch; an item without a title
    // leaves the screen untitled.
    list->setCategoryDisplayItem(std::nullopt);
    EXPECT_EQ(list->title(), "Еда");
    EXPECT_TRUE(list->resultsController());
    list->setCategoryDisplayItem(CategoryDisplayingItem{});
    EXPECT_EQ(list->title(), std::nullopt);
    EXPECT_FALSE(list->resultsController());
    // With no results controller the data source still has to answer, and the answer is zero rows.
    list->tableView->reloadData();
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 0);
}

TEST_F(OfferListTest, RowsAreMeasuredAtTheTableWidthByOneOffScreenOfferView) {
    auto food = addCategory("food");
    addOffer("1", SpecialOfferKindCard, food);
    addOffer("2", SpecialOfferKindOnline, food);
    auto list = makeList();
    list->setCategoryDisplayItem(itemFor(context->categorizedSpecialOffersFetchRequest(food)));
    // Loading without a window is enough for measuring: heights come from the list's own offer
    // view, not from a cell.
    list->loadViewIfNeeded();
    ASSERT_TRUE(list->cellController());
    auto measuring = list->cellController()->view();
    EXPECT_FALSE(measuring->window());

    // The measured width is the table width less 16 and is not allowed below zero: 320 gives 304,
    // 375 gives 359, and 10 would give -6 but gives 0.
    struct Case {
        CGFloat tableWidth, measuredWidth;
    };
    // The narrow table sits between two ordinary ones, so the width also has to recover from the
    // zero it was held at.
    for (const Case& c : {Case{320, 304}, Case{10, 0}, Case{375, 359}}) {
        list->tableView->setFrame(CGRectMake(0, 0, c.tableWidth, 500));
        for (NSInteger row : {0, 1}) {
            // Asking for a height loads that row's offer into the shared measuring view and leaves
            // it there. That is why the fitting size can be read from the same view right
            // afterwards; the row adds 8 points to it.
            const auto height =
                list->tableViewHeightForRowAtIndexPath(*list->tableView, NSIndexPath::indexPathForRow(row, 0));
            EXPECT_EQ(list->cellController()->specialOffer(), list->specialOfferAtIndex(std::size_t(row)));
            EXPECT_EQ(height, measuring->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize).height + 8);
        }
        auto width = measuring->constraintWithIdentifier("Measurement-Width");
        ASSERT_TRUE(width);
        EXPECT_EQ(width->constant(), c.measuredWidth);
    }
    // Three widths times two rows make six measurements, and they must share one width constraint
    // whose constant is changed. A new one each time would leave constraints demanding 320 - 16
    // and 375 - 16 at once.
    std::size_t widthConstraints = 0;
    for (const auto& constraint : measuring->constraints()) widthConstraints += constraint->identifier() == "Measurement-Width";
    EXPECT_EQ(widthConstraints, 1u);
    EXPECT_EQ(measuring->tag(), 200);
    // The online offer keeps room for its conditions button; the card offer does not.
    const auto cardHeight = list->tableViewHeightForRowAtIndexPath(*list->tableView, NSIndexPath::indexPathForRow(0, 0));
    // Both heights are taken at table width 375, left over from the last case, so width plays no
    // part in the difference.
    const auto onlineHeight = list->tableViewHeightForRowAtIndexPath(*list->tableView, NSIndexPath::indexPathForRow(1, 0));
    EXPECT_EQ(onlineHeight - cardHeight, 28);
    EXPECT_EQ(list->tableViewEstimatedHeightForRowAtIndexPath(*list->tableView, NSIndexPath::indexPathForRow(1, 0)), 256);
}

TEST_F(OfferListTest, EachCellKeepsItsOfferViewWhenReusedForAnotherRow) {
    auto food = addCategory("food");
    // Twelve rows are enough to push row 0 off the screen when row 11 is scrolled to. The
    // remaining times run from 2 to 13 days, so no two offers end together.
    for (int i = 0; i < 12; ++i) addOffer(std::to_string(i), SpecialOfferKindCard, food, 86400.0 * (i + 2));
    auto list = makeList();
    auto item = itemFor(context->categorizedSpecialOffersFetchRequest(food));
    item.backgroundColor = UIColor::blueColor();
    list->setCategoryDisplayItem(item);
    auto window = show(list);

    auto firstCell = list->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    auto first = rowController(firstCell);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->specialOffer(), list->specialOfferAtIndex(0));
    // The delegate is a base subobject of the list, so the list pointer is converted to that base
    // before the addresses are compared.
    EXPECT_EQ(first->delegate().get(), static_cast<OfferDataControllerDelegate*>(list.get()));
    EXPECT_EQ(first->view()->tag(), 200);
    // The offer view sits inside a tagged container of the cell, and its controller is a child of
    // the list, as the parent check below shows.
    EXPECT_EQ(first->view()->superview()->tag(), 100);
    // The item's background colour reaches the rows as well as the table.
    EXPECT_EQ(first->lineView->backgroundColor(), UIColor::blueColor());
    EXPECT_EQ(first->parentViewController(), list);

    list->tableView->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(11, 0), UITableViewScrollPosition::Bottom, false);
    zdtest::layout(list->view());
    EXPECT_FALSE(list->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    // Which row receives the old cell is up to the table, so the loop searches for it and asks for
    // its path. The flag makes the test fail if the cell was not reused; otherwise the checks
    // inside could be skipped unnoticed.
    bool reused = false;
    for (const auto& cell : list->tableView->visibleCells()) {
        if (cell != firstCell) continue;
        reused = true;
        auto path = list->tableView->indexPathForCell(cell);
        ASSERT_TRUE(path);
        // Reuse keeps the controller and its view and swaps only the offer. Building a new
        // controller for the cell would fail here.
        EXPECT_EQ(rowController(cell), first);
        EXPECT_EQ(first->specialOffer(), list->specialOfferAtIndex(std::size_t(path->row)));
    }
    EXPECT_TRUE(reused);
}

TEST_F(OfferListTest, TheShareTextFillsEachPlaceholderOnce) {
    auto offer = addOffer("1", SpecialOfferKindCard);
    // The shop name itself contains a placeholder. Filling one placeholder after another over the
    // whole text would expand it too, so inserted values must not be scanned again.
    offer->setShopName("Лента [offerTitle]");
    offer->setTitle("Скидка 10%");
    offer->setDepiction(std::nullopt);
    struct Case {
        std::string format, text;
    };
    // A missing detail becomes empty text, which leaves the trailing ". " in the first case. A
    // placeholder that occurs twice is filled at both places, and an unknown name or a lone
    // bracket stays as written.
    for (const Case& c : {Case{"[shopName]: [offerTitle]. [offerDetail]", "Лента [offerTitle]: Скидка 10%. "},
                          Case{"[offerTitle] [offerTitle]", "Скидка 10% Скидка 10%"}, Case{"no placeholders", "no placeholders"},
                          Case{"[shop] [", "[shop] ["}})
        EXPECT_EQ(OfferListController::sharingText(c.format, *offer), c.text) << c.format;

    EXPECT_EQ(OfferListController::sharingActivityLabel(std::nullopt), "Неизвестно");
    // The system prefix is cut off, so "com.apple.UIKit.activity.Mail" becomes "Mail", while an
    // identifier without that prefix passes unchanged. No identifier gives the fixed "Неизвестно".
    EXPECT_EQ(OfferListController::sharingActivityLabel(std::string("com.apple.UIKit.activity.Mail")), "Mail");
    EXPECT_EQ(OfferListController::sharingActivityLabel(std::string("Telegram")), "Telegram");
}

TEST_F(OfferListTest, SharingOpensTheSheetWithTheLinkAndTextAndReportsTheChoice) {
    auto food = addCategory("food");
    auto offer = addOffer("1", SpecialOfferKindCard, food);
    offer->setShareLink("https://shop.example/offer/1");
    auto list = makeList();
    list->setCategoryDisplayItem(itemFor(context->categorizedSpecialOffersFetchRequest(food)));
    auto window = show(list);
    auto row = rowController(*list, 0);
    ASSERT_TRUE(row);

    // The offer to share is taken from the row controller passed in, so no tap has to be
    // simulated.
    list->offerDataControllerDidInvokeAction(*row, "share");
    auto sheet = std::dynamic_pointer_cast<UIActivityViewController>(navigation->presentedViewController());
    ASSERT_TRUE(sheet);
    // The order matters to the two checks below: the link comes first as a URL and the text second
    // as a string.
    ASSERT_EQ(sheet->activityItems().size(), 2u);
    EXPECT_EQ(std::get<NSURL>(sheet->activityItems()[0]).absoluteString(), "https://shop.example/offer/1");
    EXPECT_EQ(std::get<std::string>(sheet->activityItems()[1]),
              OfferListController::sharingText(localized("Offer sharing template"), *offer));
    EXPECT_TRUE(sheet->performActivity(UIActivityTypeMail));
    zdtest::advanceClock(*clock, 1);
    auto events = tagEvents("ravelo_zendar_event");
    // Opening the sheet and choosing an activity together make one event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("action"), "Каталог скидок");
    EXPECT_EQ(events[0].field("action_type"), "Поделиться");
    EXPECT_EQ(events[0].field("action_label"), "Mail");

    // A link that is no URL is left out; closing without a choice still reports.
    offer->setShareLink("not a link");
    list->offerDataControllerDidInvokeAction(*row, "share");
    sheet = std::dynamic_pointer_cast<UIActivityViewController>(navigation->presentedViewController());
    ASSERT_TRUE(sheet);
    // Only the text is left, so an unusable link does not stop the offer from being shared.
    EXPECT_EQ(sheet->activityItems().size(), 1u);
    sheet->cancel();
    zdtest::advanceClock(*clock, 1);
    // Events pile up over the test, so the newest is read from the end. Closing the sheet supplies
    // no activity, which takes the same label as a missing identifier.
    EXPECT_EQ(tagEvents("ravelo_zendar_event").back().field("action_label"), "Неизвестно");
}

TEST_F(OfferListTest, LikingTurnsTheMarkAndAFavouritesListLosesTheRow) {
    auto food = addCategory("food");
    auto kept = addOffer("1", SpecialOfferKindCard, food);
    auto offer = addOffer("2", SpecialOfferKindCard, food);
    kept->setLiked(true);
    offer->setLiked(true);
    auto list = makeList();
    // This request selects by the liked mark, so turning the mark moves an offer into or out of
    // the list.
    list->setCategoryDisplayItem(itemFor(context->likedSpecialOffersFetchRequest()));
    auto window = show(list);
    ASSERT_EQ(list->tableView->numberOfRowsInSection(0), 2);
    auto row = rowController(*list, 1);
    ASSERT_TRUE(row);
    // The steps below expect this offer in the second row, with the kept one before it.
    ASSERT_EQ(row->specialOffer(), offer);

    list->offerDataControllerDidInvokeAction(*row, "like");
    EXPECT_FALSE(offer->liked());
    EXPECT_TRUE(offer->changed());
    // The table catches up with the store on the main queue, so the row count is read only after
    // draining it.
    zdtest::drainMain();
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 1);
    EXPECT_EQ(list->specialOfferAtIndex(0), kept);

    // The row has left the table, but the controller held here still has its offer, so the same
    // call turns the mark back. The changed flag stays set and does not flip along with the mark.
    list->offerDataControllerDidInvokeAction(*row, "like");
    EXPECT_TRUE(offer->liked());
    EXPECT_TRUE(offer->changed());
    zdtest::drainMain();
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 2);

    // An offer without a category is left alone, whatever the action.
    auto lonely = addOffer("3", SpecialOfferKindCard);
    auto view = makeList();
    auto controller = std::make_shared<OfferListingCellController>();
    controller->setSpecialOffer(lonely);
    list->offerDataControllerDidInvokeAction(*controller, "like");
    EXPECT_FALSE(lonely->liked());
    EXPECT_FALSE(lonely->changed());
}

TEST_F(OfferListTest, WantOnACardOfferOpensItsDetailFromTheRow) {
    auto food = addCategory("food");
    auto offer = addOffer("1", SpecialOfferKindCard, food);
    auto list = makeList();
    list->setCategoryDisplayItem(itemFor(context->categorizedSpecialOffersFetchRequest(food)));
    auto window = show(list);
    auto row = rowController(*list, 0);
    ASSERT_TRUE(row);
    list->offerDataControllerDidInvokeAction(*row, "want");
    // The push has to finish before the top of the stack is read.
    zdtest::advanceClock(*clock, 1);
    auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    // Returning to the list makes the last assertion meaningful: the top controller must be the
    // list because nothing opened.
    navigation->popViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);

    // An offer without a visible row would give the detail nothing to show: nothing opens.
    for (int i = 0; i < 12; ++i) addOffer("more" + std::to_string(i), SpecialOfferKindCard, food, 86400.0 * (i + 10));
    // The table has to learn of the twelve new offers first. With the original one they make
    // thirteen rows, so index 12 is the last and does not exist until then.
    zdtest::drainMain();
    list->tableView->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(12, 0), UITableViewScrollPosition::Bottom, false);
    zdtest::layout(list->view());
    // The final step depends on the offer having no cell, so the test stops here if its row is
    // still visible.
    ASSERT_FALSE(list->cellForSpecialOffer(offer));
    // A separate controller with the same offer plays the part of a row that has scrolled away.
    auto offscreen = std::make_shared<OfferListingCellController>();
    offscreen->setSpecialOffer(offer);
    list->offerDataControllerDidInvokeAction(*offscreen, "want");
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(navigation->topViewController(), list);
}

TEST_F(OfferListTest, WantOnAnOnlineOfferAsksFirstAndReportsAFailedDeepLink) {
    // The category title carries markup, and the analytics title checked below is expected without
    // it: "<b>Еда</b>" and the shop name give "Еда_Shop 1".
    auto food = addCategory("food", 0, std::string("<b>Еда</b>"));
    auto offer = addOffer("1", SpecialOfferKindOnline, food);
    auto list = makeList();
    list->setCategoryDisplayItem(itemFor(context->categorizedSpecialOffersFetchRequest(food)));
    auto window = show(list);
    auto row = rowController(*list, 0);
    ASSERT_TRUE(row);

    // Cancelled: the choice is reported and nothing is asked of the back end.
    list->offerDataControllerDidInvokeAction(*row, "want");
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Offer redirection to parther site"));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Cancel")));
    zdtest::advanceClock(*clock, 1);
    // The overlay belongs to the request, so its absence shows that cancelling started none.
    EXPECT_FALSE(ProgressOverlay::overlayForView(navigation->view()));
    auto events = tagEvents("ravelo_zendar_event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("action_type"), "Хочу");
    // The label joins the title of the tapped button and the analytics title with an underscore,
    // so both answers to the question can be told apart in the reports.
    EXPECT_EQ(events[0].field("action_label"), localized("Cancel") + "_" + offer->analyticsTitle());
    EXPECT_EQ(offer->analyticsTitle(), "Еда_Shop 1");

    // Confirmed without a network: the overlay covers the stack while the request fails, then the alert says so.
    Reachability::setSimulatedReachable(false);
    list->offerDataControllerDidInvokeAction(*row, "want");
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    zdtest::advanceClock(*clock, 1);
    // The wait ends on the alert's title and not after a fixed time. There may be no alert at all
    // between the question closing and the failure showing, hence the null check.
    EXPECT_TRUE(zdtest::runMainUntil([] {
        auto shown = zdtest::visibleAlert();
        return shown && shown->title == localized("No network");
    }));
    EXPECT_EQ(zdtest::visibleAlert()->message, localized("Network required for completion"));
    // The failure is reported under a tag of its own, apart from the event that records the
    // choice.
    auto errors = tagEvents("ravelo_zendar_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].field("error_type"), "Онлайн оффер");
    EXPECT_EQ(errors[0].field("error_name"), "Ошибка сети");
    // Removing the overlay takes a little longer than showing the alert, so the clock moves once
    // more before the check.
    zdtest::advanceClock(*clock, 1);
    EXPECT_FALSE(ProgressOverlay::overlayForView(navigation->view()));
}

}  // namespace
