/*
 * Exercises a picker of string items, first by asking it directly for sections, titles and index
 * paths, then with its table on screen. The fixture gives the picker a display handler and a done
 * block that write into two lists, so the tests check which cells were drawn and what was reported
 * as well as the picker's own state. Most tests set the items and selection first and show the
 * picker afterwards, since loading the view is when the search bar, the cells and the nib check
 * come in. Taps go either through the table's selection callback or through simulated touches on
 * cells and bar buttons.
 */
#include <gtest/gtest.h>

#include "foundation/NSException.h"
#include "settings/ItemsPickerViewController.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIWindow.h"

namespace {

using Picker = ItemsPickerViewController<std::string>;

// One call of the done block. Equality over both members lets a test compare the whole list of
// calls, so an extra, missing or reordered report fails too.
struct Outcome {
    bool canceled;
    std::vector<std::string> items;
    bool operator==(const Outcome&) const = default;
};

// A picker set up the way the application's hosts do it: one nib cell, a display handler marking the
// selected items, a recorded done block.
struct PickerFixture {
    std::shared_ptr<Picker> picker = std::make_shared<Picker>();
    std::vector<Outcome> outcomes;
    // Items in the order the display handler was asked for their cells; a test clears it to see
    // just the next redraw.
    std::vector<std::string> displayed;

    // Both handlers capture this fixture's address, so it must stay in place while the picker can
    // still call them. The tests declare the window after the fixture, which destroys the window
    // first.
    PickerFixture() {
        UINib::registerNib("PickerTestCell", [] {
            return std::vector<std::shared_ptr<UIView>>{std::make_shared<UITableViewCell>()};
        });
        // The picker holds the display handler, so a shared pointer captured there would make the
        // picker own itself and never be freed.
        std::weak_ptr<Picker> weak = picker;
        picker->setRegisteredCellNames({"PickerTestCell"});
        picker->setItemDisplayHandler([this, weak](const std::string& item, const NSIndexPath& path) {
            auto p = weak.lock();
            auto cell = p->tableView()->dequeueReusableCellWithIdentifier("PickerTestCell", path);
            cell->textLabel()->setText(item);
            const auto& sel = p->selectedItems();
            // The accessory is set in both cases because a dequeued cell may be a reused one that
            // still carries another item's checkmark.
            cell->setAccessoryType(std::find(sel.begin(), sel.end(), item) != sel.end()
                                       ? UITableViewCellAccessoryType::Checkmark
                                       : UITableViewCellAccessoryType::None);
            displayed.push_back(item);
            return cell;
        });
        picker->setDoneBlock([this](bool canceled, const std::vector<std::string>& items) {
            outcomes.push_back({canceled, items});
        });
    }
    // The nib is registered by name outside the fixture, so without this it would stay registered
    // for later tests.
    ~PickerFixture() { UINib::unregisterNib("PickerTestCell"); }

    // Calls the selection callback directly, with no touch involved. The index path factory takes
    // the row first and the section second, the reverse of the parameters here.
    void tapRow(NSInteger section, NSInteger row) {
        picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), NSIndexPath::indexPathForRow(row, section));
    }
};

// Lists the items of each section in the order of the section keys, so one comparison checks both
// the grouping and the order of the sections.
std::vector<std::vector<std::string>> sectionLists(const Picker& p) {
    std::vector<std::vector<std::string>> out;
    for (const auto& key : p.sectionKeys()) out.push_back(p.sections().at(key));
    return out;
}

}  // namespace

