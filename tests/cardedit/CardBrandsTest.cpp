// The brand list that starts the adding of a card: which brands it lists and where, the search at word
// starts, the region filter, the section index, and where a row leads.
#include <cmath>

#include "BrandListTestSupport.h"
#include "foundation/Log.h"
#include "app/Segues/ViewControllerSegue.h"
#include "cardedit/CardBrandsViewController.h"
#include "cardedit/CardEditGenericViewController.h"
#include "banners/BannersScenes.h"
#include "banners/CardKelvoBrandsController.h"
#include "settings/ItemsPickerViewController.h"
#include "settings/SettingsCells.h"
#include "settings/UserLocaleManager.h"
#include "ui/Data Tables/DataSection.h"
#include "store/LocalizedString.h"
#include "store/UserDefaults.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UISearchBar.h"
#include "uikit/UIControl.h"
#include "uikit/UIViewRenderer.h"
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

class CardBrandsTest : public BrandListTest {
protected:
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
};

TEST_F(CardBrandsTest, AnEmptyStoreListsOnlyTheCustomCardRow) {
    auto brands = showBrands();
    EXPECT_EQ(listing(*brands), std::vector<std::string>{": +"});
    EXPECT_EQ(brands->title(), L("Choose card"));
    EXPECT_EQ(brands->sectionIndexTitlesForTableView(*brands->tableView()), std::vector<std::string>{""});
}

