// The two table host screens, shown for real: the outlet screen connects its table when its view loads and
// both hand the table's questions to their description; and the table extensions of the sign-in screens.
#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Data Tables/DataTableViewController.h"
#include "ui/Data Tables/DataViewController.h"
#include "ui/Data Tables/UITableView+Extensions.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UILabel.h"
#include "uikit/UISearchBar.h"
#include "uikit/UITextField.h"
#include "uikit/UIWindow.h"

namespace {

// The display handler dequeues under "Cell", so a table has to register that identifier before it
// asks for one of these rows. The default height of 44 is also the estimate the table screen test
// reads back.
std::shared_ptr<DataRow> textRow(const std::string& text, CGFloat height = 44) {
    auto row = std::make_shared<DataRow>();
    row->setHeight(height);
    // The text is captured by copy because the handler runs long after this call: sectionOf passes
    // a temporary string, and a captured reference would dangle by the time the table asks for a
    // cell.
    row->setDisplayHandler([text](UITableView& table, const NSIndexPath& path) {
        auto cell = table.dequeueReusableCellWithIdentifier("Cell", path);
        cell->textLabel()->setText(text);
        return cell;
    });
    return row;
}

// Numbering starts at 0, so the number in a title is the row's index: sectionOf(3, "card ") gives
// "card 0" to "card 2", and path {1, 2} reads "card 2" when the section stands second.
std::shared_ptr<DataSection> sectionOf(int count, const std::string& prefix) {
    auto section = std::make_shared<DataSection>();
    for (int i = 0; i < count; ++i) section->rows().push_back(textRow(prefix + std::to_string(i)));
    return section;
}

// A list screen in the way the card list is built: a search bar above the table outlet, a reload operation
// that builds the whole description, and the tether screen's own header height for its first section.
class ListScreen : public DataViewController {
public:
    std::shared_ptr<UISearchBar> searchBar;
    std::vector<std::string> tapped;
    int headerClosureCalls = 0;

    // The constructor only stores the loader; the search bar and the table come into being when
    // the view is loaded. Until then tableView() is null, which the first test checks before it
    // shows the screen.
    ListScreen() {
        // The loader is handed the controller instead of capturing it. The cast holds because the
        // loader is set on this very ListScreen, and a stored strong capture would have the screen
        // own itself.
        setViewLoader([](UIViewController& controller) {
            auto& screen = static_cast<ListScreen&>(controller);
            auto view = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
            screen.searchBar = std::make_shared<UISearchBar>(CGRectMake(0, 0, 320, 44));
            // The table starts where the 44 point search bar ends, and 44 + 524 fills the view's
            // 568.
            auto table = std::make_shared<UITableView>(CGRectMake(0, 44, 320, 524));
            table->registerClassForCellReuseIdentifier<UITableViewCell>("Cell");
            view->addSubview(screen.searchBar);
            view->addSubview(table);
            screen.setView(view);
            screen.setTableView(table);
        });
    }

    // Needs a loaded view, since the last line dereferences the table outlet, and a screen owned
    // by a shared_ptr, since shared_from_this has nothing to share otherwise.
    void reload() {
        // The screen owns the sections, and they own the closures below. A strong pointer in a
        // closure would close that ring and the screen would never be freed; the end of the first
        // test checks that it is.
        std::weak_ptr<ListScreen> weak = std::static_pointer_cast<ListScreen>(shared_from_this());
        auto hint = sectionOf(1, "hint ");
        auto cards = sectionOf(3, "card ");
        // This section has two header sources, this closure and the attributed text set below. The
        // counter shows whether the closure was asked, and its height of 99 would stand out if it
        // were used.
        cards->setHeaderViewHandler([weak](UITableView&, NSInteger) -> std::shared_ptr<UIView> {
            if (auto self = weak.lock()) ++self->headerClosureCalls;
            return std::make_shared<UIView>(CGRectMake(0, 0, 320, 99));
        });
        cards->setAttributedHeaderText(std::make_shared<NSAttributedString>("My cards"));
        for (auto& row : cards->rows())
            row->setSelectionHandler([weak](UITableView&, const NSIndexPath& path) {
                if (auto self = weak.lock()) self->tapped.push_back(path.description());
            });
        // The order here fixes the section numbers used everywhere else: the hint is section 0 and
        // the cards are section 1.
        setSections({hint, cards});
        tableView()->reloadData();
    }

    // Section 0 gets 18 points although its description names no header. Every other section falls
    // through to the base, which answers from the description, so an override has to keep that
    // call.
    CGFloat tableViewHeightForHeaderInSection(UITableView& table, NSInteger section) override {
        return section == 0 ? 18 : DataViewController::tableViewHeightForHeaderInSection(table, section);
    }
};

TEST(TableHostScreens, AnOutletScreenConnectsItsTableAndForwardsEveryQuestion) {
    auto clock = zdtest::installManualClock();
    auto screen = std::make_shared<ListScreen>();
    EXPECT_TRUE(screen->sections().empty());
    EXPECT_EQ(screen->tableView(), nullptr);
    // Showing the controller loads its view and so runs the loader; the outlet can be read only
    // from here on.
    auto window = zdtest::showController(screen);
    auto table = screen->tableView();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->dataSource(), std::static_pointer_cast<UITableViewDataSource>(screen));
    EXPECT_EQ(table->delegate(), std::static_pointer_cast<UITableViewDelegate>(screen));

