// Tables and collections: what they ask their data source and delegate, cell reuse, batch updates,
// selection, swipe to delete, scrolling.
#include <gtest/gtest.h>

#include "foundation/NSException.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIButton.h"
#include "uikit/UICollectionView.h"
#include "uikit/UIRefreshControl.h"
#include "uikit/UITableView.h"
#include "uikit/UIWindow.h"

namespace {

// A table's data source and delegate that records what it is asked.
struct Rows : NSObject, UITableViewDataSource, UITableViewDelegate {
    std::vector<std::vector<std::string>> sections{{}};
    std::vector<std::string> calls;
    CGFloat estimate = 0;
    CGFloat height = 44;
    std::optional<std::string> deleteTitle;

    NSInteger numberOfSectionsInTableView(UITableView&) override {
        calls.push_back("sections");
        return NSInteger(sections.size());
    }
    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger s) override {
        calls.push_back("rows " + std::to_string(s));
        return NSInteger(sections[static_cast<std::size_t>(s)].size());
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
        calls.push_back("cell " + p.description());
        auto cell = t.dequeueReusableCellWithIdentifier("Cell", p);
        cell->textLabel()->setText(sections[static_cast<std::size_t>(p.section)][static_cast<std::size_t>(p.row)]);
        cell->textLabel()->setNumberOfLines(0);
        return cell;
    }
    CGFloat tableViewEstimatedHeightForRowAtIndexPath(UITableView&, const NSIndexPath&) override { return estimate; }
    CGFloat tableViewHeightForRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
        calls.push_back("height " + p.description());
        return height;
    }
    void tableViewWillDisplayCell(UITableView&, UITableViewCell&, const NSIndexPath& p) override {
        calls.push_back("willDisplay " + p.description());
    }
    std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
        calls.push_back("willSelect " + p.description());
        return p;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
        calls.push_back("didSelect " + p.description());
    }
    void tableViewDidDeselectRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
        calls.push_back("didDeselect " + p.description());
    }
    std::optional<std::string> tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(UITableView&, const NSIndexPath&) override {
        return deleteTitle;
    }
    UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
        return p.row == 0 ? UITableViewCellEditingStyle::None : UITableViewCellEditingStyle::Delete;
    }
    void tableViewCommitEditingStyle(UITableView& t, UITableViewCellEditingStyle, const NSIndexPath& p) override {
        calls.push_back("commit " + p.description());
        auto& rows = sections[static_cast<std::size_t>(p.section)];
        rows.erase(rows.begin() + p.row);
        t.deleteRowsAtIndexPaths({p}, UITableViewRowAnimation::Automatic);
    }
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

struct Table : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<UITableView> table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 440));
    std::shared_ptr<UIWindow> window;
    std::size_t made = 0;
    void SetUp() override {
        for (int i = 0; i < 100; ++i) rows->sections[0].push_back("row " + std::to_string(i));
        table->registerCellFactory("Cell", [this](const std::string& id) {
            ++made;
            return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
        });
        table->setDataSource(rows);
        table->setDelegate(rows);
        window = zdtest::showInWindow(table, true);
    }
};

TEST_F(Table, ATableAsksOnlyForVisibleRowsAndReusesTheirCells) {
    // 440 points of 44-point rows: ten rows, asked for in order after all heights.
    EXPECT_EQ(rows->count("cell"), 10u);
    EXPECT_EQ(rows->count("height"), 100u);  // no estimates: every row's height first
    EXPECT_EQ(rows->calls[0], "sections");
    EXPECT_EQ(rows->calls[1], "rows 0");
    EXPECT_EQ(rows->calls[102], "cell {0, 0}");
    EXPECT_EQ(rows->calls[103], "willDisplay {0, 0}");
    EXPECT_EQ(table->visibleCells().size(), 10u);
    EXPECT_EQ(table->contentSize(), CGSizeMake(320, 4400));
    EXPECT_EQ(made, 10u);

    // Scrolling by a person: rows that leave give their cells to the rows that come.
    rows->calls.clear();
    zdtest::scroll(table, {0, 440});
    EXPECT_NEAR(table->contentOffset().y, 440, 0.01);
    EXPECT_EQ(table->indexPathsForVisibleRows().front(), NSIndexPath::indexPathForRow(10, 0));
    EXPECT_LE(made, 12u);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
    ASSERT_NE(table->cellForRowAtIndexPath({0, 15}), nullptr);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 15})->textLabel()->text(), "row 15");
    EXPECT_EQ(rows->count("height"), 0u);

    // Past the end the content bounces back.
    zdtest::scroll(table, {0, 10000});
    EXPECT_EQ(table->contentOffset().y, 4400 - 440);
    EXPECT_LE(made, 12u);

    // With estimates only the rows coming into view are measured.
    rows->calls.clear();
    rows->estimate = 44;
    rows->height = 60;
    table->setContentOffset(CGPointZero);
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_EQ(rows->count("height"), rows->count("cell"));
    EXPECT_EQ(rows->count("cell"), 8u);  // 440 / 60
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 2}), CGRectMake(0, 120, 320, 60));
}