TEST_F(CardBrandsTest, BrandsAreGroupedTopThenByInitialThenOthers) {
    UserLocaleManager::sharedManager()->setCurrentCountryCodes({"RU"});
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

// The shipped catalogue in Russian, searched as typed into the bar: a brand named in Cyrillic (in any of its
// languages) is found by a Cyrillic query only as written, not through Latin letters that several Cyrillic
// ones share, whether from its Russian name or its English one ("ш" is not "s" of "SportLine").
TEST_F(CardBrandsTest, ACyrillicQueryFindsOnlyTheShippedBrandsItSpells) {
    auto brands = showShippedBrands("ru");
    ASSERT_TRUE(brands);
    auto found = [&] {
        std::vector<std::string> names;
        for (const auto& section : brands->sections())
            for (const auto& row : section->rows()) {
                auto it = row->userInfo().find("brand");
                auto brand = it != row->userInfo().end() ? it->second.objectAs<ZDBrand>() : nullptr;
                if (brand) names.push_back(value(*brand->name()).value_or("?"));
            }
        std::sort(names.begin(), names.end());
        return names;
    };
    const struct {
        std::string typed;
        std::vector<std::string> names;
    } cases[] = {
        {"ш", {}},
        {"щ", {}},
        {"ж", {}},
        {"я", {}},
        {"ч", {}},
        {"з", {"Зелёная корзина", "ЗооМир", "Кофейня «Зерно»"}},
        {"зел", {"Зелёная корзина"}},
        {"зелен", {"Зелёная корзина"}},  // е for ё
        {"сад", {"Дом и сад"}},
        {"zoo", {"ЗооМир"}},              // its English name
        {"kofe", {"Кофейня «Зерно»"}},    // the Latin form of its Russian name
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(zdtest::typeInto(brands->searchBar(), c.typed)) << c.typed;
        EXPECT_EQ(found(), c.names) << "typed '" << c.typed << "'";
        const auto characters =
            std::count_if(c.typed.begin(), c.typed.end(), [](unsigned char b) { return (b & 0xC0) != 0x80; });
        ASSERT_TRUE(zdtest::deleteBackward(static_cast<int>(characters)));
    }
}

// The partner-bank choice is another folder's scene: while it is not registered its row opens nothing.
TEST_F(CardBrandsTest, APartnerChoiceThatIsNotThereOpensNothing) {
    makeBrand(NewBrand("Лента").terms("lenta").supported());
    makeBrand(NewBrand("Kelvo Gold").terms("kelvo").type(BrandKindKelvoCard));
    auto bunch = makeBrand(NewBrand("Kelvo").terms("kelvo").type(BrandKindKelvoBunch));
    auto brands = showBrands();
    auto stack = brands->navigationController();
    std::optional<NSIndexPath> row;
    for (std::size_t s = 0; s < brands->sections().size(); ++s)
        for (std::size_t r = 0; r < brands->sections()[s]->rows().size(); ++r) {
            const auto& info = brands->sections()[s]->rows()[r]->userInfo();
            if (auto it = info.find("brand"); it != info.end() && it->second.objectAs<ZDBrand>() == bunch)
                row = NSIndexPath{NSInteger(s), NSInteger(r)};
        }
    ASSERT_TRUE(row);
    brands->tableView()->userSelectRowAtIndexPath(*row);
    settle();
    EXPECT_EQ(stack->topViewController(), brands);
    EXPECT_TRUE(Log::capturedContains("Card Kelvo Brands"));
}

TEST_F(CardBrandsTest, RowsLeadToTheFormOrThePartnerChoice) {
    registerBannersScenes();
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

    // The partner bank's bundle entry opens the partner bank's card choice in the same flow.
    brands->tableView()->userSelectRowAtIndexPath({1, 0});
    settle();
    auto partnerChoice = std::dynamic_pointer_cast<CardKelvoBrandsController>(stack->topViewController());
    ASSERT_TRUE(partnerChoice);
    EXPECT_EQ(partnerChoice->allBrands().size(), 1u);
}

TEST_F(CardBrandsTest, TheGlobeButtonPicksTheRegionsThatDecideTheList) {
    registerSettingsNibs();
    auto manager = UserLocaleManager::sharedManager();
    manager->setAcceptedCountryCodes({"RU", "UA"});
    manager->setCurrentCountryCodes({"RU"});
    makeBrand(NewBrand("Russian shop").terms("russian").regions("RU"));
    makeBrand(NewBrand("Ukrainian shop").terms("ukrainian").regions("UA"));
    auto brands = showBrands();
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& line : listing(*brands))
            if (line.find("shop") != std::string::npos) out.push_back(line);
        return out;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"R: Russian shop"});

    // The region picker comes over the list; choosing Ukraine as well and confirming lists its brands.
    auto globe = brands->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(globe);
    ASSERT_TRUE(zdtest::tapBarButtonItem(globe));
    settle();
    auto pickerStack = std::dynamic_pointer_cast<UINavigationController>(brands->navigationController()->presentedViewController());
    ASSERT_TRUE(pickerStack);
    auto picker = std::dynamic_pointer_cast<ItemsPickerViewController<std::string>>(pickerStack->topViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->items(), (std::vector<std::string>{"RU", "UA"}));
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), NSIndexPath::indexPathForRow(1, 0));
    ASSERT_TRUE(zdtest::tapBarButtonItem(picker->navigationItem()->rightBarButtonItem()));
    settle();
    EXPECT_FALSE(brands->navigationController()->presentedViewController());
    EXPECT_EQ(manager->currentCountryCodes(), (std::vector<std::string>{"RU", "UA"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"R: Russian shop", "U: Ukrainian shop"}));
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
    // Every row shows its picture, but Adidas's, which has none.
    zdtest::runMainUntil([&] {
        for (const auto& cell : brands->tableView()->visibleCells()) {
            auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
            auto name = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102));
            if ((!image || !image->image()) && !(name && name->text() == std::string("Adidas"))) return false;
        }
        return true;
    });
    zdtest::layout(brands->navigationController()->view());
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands.png"));
}

// The list in each language.
class CardBrandsInLanguageTest : public CardBrandsTest, public ::testing::WithParamInterface<const char*> {};

