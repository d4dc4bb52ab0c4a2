// A sample table screen as the application builds them: a DataViewController in a navigation stack, its
// grouped table described by sections with a styled header, a plain header, a header view, footers and rows
// with brand pictures. The screen is drawn to a PNG in the build folder for people to look at; the test
// asserts on the view tree.
#include <gtest/gtest.h>

#include "graphics/UIFont.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UIImage+Operations.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIViewController+BarButtons.h"
#include "ui/Data Tables/DataViewController.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIWindow.h"

#ifndef ZD_TEST_OUTPUT_DIR
// Used when the build passes no folder of its own: the picture then lands in the directory the
// test is run from.
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// One row's data. The picture is a name for UIImage::imageNamed, and the number is both the
// subtitle and the payload that a tap reports.
struct Card {
    std::string brand;
    std::string number;
    std::string picture;
};

class CardsScreen : public DataViewController {
public:
    // Card numbers in the order of the taps, filled by the rows' selection closures.
    std::vector<std::string> opened;

    CardsScreen() {
        // The controller comes in as an argument, so the closure captures nothing of the screen
        // that holds it. The static_cast relies on the loader being run for the CardsScreen that
        // set it.
        setViewLoader([](UIViewController& controller) {
            auto& screen = static_cast<CardsScreen&>(controller);
            auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
            auto table = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Grouped);
            table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            // The Subtitle style provides the second label, which cardRow() fills with the card
            // number.
            table->registerCellFactory("Card", [](const std::string& id) {
                return std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, id);
            });
            view->addSubview(table);
            screen.setView(view);
            // reload() reaches the table through tableView(), so the loader has to hand it over
            // before viewDidLoad() asks for its first reload.
            screen.setTableView(table);
        });
    }

    void viewDidLoad() override {
        DataViewController::viewDidLoad();
        setTitle(std::string("Мои карты"));
        assignBackButtonImage(*this);
        auto edit = barButtonWithImage(nullptr, std::string("Изменить"));
        navigationItem()->setRightBarButtonItem(edit);
        reload();
    }

    // Builds a row that draws itself and reports its own taps. It calls shared_from_this(), so the
    // screen must already be owned by a shared_ptr; the constructor could not call this.
    std::shared_ptr<DataRow> cardRow(const Card& card) {
        // The screen holds its rows and the rows hold their closures. A strong pointer in the
        // selection closure would close that circle and keep the screen alive for good.
        std::weak_ptr<CardsScreen> weak = std::static_pointer_cast<CardsScreen>(shared_from_this());
        auto row = std::make_shared<DataRow>();
        row->setHeight(60);
        // The selection closure reads this entry back with at() and dereferences stringPtr(), so
        // the key has to be present and its value has to stay a string.
        row->userInfo()["card"] = Value(card.number);
        // The card is captured by value: the reference points into a temporary list in reload(),
        // which is gone by the time the table asks for cells.
        row->setDisplayHandler([card](UITableView& table, const NSIndexPath& path) {
            auto cell = table.dequeueReusableCellWithIdentifier("Card", path);
            // Scaling to one fixed size makes pictures of different sizes line up; 40 points leave
            // 20 to spare in a row of 60.
            cell->imageView()->setImage(resized(UIImage::imageNamed(card.picture), CGSizeMake(40, 40)));
            cell->textLabel()->setText(card.brand);
            cell->detailTextLabel()->setText(card.number);
            cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
            return cell;
        });
        row->setSelectionHandler([weak](UITableView& table, const NSIndexPath& path) {
            // A tap that arrives after the screen has gone does nothing.
            auto self = weak.lock();
            if (!self) return;
            auto cell = table.cellForRowAtIndexPath(path);
            // The number is found through the cell's attached row, not captured, so a tap also
            // tests that link. Capturing the outer row instead would make it own itself through
            // its closure. With no cell at the path, nothing is recorded.
            if (auto row = cell ? dataRow(*cell) : nullptr) self->opened.push_back(*row->userInfo().at("card").stringPtr());
        });
        return row;
    }

    void reload() {
        auto grey = NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::darkGrayColor())},
                                 {std::string(NSFontAttributeName), Value(UIFont::boldSystemFontOfSize(13))}};
        auto favourites = std::make_shared<DataSection>();
        favourites->setAttributedHeaderText(std::make_shared<NSAttributedString>("ИЗБРАННЫЕ КАРТЫ", grey));
        for (const auto& card : {Card{"Зелёная корзина", "4601 2345 6789", "brand-green-basket"},
                                 Card{"Зерно", "0000 7781 2290", "brand-zerno-coffee"},
                                 Card{"Спортлайн", "2200 1500 0042", "brand-sportline"}})
            favourites->rows().push_back(cardRow(card));
        favourites->setFooterText("Карты сохраняются в вашем аккаунте.");

        auto others = std::make_shared<DataSection>();
        others->setHeaderText("Другие карты");
        for (const auto& card : {Card{"Переплёт", "9900 1234", "brand-pereplet"},
                                 Card{"Топливо+", "7788 5566 1122", "brand-fuel-plus"}})
            others->rows().push_back(cardRow(card));
        others->setAttributedFooterText(std::make_shared<NSAttributedString>(
            "Смахните карту влево, чтобы убрать её с телефона. Карта останется в вашем аккаунте.",
            NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::grayColor())}}));

        // A section without rows, there for its header view alone; the table still counts it as a
        // section.
        auto banner = std::make_shared<DataSection>();
        banner->setHeaderViewHandler([](UITableView& table, NSInteger) -> std::shared_ptr<UIView> {
            // The height is the label's 32 points with 12 above and 12 below, 56 in all, which the
            // test reads back as the header's height. The label keeps 16 points on either side: at
            // a width of 375 it is 343 wide.
            auto view = std::make_shared<UIView>(CGRectMake(0, 0, table.bounds().size.width, 56));
            auto label = std::make_shared<UILabel>(CGRectMake(16, 12, table.bounds().size.width - 32, 32));
            label->setText("Скидки рядом с вами");
            label->setTextAlignment(NSTextAlignment::Center);
            label->setTextColor(UIColor::whiteColor());
            label->setFont(UIFont::boldSystemFontOfSize(15));
            label->setBackgroundColor(secondaryBrandedColor());
            view->addSubview(label);
            return view;
        });
        // The order here fixes the section numbers the test uses: 0 for the favourites, 1 for the
        // other cards, 2 for the banner.
        setSections({favourites, others, banner});
        // A new description alone does not change what the table shows; it has to be told to ask
        // again.
        tableView()->reloadData();
    }
};