    screen->reload();
    // Cells are made during layout. The checks below dereference the result of
    // cellForRowAtIndexPath at once, so the rows must already be on screen.
    zdtest::layout(screen->view());
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 2})->textLabel()->text(), "card 2");
    // Compares pointers: the cell leads back to the very DataRow it was made from, not to an equal
    // copy.
    EXPECT_EQ(dataRow(*table->cellForRowAtIndexPath({1, 2})), screen->sections()[1]->rows()[2]);
    // The subclass answers its first header itself; the base's answer for the second is the attributed
    // label's height, which won over the header closure.
    EXPECT_EQ(table->rectForHeaderInSection(0).size.height, 18);
    auto header = screen->tableViewViewForHeaderInSection(*table, 1);
    ASSERT_NE(header, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<UILabel>(header->subviews().at(0)), nullptr);
    // The label's height comes from measuring text, so it is compared with the header view's own
    // height instead of a fixed number.
    EXPECT_EQ(table->rectForHeaderInSection(1).size.height, header->frame().size.height);
    EXPECT_EQ(screen->headerClosureCalls, 0);

    // The tap passes through the table and its delegate to the row's selection handler, which
    // records the path as "{1, 1}". The row does not stay selected afterwards.
    ASSERT_TRUE(zdtest::tap(table->cellForRowAtIndexPath({1, 1})));
    EXPECT_EQ(screen->tapped, std::vector<std::string>{"{1, 1}"});
    EXPECT_FALSE(table->indexPathForSelectedRow());

    // A new description is seen at the table's next question, but the table shows the old rows until it
    // reloads.
    screen->setSections({sectionOf(5, "new ")});
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(screen->numberOfSectionsInTableView(*table), 1);
    table->reloadData();
    EXPECT_EQ(table->numberOfRowsInSection(0), 5);

    // The screen lives and goes as usual: the closures hold it weakly.
    std::weak_ptr<ListScreen> gone = screen;
    // The setSections call above threw away the rows that held closures, so the description is
    // built again. Without this the check below would pass with no closure to put to the test.
    screen->reload();
    // Every owner the test knows of is let go in turn: the window's root, the window, and the
    // local pointers to screen and table. Anything still holding the screen strongly then shows up
    // as a weak pointer that has not expired.
    window->setRootViewController(nullptr);
    window.reset();
    screen.reset();
    table.reset();
    EXPECT_TRUE(gone.expired());
}

TEST(TableHostScreens, AScreenWithoutItsTableOutletSaysSo) {
    auto screen = std::make_shared<DataViewController>();
    // No loader was set, so the view that loads brings no table. The screen carries on with a null
    // outlet and writes the message to the log.
    screen->loadViewIfNeeded();
    EXPECT_EQ(screen->tableView(), nullptr);
    EXPECT_TRUE(Log::capturedContains("the table outlet is not connected"));
}

TEST(TableHostScreens, ATableScreenForwardsEditingAndSelectionOfItsWholeViewTable) {
    auto clock = zdtest::installManualClock();
    // Unlike the outlet screen, this one makes its own table, in the style given to the
    // constructor, so the test needs no loader and only registers the cell class.
    auto screen = std::make_shared<DataTableViewController>(UITableViewStyle::Grouped);
    auto window = zdtest::showController(screen);
    auto table = screen->tableView();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->style(), UITableViewStyle::Grouped);
    table->registerClassForCellReuseIdentifier<UITableViewCell>("Cell");

    auto values = sectionOf(2, "value ");
    values->setFooterText("Swipe a value to clear it");
    std::vector<std::string> commits;
    // A reference into the section's row vector, good only as long as no row is added or removed
    // while it is in use.
    auto& clearable = values->rows()[0];
    // Only row 0 is given an editing style. Row 1 has no handler, which is why the same swipe is
    // refused there further down.
    clearable->setEditingStyleHandler([](UITableView&, const NSIndexPath&) { return UITableViewCellEditingStyle::Delete; });
    clearable->setTitleForDeleteConfirmationButton("Clear");
    clearable->setEditingHandler([&](UITableView&, const NSIndexPath& path, UITableViewCellEditingStyle) {
        commits.push_back(path.description());
    });
    auto footer = std::make_shared<DataSection>();
    // The section has no rows, yet its footer is still shown, and the 40 points expected below
    // come from this view's frame.
    footer->setFooterViewHandler([](UITableView&, NSInteger) { return std::make_shared<UIView>(CGRectMake(0, 0, 320, 40)); });
    screen->setSections({values, footer});
    table->reloadData();
    zdtest::layout(table);

    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(table->numberOfRowsInSection(1), 0);
    EXPECT_EQ(screen->tableViewTitleForFooterInSection(*table, 0), "Swipe a value to clear it");
    EXPECT_EQ(table->rectForFooterInSection(1).size.height, 40);
    EXPECT_EQ(screen->tableViewEstimatedHeightForRowAtIndexPath(*table, {0, 1}), 44);

    EXPECT_FALSE(zdtest::swipeToDelete(table, {0, 1}, false));
    // The swipe only uncovers the confirmation button, so its title can be read first. The editing
    // handler runs from commitDeleteConfirmation, and the single entry in commits shows that it
    // ran once.
    ASSERT_TRUE(zdtest::swipeToDelete(table, {0, 0}, false));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->deleteConfirmationButton()->titleForState(UIControlStateNormal),
              "Clear");
    table->commitDeleteConfirmation();
    EXPECT_EQ(commits, std::vector<std::string>{"{0, 0}"});

    // A table screen keeps a receiver whatever it is given.
    screen->setReceiver(nullptr);
    EXPECT_NE(screen->receiver(), nullptr);
}

