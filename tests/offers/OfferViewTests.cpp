// The offer view and its list-row form: what an offer shows, the countdown and its colour, when the view
// reloads and tells its delegate, the refresh timer, the notched mask, the kind caption and the conditions
// button, and the five touches reported as actions.
#include <gtest/gtest.h>

#include "OffersTestSupport.h"
#include "dispatch/NSTimer.h"
#include "offers/OfferListingCellController.h"
#include "offers/RemainingTimeFormatter.h"
#include "uikit/CALayer.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIWindow.h"

namespace {

using namespace offerstest;

// Records what an offer controller tells its delegate, in order of arrival. Tests compare the
// length of a list before and after a step: one more displayed offer means one more reload that
// was announced. The sender is shared by both callbacks, so it names whichever came last.
class RecordingDelegate : public NSObject, public OfferDataControllerDelegate {
public:
    std::vector<std::string> actions;
    std::vector<std::shared_ptr<ZDSpecialOffer>> displayed;
    // Not owned, and meant for comparing addresses; the controller may be gone while the recorder
    // still lives.
    OfferDataController* lastSender = nullptr;
    void offerDataControllerDidInvokeAction(OfferDataController& controller, const std::string& action) override {
        lastSender = &controller;
        actions.push_back(action);
    }
    void offerDataControllerWillDisplaySpecialOffer(OfferDataController& controller,
                                                    const std::shared_ptr<ZDSpecialOffer>& offer) override {
        lastSender = &controller;
        displayed.push_back(offer);
    }
};

// Counts the hooks around the offer.
class HookedCell : public OfferListingCellController {
public:
    // Each counter goes up after the base class has done its work, so it counts completed calls.
    int attached = 0, detached = 0, reloads = 0;
    void attachSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) override {
        OfferListingCellController::attachSpecialOffer(offer);
        ++attached;
    }
    void detachSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) override {
        OfferListingCellController::detachSpecialOffer(offer);
        ++detached;
    }
    void reloadSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) override {
        OfferListingCellController::reloadSpecialOffer(offer);
        ++reloads;
    }
};

// Builds rows from the "Offer.Cell" scene without loading their views. A test has to load or show
// the view before it touches the labels and buttons, but may set an offer earlier.
class OfferViewTest : public OffersTest {
protected:
    std::shared_ptr<OfferListingCellController> makeCell() { return instantiate<OfferListingCellController>("Offer.Cell"); }
    // Finds the constraint by its identifier and gives null when the button has none, so tests
    // assert it before reading the constant.
    static std::shared_ptr<NSLayoutConstraint> heightConstraint(const OfferListingCellController& cell) {
        return cell.conditionsButton->constraintWithIdentifier("Encapsulated-Height");
    }
    // A lookup by identifier cannot reveal duplicates, so this walks all the button's constraints
    // and adds one for each match.
    static std::size_t heightConstraintCount(const OfferListingCellController& cell) {
        std::size_t count = 0;
        for (const auto& c : cell.conditionsButton->constraints()) count += c->identifier() == "Encapsulated-Height";
        return count;
    }
};

