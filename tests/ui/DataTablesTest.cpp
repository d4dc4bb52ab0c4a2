// The table description and its receiver, driven through a real table view by a forwarding host.
#include <gtest/gtest.h>

#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Data Tables/DataTableHost.h"
#include "uikit/UIButton.h"
#include "uikit/UITableView.h"
#include "uikit/UIWindow.h"
#include "util/LanguageExtensions.h"

namespace {

// Adds nothing of its own, so the answers tested through it are those of DataTableHost and its
// receiver. One object serves as both data source and delegate.
struct Host : NSObject, DataTableHost {};

// A row of fixed height whose identifier and label are the same text. The 44 points matter to the
// scrolling test, which works out from them which rows are on screen.
std::shared_ptr<DataRow> textRow(const std::string& text, std::vector<std::string>* shown = nullptr) {
    auto row = std::make_shared<DataRow>();
    row->setIdentifier(text);
    row->setHeight(44);
    row->setDisplayHandler([text, shown](UITableView& table, const NSIndexPath& path) {
        if (shown) shown->push_back(text + " at " + path.description());
        // Needs the "Cell" registration made in SetUp(); dequeuing with an index path expects the
        // identifier to be known.
        auto cell = table.dequeueReusableCellWithIdentifier("Cell", path);
        cell->textLabel()->setText(text);
        return cell;
    });
    return row;
}

// Numbers the rows from zero: sectionOf(3, "row ") gives "row 0", "row 1" and "row 2".
std::shared_ptr<DataSection> sectionOf(int count, const std::string& prefix) {
    auto section = std::make_shared<DataSection>();
    for (int i = 0; i < count; ++i) section->rows().push_back(textRow(prefix + std::to_string(i)));
    return section;
}

// Members are built in the order written, so the manual clock is in place before any view. The
// fixture keeps the host alive itself, since a UIKit table does not retain its data source or
// delegate.
struct DataTables : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<UITableView> table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 440));
    std::shared_ptr<UIWindow> window;

    void SetUp() override {
        table->registerClassForCellReuseIdentifier<UITableViewCell>("Cell");
        table->setDataSource(host);
        table->setDelegate(host);
    }
    // Puts a description on screen: the sections go in first, then the reload makes the table ask
    // for them, and the layout creates the visible cells and headers. The window is made on the
    // first call and kept, so a test can show several descriptions in turn.
    void show(std::vector<std::shared_ptr<DataSection>> sections) {
        host->setSections(std::move(sections));
        table->reloadData();
        if (!window) window = zdtest::showInWindow(table, true);
        table->layoutIfNeeded();
    }
};

TEST(DataDescription, FreshRowsAndSectionsCarryTheDefaults) {
    DataRow row;
    EXPECT_EQ(row.identifier(), "");
    // A row that is given no height is measured by the table; the default is not zero.
    EXPECT_EQ(row.height(), UITableViewAutomaticDimension);
    EXPECT_TRUE(row.userInfo().empty());
    // Joined with ||, so a single closure set by default is enough to fail the check.
    EXPECT_FALSE(row.displayHandler() || row.selectionHandler() || row.editingHandler() || row.editingStyleHandler());
    EXPECT_EQ(row.titleForDeleteConfirmationButton(), std::nullopt);

    DataSection section;
    EXPECT_EQ(section.identifier(), "");
    EXPECT_FALSE(section.headerText() || section.attributedHeaderText() || section.headerViewHandler());
    EXPECT_FALSE(section.footerText() || section.attributedFooterText() || section.footerViewHandler());
    EXPECT_TRUE(section.rows().empty());
}

