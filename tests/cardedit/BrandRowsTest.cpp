// The rows of the brand list as laid out on the screen: each as tall as its own name needs (the tile's 60
// points for a name of one or two lines), the name centred beside the logo, whether the list opens for the
// first time or again, and after a search, a jump with the section index and scrolling.
#include "BrandListTestSupport.h"
#include "foundation/UTF16.h"
#include "settings/UserLocaleManager.h"
#include "store/LocalizedString.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UISearchBar.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// One row as the user sees it.
struct ShownRow {
    std::string name;
    CGFloat height = 0;
    int lines = 0;
    CGFloat nameMiddle = 0, logoMiddle = 0;  // from the row's top
    bool operator==(const ShownRow&) const = default;
};

void PrintTo(const ShownRow& r, std::ostream* os) {
    *os << "\"" << r.name << "\" " << r.height << " pt, " << r.lines << " lines, name at " << r.nameMiddle << ", logo at "
        << r.logoMiddle;
}

class BrandRowsTest : public BrandListTest {
protected:
    static constexpr CGFloat kRowHeight = 60;

    static ShownRow shown(UITableViewCell& cell) {
        ShownRow row;
        row.height = cell.frame().size.height;
        auto label = std::dynamic_pointer_cast<UILabel>(cell.viewWithTag(102));
        auto logo = cell.viewWithTag(101);
        if (!label || !logo || !label->text()) return row;
        row.name = *label->text();
        row.lines = lineCount(*label);
        // The text as drawn: centred in the label's height.
        const CGRect text = label->convertRectToView(label->textRectForBounds(label->bounds(), 0), &cell);
        row.nameMiddle = CGRectGetMidY(text);
        row.logoMiddle = CGRectGetMidY(logo->convertRectToView(logo->bounds(), &cell));
        return row;
    }

    // The rows in view, top to bottom, each checked: as tall as its name needs, the name whole, inside the
    // row and centred beside the logo.
    static std::vector<ShownRow> visibleRows(UITableView& table, const std::string& when) {
        std::vector<ShownRow> rows;
        for (const auto& path : table.indexPathsForVisibleRows()) {
            auto cell = table.cellForRowAtIndexPath(path);
            if (!cell) continue;
            const ShownRow row = shown(*cell);
            rows.push_back(row);
            SCOPED_TRACE(when + ": " + ::testing::PrintToString(row));
            auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102));
            EXPECT_TRUE(label && zdtest::showsWholeText(*label));
            EXPECT_TRUE(CGRectContainsRect(cell->bounds(), label->convertRect(label->bounds(), cell)));
            if (row.lines <= 2) EXPECT_EQ(row.height, kRowHeight);
            else EXPECT_GT(row.height, kRowHeight);
            EXPECT_NEAR(row.nameMiddle, row.height / 2, 1);
            EXPECT_NEAR(row.logoMiddle, row.height / 2, 1);
        }
        return rows;
    }

    // Closes the list as its Cancel does and lets the flow end.
    void close(CardBrandsViewController& brands) {
        brands.cancelButtonTouch(nullptr);
        settle();
    }
};

class BrandRowsOfTheCatalogueTest : public BrandRowsTest, public ::testing::WithParamInterface<const char*> {};

// The shipped catalogue: the list opened, closed and opened again shows the same rows, each at its height;
// so does the row for a card not in the list while searching, and the rows a jump with the index shows.
TEST_P(BrandRowsOfTheCatalogueTest, TheListOpenedAgainShowsItsRowsAsAtTheFirstOpening) {
    const char* language = GetParam();
    auto first = showShippedBrands(language);
    ASSERT_TRUE(first);
    zdtest::layout(first->navigationController()->view());
    settle();  // the logos drawn meanwhile
    const auto atFirst = visibleRows(*first->tableView(), "first opening");
    ASSERT_GE(atFirst.size(), 6u);
    close(*first);

    auto again = showBrands();
    auto table = again->tableView();
    auto screen = again->navigationController()->view();
    zdtest::layout(screen);
    EXPECT_EQ(visibleRows(*table, "second opening"), atFirst);
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands-again-" + language + ".png", 2);

    // The index's last title, then searching: the row for a card that is not listed stays a tile high.
    table->selectSectionIndexTitle(table->sectionIndexTitles().size() - 1);
    zdtest::layout(screen);
    visibleRows(*table, "after the index");
    for (const char* query : {"а", "z", "ма"}) {
        ASSERT_TRUE(zdtest::typeInto(again->searchBar()->searchField(), query));
        zdtest::layout(screen);
        auto custom = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
        ASSERT_TRUE(custom);
        EXPECT_EQ(shown(*custom).name, L("Add another card"));
        visibleRows(*table, std::string("searching ") + query);
        ASSERT_TRUE(zdtest::deleteBackward(int(UTF16::length(query))));
    }
    close(*again);

    // A third opening, the logos now drawn at once.
    auto third = showBrands();
    zdtest::layout(third->navigationController()->view());
    EXPECT_EQ(visibleRows(*third->tableView(), "third opening"), atFirst);
}

INSTANTIATE_TEST_SUITE_P(Languages, BrandRowsOfTheCatalogueTest, ::testing::Values("en", "ru", "uk"));

// One long name among short ones in a section: only its row grows, at the first opening and at the next,
// scrolled away and back.
TEST_F(BrandRowsTest, OneLongNameGrowsItsOwnRowOnly) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    const std::string longName = "Сеть магазинов бытовой техники и электроники «Электрический мир» для дома";
    for (const char* name : {"Магнит", "Мир", "Магазин у дома", "Мода"}) makeBrand(NewBrand(name).terms("m"));
    makeBrand(NewBrand(longName).terms("set"));
    for (const char* name : {"Сады", "Сапоги", "Свет", "Сезон", "Сити", "Склад", "Сон", "Спорт"})
        makeBrand(NewBrand(name).terms("s"));
    for (int opening = 1; opening <= 2; ++opening) {
        const std::string when = "opening " + std::to_string(opening);
        SCOPED_TRACE(when);
        auto brands = showBrands();
        auto table = brands->tableView();
        auto screen = brands->navigationController()->view();
        zdtest::layout(screen);
        settle();
        std::size_t grown = 0;
        forEachRowInView(*table, screen, [&](const NSIndexPath& path, UITableViewCell& cell) {
            if (shown(cell).name == longName) {
                EXPECT_GE(shown(cell).lines, 3);
                ++grown;
            }
            visibleRows(*table, when + ", around row " + path.description());
        });
        EXPECT_EQ(grown, 1u);
        // Back at the top: the rows as they were.
        table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0), UITableViewScrollPosition::Top, false);
        zdtest::layout(screen);
        visibleRows(*table, when + ", back at the top");
        if (opening == 1) zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands-one-long-name.png", 2);
        close(*brands);
    }
}

}  // namespace