TEST(DataScreenScreenshot, AGroupedCardListWithHeadersFootersAndPictures) {
    // Time stands still from here until advanceClock() moves it, so it is installed before the
    // first view exists.
    auto clock = zdtest::installManualClock();
    // The application's bar: the primary brand colour with white titles and buttons.
    UINavigationBar::appearance().setBarTintColor(primaryBrandedColor());
    // Appearance settings reach a bar when it enters a window, so all of them are made before the
    // stack is shown.
    UINavigationBar::appearance().setTintColor(UIColor::whiteColor());
    UINavigationBar::appearance().setTranslucent(false);
    UINavigationBar::appearance().setTitleTextAttributes(
        NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::whiteColor())}});

    auto screen = std::make_shared<CardsScreen>();
    auto nav = std::make_shared<UINavigationController>(screen);
    auto presenter = std::make_shared<UIViewController>();
    auto window = zdtest::showController(presenter);
    // The stack is presented over another controller, not made the window's root, because the down
    // arrow and its closing tap need something to return to. Without animation it is in place at
    // once.
    presenter->presentViewController(nav, false);
    // Cells and headers come into being during layout; the questions below would otherwise find
    // none.
    zdtest::layout(nav->view());
    auto table = screen->tableView();
    ASSERT_NE(table, nullptr);

    // The tree: three sections of the description, the styled header as a label, the closure's view, rows
    // with their pictures and the down arrow of a presented stack.
    EXPECT_EQ(table->numberOfSections(), 3);
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_EQ(table->numberOfRowsInSection(2), 0);
    auto header = table->headerViewForSection(0);
    ASSERT_NE(header, nullptr);
    // An attributed header is a plain view wrapped around a label, so the text is looked for one
    // level down.
    auto headerLabel = std::dynamic_pointer_cast<UILabel>(header->subviews().at(0));
    ASSERT_NE(headerLabel, nullptr);
    EXPECT_EQ(headerLabel->attributedText()->string(), "ИЗБРАННЫЕ КАРТЫ");
    EXPECT_EQ(headerLabel->frame().origin, CGPointMake(16, 12));
    EXPECT_EQ(table->rectForHeaderInSection(2).size.height, 56);
    auto cell = table->cellForRowAtIndexPath({0, 1});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), "Зерно");
    ASSERT_NE(cell->imageView()->image(), nullptr);
    EXPECT_EQ(cell->imageView()->image()->size(), CGSizeMake(40, 40));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).size.height, 60);
    auto left = screen->navigationItem()->leftBarButtonItem();
    ASSERT_NE(left, nullptr);
    // This compares pointers, so it depends on imageNamed() giving the same object for the same
    // name.
    EXPECT_EQ(left->image(), UIImage::imageNamed("ic-down-white"));
    EXPECT_TRUE(nav->navigationBar()->barTintColor()->isEqual(*primaryBrandedColor()));

    const std::string path = std::string(ZD_TEST_OUTPUT_DIR) + "/ui-data-screen.png";
    ASSERT_TRUE(zdtest::saveScreenPNG(path, 2));
    auto written = UIImage::imageWithContentsOfFile(path);
    ASSERT_NE(written, nullptr);
    // The screen is 375 points wide and drawn at scale 2: 375 × 2 = 750 pixels.
    EXPECT_EQ(written->CGImage()->width(), 750);

    // A tap leads back to the row's payload; the down arrow closes the stack.
    ASSERT_TRUE(zdtest::tap(table->cellForRowAtIndexPath({1, 0})));
    // Section 1, row 0 is the first of the other cards, whose number is 9900 1234.
    EXPECT_EQ(screen->opened, std::vector<std::string>{"9900 1234"});
    ASSERT_TRUE(zdtest::tapBarButtonItem(left));
    // Gives a closing that runs on the manual clock a second to finish before the presenter is
    // asked.
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
}

}  // namespace
