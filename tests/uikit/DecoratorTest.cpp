// The third-party kinds of views: the empty state of lists, the progress overlay and the transient message.
#include <gtest/gtest.h>

#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/ProgressOverlay.h"
#include "uikit/UIEmptyDataSet.h"
#include "uikit/UITableView.h"
#include "uikit/UIWindow.h"

namespace {

// Serves as both the table's data source and the source of its empty state. A test changes rows
// first and then tells the table, while asked counts how often the description was requested.
struct Offers : NSObject, UITableViewDataSource, UIEmptyDataSetSource {
    NSInteger rows = 0;
    int asked = 0;
    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger) override { return rows; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&, const NSIndexPath&) override {
        return std::make_shared<UITableViewCell>();
    }
    std::shared_ptr<NSAttributedString> descriptionForEmptyDataSet(UIScrollView&) override {
        ++asked;
        return std::make_shared<NSAttributedString>("Discounts directory loading");
    }
};

TEST(Decorators, AnEmptyListShowsItsDescriptionUntilItHasRows) {
    auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 480));
    auto offers = std::make_shared<Offers>();
    table->setDataSource(offers);
    table->setEmptyDataSetSource(offers);
    auto window = zdtest::showInWindow(table, true);
    ASSERT_TRUE(table->isEmptyDataSetVisible());
    EXPECT_EQ(table->emptyDataSetView()->detailLabel()->text(), "Discounts directory loading");
    EXPECT_EQ(table->emptyDataSetView()->frame(), table->bounds());
    // Kept as a baseline, since the exact number of requests up to here is not part of what is
    // checked.
    int asked = offers->asked;

    // The source must already report the new count when the insertion is announced: 0 rows plus
    // the one inserted path makes 1.
    offers->rows = 1;
    table->insertRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimation::None);
    EXPECT_FALSE(table->isEmptyDataSetVisible());
    offers->rows = 0;
    table->reloadData();
    // Forces the layout, so the check holds whether the reload does its work at once or leaves it
    // to the next pass.
    table->layoutIfNeeded();
    EXPECT_TRUE(table->isEmptyDataSetVisible());
    EXPECT_GT(offers->asked, asked);  // asked again after the reload

    // A delegate that says no keeps it away.
    struct Never : UIEmptyDataSetDelegate {
        bool emptyDataSetShouldDisplay(UIScrollView&) override { return false; }
    };
    auto never = std::make_shared<Never>();
    // The rows are still 0 and nothing is reloaded in between, so only the delegate's refusal can
    // make the description go, and it has to act as soon as it is set.
    table->setEmptyDataSetDelegate(never);
    EXPECT_FALSE(table->isEmptyDataSetVisible());
}

TEST(Decorators, OverlaysAndMessagesComeAndGoOnTheClock) {
    // Installed before any view exists, so the fade and the message's lifetime run on time that
    // the test moves by hand.
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto window = zdtest::showInWindow(root);
    auto overlay = ProgressOverlay::showAddedTo(root, true);
    overlay->setDimsBackground(true);
    EXPECT_EQ(ProgressOverlay::overlayForView(root), overlay);
    EXPECT_EQ(overlay->frame(), root->bounds());
    EXPECT_EQ(root->hitTest({10, 10}, nullptr), overlay);  // it takes the touches under it
    EXPECT_TRUE(ProgressOverlay::hideFor(root, true));
    // An overlay on its way out no longer counts as the view's overlay, even though it remains a
    // subview until the fade ends.
    EXPECT_EQ(ProgressOverlay::overlayForView(root), nullptr);
    EXPECT_EQ(overlay->superview(), root);  // still fading out
    zdtest::advanceClock(*clock, 0.3);
    EXPECT_EQ(overlay->superview(), nullptr);
    // With no overlay left to hide, the answer is false.
    EXPECT_FALSE(ProgressOverlay::hideFor(root, false));

    auto message = TransientMessageView::show(root, "Added to favorites");
    EXPECT_EQ(message->label()->text(), "Added to favorites");
    EXPECT_LT(CGRectGetMaxY(root->bounds()) - CGRectGetMaxY(message->frame()), 40);  // near the bottom
    // The two advances bracket the lifetime: the message is still there at 1.4 seconds and gone at
    // 1.4 + 0.1 = 1.5.
    zdtest::advanceClock(*clock, 1.4);
    EXPECT_EQ(message->superview(), root);
    zdtest::advanceClock(*clock, 0.1);
    EXPECT_EQ(message->superview(), nullptr);
}

}  // namespace