TEST(ItemsPicker, SectionsKeepFirstOccurrenceOrderAndSearchFiltersAsTyped) {
    Picker picker;
    EXPECT_TRUE(picker.sectionKeys().empty());

    // Without a key handler: one untitled section "*", in items order.
    picker.setItems({"ru", "ua", "by"});
    EXPECT_EQ(picker.sectionKeys(), std::vector<std::string>{"*"});
    EXPECT_EQ(sectionLists(picker), (std::vector<std::vector<std::string>>{{"ru", "ua", "by"}}));
    UITableView table;
    EXPECT_EQ(picker.tableViewTitleForHeaderInSection(table, 0), std::nullopt);

    // Keys "b", "a", "b", "c": sections in the order keys first occur, each titled with its key.
    std::map<std::string, std::string> keys{{"one", "b"}, {"two", "a"}, {"three", "b"}, {"four", "c"}};
    // An item outside the map gets "z", a key that no section has, so asking for the key of "five"
    // cannot lead to an existing section.
    picker.setSectionKeyHandler([&](const std::string& item) { return keys.count(item) ? keys.at(item) : "z"; });
    picker.setItems({"one", "two", "three", "four"});
    EXPECT_EQ(picker.sectionKeys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(sectionLists(picker), (std::vector<std::vector<std::string>>{{"one", "three"}, {"two"}, {"four"}}));
    EXPECT_EQ(picker.tableViewTitleForHeaderInSection(table, 1), "a");
    // "three" is the second item with key "b", the first section, hence row 1 in section 0.
    EXPECT_EQ(picker.indexPathForItem("three"), NSIndexPath::indexPathForRow(1, 0));
    EXPECT_EQ(picker.indexPathForItem("five"), std::nullopt);
}

TEST(ItemsPicker, SearchBarComesWithTheSearchHandlerAndFiltersTheTable) {
    PickerFixture f;
    std::vector<std::string> seen;
    f.picker->setItemSearchHandler([&](const std::string& item, const std::string& text) {
        seen.push_back(text);
        return item.find(text) != std::string::npos;
    });
    f.picker->setItems({"Moscow", "Minsk", "Kyiv"});
    auto window = zdtest::showController(f.picker);
    ASSERT_TRUE(f.picker->searchBar());
    EXPECT_EQ(f.picker->tableView()->tableHeaderView(), f.picker->searchBar());
    EXPECT_EQ(f.picker->searchBar()->searchBarStyle(), UISearchBarStyle::Minimal);
    EXPECT_EQ(f.picker->tableView()->numberOfRowsInSection(0), 3);

    // The text goes to the handler exactly as typed; a text nothing matches leaves no section at all.
    ASSERT_TRUE(zdtest::typeInto(f.picker->searchBar(), " M"));
    // "Moscow" and "Minsk" contain "M" but not " M", so a picker that trimmed the text would still
    // show rows here.
    EXPECT_EQ(seen.back(), " M");
    EXPECT_EQ(f.picker->tableView()->numberOfSections(), 0);
    // Removes both the space and the "M", so that the search text becomes exactly "Mi", which
    // "Minsk" alone contains.
    ASSERT_TRUE(zdtest::deleteBackward(2));
    ASSERT_TRUE(zdtest::typeText("Mi"));
    EXPECT_EQ(f.picker->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(f.picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0))->textLabel()->text(), "Minsk");
    // A hidden item has no place in the table.
    EXPECT_EQ(f.picker->indexPathForItem("Moscow"), std::nullopt);

    // Without a search handler at load, no search bar.
    PickerFixture plain;
    plain.picker->setItems({"a"});
    auto second = zdtest::showController(plain.picker);
    EXPECT_FALSE(plain.picker->searchBar());
}