TEST_F(DataTables, CountsCellsAndHeightsComeFromTheDescription) {
    // Nothing described: no sections at all.
    show({});
    EXPECT_EQ(table->numberOfSections(), 0);

    // A section with no rows still counts and keeps its header and footer.
    auto empty = std::make_shared<DataSection>();
    empty->setHeaderText("Empty");
    empty->setFooterText("Still here");
    auto rows = sectionOf(3, "row ");
    rows->rows()[1]->setHeight(60);
    show({empty, rows});
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
    EXPECT_EQ(table->numberOfRowsInSection(1), 3);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 2})->textLabel()->text(), "row 2");
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 1}).size.height, 60);
    // The estimate stays 44 although this row is 60 high: it does not follow the row's own height.
    EXPECT_EQ(host->tableViewEstimatedHeightForRowAtIndexPath(*table, {1, 1}), 44);
    // A plain title has no view: its height is left to the platform, which draws the title.
    EXPECT_EQ(host->tableViewTitleForHeaderInSection(*table, 0), "Empty");
    EXPECT_EQ(host->tableViewViewForHeaderInSection(*table, 0), nullptr);
    EXPECT_EQ(host->tableViewHeightForHeaderInSection(*table, 0), UITableViewAutomaticDimension);
    EXPECT_EQ(host->tableViewTitleForFooterInSection(*table, 0), "Still here");
    EXPECT_GT(table->rectForHeaderInSection(0).size.height, 0);

    // A row shared by two places is one object.
    rows->rows().push_back(rows->rows()[0]);
    rows->rows()[0]->setHeight(50);
    table->reloadData();
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 3}).size.height, 50);

    // Replacing the description without reloading: the table keeps its rows, the next question sees the new ones.
    host->setSections({sectionOf(1, "new ")});
    // Three rows and the repeated one make 4, as of the last reload, while the host already
    // answers for the single new section.
    EXPECT_EQ(table->numberOfRowsInSection(1), 4);
    EXPECT_EQ(host->numberOfSectionsInTableView(*table), 1);

    // Questions outside the description answer as for nothing there.
    EXPECT_EQ(host->tableViewNumberOfRowsInSection(*table, 5), 0);
    EXPECT_EQ(host->tableViewTitleForHeaderInSection(*table, -1), std::nullopt);
    // Section 0 now holds one row, so row 7 does not exist. The answer is still a cell, because a
    // table cannot take null for one, but no row is attached to it.
    auto blank = host->tableViewCellForRowAtIndexPath(*table, {0, 7});
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(dataRow(*blank), nullptr);
}

// The section is given a plain title, a closure and an attributed text for the same header, and
// the attributed text must win over both.
TEST_F(DataTables, AttributedHeadersAndFootersAreLabelViewsWithTheirMargins) {
    auto section = sectionOf(1, "row ");
    int closureCalls = 0;
    section->setHeaderText("plain");
    section->setHeaderViewHandler([&](UITableView&, NSInteger) {
        ++closureCalls;
        // A height of 99 that nothing else here has, so the closure's view could not pass
        // unnoticed for the label's.
        return std::make_shared<UIView>(CGRectMake(0, 0, 320, 99));
    });
    section->setAttributedHeaderText(std::make_shared<NSAttributedString>("Cards of the shops nearby"));
    section->setAttributedFooterText(std::make_shared<NSAttributedString>("Cards of the shops nearby"));
    show({section});

    auto header = host->tableViewViewForHeaderInSection(*table, 0);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<UILabel>(header->subviews()[0]);
    ASSERT_NE(label, nullptr);
    // The text's height depends on the font, so it is read from the label and the other sizes are
    // stated relative to it. Across, 320 less 16 on each side leaves 288; down, 12 above the label
    // and 4 below make h + 16.
    CGFloat h = label->frame().size.height;
    EXPECT_GT(h, 0);
    EXPECT_EQ(label->frame(), CGRectMake(16, 12, 288, h));
    EXPECT_EQ(header->frame(), CGRectMake(0, 0, 320, h + 16));
    // Zero means no limit on the number of lines, which lets the longer text below wrap.
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->attributedText()->string(), "Cards of the shops nearby");
    EXPECT_EQ(header->autoresizingMask(), UIViewAutoresizingFlexibleWidth);
    EXPECT_EQ(host->tableViewHeightForHeaderInSection(*table, 0), h + 16);
    // The table laid the header out at that height; the closure was never asked.
    EXPECT_EQ(table->rectForHeaderInSection(0).size.height, h + 16);
    EXPECT_EQ(closureCalls, 0);

    auto footer = host->tableViewViewForFooterInSection(*table, 0);
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->frame(), CGRectMake(0, 0, 320, h + 16));
    // The footer mirrors the header: 4 points above the label and 12 below, so the wider gap is on
    // the side away from the rows.
    EXPECT_EQ(footer->subviews()[0]->frame(), CGRectMake(16, 4, 288, h));

    // A longer text wraps within the margins and the view grows with it.
    section->setAttributedHeaderText(std::make_shared<NSAttributedString>(std::string(400, 'w') + " end"));
    // The host is asked directly and builds the view from the section as it is now, so no reload
    // is needed.
    auto tall = host->tableViewViewForHeaderInSection(*table, 0);
    EXPECT_GT(tall->frame().size.height, h + 16);
    EXPECT_EQ(tall->subviews()[0]->frame().size.width, 288);
}