TEST_F(Table, BatchUpdatesMapRowsAndCheckTheCounts) {
    auto cellOf = [&](NSInteger row) { return table->cellForRowAtIndexPath({0, row}); };
    auto second = cellOf(1);
    auto fourth = cellOf(3);
    table->selectRowAtIndexPath(NSIndexPath{0, 3}, false, UITableViewScrollPosition::None);

    // Delete rows 0 and 2, insert two at the top: old row 1 becomes 2, old row 3 becomes 3.
    auto& r = rows->sections[0];
    r.erase(r.begin() + 2);
    r.erase(r.begin());
    r.insert(r.begin(), {"new a", "new b"});
    rows->calls.clear();
    table->beginUpdates();
    table->deleteRowsAtIndexPaths({{0, 0}, {0, 2}}, UITableViewRowAnimation::Automatic);
    table->insertRowsAtIndexPaths({{0, 0}, {0, 1}}, UITableViewRowAnimation::Automatic);
    EXPECT_TRUE(rows->calls.empty());  // nothing is asked before endUpdates
    table->endUpdates();
    EXPECT_EQ(cellOf(2), second);
    EXPECT_EQ(cellOf(3), fourth);
    EXPECT_EQ(table->indexPathForSelectedRow(), NSIndexPath::indexPathForRow(3, 0));
    EXPECT_EQ(cellOf(0)->textLabel()->text(), "new a");
    EXPECT_EQ(rows->count("cell"), 2u);  // only the inserted rows
    EXPECT_EQ(std::find(rows->calls.begin(), rows->calls.end(), "cell {0, 0}") != rows->calls.end(), true);

    // Counts that do not add up are an error naming the section; the table keeps its rows.
    r.push_back("stray");
    EXPECT_THROW(table->deleteRowsAtIndexPaths({{0, 5}}, UITableViewRowAnimation::None), NSException);
    try {
        table->insertRowsAtIndexPaths({{0, 0}, {0, 1}}, UITableViewRowAnimation::None);
        FAIL();
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_NE(e.reason().find("section 0"), std::string::npos);
    }
    EXPECT_EQ(table->numberOfRowsInSection(0), 100);
    table->insertRowsAtIndexPaths({{0, 100}}, UITableViewRowAnimation::None);
    EXPECT_EQ(table->numberOfRowsInSection(0), 101);
    EXPECT_THROW(table->deleteRowsAtIndexPaths({{0, 500}}, UITableViewRowAnimation::None), NSException);

    // A reloaded row is asked for again.
    rows->calls.clear();
    r[1] = "changed";
    table->reloadRowsAtIndexPaths({{0, 1}}, UITableViewRowAnimation::Fade);
    EXPECT_EQ(rows->count("cell"), 1u);
    EXPECT_EQ(cellOf(1)->textLabel()->text(), "changed");
}

// In a table of estimated rows, a batch update keeps the heights the rows were measured at: a change that leaves
// every row in place (a row's content told by its cell only) moves nothing on the screen, and rows inserted below
// the ones in view neither; the rows in view are measured again, an inserted or reloaded row is estimated anew.
TEST_F(Table, ABatchUpdateKeepsTheMeasuredHeightsOfAnEstimatedTable) {
    rows->estimate = 44;
    rows->height = 100;
    table->reloadData();
    zdtest::scroll(table, {0, 1030});
    const CGPoint offset = table->contentOffset();
    ASSERT_GT(offset.y, 1000);
    const auto shown = table->indexPathsForVisibleRows();
    ASSERT_FALSE(shown.empty());
    const NSIndexPath first = shown.front();
    const CGRect frame = table->cellForRowAtIndexPath(first)->frame();
    EXPECT_EQ(frame.origin.y, first.row * 100);  // every row above was measured on the way

    auto& r = rows->sections[0];
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        rows->calls.clear();
        table->beginUpdates();
        if (step == 1) {
            r.insert(r.begin() + 90, "new");
            table->insertRowsAtIndexPaths({{0, 90}}, UITableViewRowAnimation::Automatic);
        }
        table->endUpdates();
        table->layoutIfNeeded();
        EXPECT_EQ(table->contentOffset(), offset);
        ASSERT_TRUE(table->cellForRowAtIndexPath(first));
        EXPECT_EQ(table->cellForRowAtIndexPath(first)->frame(), frame);
        EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), CGRectMake(0, 0, 320, 100));
        EXPECT_EQ(rows->count("height"), shown.size());  // the rows in view only
    }
    // A reloaded row above the ones in view is estimated again until it is shown.
    table->reloadRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimation::None);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 44);
}

