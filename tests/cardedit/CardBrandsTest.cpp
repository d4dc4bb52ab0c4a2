// The brand list that starts the adding of a card: which brands it lists and where, the search at word
// starts, the region filter, the section index, and where a row leads.
#include "CardEditTestSupport.h"
#include "app/Segues/ViewControllerSegue.h"
#include "cardedit/CardBrandsViewController.h"
#include "cardedit/CardEditGenericViewController.h"
#include "ui/Data Tables/DataSection.h"
#include "store/UserDefaults.h"
#include "uikit/UIImageView.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UISearchBar.h"
#include "uikit/UIWindow.h"
#include "util/String+Search.h"
#include "util/UnicodeSupport.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

std::string upper(const std::string& text) {
    auto u = util_unicode::toUnicode(text);
    u.toUpper();
    return util_unicode::toUTF8(u);
}

class CardBrandsTest : public CardEditTest {
protected:
    std::shared_ptr<CardBrandsViewController> showBrands() {
        presenter = std::make_shared<UIViewController>();
        window = zdtest::showController(presenter);
        auto brands = std::dynamic_pointer_cast<CardBrandsViewController>(instantiate(CardBrandsSceneIdentifier));
        EXPECT_TRUE(brands);
        flow = std::make_shared<ViewControllerSegue>(brands, presenter);
        flow->present(ViewControllerSegueKind::Modal);
        flow->setDoneBlock([this](bool canceled, const ValueDictionary&) { done.push_back(canceled); });
        settle();
        return brands;
    }

    // Every section as "header: name, name".
    static std::vector<std::string> listing(const CardBrandsViewController& screen) {
        std::vector<std::string> out;
        for (const auto& section : screen.sections()) {
            std::string line = section->headerText().value_or("") + ":";
            for (const auto& row : section->rows()) {
                auto it = row->userInfo().find("brand");
                auto brand = it != row->userInfo().end() ? it->second.objectAs<ZDBrand>() : nullptr;
                line += " " + (brand ? value(*brand->name()).value_or("?") : std::string("+"));
            }
            out.push_back(line);
        }
        return out;
    }

    std::shared_ptr<UIViewController> presenter;
    std::shared_ptr<ViewControllerSegue> flow;
    std::shared_ptr<UIWindow> window;
    std::vector<bool> done;
};

TEST_F(CardBrandsTest, AnEmptyStoreListsOnlyTheCustomCardRow) {
    auto brands = showBrands();
    EXPECT_EQ(listing(*brands), std::vector<std::string>{": +"});
    EXPECT_EQ(brands->title(), L("Choose card"));
    EXPECT_EQ(brands->sectionIndexTitlesForTableView(*brands->tableView()), std::vector<std::string>{""});
}

TEST_F(CardBrandsTest, BrandsAreGroupedTopThenByInitialThenOthers) {
    UserDefaults::sharedDefaults()->setUserCurrentCountryCodes(std::vector<std::string>{"RU"});
    auto partner = makeBrand(NewBrand("Kelvo Gold").terms("kelvo").type(BrandKindKelvoCard));
    makeBrand(NewBrand("Kelvo").terms("kelvo").type(BrandKindKelvoBunch));
    makeBrand(NewBrand("Лента").terms("lenta").supported());
    makeBrand(NewBrand("Ашан").terms("ashan").supported());
    makeBrand(NewBrand("zara").terms("zara"));
    makeBrand(NewBrand("Adidas").terms("adidas"));
    makeBrand(NewBrand("эльдорадо").terms("el'dorado"));
    makeBrand(NewBrand("Эконом").terms("ekonom"));
    makeBrand(NewBrand("7 Континент").terms("7 kontinent"));
    makeBrand(NewBrand("Hidden").terms("hidden").regions("UA BY"));
    makeBrand(NewBrand("Shown").terms("shown").regions("UA RU"));
    makeBrand(NewBrand("Blank regions").terms("blank").regions(""));
    makeBrand(NewBrand("No search"));

    auto brands = showBrands();
    std::string top = upper(L("Top"));
    EXPECT_EQ(listing(*brands), (std::vector<std::string>{
                                    ": +",
                                    top + ": Kelvo Ашан Лента",
                                    "A: Adidas",
                                    "S: Shown",
                                    "Z: zara",
                                    "Э: Эконом эльдорадо",
                                    "#: 7 Континент",
                                }));
    auto titles = brands->sectionIndexTitlesForTableView(*brands->tableView());
    EXPECT_EQ(titles.at(0), "");
    EXPECT_EQ(brands->tableViewSectionForSectionIndexTitle(*brands->tableView(), "Z", 0), 4);
    EXPECT_EQ(brands->tableViewSectionForSectionIndexTitle(*brands->tableView(), "", 0), 0);

    // Once the user holds every partner card, the bundle entry goes.
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    card->setIdentifier(std::string("k"));
    card->setBrand(partner);
    brands->reloadData();
    EXPECT_EQ(listing(*brands).at(1), top + ": Ашан Лента");
    // A card deleted on the device does not count as held.
    card->setOriginState(DataEntityOriginDeleted);
    brands->reloadData();
    EXPECT_EQ(listing(*brands).at(1), top + ": Kelvo Ашан Лента");
}

