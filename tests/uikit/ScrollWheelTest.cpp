// A mouse wheel or trackpad over a scroll view: the content moves as a short drag moves it, within its
// edges, a page at a time when paging; a view that cannot move lets the turn go to the one around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/UIKitDrivers.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIWindow.h"

namespace {

class DragRecorder : public UIScrollViewDelegate {
public:
    std::vector<std::string> events;
    void scrollViewWillBeginDragging(UIScrollView&) override { events.push_back("begin"); }
    void scrollViewDidScroll(UIScrollView& s) override { events.push_back(s.isDragging() ? "scroll dragging" : "scroll"); }
    void scrollViewDidEndDragging(UIScrollView&, bool) override { events.push_back("end"); }
};

TEST(ScrollWheel, MovesTheContentAsAShortDragWithinItsEdges) {
    const struct {
        const char* name;
        bool paging;
        bool enabled;
        CGPoint start, delta;
        bool moves;
        CGPoint end;
    } cases[] = {
        {"down by the turn", false, true, {0, 0}, {0, 80}, true, {0, 80}},
        {"stopped by the bottom", false, true, {0, 750}, {0, 200}, true, {0, 800}},
        {"at the top it cannot go up", false, true, {0, 0}, {0, -40}, false, {0, 0}},
        {"sideways in content as wide as the view", false, true, {0, 0}, {40, 0}, false, {0, 0}},
        {"scrolling turned off", false, false, {0, 0}, {0, 80}, false, {0, 0}},
        {"a whole page when paging", true, true, {0, 0}, {0, 3}, true, {0, 200}},
        {"a page back when paging", true, true, {0, 400}, {0, -3}, true, {0, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 375, 200));
        scroll->setContentSize({375, 1000});
        scroll->setPagingEnabled(c.paging);
        scroll->setScrollEnabled(c.enabled);
        scroll->setContentOffset(c.start);
        auto recorder = std::make_shared<DragRecorder>();
        scroll->setDelegate(recorder);
        auto shown = zdtest::showInWindow(scroll, true);
        EXPECT_EQ(scroll->scrollByWheel(c.delta), c.moves);
        EXPECT_EQ(scroll->contentOffset(), c.end);
        if (c.moves) EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "scroll dragging", "end"}));
        else EXPECT_TRUE(recorder->events.empty());
    }
}

}  // namespace