// Every row of the shipped catalogue, and the row of a card that is not listed, shows its whole name beside
// the section index, whose titles are as wide as the top section's word.
TEST_P(CardBrandsInLanguageTest, EveryRowShowsItsWholeNameBesideTheIndex) {
    auto brands = showShippedBrands(GetParam());
    ASSERT_TRUE(brands);
    auto table = brands->tableView();
    zdtest::layout(brands->navigationController()->view());
    ASSERT_EQ(table->sectionIndexTitles().at(1), upper(L("Top")));
    std::shared_ptr<UIView> index;
    for (const auto& subview : table->subviews())
        if (std::dynamic_pointer_cast<UIControl>(subview) && !std::dynamic_pointer_cast<UITableViewCell>(subview))
            index = subview;
    ASSERT_TRUE(index);
    std::size_t rows = 0;
    for (NSInteger section = 0; section < table->numberOfSections(); ++section) {
        for (NSInteger row = 0; row < table->numberOfRowsInSection(section); ++row) {
            const auto path = NSIndexPath::indexPathForRow(row, section);
            table->scrollToRowAtIndexPath(path, UITableViewScrollPosition::Middle, false);
            zdtest::layout(brands->navigationController()->view());
            auto cell = table->cellForRowAtIndexPath(path);
            ASSERT_TRUE(cell);
            auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102));
            ASSERT_TRUE(label && label->text());
            EXPECT_TRUE(zdtest::showsWholeText(*label)) << *label->text();
            const CGRect shown = label->convertRect(label->bounds(), table);
            EXPECT_LE(CGRectGetMaxX(shown), index->frame().origin.x) << *label->text();
            ++rows;
        }
    }
    EXPECT_GE(rows, 13u);
    table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0), UITableViewScrollPosition::Top, false);
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands-rows-" + GetParam() + ".png", 2);
}

// The section index at the right edge: every title drawn whole inside the index, a tap on a title brings its
// section's header to the top of the list, and a pinned header goes once its section has scrolled away.

TEST_P(CardBrandsInLanguageTest, TheIndexShowsWholeTitlesAndLeadsToItsSections) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
    // As many brands as the shipped catalogue: a long top section and short letter sections after it.
    for (int i = 0; i < 8; ++i) makeBrand(NewBrand("Favourite " + std::to_string(i)).terms("favourite").supported());
    for (auto [initial, count] : {std::pair{"A", 2}, {"B", 1}, {"K", 2}, {"Z", 1}})
        for (int i = 0; i < count; ++i) makeBrand(NewBrand(std::string(initial) + "shop " + std::to_string(i)).terms("shop"));
    auto brands = showBrands();
    auto table = brands->tableView();
    auto screen = brands->navigationController()->view();
    zdtest::layout(screen);
    const auto titles = brands->sectionIndexTitlesForTableView(*table);
    ASSERT_EQ(titles, (std::vector<std::string>{"", upper(L("Top")), "A", "B", "K", "Z"}));

    std::shared_ptr<UIView> index;
    for (const auto& subview : table->subviews())
        if (std::dynamic_pointer_cast<UIControl>(subview) && !std::dynamic_pointer_cast<UITableViewCell>(subview))
            index = subview;
    ASSERT_TRUE(index);
    const CGRect visible = table->convertRect(table->bounds(), window);
    const CGRect indexArea = index->convertRect(index->bounds(), window);
    EXPECT_TRUE(CGRectContainsRect(visible, indexArea));
    // The index drawn on its own: its titles' ink keeps clear of its edges, so no title runs past them.
    const CGFloat scale = 2;
    auto picture = UIViewRenderer::imageOfView(*index, scale)->CGImage();
    auto ink = [&](int x, int y) { return picture->pixelAt(x, y).a > 64; };
    std::vector<std::pair<int, int>> entries;  // the rows of each title's ink, top to bottom
    int widest = 0, cut = 0;
    for (int y = 0; y < picture->height(); ++y) {
        int left = picture->width(), right = -1;
        for (int x = 0; x < picture->width(); ++x)
            if (ink(x, y)) left = std::min(left, x), right = std::max(right, x);
        if (right < 0) continue;
        if (left == 0 || right == picture->width() - 1) ++cut;
        widest = std::max(widest, right - left);
        if (!entries.empty() && entries.back().second >= y - 1) entries.back().second = y;
        else entries.push_back({y, y});
    }
    EXPECT_EQ(cut, 0);                   // rows of ink that reach the index's edges
    EXPECT_GT(widest, int(30 * scale));  // the whole word of the top section
    ASSERT_EQ(entries.size(), titles.size() - 1);  // every title but the empty first one
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands-index-" + GetParam() + ".png", scale);

    // A tap on a title brings its section's header to the top of the list; the headers above it have gone.
    auto headerTop = [&](NSInteger section) -> std::optional<CGFloat> {
        auto header = table->headerViewForSection(section);
        if (!header || !CGRectIntersectsRect(header->convertRect(header->bounds(), window), visible)) return std::nullopt;
        return header->convertRect(header->bounds(), window).origin.y;
    };
    const CGFloat listTop = visible.origin.y + table->contentInset().top;
    for (std::size_t title : {std::size_t(5), std::size_t(2), std::size_t(4)}) {
        const auto& rows = entries[title - 1];
        const CGPoint at{CGRectGetMidX(indexArea), indexArea.origin.y + (rows.first + rows.second) / 2.0f / scale};
        zdtest::tapPoint(window, at);
        zdtest::layout(screen);
        EXPECT_EQ(headerTop(NSInteger(title)), listTop) << titles[title];
        for (NSInteger above = 1; above < NSInteger(title); ++above) EXPECT_FALSE(headerTop(above)) << titles[std::size_t(above)];
        zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands-index-" + GetParam() + "-" +
                                  titles[title] + ".png", scale);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, CardBrandsInLanguageTest, ::testing::Values("en", "ru", "uk"));

