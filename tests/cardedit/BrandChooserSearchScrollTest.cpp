// The brand list searched after it was scrolled down: the few brands found are shown on the screen from the
// list's top, below their section's header, and clearing the search brings the whole list back in view.
#include "BrandListTestSupport.h"
#include "foundation/UTF16.h"
#include "ui/Data Tables/DataReceiver.h"
#include "ui/Data Tables/DataRow.h"
#include "uikit/UINavigationController.h"
#include "uikit/UISearchBar.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"

namespace {

struct Case {
    const char* language;
    bool byIndex;  // the index's last title, else a finger dragging the list to its end
    const char* query;
    const char* found;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.language << " \"" << c.query << "\" after " << (c.byIndex ? "the index" : "a drag");
}

class BrandChooserSearchScrollTest : public BrandListTest, public ::testing::WithParamInterface<Case> {
protected:
    // The part of the list the user sees: the table's bounds less its insets (the keyboard's among them),
    // in window coordinates.
    static CGRect listArea(UITableView& table) {
        return table.convertRect(UIEdgeInsetsInsetRect(table.bounds(), table.contentInset()), nullptr);
    }

    // The section headers shown over the list, in window coordinates.
    static std::vector<CGRect> headerFrames(const std::shared_ptr<UITableView>& table) {
        std::vector<CGRect> headers;
        for (NSInteger section = 0; section < table->numberOfSections(); ++section)
            if (auto header = table->headerViewForSection(section); header && !header->isHidden())
                headers.push_back(header->convertRect(header->bounds(), nullptr));
        return headers;
    }

    // The names of the brands whose rows the user reads: inside the list's area and under no section
    // header shown over the list.
    static std::vector<std::string> readableBrands(const std::shared_ptr<UITableView>& table) {
        const CGRect area = listArea(*table);
        const auto headers = headerFrames(table);
        std::vector<std::string> names;
        for (const auto& cell : table->visibleCells()) {
            auto row = dataRow(*cell);
            if (!row || !row->userInfo().count("brand")) continue;
            const CGRect frame = cell->convertRect(cell->bounds(), nullptr);
            if (!CGRectContainsRect(area, frame)) continue;
            if (std::any_of(headers.begin(), headers.end(), [&](CGRect h) { return CGRectIntersectsRect(h, frame); }))
                continue;
            for (const auto& text : zdtest::shownTexts(cell)) names.push_back(text);
        }
        return names;
    }

    static NSInteger rowCount(UITableView& table) {
        NSInteger rows = 0;
        for (NSInteger section = 0; section < table.numberOfSections(); ++section) rows += table.numberOfRowsInSection(section);
        return rows;
    }

    // How many points of the list's height no row or header covers.
    static int blankHeight(const std::shared_ptr<UITableView>& table) {
        const CGRect area = listArea(*table);
        auto shown = headerFrames(table);
        for (const auto& cell : table->visibleCells()) shown.push_back(cell->convertRect(cell->bounds(), nullptr));
        int blank = 0;
        for (CGFloat y = area.origin.y + 0.5f; y < CGRectGetMaxY(area); y += 1)
            if (std::none_of(shown.begin(), shown.end(), [&](CGRect r) { return y >= r.origin.y && y < CGRectGetMaxY(r); }))
                ++blank;
        return blank;
    }
};

TEST_P(BrandChooserSearchScrollTest, BrandsFoundAfterScrollingDownAreShownOnTheScreen) {
    const Case& c = GetParam();
    auto brands = showShippedBrands(c.language, {"RU"});
    ASSERT_TRUE(brands);
    auto table = brands->tableView();
    auto screen = brands->navigationController()->view();
    zdtest::layout(screen);
    const CGFloat top = table->contentOffset().y;
    const NSInteger allRows = rowCount(*table);
    if (c.byIndex) table->selectSectionIndexTitle(brands->sectionIndexTitlesForTableView(*table).size() - 1);
    else zdtest::scroll(table, {0, table->contentSize().height});
    zdtest::layout(screen);
    ASSERT_GT(table->contentOffset().y, top + 200);  // far enough down that the brand found lies above

    ASSERT_TRUE(zdtest::typeInto(brands->searchBar()->searchField(), c.query));
    zdtest::layout(screen);
    EXPECT_EQ(readableBrands(table), std::vector<std::string>{c.found});
    // Read from the top: the row for a card that is not listed comes first, in view.
    EXPECT_EQ(table->contentOffset().y, table->minimumContentOffset().y);
    auto first = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(CGRectContainsRect(listArea(*table), first->convertRect(first->bounds(), nullptr)));

    // The search cleared: the whole list again, filling the screen from where it now stands.
    ASSERT_TRUE(zdtest::deleteBackward(int(UTF16::length(c.query))));
    zdtest::layout(screen);
    EXPECT_GE(table->contentOffset().y, table->minimumContentOffset().y);
    EXPECT_LE(table->contentOffset().y, table->maximumContentOffset().y);
    EXPECT_EQ(rowCount(*table), allRows);
    EXPECT_EQ(blankHeight(table), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, BrandChooserSearchScrollTest,
                         ::testing::Values(Case{"en", true, "zoo", "ZooWorld"}, Case{"en", false, "swal", "Swallow Pharmacy"},
                                           Case{"ru", true, "зоо", "ЗооМир"}, Case{"uk", false, "ласт", "Аптека «Ластівка»"}));

}  // namespace
