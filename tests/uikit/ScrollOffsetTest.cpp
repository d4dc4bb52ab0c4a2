// Where a scroll view's content stands when the content shrinks: an offset past the new end comes back to
// it (the insets counted), also for a table reloaded with fewer rows, but not under a finger that drags.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "testing/UIKitDrivers.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITouchDispatcher.h"
#include "uikit/UIWindow.h"

namespace {

// Puts a 200 by 200 scroll view, or a table, at an offset, makes its content shorter and checks
// where the offset ends up: at once, after a table's reload, and during a drag. The first and last
// tests compare points as text through this function, so a failure prints both coordinates. The
// offset is set while the content is still large, since the shrink is the step under test.
std::string text(CGPoint p) {
    std::ostringstream out;
    out << "(" << p.x << ", " << p.y << ")";
    return out.str();
}

// Counts the scroll callbacks, so a case can tell a moved offset from one left alone.
struct Scrolls : UIScrollViewDelegate {
    int told = 0;
    void scrollViewDidScroll(UIScrollView&) override { ++told; }
};

TEST(ScrollOffset, ContentThatShrinksBringsAnOffsetPastItsEndBackToIt) {
    const struct {
        const char* name;
        UIEdgeInsets insets;
        CGPoint offset;
        CGSize shrunk;
        // On each axis the end is content minus view plus the far inset: 500 - 200 + 60 = 360, or
        // sideways 300 - 200 + 30 = 130. Content of 100 with the same vertical insets would end at
        // -40, above the top inset's -20, so -20 holds. An offset of -90 is not past the end and
        // stays.
        CGPoint expected;
    } cases[] = {
        {"to the new end", {}, {0, 700}, {200, 500}, {0, 300}},
        {"to the end below the bottom inset", {20, 0, 60, 0}, {0, 700}, {200, 500}, {0, 360}},
        {"to the top inset when shorter than the view", {20, 0, 60, 0}, {0, 700}, {200, 100}, {0, -20}},
        {"sideways", {0, 10, 0, 30}, {600, 0}, {300, 200}, {130, 0}},
        {"both ways", {}, {600, 700}, {300, 500}, {100, 300}},
        {"an offset inside the new content stays", {}, {0, 250}, {200, 500}, {0, 250}},
        {"an offset pulled above the top stays", {20, 0, 0, 0}, {0, -90}, {200, 100}, {0, -90}},
        {"content that grows keeps the offset", {}, {0, 700}, {200, 1500}, {0, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 200, 200));
        scroll->setContentSize({1000, 1000});
        scroll->setContentInset(c.insets);
        scroll->setContentOffset(c.offset);
        // Attached after the starting offset is set, so the count covers the shrink alone.
        auto delegate = std::make_shared<Scrolls>();
        scroll->setDelegate(delegate);
        scroll->setContentSize(c.shrunk);
        EXPECT_EQ(text(scroll->contentOffset()), text(c.expected));
        // A move on both axes, such as (600, 700) to (100, 300), still counts as one call.
        EXPECT_EQ(delegate->told, c.expected == c.offset ? 0 : 1);  // the delegate hears of a move
    }
}

// A table reloaded with fewer rows while scrolled far down shows its last rows, not an empty screen.
TEST(ScrollOffset, ATableReloadedWithFewerRowsShowsItsRows) {
    struct Rows : NSObject, UITableViewDataSource {
        // Changed between the first layout and the reload; the table learns of it through
        // reloadData.
        NSInteger count = 100;
        NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger) override { return count; }
        std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
            auto cell = t.dequeueReusableCellWithIdentifier("Cell", p);
            cell->textLabel()->setText("row " + std::to_string(p.row));
            return cell;
        }
    };
    const struct {
        NSInteger rows;
        // With rows 44 high, 20 rows make 880 points, so the last screen of 440 starts at row 10.
        // Three rows make 132, less than the view, so the offset goes back to the top.
        std::vector<std::string> shown;
    } cases[] = {
        {20, {"row 10", "row 11", "row 12", "row 13", "row 14", "row 15", "row 16", "row 17", "row 18", "row 19"}},
        {3, {"row 0", "row 1", "row 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        auto rows = std::make_shared<Rows>();
        auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 440));
        table->registerCellFactory("Cell", [](const std::string& id) {
            return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
        });
        table->setDataSource(rows);
        auto window = zdtest::showInWindow(table, true);
        table->setContentOffset({0, 3000});
        // Lays out at the far offset first, so the reload starts from a table already showing rows
        // near 3000.
        zdtest::layout(table);
        rows->count = c.rows;
        table->reloadData();
        zdtest::layout(table);
        std::vector<std::string> shown;
        for (const auto& cell : table->visibleCells()) {
            // Cell frames and the table's bounds share the content's coordinates, so this drops
            // cells not wholly on screen.
            if (!CGRectContainsRect(table->bounds(), cell->frame())) continue;
            for (const auto& text : zdtest::shownTexts(cell)) shown.push_back(text);
        }
        // Orders by length before letters, so "row 2" comes before "row 10" and the order of
        // visibleCells does not matter.
        std::sort(shown.begin(), shown.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        EXPECT_EQ(shown, c.shown);
    }
}

// While a finger drags the content, the offset follows the finger even past a new end; let go, the content
// settles at that end.
TEST(ScrollOffset, AFingerDraggingKeepsTheOffsetUntilItLetsGo) {
    auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 200, 200));
    scroll->setContentSize({200, 1000});
    auto window = zdtest::showInWindow(scroll, true);
    scroll->setContentOffset({0, 700});
    auto& touches = UITouchDispatcher::shared();
    touches.send(window, {{1, {100, 150}, UITouchPhase::Began}});
    for (CGFloat y : {140, 130, 120}) touches.send(window, {{1, {100, y}, UITouchPhase::Moved}});
    // Without a drag under way the next check would test nothing, so the test stops here.
    ASSERT_TRUE(scroll->isDragging());
    // Taken as read, since how far the drag has moved the content is not what is tested.
    const CGPoint dragged = scroll->contentOffset();
    scroll->setContentSize({200, 500});
    EXPECT_EQ(text(scroll->contentOffset()), text(dragged));
    touches.send(window, {{1, {100, 120}, UITouchPhase::Ended}});
    // Read right after the touch ends, with no clock step between: 500 - 200 = 300.
    EXPECT_EQ(text(scroll->contentOffset()), "(0, 300)");
}

}  // namespace