// Names that need three lines beside the tile and the section index show whole, in rows that grow to hold
// them, in Russian and in Ukrainian; the index still brings the section of such a row to the list's top, and a
// search then shows the long name it finds whole at the top of the list.
class LongBrandNamesTest : public CardBrandsTest, public ::testing::WithParamInterface<const char*> {
protected:
    struct Name {
        std::string ru, uk;
    };
    void named(NewBrand fields, const Name& name) {
        auto brand = makeBrand(fields);
        brand->setName(std::make_shared<LocalizedString>(
            ValueDictionary{{"ru", Value(name.ru)}, {"uk", Value(name.uk)}, {"en", Value(name.ru)}}));
    }
};

TEST_P(LongBrandNamesTest, NamesOfThreeLinesShowWholeInRowsThatHoldThem) {
    const std::string language = GetParam();
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(language));
    const Name top{"Сеть магазинов бытовой техники и электроники «Электрический мир» плюс",
                   "Мережа магазинів побутової техніки та електроніки «Електричний світ» плюс"};
    const Name last{"Ярмарка товаров для дома, сада и огорода «Всё для дачи и отдыха»",
                    "Ярмарок товарів для дому, саду й городу «Усе для дачі та відпочинку»"};
    const std::string topName = language == "uk" ? top.uk : top.ru, lastName = language == "uk" ? last.uk : last.ru;
    named(NewBrand("").terms("elektro").supported(), top);
    for (const char* initial : {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "К", "Л"})
        for (int i = 0; i < 2; ++i) {
            const std::string name = std::string(initial) + "магазин " + std::to_string(i);
            named(NewBrand("").terms("shop"), {name, name});
        }
    named(NewBrand("").terms("yarmarka"), last);
    named(NewBrand("").terms("yashchik"), {"Ящик", "Ящик"});
    auto brands = showBrands();
    auto table = brands->tableView();
    auto screen = brands->navigationController()->view();
    zdtest::layout(screen);
    std::shared_ptr<UIView> index;
    for (const auto& subview : table->subviews())
        if (std::dynamic_pointer_cast<UIControl>(subview) && !std::dynamic_pointer_cast<UITableViewCell>(subview))
            index = subview;
    ASSERT_TRUE(index);

    // Every row: its whole name beside the index, the name and the tile inside the row, no row under another.
    auto checkRow = [&](const std::shared_ptr<UITableViewCell>& cell) -> std::string {
        auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102));
        auto tile = cell->viewWithTag(101);
        if (!label || !label->text() || !tile) return "";
        const std::string name = *label->text();
        EXPECT_TRUE(zdtest::showsWholeText(*label)) << name;
        EXPECT_TRUE(CGRectContainsRect(cell->bounds(), label->convertRect(label->bounds(), cell))) << name;
        EXPECT_TRUE(CGRectContainsRect(cell->bounds(), tile->convertRect(tile->bounds(), cell))) << name;
        EXPECT_LE(CGRectGetMaxX(label->convertRect(label->bounds(), table)), index->frame().origin.x) << name;
        EXPECT_GE(cell->bounds().size.height, 60) << name;
        return name;
    };
    std::vector<std::string> threeLines;
    CGFloat previousBottom = 0;
    forEachRowInView(*table, screen, [&](const NSIndexPath&, UITableViewCell& shown) {
        auto cell = std::static_pointer_cast<UITableViewCell>(shown.shared_from_this());
        const std::string name = checkRow(cell);
        if (lineCount(*std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))) >= 3) threeLines.push_back(name);
        EXPECT_GE(cell->frame().origin.y, previousBottom) << name;
        previousBottom = CGRectGetMaxY(cell->frame());
    });
    EXPECT_EQ(threeLines, (std::vector<std::string>{topName, lastName}));
    table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0), UITableViewScrollPosition::Top, false);
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands-long-names-" + language + ".png", 2);

    // The index's last title: that section's header at the list's top, its long row whole below it.
    const CGRect visible = table->convertRect(table->bounds(), window);
    const CGFloat listTop = visible.origin.y + table->contentInset().top;
    const NSInteger lastSection = table->numberOfSections() - 1;
    table->selectSectionIndexTitle(std::size_t(lastSection));
    zdtest::layout(screen);
    auto header = table->headerViewForSection(lastSection);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->convertRect(header->bounds(), window).origin.y, listTop);
    auto first = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, lastSection));
    ASSERT_TRUE(first);
    EXPECT_EQ(checkRow(first), lastName);
    EXPECT_TRUE(CGRectContainsRect(visible, first->convertRect(first->bounds(), window)));

    // Searched from there: the long name found shows whole at the list's top.
    ASSERT_TRUE(zdtest::typeInto(brands->searchBar()->searchField(), "elektro"));
    zdtest::layout(screen);
    EXPECT_EQ(table->contentOffset().y, table->minimumContentOffset().y);
    ASSERT_EQ(table->numberOfSections(), 2);
    auto found = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 1));
    ASSERT_TRUE(found);
    EXPECT_EQ(checkRow(found), topName);
    EXPECT_TRUE(CGRectContainsRect(visible, found->convertRect(found->bounds(), window)));
}