TEST_F(OfferViewTest, TheViewShowsTheOfferItsLikeAndShareStateAndTheTimeLeft) {
    auto cell = makeCell();
    cell->loadViewIfNeeded();
    auto offer = addOffer("1", SpecialOfferKindCard, nullptr, 2 * 86400 + 5 * 3600);

    struct Case {
        bool liked;
        std::optional<std::string> shareLink;
        const char* likeImage;
        bool shareHidden;
    };
    // The share button depends only on the link being present and not empty. A missing link and ""
    // hide it, while "x" shows it although it is hardly a web address.
    for (const Case& c : {Case{true, std::string("https://shop.example/1"), "ic_like_ok", false},
                          Case{false, std::nullopt, "ic_like_dark", true}, Case{false, std::string(""), "ic_like_dark", true},
                          Case{false, std::string("x"), "ic_like_dark", false}}) {
        offer->setLiked(c.liked);
        offer->setShareLink(c.shareLink);
        // The same offer object is assigned in every case with new values. Assigning it again must
        // therefore reload the view and not be skipped as unchanged.
        cell->setSpecialOffer(offer);
        auto expected = UIImage::imageNamed(c.likeImage);
        ASSERT_TRUE(expected) << c.likeImage;
        EXPECT_EQ(cell->likeButton->imageForState(UIControlStateNormal)->size(), expected->size());
        // Sizes alone could not tell the two pictures apart if they happened to match, so the
        // identity of the named image is compared as well.
        EXPECT_EQ(cell->likeButton->imageForState(UIControlStateNormal) == UIImage::imageNamed("ic_like_ok"), c.liked);
        EXPECT_EQ(cell->shareButton->isHidden(), c.shareHidden) << c.shareLink.value_or("(none)");
    }
    EXPECT_EQ(cell->titleLabel->text(), "Title 1");
    EXPECT_EQ(cell->detailLabel->text(), "About 1");
    // A single unit in full words; the hours below it are dropped.
    EXPECT_EQ(cell->timeLabel->text(), "2 days");

    offer->setTitle(std::nullopt);
    offer->setDepiction(std::nullopt);
    // Missing texts clear the labels, so nothing of the earlier content is left standing.
    cell->setSpecialOffer(offer);
    EXPECT_EQ(cell->titleLabel->text(), std::nullopt);
    EXPECT_EQ(cell->detailLabel->text(), std::nullopt);
}

TEST_F(OfferViewTest, TheLastDayIsRedOrangeUpToAndIncludingItsLastSecond) {
    auto cell = makeCell();
    cell->loadViewIfNeeded();
    const auto warning = UIColor::colorWithRed(1.0, 0.2, 0.0, 1.0);
    struct Case {
        double left;
        bool warned;
    };
    // The limit is one day, inclusive: 86401 seconds are still black and 86400 already warn. A
    // negative time, three hours past the end, keeps the warning colour.
    for (const Case& c : {Case{86401, false}, Case{86400, true}, Case{60, true}, Case{-3 * 3600, true}}) {
        auto offer = addOffer("o", SpecialOfferKindUntether, nullptr, c.left);
        cell->setSpecialOffer(offer);
        auto expected = c.warned ? warning : UIColor::blackColor();
        EXPECT_TRUE(cell->titleLabel->textColor()->isEqual(*expected)) << c.left;
        EXPECT_TRUE(cell->timeLabel->textColor()->isEqual(*expected)) << c.left;
    }
    // An ended offer goes through the same formatter: its text names the negative interval.
    EXPECT_EQ(cell->timeLabel->text(), remainingTimeText(-3 * 3600, *UserLocaleManager::sharedManager()->formattingLocale()));
    // The label check above follows the user's locale; here it is fixed to English so that the
    // wording can be written out: -10800 seconds are -3 hours.
    EXPECT_EQ(remainingTimeText(-3 * 3600, NSLocale("en")), "-3 hours");
}