TEST(TableHostScreens, HostsAnswerPortraitOnlyAndAgreeToRotate) {
    std::vector<std::shared_ptr<UIViewController>> screens{std::make_shared<DataViewController>(),
                                                           std::make_shared<DataTableViewController>()};
    // Both hosts say yes to rotating, while the mask leaves portrait as the one orientation they
    // can take.
    for (const auto& screen : screens) {
        EXPECT_TRUE(screen->shouldAutorotate());
        EXPECT_EQ(screen->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
    }
}

// ---- Table extensions

struct TableExtensions : ::testing::Test {
    std::shared_ptr<UITableView> table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 480));
};

TEST_F(TableExtensions, TheFooterTakesTheTablesWidthAndItsMeasuredHeightRoundedDown) {
    fitTableFooterView(*table);  // no footer: nothing to do
    EXPECT_EQ(table->tableFooterView(), nullptr);

    // Both values of the flag must give the same result. The table is kept between turns, so the
    // second turn also covers replacing a footer that was already fitted.
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        auto footer = std::make_shared<UIView>(CGRectMake(0, 0, 200, 10));
        // The measured height of 87.6 has to end as 87, where rounding to the nearest would give
        // 88. The footer starts 200 wide, so the 320 expected below can only come from the table.
        footer->setFittingSizeHandler([](const UIView& view, CGSize) { return CGSizeMake(view.bounds().size.width, 87.6f); });
        auto label = std::make_shared<UILabel>(CGRectMake(16, 8, 150, 20));
        auto box = std::make_shared<UIView>(CGRectMake(0, 40, 200, 40));
        auto nested = std::make_shared<UILabel>(CGRectMake(0, 0, 120, 20));
        // 33 is a marker. Only labels directly inside the footer get their wrapping width set, so
        // this one, a level deeper inside box, must keep its value.
        nested->setPreferredMaxLayoutWidth(33);
        box->addSubview(nested);
        footer->addSubview(label);
        footer->addSubview(box);
        table->setTableFooterView(footer);

        fitTableFooterView(*table, flag);
        // The y origin is compared with itself because the table places the footer; the x origin,
        // the width and the height are what this line pins down.
        EXPECT_EQ(footer->frame(), CGRectMake(0, footer->frame().origin.y, 320, 87));
        EXPECT_EQ(table->tableFooterView(), footer);
        EXPECT_EQ(label->preferredMaxLayoutWidth(), label->bounds().size.width);
        EXPECT_EQ(nested->preferredMaxLayoutWidth(), 33);
        // The table took the new height: its content ends with the footer.
        zdtest::layout(table);
        EXPECT_EQ(table->contentSize().height, footer->frame().origin.y + 87);
    }
}

TEST_F(TableExtensions, TheFirstViewThatCanTakeTheFocusIsFoundWithoutGivingIt) {
    auto field = std::make_shared<UITextField>(CGRectMake(10, 5, 200, 30));
    auto dataSource = std::make_shared<DataViewController>();
    auto section = sectionOf(3, "row ");
    // Replaces the handler that textRow gave the middle row. The field is captured as a shared
    // pointer so that the search result can be compared with this same object.
    section->rows()[1]->setDisplayHandler([field](UITableView& t, const NSIndexPath& path) {
        // A separate identifier keeps cells that hold the field out of the reuse pool of the plain
        // text rows.
        auto cell = t.dequeueReusableCellWithIdentifier("Field", path);
        cell->contentView()->addSubview(field);
        return cell;
    });
    dataSource->setSections({section});
    table->registerClassForCellReuseIdentifier<UITableViewCell>("Cell");
    table->registerClassForCellReuseIdentifier<UITableViewCell>("Field");
    table->setDataSource(dataSource);
    table->setDelegate(dataSource);
    // The field joins the table's view tree only when its row's display handler runs, so the table
    // has to be shown before the search can find it.
    auto window = zdtest::showInWindow(table, true);

    EXPECT_EQ(findFirstResponder(*table), field);
    EXPECT_FALSE(field->isFirstResponder());

    // Nothing can take the focus: a disabled field cannot.
    field->setEnabled(false);
    EXPECT_EQ(findFirstResponder(*table), nullptr);
}

}  // namespace