INSTANTIATE_TEST_SUITE_P(Languages, LongBrandNamesTest, ::testing::Values("ru", "uk"));

// In Ukrainian each brand of the shipped catalogue that the list offers is shown by its Ukrainian name.
TEST_F(CardBrandsTest, TheShippedBrandsAreNamedInUkrainian) {
    auto brands = showShippedBrands("uk");
    ASSERT_TRUE(brands);
    auto table = brands->tableView();
    std::size_t named = 0;
    for (NSInteger section = 0; section < table->numberOfSections(); ++section) {
        for (NSInteger index = 0; index < table->numberOfRowsInSection(section); ++index) {
            const auto& info = brands->sections()[section]->rows()[index]->userInfo();
            auto it = info.find("brand");
            auto brand = it != info.end() ? it->second.objectAs<ZDBrand>() : nullptr;
            if (!brand) continue;
            auto ukrainian = brand->name()->value("uk");
            if (!ukrainian) {
                ADD_FAILURE() << brand->identifier().value_or("?") << " has no Ukrainian name";
                continue;
            }
            const auto path = NSIndexPath::indexPathForRow(index, section);
            table->scrollToRowAtIndexPath(path, UITableViewScrollPosition::Middle, false);
            auto shown = zdtest::shownTexts(table->cellForRowAtIndexPath(path));
            EXPECT_NE(std::find(shown.begin(), shown.end(), *ukrainian), shown.end()) << brand->identifier().value_or("?");
            ++named;
        }
    }
    EXPECT_GE(named, 12u);
    table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0), UITableViewScrollPosition::Top, false);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-brands-uk.png"));
}

TEST_F(CardBrandsTest, CancelEndsTheFlow) {
    auto brands = showBrands();
    brands->cancelButtonTouch(nullptr);
    settle();
    EXPECT_EQ(done, std::vector<bool>{true});
}

}  // namespace