TEST_F(DataTables, HeaderClosuresGiveTheirViewsHeight) {
    auto section = sectionOf(1, "row ");
    int calls = 0;
    section->setHeaderViewHandler([&](UITableView&, NSInteger index) -> std::shared_ptr<UIView> {
        ++calls;
        EXPECT_EQ(index, 0);
        return std::make_shared<UIView>(CGRectMake(0, 0, 320, 30));
    });
    // A closure may return no view. The height then falls back to the automatic one, as if no
    // closure had been set.
    section->setFooterViewHandler([](UITableView&, NSInteger) { return std::shared_ptr<UIView>(); });
    show({section});
    EXPECT_EQ(host->tableViewHeightForHeaderInSection(*table, 0), 30);
    EXPECT_EQ(table->rectForHeaderInSection(0).size.height, 30);
    EXPECT_EQ(host->tableViewHeightForFooterInSection(*table, 0), UITableViewAutomaticDimension);
    // Nothing is cached: each question builds the view again.
    int before = calls;
    host->tableViewHeightForHeaderInSection(*table, 0);
    EXPECT_EQ(calls, before + 1);
}

// Cells are handed out again for other rows as the table scrolls, so the link from a cell to its
// row has to be renewed each time. Forty rows of 44 points are 1760 points in a table 440 high:
// about ten fit, and most have to wait for a cell.
TEST_F(DataTables, ACellLeadsBackToItsRowAlsoAfterReuse) {
    auto section = std::make_shared<DataSection>();
    for (int i = 0; i < 40; ++i) {
        auto row = textRow("row " + std::to_string(i));
        row->userInfo()["card"] = Value(static_cast<std::int64_t>(i));
        section->rows().push_back(row);
    }
    show({section});
    // Holding these pointers keeps the first cells alive, so a match further down is the same cell
    // and not a new one at an old address.
    auto firstCells = table->visibleCells();
    ASSERT_FALSE(firstCells.empty());
    EXPECT_EQ(dataRow(*table->cellForRowAtIndexPath({0, 0})), section->rows()[0]);

    // 880 / 44 = 20, so row 20 is now at the top, well clear of the first screen's rows.
    zdtest::scroll(table, {0, 880});
    // Every cell on screen leads to the row it shows now, also those handed out again after an earlier row.
    std::size_t reused = 0;
    for (const auto& cell : table->visibleCells()) {
        auto at = table->indexPathForCell(cell);
        ASSERT_TRUE(at.has_value());
        ASSERT_GE(at->row, 10);
        auto row = dataRow(*cell);
        // Compares pointers: the cell must lead to the very row in the description, not to one
        // that looks like it.
        EXPECT_EQ(row, section->rows()[static_cast<std::size_t>(at->row)]);
        EXPECT_EQ(row->userInfo().at("card"), Value(static_cast<std::int64_t>(at->row)));
        reused += std::count(firstCells.begin(), firstCells.end(), cell);
    }
    // Without a reused cell among those checked, the loop would have shown nothing about reuse.
    EXPECT_GT(reused, 0u);

    // A cell that no receiver produced, or whose attachment is something else, has no row.
    auto stranger = std::make_shared<UITableViewCell>();
    EXPECT_EQ(dataRow(*stranger), nullptr);
    // The same key that dataRow() reads, holding an object of another type: the lookup has to
    // check the type and answer null instead of treating a section as a row.
    setAssociatedObject(*stranger, Value(std::make_shared<DataSection>()), "data-row");
    EXPECT_EQ(dataRow(*stranger), nullptr);
}