TEST_F(CardBrandsTest, TheSearchMatchesAtWordStartsInLatinAndAsTyped) {
    makeBrand(NewBrand("Пятёрочка").terms(latinString("Пятёрочка")));  // as the catalogue stores it
    makeBrand(NewBrand("Спорт & Мода").terms("Sport & Moda").keywords("одежда, обувь"));
    makeBrand(NewBrand("Супер").terms("Super"));
    auto brands = showBrands();
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    } cases[] = {
        {"  пят  ", {": +", "П: Пятёрочка"}},           // trimmed, transliterated
        {"терочка", {": +"}},                            // inside a word: no match
        {"мода", {": +", "С: Спорт & Мода"}},             // after "& "
        {"обув", {": +", "С: Спорт & Мода"}},             // a keyword, as typed
        {"!!!", {": +", "П: Пятёрочка", "С: Спорт & Мода Супер"}},  // only the word-start group is left
    };
    for (const auto& c : cases) {
        brands->searchBarTextDidChange(*brands->searchBar(), c.query);
        EXPECT_EQ(listing(*brands), c.expected) << c.query;
    }
    EXPECT_EQ(brands->query(), "!!!");
}

TEST_F(CardBrandsTest, RowsLeadToTheFormOrThePartnerChoice) {
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(CardKelvoBrandsSceneIdentifier),
                                [](UIStoryboard&) { return std::make_shared<UIViewController>(); });
    auto brand = makeBrand(NewBrand("Лента").terms("lenta").supported().barcode("barcode_EAN_13"));
    makeBrand(NewBrand("Kelvo Gold").terms("kelvo").type(BrandKindKelvoCard));
    makeBrand(NewBrand("Kelvo").terms("kelvo").type(BrandKindKelvoBunch));
    auto brands = showBrands();
    auto stack = brands->navigationController();
    ASSERT_EQ(listing(*brands).at(1), upper(L("Top")) + ": Kelvo Лента");

    brands->tableView()->userSelectRowAtIndexPath({1, 1});
    settle();
    auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(stack->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->brand(), brand);
    EXPECT_EQ(form->barcodeType(), "barcode_EAN_13");
    stack->popViewControllerAnimated(false);
    settle();

    // Each appearance starts with an empty search.
    brands->searchBar()->setText("lenta");
    brands->setQuery("lenta");
    brands->tableView()->userSelectRowAtIndexPath({0, 0});
    settle();
    form = std::dynamic_pointer_cast<CardEditGenericViewController>(stack->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->brand(), nullptr);
    stack->popViewControllerAnimated(false);
    settle();
    EXPECT_EQ(brands->query(), "");
    EXPECT_EQ(brands->searchBar()->text(), "");

    brands->tableView()->userSelectRowAtIndexPath({1, 0});
    settle();
    EXPECT_FALSE(std::dynamic_pointer_cast<CardEditGenericViewController>(stack->topViewController()));
    EXPECT_NE(stack->topViewController(), brands);
}

// The list drawn to the build folder for people to look at.
TEST_F(CardBrandsTest, TheListIsDrawn) {
    for (auto [name, image] : {std::pair{"Зелёная корзина", "brand-green-basket.png"}, {"Топливо+", "brand-fuel-plus.png"}}) {
        auto brand = makeBrand(NewBrand(name).terms(latinString(name)).supported().color(std::string("#43A047")));
        brand->setBrandImage(std::string(image));
    }
    makeBrand(NewBrand("Adidas").terms("adidas"));
    auto brands = showBrands();
    EXPECT_EQ(brands->tableView()->numberOfSections(), 3);
    zdtest::runMainUntil([&] {
        for (const auto& cell : brands->tableView()->visibleCells()) {
            auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
            if (!image || !image->image()) return false;
        }
        return true;
    });
    zdtest::layout(brands->navigationController()->view());
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands.png"));
}

TEST_F(CardBrandsTest, CancelEndsTheFlow) {
    auto brands = showBrands();
    brands->cancelButtonTouch(nullptr);
    settle();
    EXPECT_EQ(done, std::vector<bool>{true});
}

}  // namespace