TEST_F(Table, TappingARowSelectsItAndASwipeDeletesIt) {
    EXPECT_TRUE(zdtest::tap(table->cellForRowAtIndexPath({0, 1})));
    EXPECT_EQ(table->indexPathForSelectedRow(), NSIndexPath::indexPathForRow(1, 0));
    zdtest::advanceClock(*clock, 1);
    rows->calls.clear();
    zdtest::tap(table->cellForRowAtIndexPath({0, 4}));
    EXPECT_EQ(rows->calls, (std::vector<std::string>{"willSelect {0, 4}", "didDeselect {0, 1}", "didSelect {0, 4}"}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 4})->isSelected());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());

    // Row 0 has the editing style None: no delete button.
    EXPECT_FALSE(zdtest::swipeToDelete(table, {0, 0}));
    // Row 2: the button shows the delegate's title; a tap beside it puts it away without selecting.
    rows->deleteTitle = "Clear";
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(zdtest::swipeToDelete(table, {0, 2}, false));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->deleteConfirmationButton()->currentTitle(), "Clear");
    rows->calls.clear();
    zdtest::tap(table->cellForRowAtIndexPath({0, 6}));
    EXPECT_FALSE(table->indexPathForDeleteConfirmation());
    EXPECT_EQ(rows->count("didSelect"), 0u);
    // Swiped and confirmed: the data source commits and the row goes.
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(zdtest::swipeToDelete(table, {0, 2}));
    EXPECT_NE(std::find(rows->calls.begin(), rows->calls.end(), "cell {0, 9}"), rows->calls.end());
    EXPECT_NE(std::find(rows->calls.begin(), rows->calls.end(), "commit {0, 2}"), rows->calls.end());
    EXPECT_EQ(table->numberOfRowsInSection(0), 99);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->textLabel()->text(), "row 3");
}

TEST_F(Table, HeadersAndSelfSizingRows) {
    struct Sections : Rows {
        std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, NSInteger s) override {
            return s == 0 ? std::optional<std::string>("First") : std::nullopt;
        }
        std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView&, NSInteger s) override {
            return s == 1 ? std::make_shared<UIView>(CGRectMake(0, 0, 10, 30)) : nullptr;
        }
        CGFloat tableViewHeightForHeaderInSection(UITableView&, NSInteger s) override {
            return s == 1 ? 30 : UITableViewAutomaticDimension;
        }
    };
    auto s = std::make_shared<Sections>();
    s->sections = {{"a", "b"}, {"long text that wraps over several lines in the cell of a narrow table view"}};
    s->height = UITableViewAutomaticDimension;
    table->setDataSource(s);
    table->setDelegate(s);
    table->layoutIfNeeded();
    // A plain header with a title has the plain height; the view of section 1 is as high as it said.
    EXPECT_EQ(table->rectForHeaderInSection(0).size.height, 22);
    EXPECT_EQ(table->rectForHeaderInSection(1).size.height, 30);
    auto header0 = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(table->headerViewForSection(0));
    ASSERT_TRUE(header0);
    EXPECT_EQ(header0->textLabel()->text(), "First");
    EXPECT_EQ(table->headerViewForSection(1)->frame().size.width, 320);
    // Automatic rows take their cell's fitting height.
    CGFloat h = table->rectForRowAtIndexPath({1, 0}).size.height;
    EXPECT_GT(h, 44);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 44);

    // The table header is stretched to the table and moves the rows down; assigning again re-reads it.
    auto header = std::make_shared<UIView>(CGRectMake(0, 0, 0, 50));
    table->setTableHeaderView(header);
    EXPECT_EQ(header->frame(), CGRectMake(0, 0, 320, 50));
    EXPECT_EQ(table->rectForHeaderInSection(0).origin.y, 50);
    header->setFrame(CGRectMake(0, 0, 320, 80));
    table->setTableHeaderView(header);
    EXPECT_EQ(table->rectForHeaderInSection(0).origin.y, 80);
}