TEST_F(OfferViewTest, AnOfferSetBeforeLoadingIsShownWhenTheViewLoads) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto cell = std::make_shared<HookedCell>();
    // The counting subclass is created directly and not from the scene, so it needs the loader
    // that connects its views.
    cell->setViewLoader([](UIViewController& c) { loadOfferCellView(static_cast<OfferListingCellController&>(c)); });
    cell->setDelegate(delegate);
    auto first = addOffer("1", SpecialOfferKindCard);
    // Attaching does not wait for the view, but reloading does, since there are no labels to fill
    // yet. The delegate hears nothing until then.
    cell->setSpecialOffer(first);
    EXPECT_EQ(cell->attached, 1);
    EXPECT_EQ(cell->reloads, 0);
    EXPECT_TRUE(delegate->displayed.empty());

    // Loading carries out the postponed reload once, with one notice to the delegate.
    cell->loadViewIfNeeded();
    EXPECT_EQ(cell->reloads, 1);
    ASSERT_EQ(delegate->displayed.size(), 1u);
    EXPECT_EQ(delegate->displayed[0], first);

    // A loaded view outside any window reloads on assignment and tells the delegate.
    auto second = addOffer("2", SpecialOfferKindOnline);
    cell->setSpecialOffer(second);
    // Replacing an offer releases the old one and attaches the new one, which makes one detach
    // against two attaches.
    EXPECT_EQ(cell->detached, 1);
    EXPECT_EQ(cell->attached, 2);
    EXPECT_EQ(delegate->displayed.back(), second);
    EXPECT_EQ(cell->titleLabel->text(), "Title 2");

    // An empty offer detaches the old one and leaves its content.
    cell->setSpecialOffer(nullptr);
    // The delegate gets no notice for an empty offer, so its list stays at two while the detach
    // count rises.
    EXPECT_EQ(cell->detached, 2);
    EXPECT_EQ(cell->titleLabel->text(), "Title 2");
    EXPECT_EQ(delegate->displayed.size(), 2u);
}

TEST_F(OfferViewTest, ReloadDataOutsideAWindowNeedsForceAndAnOffer) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto cell = makeCell();
    cell->setDelegate(delegate);
    cell->loadViewIfNeeded();
    cell->reloadData(true);  // no offer: nothing
    EXPECT_TRUE(delegate->displayed.empty());

    auto offer = addOffer("1", SpecialOfferKindCard);
    cell->setSpecialOffer(offer);
    ASSERT_EQ(delegate->displayed.size(), 1u);
    // Without a window the unforced call is ignored even though the view is loaded and has an
    // offer; only the forced one below adds a notice.
    cell->reloadData(false);
    EXPECT_EQ(delegate->displayed.size(), 1u);
    cell->reloadData(true);
    EXPECT_EQ(delegate->displayed.size(), 2u);

    // Once the view is in a window the unforced call is enough, and the total goes from 2 to 3.
    auto window = zdtest::showInWindow(cell->view());
    cell->reloadData(false);
    EXPECT_EQ(delegate->displayed.size(), 3u);
}

TEST_F(OfferViewTest, TheCountdownRefreshesEvery30SecondsWhileTheViewIsInAWindow) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto cell = makeCell();
    cell->setDelegate(delegate);
    auto offer = addOffer("1", SpecialOfferKindCard, nullptr, 120);
    cell->setSpecialOffer(offer);
    auto window = zdtest::showController(cell);
    EXPECT_EQ(cell->timeLabel->text(), "2 minutes");
    // Taken after showing, so notices from the assignment and the appearance do not count towards
    // the ticks.
    const auto notices = delegate->displayed.size();

    // Nothing may happen at 29 seconds; the next second completes the interval. Then 120 - 30 = 90
    // seconds remain, and the text drops the half minute to read "1 minute".
    zdtest::advanceClock(*clock, 29);
    EXPECT_EQ(delegate->displayed.size(), notices);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(delegate->displayed.size(), notices + 1);
    EXPECT_EQ(cell->timeLabel->text(), "1 minute");

    // A second start keeps the running timer and its interval.
    auto timer = cell->timer()->timer();
    ASSERT_TRUE(timer);
    // Starting while a timer runs must not replace it. A second timer would double the refreshes,
    // and the first could no longer be stopped through this handler.
    cell->timer()->startTimer(1);
    EXPECT_EQ(cell->timer()->timer(), timer);
    EXPECT_EQ(timer->timeInterval(), 30);
    // Stopping invalidates the timer object, which the local pointer keeps alive for the check.
    // Stopping again has to be harmless.
    cell->timer()->stopTimer();
    EXPECT_FALSE(timer->isValid());
    cell->timer()->stopTimer();  // already stopped
    // Sixty seconds would have brought two more ticks, so an unchanged count proves that the timer
    // is dead.
    zdtest::advanceClock(*clock, 60);
    EXPECT_EQ(delegate->displayed.size(), notices + 1);
}