TEST_F(DataTables, SelectionDeselectsFirstThenCallsTheRowsClosure) {
    auto section = sectionOf(2, "row ");
    std::vector<std::string> events;
    // Notes whether the table still has a selected row at the moment of the call. The expected
    // text lacks " while selected", which proves that the deselection came first.
    section->rows()[0]->setSelectionHandler([&](UITableView& t, const NSIndexPath& p) {
        events.push_back("selected " + p.description() + (t.indexPathForSelectedRow() ? " while selected" : ""));
    });
    show({section});
    table->userSelectRowAtIndexPath({0, 0});
    EXPECT_EQ(events, std::vector<std::string>{"selected {0, 0}"});
    // A row without a closure is only deselected.
    table->userSelectRowAtIndexPath({0, 1});
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

// Three rows cover the cases: row 0 has no editing closures, row 1 has a style, a title and a
// commit closure, and row 2 has a style alone.
TEST_F(DataTables, OnlyRowsWithAnEditingStyleCanBeSwipedAndCommitted) {
    auto section = sectionOf(3, "row ");
    std::vector<std::string> commits;
    // A reference into the section's vector, valid as long as no rows are added or removed while
    // it is in use.
    auto& clearable = section->rows()[1];
    clearable->setEditingStyleHandler([](UITableView&, const NSIndexPath&) { return UITableViewCellEditingStyle::Delete; });
    clearable->setTitleForDeleteConfirmationButton("Clear");
    clearable->setEditingHandler([&](UITableView&, const NSIndexPath& p, UITableViewCellEditingStyle style) {
        commits.push_back(p.description() + (style == UITableViewCellEditingStyle::Delete ? " delete" : " other"));
    });
    // A deletable row without an editing closure: the commit changes nothing.
    section->rows()[2]->setEditingStyleHandler([](UITableView&, const NSIndexPath&) { return UITableViewCellEditingStyle::Delete; });
    show({section});

    // Every row here may be edited as far as this question goes; it is the style None that stops
    // the swipe.
    EXPECT_TRUE(host->tableViewCanEditRowAtIndexPath(*table, {0, 0}));
    EXPECT_EQ(host->tableViewEditingStyleForRowAtIndexPath(*table, {0, 0}), UITableViewCellEditingStyle::None);
    EXPECT_FALSE(zdtest::swipeToDelete(table, {0, 0}, false));

    // With false the swipe stops at the open confirmation button, so its title can be read before
    // the commit is made separately.
    ASSERT_TRUE(zdtest::swipeToDelete(table, {0, 1}, false));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->deleteConfirmationButton()->titleForState(UIControlStateNormal),
              "Clear");
    table->commitDeleteConfirmation();
    EXPECT_EQ(commits, std::vector<std::string>{"{0, 1} delete"});

    EXPECT_EQ(host->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*table, {0, 2}), std::nullopt);
    host->tableViewCommitEditingStyle(*table, UITableViewCellEditingStyle::Delete, {0, 2});
    EXPECT_EQ(commits.size(), 1u);
    // The receiver takes no row away on a commit, with or without a closure; changing the
    // description is left to the closure.
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
}

// A screen that answers one callback itself and asks its base for the rest.
struct TetherLikeHost : Host {
    CGFloat tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) override {
        // The call names Host explicitly: an unqualified one would come back to this override and
        // never end. Section 0 is answered here, and other sections get the receiver's height.
        return section == 0 ? 18 : Host::tableViewHeightForHeaderInSection(tableView, section);
    }
};

TEST_F(DataTables, AHostOverridingOneCallbackKeepsTheReceiversOtherAnswers) {
    auto tether = std::make_shared<TetherLikeHost>();
    table->setDataSource(tether);
    table->setDelegate(tether);
    auto first = sectionOf(1, "a ");
    auto second = sectionOf(1, "b ");
    second->setHeaderViewHandler([](UITableView&, NSInteger) { return std::make_shared<UIView>(CGRectMake(0, 0, 320, 30)); });
    tether->setSections({first, second});
    table->reloadData();
    // show() would fill the fixture's own host, so the sections, the reload and the window are
    // handled here for the replacement.
    window = zdtest::showInWindow(table, true);
    EXPECT_EQ(table->rectForHeaderInSection(0).size.height, 18);
    // Section 1 passes through the override to the receiver, which takes the 30 points from the
    // closure's view.
    EXPECT_EQ(table->rectForHeaderInSection(1).size.height, 30);
    EXPECT_EQ(tether->receiver()->sections().size(), 2u);
    // A host always keeps a receiver.
    tether->setReceiver(nullptr);
    EXPECT_NE(tether->receiver(), nullptr);
}

}  // namespace