TEST_F(Table, PullingPastTheTopRefreshes) {
    auto refresh = std::make_shared<UIRefreshControl>();
    int refreshed = 0;
    refresh->addHandler(UIControlEventValueChanged, [&](UIControl&) { ++refreshed; });
    table->addSubview(refresh);
    zdtest::scroll(table, {0, -40});
    EXPECT_EQ(refreshed, 0);
    zdtest::scroll(table, {0, -200});
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(refresh->isRefreshing());
    EXPECT_EQ(table->contentInset().top, UIRefreshControl::kHeight);
    refresh->endRefreshing();
    EXPECT_EQ(table->contentInset().top, 0);
}

struct Tiles : NSObject, UICollectionViewDataSource, UICollectionViewDelegateFlowLayout {
    NSInteger items = 7;
    std::vector<std::string> calls;
    NSInteger collectionViewNumberOfItemsInSection(UICollectionView&, NSInteger) override { return items; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& c, const NSIndexPath& p) override {
        calls.push_back("cell " + p.description());
        return c.dequeueReusableCellWithReuseIdentifier("Small", p);
    }
    CGSize collectionViewLayoutSizeForItemAtIndexPath(UICollectionView&, UICollectionViewLayout&, const NSIndexPath&) override {
        return {100, 100};
    }
    void collectionViewDidSelectItemAtIndexPath(UICollectionView& c, const NSIndexPath& p) override {
        calls.push_back("select " + p.description());
        c.deselectItemAtIndexPath(p, true);
    }
};

TEST(Collection, AFlowLayoutPlacesItemsInLinesAndOnlyVisibleItemsAreAskedFor) {
    auto clock = zdtest::installManualClock();
    auto layout = std::make_shared<UICollectionViewFlowLayout>();
    layout->setSectionInset(UIEdgeInsetsMake(10, 5, 10, 5));
    layout->setMinimumLineSpacing(5);
    auto grid = std::make_shared<UICollectionView>(CGRectMake(0, 0, 330, 200), layout);
    grid->registerClassForCellWithReuseIdentifier<UICollectionViewCell>("Small");
    auto tiles = std::make_shared<Tiles>();
    grid->setDataSource(tiles);
    grid->setDelegate(tiles);
    auto window = zdtest::showInWindow(grid, true);

    // Three 100-point tiles and their gaps fill the 320 points between the insets; the lone last tile is
    // centred.
    EXPECT_EQ(grid->layoutAttributesForItemAtIndexPath({0, 0})->frame, CGRectMake(5, 10, 100, 100));
    EXPECT_EQ(grid->layoutAttributesForItemAtIndexPath({0, 2})->frame, CGRectMake(225, 10, 100, 100));
    EXPECT_EQ(grid->layoutAttributesForItemAtIndexPath({0, 3})->frame, CGRectMake(5, 115, 100, 100));
    EXPECT_EQ(grid->layoutAttributesForItemAtIndexPath({0, 6})->frame, CGRectMake(115, 220, 100, 100));
    EXPECT_EQ(grid->contentSize(), CGSizeMake(330, 330));
    EXPECT_EQ(tiles->calls.size(), 6u);  // the first two lines reach into 200 points

    zdtest::tap(grid->cellForItemAtIndexPath({0, 4}));
    EXPECT_EQ(tiles->calls.back(), "select {0, 4}");
    EXPECT_TRUE(grid->indexPathsForSelectedItems().empty());

    // A batch: one item removed; the completion comes after the animation.
    bool done = false;
    tiles->items = 6;
    grid->performBatchUpdates([&] { grid->deleteItemsAtIndexPaths({{0, 0}}); }, [&](bool) { done = true; });
    EXPECT_EQ(grid->numberOfItemsInSection(0), 6);
    EXPECT_FALSE(done);
    zdtest::advanceClock(*clock, 0.5);
    EXPECT_TRUE(done);
    tiles->items = 9;
    EXPECT_THROW(grid->insertItemsAtIndexPaths({{0, 0}}), NSException);
}

}  // namespace