TEST_F(OfferViewTest, TheTimerLetsTheControllerGoAndStopsWithIt) {
    std::shared_ptr<NSTimer> timer;
    std::weak_ptr<OfferDataController> weak;
    {
        auto cell = makeCell();
        cell->loadViewIfNeeded();
        // Holding the timer here lets it outlive the row, so its state can be read after the row
        // has gone.
        timer = cell->timer()->timer();
        weak = cell;
    }
    // An NSTimer keeps its target alive. If the target were the controller itself, the two could
    // not go while the timer ran, and this weak pointer would still be valid. The handler stands
    // between them to prevent that.
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(timer);
    EXPECT_FALSE(timer->isValid());

    // A handler whose target has gone does nothing at a tick.
    auto handler = std::make_shared<OfferDataController::TimerHandler>();
    {
        auto target = std::make_shared<UIResponder>();
        int calls = 0;
        // The action is found by name on the target. The counter it captures lives in the same
        // block as the target, so a call after the block would touch a dead variable.
        target->registerAction("tick", [&calls](const std::shared_ptr<NSObject>&) { ++calls; });
        handler->setTarget(target);
        handler->setAction(std::string("tick"));
        handler->timerEvent();
        EXPECT_EQ(calls, 1);
    }
    // The target died with the block, so the handler cannot have owned it. The tick finds no
    // target and does nothing.
    handler->timerEvent();
    EXPECT_FALSE(handler->target());
}

TEST_F(OfferViewTest, TheContentMaskHasRoundCornersAndANotchInTheBottomEdge) {
    auto path = OfferDataController::contentMaskPath(CGRectMake(0, 0, 100, 50));
    std::vector<CGPath::Element> quads;
    // Starts outside the rectangle, so a path without a move fails the two start checks instead of
    // passing by chance.
    CGPoint start{-1, -1};
    path.apply([&](const CGPath::Element& e) {
        if (e.type == CGPath::ElementType::MoveToPoint) start = e.points[0];
        if (e.type == CGPath::ElementType::AddQuadCurveToPoint) quads.push_back(e);
    });
    EXPECT_EQ(start.x, 0);
    // The path begins on the left edge, 2 points above the bottom at 50, which leaves room for the
    // rounded corner.
    EXPECT_EQ(start.y, 48);
    // The notch is the only quadratic curve, so the corners are drawn with other elements.
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].points[0].x, 50);  // control point
    // The curve is pulled towards the control point but does not reach it. With both ends at
    // height 50 and the control point at 25, its middle lies at 0.25 * 50 + 0.5 * 25 + 0.25 * 50 =
    // 37.5, a notch 12.5 deep.
    EXPECT_EQ(quads[0].points[0].y, 25);
    EXPECT_EQ(quads[0].points[1].x, 20);  // the notch ends at 20, having started at 80
    EXPECT_EQ(quads[0].points[1].y, 50);
    // The notch cuts inwards, so the path still starts at the origin and spans the full width. The
    // tolerance allows for rounding in the curves.
    auto box = path.boundingBox();
    EXPECT_NEAR(box.origin.x, 0, 1e-6);
    EXPECT_NEAR(box.origin.y, 0, 1e-6);
    EXPECT_NEAR(box.size.width, 100, 1e-6);

    // The scene's picture gets the mask when it appears, and again when its size changes.
    auto cell = makeCell();
    auto window = zdtest::showController(cell);
    auto mask = std::dynamic_pointer_cast<CAShapeLayer>(cell->contentView->layer()->mask());
    ASSERT_TRUE(mask);
    EXPECT_TRUE(cell->contentView->layer()->shouldRasterize());
    auto frame = cell->contentView->frame();
    // The origin is kept and only the size changes, so it is the size that brings the new mask.
    cell->contentView->setFrame(CGRectMake(frame.origin.x, frame.origin.y, 200, 80));
    auto resized = std::dynamic_pointer_cast<CAShapeLayer>(cell->contentView->layer()->mask());
    ASSERT_TRUE(resized);
    // The mask is replaced, not altered in place. The old one is still held here, so the new layer
    // cannot turn up at the same address.
    EXPECT_NE(resized, mask);
    EXPECT_NEAR(resized->path()->boundingBox().size.width, 200, 1e-6);
}

