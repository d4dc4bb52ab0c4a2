// The sample screen (a search bar, a table of 20 card rows, an add button) drawn to a PNG in the build
// folder for a person to look at; the test itself asserts on the view tree.
#include <gtest/gtest.h>

#include "SampleScreen.h"
#include "foundation/NSFileManager.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

std::string labelText(const std::shared_ptr<UITableViewCell>& cell, NSInteger tag) {
    auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag));
    return label ? label->text().value_or("") : "<no label>";
}

TEST(Screenshot, SampleScreenRendersItsVisibleRows) {
    auto clock = zdtest::installManualClock();
    auto screen = SampleCardList::make();
    auto window = zdtest::showInWindow(screen->root);
    auto table = screen->tableView;

    // 543 points of 88-point rows: seven rows are on screen, and only they were asked for.
    auto rows = table->indexPathsForVisibleRows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(screen->cellsMade, 7u);
    EXPECT_EQ(screen->cellRequests.size(), 7u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto cell = table->cellForRowAtIndexPath(rows[i]);
        EXPECT_EQ(labelText(cell, SampleCardList::kTagName), screen->cards[i].name);
        EXPECT_EQ(labelText(cell, SampleCardList::kTagComment), screen->cards[i].comment);
        auto cover = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(SampleCardList::kTagCover));
        EXPECT_EQ(cover->image(), screen->cards[i].cover);
        EXPECT_EQ(cell->frame(), CGRectMake(0, 88.0f * i, 375, 88));
    }
    EXPECT_EQ(screen->searchBar->placeholder(), "Поиск карты");
    EXPECT_EQ(screen->addButton->titleLabel()->text(), "Добавить карту");
    EXPECT_EQ(screen->addButton->frame(), CGRectMake(16, 615, 343, 44));

    const std::string path = std::string(ZD_TEST_OUTPUT_DIR) + "/uikit-sample-screen.png";
    ASSERT_TRUE(zdtest::savePNG(*window, path, 2));
    auto written = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->CGImage()->width(), 750);
    EXPECT_EQ(written->CGImage()->height(), 1334);

    // Scrolled to the end: the cells are reused, the last row shows.
    zdtest::scroll(table, {0, 2000});
    auto last = table->cellForRowAtIndexPath({0, 19});
    ASSERT_TRUE(last);
    EXPECT_EQ(labelText(last, SampleCardList::kTagName), screen->cards[19].name);
    EXPECT_LE(screen->cellsMade, 8u);
    ASSERT_TRUE(zdtest::savePNG(*window, std::string(ZD_TEST_OUTPUT_DIR) + "/uikit-sample-screen-scrolled.png", 2));

    // Typing into the search bar brings the keyboard up over the table.
    EXPECT_TRUE(zdtest::typeInto(screen->searchBar->searchField(), "Ле"));
    EXPECT_EQ(screen->searchBar->text(), "Ле");
}

}  // namespace