TEST(ItemsPicker, SelectionRulesAndOutcomes) {
    struct Case {
        const char* name;
        bool multiple;
        std::vector<std::string> selectedBefore;
        std::vector<std::string> taps;
        std::vector<std::string> selectedAfter;
    };
    // In the third case the selection goes from c to c, a, then c, a, b, and the tap on c removes
    // it, leaving a, b. With twins, one tap turns a, a into a single a.
    const std::vector<Case> cases = {
        {"single replaces everything", false, {"a", "c", "gone"}, {"b"}, {"b"}},
        {"single on the selected item keeps it", false, {"b"}, {"b"}, {"b"}},
        {"multiple toggles in order of adding", true, {"c"}, {"a", "b", "c"}, {"a", "b"}},
        {"multiple removes only the first of twins", true, {"a", "a"}, {"a"}, {"a"}},
        {"multiple keeps selected items that are not listed", true, {"gone"}, {"a"}, {"gone", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PickerFixture f;
        f.picker->setAllowsMultipleSelection(c.multiple);
        f.picker->setItems({"a", "b", "c"});
        f.picker->setSelectedItems(c.selectedBefore);
        auto window = zdtest::showController(f.picker);
        for (const auto& item : c.taps) {
            auto path = f.picker->indexPathForItem(item);
            ASSERT_TRUE(path);
            f.tapRow(path->section, path->row);
        }
        EXPECT_EQ(f.picker->selectedItems(), c.selectedAfter);
        // The table keeps no selected row, and the cells show the new selection.
        EXPECT_FALSE(f.picker->tableView()->indexPathForSelectedRow());
        // Each row is checked both ways: a checkmark left over from the earlier selection fails
        // just as a missing one does. "gone" has no row, so only the comparison of the selected
        // items covers it.
        for (NSInteger row = 0; row < 3; ++row) {
            auto cell = f.picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
            const auto& sel = f.picker->selectedItems();
            const bool selected = std::find(sel.begin(), sel.end(), *cell->textLabel()->text()) != sel.end();
            EXPECT_EQ(cell->accessoryType() == UITableViewCellAccessoryType::Checkmark, selected);
        }
        // Taps report nothing unless the choice is momentary.
        EXPECT_TRUE(f.outcomes.empty());
    }
}

TEST(ItemsPicker, BarButtonsAndMomentaryTapsReportThroughTheDoneBlock) {
    PickerFixture f;
    // The buttons are made with no target or action, so the outcomes below depend on the picker
    // connecting them itself.
    f.picker->navigationItem()->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Cancel));
    f.picker->navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Done));
    f.picker->setItems({"en", "ru", "uk"});
    f.picker->setSelectedItems({"ru"});
    auto nav = std::make_shared<UINavigationController>(f.picker);
    auto window = zdtest::showController(nav);

    ASSERT_TRUE(zdtest::tapBarButtonItem(f.picker->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(zdtest::tapBarButtonItem(f.picker->navigationItem()->rightBarButtonItem()));
    // Cancel reports an empty list although "ru" is selected; Done reports the selection.
    EXPECT_EQ(f.outcomes, (std::vector<Outcome>{{true, {}}, {false, {"ru"}}}));

    // A momentary choice reports each tap at once, after applying it; the picker stays where it is.
    f.outcomes.clear();
    f.picker->setMomentarySelection(true);
    auto cell = f.picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(2, 0));
    ASSERT_TRUE(zdtest::tap(cell));
    // The tap on row 2 replaces "ru" with "uk" before the block runs, so the old choice does not
    // appear in the report.
    EXPECT_EQ(f.outcomes, (std::vector<Outcome>{{false, {"uk"}}}));
    EXPECT_EQ(nav->topViewController(), f.picker);

    // Done with nothing selected.
    f.outcomes.clear();
    f.picker->setSelectedItems({});
    f.picker->doneButtonTouch();
    // An empty choice is still reported, and the false flag is all that tells it from a cancel.
    EXPECT_EQ(f.outcomes, (std::vector<Outcome>{{false, {}}}));
}

TEST(ItemsPicker, AssignmentsBeforeTheViewLoadsLeaveTheTableAlone) {
    PickerFixture f;
    f.picker->setItems({"x", "y"});
    f.picker->setSelectedItems({"y"});
    EXPECT_FALSE(f.picker->isViewLoaded());
    EXPECT_TRUE(f.displayed.empty());
    auto window = zdtest::showController(f.picker);
    // The exact list also shows that each cell was asked for once, although items and selection
    // were assigned separately.
    EXPECT_EQ(f.displayed, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(f.picker->tableView()->style(), UITableViewStyle::Grouped);
    // Later assignments redraw the table.
    f.displayed.clear();
    f.picker->setItems({"z"});
    // Lays the view out at once so that the table asks for its cells before the check.
    zdtest::layout(f.picker->view());
    EXPECT_EQ(f.displayed, (std::vector<std::string>{"z"}));
}

TEST(ItemsPicker, AnUnregisteredCellNibIsAFaultOfTheResources) {
    auto picker = std::make_shared<Picker>();
    picker->setRegisteredCellNames({"NoSuchNib"});
    // Only the load is expected to throw; registering the unknown name above must pass without an
    // exception.
    EXPECT_THROW(picker->loadViewIfNeeded(), NSException);
}