TEST_F(OfferViewTest, TheRowShowsTheKindAndGivesRoomToConditionsOnlyForOnlineOffers) {
    auto cell = makeCell();
    cell->loadViewIfNeeded();
    EXPECT_EQ(cell->typeLabel->font()->pointSize(), 10);
    struct Case {
        std::string_view type;
        std::optional<std::string> caption;
        CGFloat height;
    };
    // One row goes through all kinds in turn. The card case after the online one checks that the
    // height returns from 28 to 0 and that the caption comes back. An empty kind is treated as
    // having neither.
    for (const Case& c : {Case{SpecialOfferKindCard, std::string("По карте"), 0}, Case{SpecialOfferKindOnline, std::nullopt, 28},
                          Case{SpecialOfferKindCard, std::string("По карте"), 0}, Case{SpecialOfferKindUntether, std::nullopt, 0},
                          Case{"", std::nullopt, 0}}) {
        cell->setSpecialOffer(addOffer("o", c.type));
        EXPECT_EQ(cell->typeLabel->text(), c.caption) << c.type;
        ASSERT_TRUE(heightConstraint(*cell));
        EXPECT_EQ(heightConstraint(*cell)->constant(), c.height) << c.type;
    }
    // The row is outside a window, so the reloads are forced. They must reuse the height
    // constraint, because a second one with another constant would conflict with it.
    for (int i = 0; i < 5; ++i) cell->reloadData(true);
    EXPECT_EQ(heightConstraintCount(*cell), 1u);

    // A constraint the scene already gives the button is the one used.
    auto other = makeCell();
    other->loadViewIfNeeded();
    // The constraint starts at 5 and is found by its identifier, so the name has to be set before
    // the offer is assigned. The row then changes this very object to 28 and adds none of its own.
    auto own = NSLayoutConstraint::constraintWithItem(other->conditionsButton, NSLayoutAttribute::Height, NSLayoutRelation::Equal,
                                                 nullptr, NSLayoutAttribute::NotAnAttribute, 0, 5);
    own->setIdentifier("Encapsulated-Height");
    other->conditionsButton->addConstraint(own);
    other->setSpecialOffer(addOffer("p", SpecialOfferKindOnline));
    EXPECT_EQ(heightConstraintCount(*other), 1u);
    EXPECT_EQ(own->constant(), 28);
}

TEST_F(OfferViewTest, EveryTouchOfTheRowReachesTheDelegateAsItsAction) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto cell = makeCell();
    auto offer = addOffer("1", SpecialOfferKindOnline);
    // The link keeps the share button visible, and the online kind gives the conditions button its
    // height. Otherwise those two could not be tapped.
    offer->setShareLink("https://shop.example/1");
    cell->setSpecialOffer(offer);
    auto window = zdtest::showController(cell);
    // Taps need laid-out frames, so the layout runs before the first one.
    zdtest::layout(cell->view());

    // Without a delegate nothing is reported.
    EXPECT_TRUE(zdtest::tap(cell->likeButton));
    // The like tapped before this point was lost, which is why the recorded list below begins with
    // "content".
    cell->setDelegate(delegate);
    EXPECT_TRUE(zdtest::tap(cell->contentView));
    EXPECT_TRUE(zdtest::tap(cell->conditionsButton));
    EXPECT_TRUE(zdtest::tap(cell->likeButton));
    EXPECT_TRUE(zdtest::tap(cell->wantButton));
    EXPECT_TRUE(zdtest::tap(cell->shareButton));
    EXPECT_EQ(delegate->actions, (std::vector<std::string>{"content", "conditions", "like", "want", "share"}));
    // The sender is the row itself, and a delegate can read the offer concerned from it.
    EXPECT_EQ(delegate->lastSender, cell.get());
}

}  // namespace
