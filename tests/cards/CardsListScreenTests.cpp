// The card list screen in a window: its rows and marks, the search bar, the banner strip and the
// empty-wallet hint, the flows it starts (a card's detail, the partner bank's card, a card's offers, an
// offer of the banner, adding a card) and the Facebook sign-in asked for after a refused token.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "../support/OfferScreenStandIns.h"
#include "CardsTestSupport.h"
#include "app/Segues/ViewControllerSegue.h"
#include "auth/AuthManager.h"
#include "banners/BannersScenes.h"
#include "banners/CardDetailKelvoController.h"
#include "banners/MainBannerController.h"
#include "clients/SocialLogin.h"
#include "foundation/NSBundle.h"
#include "foundation/NSLocale.h"
#include "cardedit/CardBrandsViewController.h"
#include "cardedit/CardEditScenes.h"
#include "cards/CardDetailGenericViewController.h"
#include "cards/CardsListViewController.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"
#include "util/String+Search.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UISearchBar.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace {

class CardsListScreenTest : public CardsTest {
protected:
    void SetUp() override {
        CardsTest::SetUp();
        clock = zdtest::installManualClock();
    }
    void TearDown() override {
        UIStoryboard::unregisterStoryboard("Editing");
        CardsTest::TearDown();
    }
    void show() {
        saveContext(context);
        navigation = std::dynamic_pointer_cast<UINavigationController>(
            UIStoryboard::storyboardWithName("Cards")->instantiateInitialViewController());
        ASSERT_NE(navigation, nullptr);
        list = std::dynamic_pointer_cast<CardsListViewController>(navigation->topViewController());
        ASSERT_NE(list, nullptr);
        window = zdtest::showController(navigation);
        zdtest::layout(navigation->view());
    }
    // Covers the list with another screen and takes it away again, so that the list appears anew.
    void reappear() {
        auto cover = std::make_shared<UIViewController>();
        navigation->presentViewController(cover, false);
        cover->dismissViewControllerAnimated(false);
        zdtest::drainMain();
    }
    // Covers the list, makes the change while it is covered, and takes the cover away.
    void changeWhileCovered(const std::function<void()>& change) {
        auto cover = std::make_shared<UIViewController>();
        navigation->presentViewController(cover, false);
        zdtest::drainMain();
        change();
        cover->dismissViewControllerAnimated(false);
        zdtest::drainMain();
    }
    // The names the rows show, top to bottom (every row is on screen).
    std::vector<std::string> shownNames() {
        std::vector<std::string> out;
        const NSInteger rows = list->tableView()->numberOfRowsInSection(0);
        for (NSInteger row = 0; row < rows; ++row) out.push_back(cell(row) ? name(row) : "<not shown>");
        return out;
    }
    // The names shown, in byte order, while the text is typed into the search bar; the text is then deleted.
    std::vector<std::string> shownWhileSearching(const std::string& typed) {
        if (!zdtest::typeInto(list->searchBar(), typed)) {
            ADD_FAILURE() << "could not type " << typed;
            return {};
        }
        auto shown = shownNames();
        std::sort(shown.begin(), shown.end());
        const auto characters = std::count_if(typed.begin(), typed.end(), [](unsigned char b) { return (b & 0xC0) != 0x80; });
        EXPECT_TRUE(zdtest::deleteBackward(static_cast<int>(characters))) << typed;
        return shown;
    }
    std::shared_ptr<UITableViewCell> cell(NSInteger row) { return list->tableView()->cellForRowAtIndexPath({0, row}); }
    std::string name(NSInteger row) {
        auto label = std::dynamic_pointer_cast<UILabel>(cell(row)->viewWithTag(103));
        return label && label->text() ? *label->text() : "<none>";
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<CardsListViewController> list;
    std::shared_ptr<UIWindow> window;
};

TEST_F(CardsListScreenTest, RowsShowTheCardsWithTheirFramesAndMarks) {
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto kelvo = makeCard("k", "Partner");
    kelvo->setBrand(partner);
    kelvo->setOrder(1);
    auto plain = makeCard("p", "Plain");
    plain->setOrder(2);
    plain->setComment("for groceries");
    plain->setMagnetText(";123=456?");
    plain->setBarcodeText("4601234567893");
    makeCardOffer("o1", "p");
    registerOfferStandIns();
    show();

    EXPECT_EQ(tagEvents(), std::vector<std::string>{"screen:Список карт"});
    EXPECT_EQ(list->title(), "My cards");
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(list->tableView()->rectForRowAtIndexPath({0, 0}).size.height, 88);
    EXPECT_EQ(name(0), "Partner");  // partner cards first
    EXPECT_EQ(name(1), "Plain");
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(cell(1)->viewWithTag(105))->text(), "for groceries");
    EXPECT_TRUE(borderColor(*cell(0)->viewWithTag(100))->isEqual(*UIColor::colorWithRed(0.94, 0.19, 0.14, 1)));
    EXPECT_TRUE(borderColor(*cell(1)->viewWithTag(100))->isEqual(*UIColor::colorWithRed(0.8, 0.8, 0.8, 1)));

    // Not signed in: every card has the not-synchronised mark; the plain card also its offers button, both
    // in a container whose fixed width is their widths plus 10 points each.
    auto marksWidth = [&](NSInteger row) {
        for (auto& c : cell(row)->viewWithTag(104)->constraints())
            if (c->identifier() == "fixedWidth") return c->constant();
        return CGFloat(-1);
    };
    auto cloud = UIImage::imageNamed("ic_no_cloud");
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cell(0)->viewWithTag(104)->subviews().size(), 1u);
    EXPECT_EQ(marksWidth(0), cloud->size().width + 10);
    auto marks = cell(1)->viewWithTag(104)->subviews();
    ASSERT_EQ(marks.size(), 2u);
    auto offers = std::dynamic_pointer_cast<UIButton>(marks[1]);
    ASSERT_NE(offers, nullptr);
    EXPECT_EQ(marks[1]->frame().origin.x, cloud->size().width + 10);
    EXPECT_EQ(marksWidth(1), cloud->size().width + offers->frame().size.width + 20);
    // The offers button opens the card's one offer over the list, in a stack of its own.
    ASSERT_TRUE(zdtest::tap(offers));
    zdtest::advanceClock(*clock, 1);
    ASSERT_EQ(offerScreens.size(), 1u);
    EXPECT_EQ(offerScreens[0]->title(), "Card");
    auto shown = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->topViewController(), offerScreens[0]);
    navigation->dismissViewControllerAnimated(false);

    // Option marks: stripe then barcode, side by side; none for a card with neither.
    auto stripe = UIImage::imageNamed("ic_card_option_stripe_mark"), bars = UIImage::imageNamed("ic_card_option_barcode_mark");
    auto options = std::dynamic_pointer_cast<UIImageView>(cell(1)->viewWithTag(106))->image();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->size(), CGSizeMake(stripe->size().width + bars->size().width,
                                          std::max(stripe->size().height, bars->size().height)));
    EXPECT_EQ(std::dynamic_pointer_cast<UIImageView>(cell(0)->viewWithTag(106))->image(), nullptr);

    // Signed in: a synchronised card loses the cloud mark, a card changed on the phone keeps it.
    UserDefaults::sharedDefaults()->setServiceToken(std::string("token"));
    UserDefaults::sharedDefaults()->setAuthPhone("79990001122");
    plain->setOriginState(DataEntityOriginModified);
    list->reloadTableData(false);
    EXPECT_TRUE(cell(0)->viewWithTag(104)->subviews().empty());
    EXPECT_EQ(cell(1)->viewWithTag(104)->subviews().size(), 2u);

    // A picture of the list for people to look at.
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        return std::dynamic_pointer_cast<UIImageView>(cell(1)->viewWithTag(101))->image() != nullptr;
    }));
    std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list.png", 2));
}

// A name and a comment that fit beside the cover are shown whole, within the row.
TEST_F(CardsListScreenTest, ANameThatFitsTheRowIsNotCut) {
    auto card = makeCard("p", "Гипермаркет «Лента»");
    card->setComment("Скидка на бытовую технику");
    show();
    auto row = cell(0);
    ASSERT_TRUE(row);
    zdtest::layout(navigation->view());
    const CGRect content = row->contentView()->convertRect(row->contentView()->bounds(), window);
    for (NSInteger tag : {103, 105}) {
        auto label = std::dynamic_pointer_cast<UILabel>(row->viewWithTag(tag));
        ASSERT_TRUE(label);
        const CGRect shown = label->convertRect(label->bounds(), window);
        const CGFloat natural = label->sizeThatFits(CGSizeMake(0, 0)).width;
        ASSERT_LT(natural, CGRectGetMaxX(content) - shown.origin.x - 12) << tag;  // room enough on the row
        EXPECT_GE(shown.size.width, natural) << tag;
        EXPECT_LE(CGRectGetMaxX(shown), CGRectGetMaxX(content)) << tag;
    }
    zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list-long-name.png", 2);
}

// The stripe and barcode marks of a row, as drawn, stand apart: a clear gap of a few points between them.
TEST_F(CardsListScreenTest, TheStripeAndBarcodeMarksDoNotTouch) {
    auto card = makeCard("p", "Plain");
    card->setMagnetText(";123=456?");
    card->setBarcodeText("4601234567893");
    show();
    auto marks = cell(0)->viewWithTag(106);
    ASSERT_TRUE(marks);
    zdtest::layout(navigation->view());
    const CGFloat scale = 2;
    auto picture = UIViewRenderer::imageOfView(*marks, scale)->CGImage();
    std::vector<bool> inked(static_cast<std::size_t>(picture->width()), false);
    for (int x = 0; x < picture->width(); ++x)
        for (int y = 0; y < picture->height(); ++y)
            if (picture->pixelAt(x, y).a > 32) inked[static_cast<std::size_t>(x)] = true;
    // The runs of inked columns, left to right: the stripe mark's card is one, the barcode's bars follow.
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < picture->width(); ++x) {
        if (!inked[static_cast<std::size_t>(x)]) continue;
        if (!runs.empty() && runs.back().second == x - 1) runs.back().second = x;
        else runs.push_back({x, x});
    }
    ASSERT_GE(runs.size(), 2u);
    EXPECT_GE((runs[0].second - runs[0].first + 1) / scale, 16);  // the whole card outline of the stripe mark
    EXPECT_GE((runs[1].first - runs[0].second - 1) / scale, 4);
    std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
    zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list-marks.png", scale);
}

// How a few emoji are drawn in a view: how wide their ink is, in points, and which share of the ink is of
// another colour than the view's text (a colour emoji face) rather than in it (a missing glyph's box of hex
// digits, or an outline face), within a part of the view (its text's rectangle). Ink is every pixel unlike
// the part's most frequent one, its background.
struct EmojiInk {
    double width = 0;
    double colouredShare = 0;
};

EmojiInk emojiInk(UIView& view, CGRect part, const UIColor& textColor) {
    constexpr CGFloat kScale = 2;
    auto picture = UIViewRenderer::imageOfView(view, kScale)->CGImage();
    const int partLeft = int(part.origin.x * kScale), partTop = int(part.origin.y * kScale);
    const int partRight = std::min(picture->width(), int(CGRectGetMaxX(part) * kScale));
    const int partBottom = std::min(picture->height(), int(CGRectGetMaxY(part) * kScale));
    std::map<std::uint32_t, int> counts;
    auto key = [](CGImage::RGBA p) { return std::uint32_t(p.r) << 24 | std::uint32_t(p.g) << 16 | std::uint32_t(p.b) << 8 | p.a; };
    for (int y = partTop; y < partBottom; ++y)
        for (int x = partLeft; x < partRight; ++x) ++counts[key(picture->pixelAt(x, y))];
    const std::uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    CGFloat r = 0, g = 0, b = 0, a = 0;
    textColor.getRed(&r, &g, &b, &a);
    const int text[3] = {int(r * 255), int(g * 255), int(b * 255)};
    int left = partRight, right = -1, solid = 0, coloured = 0;
    for (int y = partTop; y < partBottom; ++y)
        for (int x = partLeft; x < partRight; ++x) {
            const auto p = picture->pixelAt(x, y);
            const std::uint32_t k = key(p);
            const int channels[4] = {int(k >> 24), int(k >> 16 & 255), int(k >> 8 & 255), int(k & 255)};
            const int bg[4] = {int(background >> 24), int(background >> 16 & 255), int(background >> 8 & 255),
                               int(background & 255)};
            int difference = 0;
            for (int c = 0; c < 4; ++c) difference = std::max(difference, std::abs(channels[c] - bg[c]));
            if (difference < 48) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            if (p.a < 200) continue;  // edges: their straight colour is too rough to judge
            ++solid;
            const int saturation = std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b});
            const int lightness = (p.r + p.g + p.b) / 3 - (text[0] + text[1] + text[2]) / 3;
            if (saturation > 24 || std::abs(lightness) > 60) ++coloured;
        }
    EmojiInk ink;
    if (right >= left) ink.width = (right - left + 1) / kScale;
    if (solid > 0) ink.colouredShare = double(coloured) / solid;
    return ink;
}

// Emoji typed by the user or sent by the catalogue are drawn from the colour emoji face: a skin tone joins its
// hand and a family is one picture, in the row's name and comment and in the search field alike, never the
// boxes of hex digits a face without them leaves.
TEST_F(CardsListScreenTest, EmojiDrawAsOneColourPictureInNamesCommentsAndTheSearchField) {
    const std::string thumb = "\U0001F44D\U0001F3FF";  // thumbs up, darkest skin tone
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    // The catalogue names the first card's brand; the user named the second and wrote both comments.
    auto fromCatalogue = makeCard("a");
    fromCatalogue->setBrand(makeBrand("brand-a", thumb));
    fromCatalogue->setComment(family);
    makeCard("b", family)->setComment(thumb);
    for (auto id : {"c", "d"}) makeCard(id, std::string("Shop ") + id);
    show();

    // One picture is about as wide as the font is tall; a hand and its tone's box, or four boxes, twice that or
    // more. Most of a picture's ink is not of the text's colour.
    auto expectOnePicture = [](const std::string& what, UIView& view, CGRect part, const UIColor& textColor,
                               CGFloat fontSize) {
        SCOPED_TRACE(what);
        const auto ink = emojiInk(view, part, textColor);

        EXPECT_GT(ink.width, fontSize * 0.6);
        EXPECT_LT(ink.width, fontSize * 1.5);
        EXPECT_GT(ink.colouredShare, 0.3);
    };
    std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
    zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list-emoji.png", 2);
    int measured = 0;
    for (NSInteger row = 0; row < 4; ++row) {
        auto c = cell(row);
        ASSERT_TRUE(c);
        for (NSInteger tag : {103, 105}) {
            auto label = std::dynamic_pointer_cast<UILabel>(c->viewWithTag(tag));
            ASSERT_TRUE(label);
            const std::string text = label->text().value_or("");
            if (text != thumb && text != family) continue;
            expectOnePicture("row " + std::to_string(row) + (tag == 103 ? " name" : " comment"), *label,
                             label->bounds(), *label->textColor(), label->font()->pointSize());
            ++measured;
        }
    }
    EXPECT_EQ(measured, 4);  // two names, two comments

    auto field = list->searchBar()->searchField();
    ASSERT_TRUE(zdtest::typeInto(list->searchBar(), thumb));
    field->resignFirstResponder();  // no caret beside the text
    zdtest::layout(navigation->view());
    ASSERT_EQ(field->text(), thumb);
    zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list-emoji-search.png", 2);
    // The text's rectangle, short of the field's rounded end.
    CGRect text = field->textRectForBounds(field->bounds());
    text.size.width -= text.size.height / 2;
    expectOnePicture("search field", *field, text, *field->textColor(), field->font()->pointSize());
}

TEST_F(CardsListScreenTest, SearchBarNeedsFourCardsAndTheQueryNarrowsTheList) {
    for (auto id : {"a", "b", "c"}) makeCard(id, std::string("Shop ") + id);
    show();
    auto bar = list->searchBar();
    EXPECT_EQ(bar->superview(), list->tableView()->tableHeaderView());
    EXPECT_EQ(bar->frame().size.height, 0);

    makeCard("d", "Market");
    saveContext(context);
    reappear();
    EXPECT_EQ(bar->frame().size.height, 44);
    EXPECT_EQ(list->tableView()->tableHeaderView()->frame().size.height, 44);
    EXPECT_EQ(list->tableView()->tableHeaderView()->frame().size.width, list->tableView()->bounds().size.width);

    // Typing narrows the list on every change; the cancel button keeps the query.
    ASSERT_TRUE(zdtest::typeInto(bar, "mar"));
    EXPECT_EQ(list->query(), "mar");
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(name(0), "Market");
    list->searchBarCancelButtonClicked(*bar);
    EXPECT_EQ(list->query(), "mar");
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
}

// The top of the list as the screen shows it, from the table's edge down to the first card's frame (the row's
// margin, and the search bar when it takes room): how many of its pixels are unlike its far right end, the
// list's background there, and how many are of each of the search field's colours.
struct ListTopInk {
    int unlikeBackground = 0;
    int fieldColour = 0;
    int iconColour = 0;
};

ListTopInk listTopInk(UITableView& table, UIView& firstCardFrame) {
    constexpr CGFloat kScale = 2;
    auto picture = UIViewRenderer::imageOfScreen(kScale)->CGImage();
    const CGRect list = table.convertRectToView(table.bounds(), nullptr);
    const CGRect card = firstCardFrame.convertRectToView(firstCardFrame.bounds(), nullptr);
    const int left = int(CGRectGetMinX(list) * kScale), right = int(CGRectGetMaxX(list) * kScale);
    // The navigation bar's hairline lies over the list's first point.
    const int top = int((CGRectGetMinY(list) + 1) * kScale), bottom = int(CGRectGetMinY(card) * kScale);
    const auto background = picture->pixelAt(right - 1, (top + bottom) / 2);
    auto near = [](CGImage::RGBA p, const UIColor& colour) {
        CGFloat r = 0, g = 0, b = 0, a = 0;
        colour.getRed(&r, &g, &b, &a);
        return std::abs(p.r - int(r * 255)) < 8 && std::abs(p.g - int(g * 255)) < 8 && std::abs(p.b - int(b * 255)) < 8;
    };
    ListTopInk ink;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const auto p = picture->pixelAt(x, y);
            if (!(p == background)) ++ink.unlikeBackground;
            if (near(p, *UIColor::colorWithRed(0.89f, 0.89f, 0.91f, 1))) ++ink.fieldColour;
            if (near(p, *UISearchBar::iconColor())) ++ink.iconColour;
        }
    return ink;
}

// Below four cards the search bar takes no room and nothing of it is drawn, its magnifier neither: the list's
// top down to the first card is its background. From four cards on, the field shows there with its magnifier.
TEST_F(CardsListScreenTest, TheSearchBarLeavesNoMarkBelowFourCardsAndShowsFromFour) {
    for (auto id : {"a", "b"}) makeCard(id, std::string("Shop ") + id);
    show();
    ASSERT_EQ(list->mainBannerController(), nullptr);  // no banner strip in the header
    std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list-two-cards.png", 2));
    const auto two = listTopInk(*list->tableView(), *cell(0)->viewWithTag(100));
    EXPECT_EQ(two.unlikeBackground, 0);

    for (auto id : {"c", "d"}) makeCard(id, std::string("Shop ") + id);
    saveContext(context);
    reappear();
    zdtest::layout(navigation->view());
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-list-four-cards.png", 2));
    const auto four = listTopInk(*list->tableView(), *cell(0)->viewWithTag(100));
    // The field is most of the bar's 44 points; the magnifier a few dozen pixels of its colour.
    const int barPixels = int(list->tableView()->bounds().size.width * 44 * 4);
    EXPECT_GT(four.fieldColour, barPixels / 2);
    EXPECT_GT(four.iconColour, 20);
}

TEST_F(CardsListScreenTest, TheSearchFindsANameInEitherScriptAsTheUserTypesIt) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    // Named as the card form names them: the name and its Latin form.
    for (auto [identifier, name] : {std::pair{"shop", "Магазин у дома"}, {"zara", "Zara Home"}, {"lenta", "Лента"},
                                    {"sport", "Спортмастер"}}) {
        auto card = makeCard(identifier, std::string(name));
        card->setSearchTerms(latinString(name));
    }
    // A card shown under its brand's name, as the brand list stores it.
    auto brand = makeBrand("b-five");
    brand->setName(std::make_shared<LocalizedString>(ValueDictionary{{"ru", Value("Пятёрочка")}, {"en", Value("Pyaterochka")}}));
    brand->setSearchTerms(brand->name()->latinString());
    makeCard("five")->setBrand(brand);
    show();
    auto bar = list->searchBar();
    ASSERT_EQ(bar->frame().size.height, 44);

    struct Case {
        std::string typed;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"маг", {"Магазин у дома"}},
        {"МАГ", {"Магазин у дома"}},
        {"mag", {"Магазин у дома"}},
        {"дом", {"Магазин у дома"}},  // the start of a later word
        {"ома", {}},                  // inside a word
        {"лен", {"Лента"}},
        {"lenta", {"Лента"}},
        {"пят", {"Пятёрочка"}},       // the brand's name
        {"pyat", {"Пятёрочка"}},      // the brand's name in another language
        {"за", {"Zara Home"}},        // a Latin name, as before
        {"хом", {"Zara Home"}},
        {"home", {"Zara Home"}},
        {"магазин у", {"Магазин у дома"}},
        {"мага зин", {}},
        // A Cyrillic name is met as written: letters that share a Latin letter stay apart.
        {"с", {"Спортмастер"}},
        {"ш", {}},
        {"щ", {}},
        {"мя", {}},
        {"sport", {"Спортмастер"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(zdtest::typeInto(bar, c.typed)) << c.typed;
        EXPECT_EQ(list->query(), c.typed);
        std::vector<std::string> shown;
        for (NSInteger row = 0; row < list->tableView()->numberOfRowsInSection(0); ++row) shown.push_back(name(row));
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.shown) << "typed '" << c.typed << "'";
        // Cleared key by key, as the user would: the whole list comes back.
        const auto characters = std::count_if(c.typed.begin(), c.typed.end(), [](unsigned char b) { return (b & 0xC0) != 0x80; });
        ASSERT_TRUE(zdtest::deleteBackward(static_cast<int>(characters)));
        ASSERT_EQ(list->query(), "");
        ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 5);
    }
}

// Latin names typed for in Cyrillic: a letter that stands for two Latin letters shows only the names that
// start with both.
TEST_F(CardsListScreenTest, ACyrillicQueryShowsTheLatinNamesItSpells) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    for (const char* name : {"Sephora", "Shell", "Mango", "Zara Home"})
        makeCard(name, std::string(name))->setSearchTerms(latinString(name));
    show();
    const struct {
        std::string typed;
        std::vector<std::string> shown;
    } cases[] = {
        {"ш", {"Shell"}}, {"с", {"Sephora", "Shell"}}, {"мя", {}}, {"ман", {"Mango"}}, {"ж", {}}, {"за", {"Zara Home"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shownWhileSearching(c.typed), c.shown) << "typed '" << c.typed << "'";
}

// The Ukrainian keyboard types its apostrophe as ʼ (U+02BC); the names are written with ’ or '.
TEST_F(CardsListScreenTest, AQueryTypedWithTheUkrainianApostropheShowsTheNamesWrittenWithAnother) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("uk"));
    // Four cards: the list shows its search bar from four on.
    for (const char* name : {"Кав’ярня «Світ»", "Сім'я", "Кава", "Аптека"})
        makeCard(name, std::string(name))->setSearchTerms(latinString(name));
    show();
    const struct {
        std::string typed;
        std::vector<std::string> shown;
    } cases[] = {
        {"кавʼярня", {"Кав’ярня «Світ»"}}, {"кав'ярня", {"Кав’ярня «Світ»"}}, {"кав’ярня", {"Кав’ярня «Світ»"}},
        {"сімʼя", {"Сім'я"}}, {"кав", {"Кава", "Кав’ярня «Світ»"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shownWhileSearching(c.typed), c.shown) << "typed '" << c.typed << "'";
}

TEST_F(CardsListScreenTest, TheBannerStripSitsUnderTheSearchBarAndTheHeaderFollowsItsHeight) {
    // The real strip with its review row due: a store page to review and three days with a card viewed.
    registerBannersScenes();
    NSBundle::mainBundle()->setInfoDictionaryValue(MainBannerController::kReviewIdentifierInfoKey, Value("123456"));
    UserDefaults::sharedDefaults()->setCardViewingDaysCount(3);
    for (auto id : {"a", "b", "c", "d"}) makeCard(id, std::string("Shop ") + id);
    show();
    auto banner = list->mainBannerController();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->delegate(), list);
    EXPECT_EQ(banner->parentViewController(), list);
    auto header = list->tableView()->tableHeaderView();
    EXPECT_EQ(banner->view()->superview(), header);
    EXPECT_NEAR(banner->view()->frame().origin.y, 44, 0.01);

    // The strip tells the list its height; the header takes it in a short animation.
    reappear();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return banner->reviewBannerCell() != nullptr; }));
    zdtest::advanceClock(*clock, 0.5);
    const CGFloat height = banner->preferredContentSize().height;
    EXPECT_GT(height, 0);
    EXPECT_NEAR(list->tableView()->tableHeaderView()->frame().size.height, 44 + height, 0.01);
    EXPECT_NEAR(banner->view()->frame().size.height, height, 0.01);

    // Agreeing to review (twice: liked, then review) ends the prompt; the header shrinks to the search bar.
    banner->reviewAgreedButtonTouched(*std::make_shared<UIButton>());
    banner->reviewAgreedButtonTouched(*std::make_shared<UIButton>());
    EXPECT_EQ(banner->reviewBannerCell(), nullptr);
    zdtest::layout(navigation->view());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return banner->preferredContentSize().height == 0; }));
    zdtest::advanceClock(*clock, 0.5);
    EXPECT_NEAR(list->tableView()->tableHeaderView()->frame().size.height, 44, 0.01);
}

TEST_F(CardsListScreenTest, CardChangesReloadTheBannerStripAndItsOfferOpensOverTheList) {
    registerBannersScenes();
    // The offers catalogue's single-offer stack, a stand-in.
    std::shared_ptr<UINavigationController> offerStack;
    UIStoryboard::registerScene("Offers", "Card.Single.Root", [&](UIStoryboard&) {
        offerStack = zdtest::offerDetailStackStandIn();
        return offerStack;
    });
    makeCard("a", "A");
    show();
    auto banner = list->mainBannerController();
    ASSERT_NE(banner, nullptr);
    zdtest::drainMain();
    EXPECT_EQ(banner->specialOfferCell(), nullptr);

    // An untethered offer with a banner picture arrives with a synchronisation; the strip shows it.
    auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
    offer->setIdentifier("banner-offer");
    offer->setType(std::string(SpecialOfferKindUntether));
    offer->setExpireAt(NSDate::now().timeIntervalSinceReferenceDate() + 3600);
    auto part = std::dynamic_pointer_cast<ZDUntetherOffer>(insertObject(context, ZDUntetherOffer::entityName));
    part->setBannerImage(std::string("brand-pereplet.png"));
    offer->setUntetherOffer(part);
    saveContext(context);
    std::thread([] { NSNotificationCenter::defaultCenter().postNotificationName(CardsSynchronizedNotification); }).join();
    // The strip takes the row once its picture has faded in; the fade runs on the test's clock when the row's
    // view is already on screen (a row reused from an earlier reload), so the clock moves while this waits.
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        zdtest::advanceClock(*clock, 0.05);
        return banner->specialOfferCell() != nullptr;
    }));
    zdtest::layout(navigation->view());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return banner->preferredContentSize().height > 0; }));
    zdtest::advanceClock(*clock, 0.5);
    EXPECT_NEAR(list->tableView()->tableHeaderView()->frame().size.height, banner->preferredContentSize().height, 0.01);

    // Tapping it opens the offer over the list.
    banner->tableView()->userSelectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    zdtest::advanceClock(*clock, 1);
    ASSERT_NE(offerStack, nullptr);
    EXPECT_EQ(navigation->presentedViewController(), offerStack);
    UIStoryboard::unregisterStoryboard("Offers");
}

// Coming back to the list shows what changed while it was covered, wherever the change was made; with
// nothing changed it keeps the rows it made, without reading the store again.
TEST_F(CardsListScreenTest, TheListShowsWhatChangedWhileItWasCovered) {
    auto apple = makeCard("apple", "Apple");
    apple->setOrder(3);
    auto birch = makeCard("birch", "Берёза");
    birch->setOrder(2);
    show();
    using Names = std::vector<std::string>;
    ASSERT_EQ(shownNames(), (Names{"Apple", "Берёза"}));

    auto firstRow = dataRow(*cell(0));
    changeWhileCovered([] {});
    EXPECT_EQ(shownNames(), (Names{"Apple", "Берёза"}));
    EXPECT_EQ(dataRow(*cell(0)), firstRow);

    // Renamed on the main context, not saved.
    changeWhileCovered([&] { apple->setName("Apricot"); });
    EXPECT_EQ(shownNames(), (Names{"Apricot", "Берёза"}));

    // Added on another thread's context and saved into the main one, as a synchronisation does.
    changeWhileCovered([&] {
        std::atomic<bool> saved{false};
        std::thread worker([&] {
            auto own = managedObjectContext(NSThread::currentThread());
            own->performBlockAndWait([&] {
                auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(own, ZDCard::entityName));
                card->setIdentifier("cedar");
                card->setName("Cedar");
                card->setOrder(9);
            });
            saved = saveContext(own);
        });
        // The save reaches the main context on the main thread, which keeps running meanwhile.
        zdtest::runMainUntil([&] { return saved.load(); });
        worker.join();
        ASSERT_TRUE(saved);
    });
    EXPECT_EQ(shownNames(), (Names{"Cedar", "Apricot", "Берёза"}));

    // The order chosen in the settings.
    changeWhileCovered([] { UserDefaults::sharedDefaults()->setCardsSortOrder(std::string(CardOrderAlphabetically)); });
    EXPECT_EQ(shownNames(), (Names{"Apricot", "Cedar", "Берёза"}));

    // Deleted on the phone, then an offer for a listed card: the offers button appears on its row.
    changeWhileCovered([&] { birch->setOriginState(DataEntityOriginDeleted); });
    EXPECT_EQ(shownNames(), (Names{"Apricot", "Cedar"}));
    EXPECT_EQ(cell(0)->viewWithTag(104)->subviews().size(), 1u);
    changeWhileCovered([&] { makeCardOffer("o1", "apple"); });
    EXPECT_EQ(cell(0)->viewWithTag(104)->subviews().size(), 2u);

    // Signing in changes no card, yet the rows lose their not-synchronised mark.
    saveContext(context);
    changeWhileCovered([] {
        UserDefaults::sharedDefaults()->setServiceToken(std::string("token"));
        UserDefaults::sharedDefaults()->setAuthPhone("79990001122");
    });
    EXPECT_EQ(cell(1)->viewWithTag(104)->subviews().size(), 0u);
}

TEST_F(CardsListScreenTest, TheHintCoversAnEmptyWalletUntilACardIsSaved) {
    show();
    auto hint = list->hintViewController();
    EXPECT_EQ(hint->view()->superview(), list->view());
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/cards-empty.png", 1));
    EXPECT_EQ(hint->view()->frame(), list->view()->bounds());
    EXPECT_EQ(hint->parentViewController(), list);

    auto card = makeCard("first", "First");
    saveContext(context);
    std::thread([] { NSNotificationCenter::defaultCenter().postNotificationName(CardsModifiedNotification); }).join();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return hint->view()->superview() == nullptr; }));
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
}

TEST_F(CardsListScreenTest, RowsOpenTheDetailOrThePartnerScreenWithTheirCard) {
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto kelvo = makeCard("k", "Partner");
    kelvo->setBrand(partner);
    auto plain = makeCard("p", "Plain");
    registerBannersScenes();
    show();

    // The partner bank's card screen, the first of a stack of its own, shows the tapped card.
    ASSERT_TRUE(zdtest::tap(cell(0)));
    zdtest::advanceClock(*clock, 1);
    auto partnerStack = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
    ASSERT_NE(partnerStack, nullptr);
    auto partnerScreen = std::dynamic_pointer_cast<CardDetailKelvoController>(partnerStack->topViewController());
    ASSERT_NE(partnerScreen, nullptr);
    EXPECT_EQ(partnerScreen->card(), kelvo);
    EXPECT_EQ(partnerStack->viewControllers().size(), 1u);
    navigation->dismissViewControllerAnimated(false);

    ASSERT_TRUE(zdtest::tap(cell(1)));
    zdtest::advanceClock(*clock, 1);
    auto presented = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
    ASSERT_NE(presented, nullptr);
    auto detail = std::dynamic_pointer_cast<CardDetailGenericViewController>(presented->topViewController());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->card(), plain);
}

TEST_F(CardsListScreenTest, RemovingAPartnerCardOnItsScreenEmptiesTheListAndSynchronises) {
    // Launched first: the launch loads the shipped brands.
    launchApplication();
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto kelvo = makeCard("k", "Partner");
    kelvo->setBrand(partner);
    show();
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    ASSERT_TRUE(zdtest::tap(cell(0)));
    zdtest::advanceClock(*clock, 1);
    auto partnerStack = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
    ASSERT_NE(partnerStack, nullptr);
    auto partnerScreen = std::dynamic_pointer_cast<CardDetailKelvoController>(partnerStack->topViewController());
    ASSERT_NE(partnerScreen, nullptr);

    ASSERT_TRUE(zdtest::tapBarButtonItem(partnerScreen->navigationItem()->rightBarButtonItems().back()));
    ASSERT_TRUE(zdtest::tapAlertButton("Remove card"));
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(kelvo->originState(), DataEntityOriginDeleted);
    EXPECT_EQ(queuedSynchronizations(), 1);
    // The list heard the change: no row is left and the empty-wallet hint covers it.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 0; }));
    EXPECT_EQ(list->hintViewController()->view()->superview(), list->view());
}

TEST_F(CardsListScreenTest, APartnerCardsOffersArePushedOnItsOwnStack) {
    registerBannersScenes();
    registerOfferStandIns();
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto kelvo = makeCard("k", "Partner");
    kelvo->setBrand(partner);
    // A partner card's offers are those naming one of its brand's partner offers.
    auto brandOffer = std::dynamic_pointer_cast<ZDBrandOffer>(insertObject(context, ZDBrandOffer::entityName));
    brandOffer->setIdentifier("bo1");
    partner->addBrandOffersObject(brandOffer);
    makeCardOffer("k1", "other")->cardOffer()->setBrandOfferIdentifiers("bo1");
    show();
    ASSERT_TRUE(zdtest::tap(cell(0)));
    zdtest::advanceClock(*clock, 1);
    auto partnerStack = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
    ASSERT_NE(partnerStack, nullptr);
    auto partnerScreen = partnerStack->topViewController();
    auto items = partnerScreen->navigationItem()->rightBarButtonItems();
    ASSERT_EQ(items.size(), 2u);
    auto badge = std::dynamic_pointer_cast<UIButton>(items[0]->customView());
    ASSERT_NE(badge, nullptr);
    ASSERT_TRUE(zdtest::tap(badge));
    zdtest::advanceClock(*clock, 1);
    // One offer: its own screen, titled "Card discounts", above the partner card's screen.
    ASSERT_EQ(offerScreens.size(), 1u);
    EXPECT_EQ(partnerStack->viewControllers(),
              (std::vector<std::shared_ptr<UIViewController>>{partnerScreen, offerScreens[0]}));
    EXPECT_EQ(offerScreens[0]->title(), localized("Card discounts"));
}

TEST_F(CardsListScreenTest, AddingACardReportsFinishedFlowsOnly) {
    std::vector<std::shared_ptr<UIViewController>> brandScreens;
    UIStoryboard::registerScene("Editing", "Card Brands", [&](UIStoryboard&) {
        brandScreens.push_back(std::make_shared<UIViewController>());
        return brandScreens.back();
    });
    show();
    auto add = list->navigationItem()->rightBarButtonItem();
    ASSERT_NE(add, nullptr);
    auto firstCardEvents = [] {
        auto names = backendEventNames();
        return std::count(names.begin(), names.end(), "first_card_main_screen");
    };

    ASSERT_TRUE(zdtest::tapBarButtonItem(add));
    zdtest::advanceClock(*clock, 1);
    ASSERT_EQ(brandScreens.size(), 1u);
    EXPECT_NE(brandScreens[0]->navigationController(), nullptr);
    EXPECT_EQ(brandScreens[0]->navigationController(), navigation->presentedViewController());
    EXPECT_EQ(tagEvents().back(), "Карта/Добавить карту/Начало");
    segue(*brandScreens[0])->cancel({});
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(firstCardEvents(), 0);

    ASSERT_TRUE(zdtest::tapBarButtonItem(add));
    zdtest::advanceClock(*clock, 1);
    segue(*brandScreens[1])->finish({});
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return firstCardEvents() == 1; }));

    // From the hint: reported only when the wallet holds a card by then.
    list->cardsHintControllerShouldInsertCard(nullptr);
    zdtest::advanceClock(*clock, 1);
    segue(*brandScreens[2])->finish({});
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(firstCardEvents(), 1);
    makeCard("new", "New");
    ASSERT_TRUE(list->performAction("cardsHintControllerShouldInsertCard:", nullptr));
    zdtest::advanceClock(*clock, 1);
    segue(*brandScreens[3])->finish({});
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return firstCardEvents() == 2; }));
}

TEST_F(CardsListScreenTest, TheAddButtonPresentsTheBrandChoiceWhoseCancelEndsTheFlow) {
    registerCardEditScenes();
    show();
    ASSERT_TRUE(zdtest::tapBarButtonItem(list->navigationItem()->rightBarButtonItem()));
    zdtest::advanceClock(*clock, 1);
    auto stack = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
    ASSERT_NE(stack, nullptr);
    auto brands = std::dynamic_pointer_cast<CardBrandsViewController>(stack->topViewController());
    ASSERT_NE(brands, nullptr);
    brands->cancelButtonTouch(nullptr);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    auto names = backendEventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "first_card_main_screen"), 0);
}

TEST_F(CardsListScreenTest, ARefusedTokenAsksToSignInWithFacebook) {
    SocialLoginClient::LoginAnswer cancelled;
    cancelled.cancelled = true;
    SocialLoginClient::setLoginAnswer(cancelled);
    makeCard("a", "A");
    show();
    // Each sign-in start, with whether the list was dimmed by then.
    std::vector<bool> signIns;
    auto started = NSNotificationCenter::defaultCenter().addObserverForName(
        AuthManagerDidStartAuthorizationNotification, nullptr, nullptr,
        [&](const NSNotification&) { signIns.push_back(shadowView(*list) != nullptr); });
    std::thread([] {
        NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidFlushServiceTokenNotification);
    }).join();
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    auto alert = *zdtest::visibleAlert();
    EXPECT_EQ(alert.title, "Log in");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Later", "Confirm"}));
    ASSERT_TRUE(zdtest::tapAlertButton("Later"));
    zdtest::advanceClock(*clock, 1);
    EXPECT_TRUE(SocialLoginClient::loginCalls().empty());
    EXPECT_TRUE(signIns.empty());

    // "Confirm" starts the Facebook sign-in over the list, which stays dimmed until the flow has reported.
    list->serviceManagerDidFlushServiceToken(NSNotification{"x", nullptr, {}});
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    ASSERT_TRUE(zdtest::tapAlertButton("Confirm"));
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(signIns, std::vector<bool>{true});
    for (int i = 0; i < 20 && shadowView(*list); ++i) zdtest::advanceClock(*clock, 0.5, 0.1);
    EXPECT_EQ(shadowView(*list), nullptr);
    ASSERT_EQ(SocialLoginClient::loginCalls().size(), 1u);
    EXPECT_EQ(SocialLoginClient::loginCalls()[0].screen.lock(), list);
    // A cancelled sign-in is reported like any other outcome.
    ASSERT_TRUE(zdtest::runMainUntil([] {
        auto names = backendEventNames();
        return std::count(names.begin(), names.end(), "auth_main_screen") == 1;
    }));
    NSNotificationCenter::defaultCenter().removeObserver(started.get());
}

}  // namespace

namespace {

TEST_F(CardsListScreenTest, RestoringCardsFromTheEmptyWalletEndsInTheSocialLoginsOwnAlert) {
    // Nothing scripted: the stand-in answers as it does in the application.
    SocialLoginClient::reset();
    show();
    auto hint = list->hintViewController();
    ASSERT_NE(hint->bottomButton(), nullptr);
    ASSERT_TRUE(zdtest::tap(hint->bottomButton()));
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(zdtest::visibleAlert()->title, SocialLoginClient::unavailableTitle());
    EXPECT_NE(shadowView(*list), nullptr);  // the sign-in is still running
    ASSERT_TRUE(zdtest::tapAlertButton(SocialLoginClient::unavailableButton()));
    for (int i = 0; i < 20 && shadowView(*list); ++i) zdtest::advanceClock(*clock, 0.5, 0.1);
    EXPECT_EQ(shadowView(*list), nullptr);
    EXPECT_FALSE(zdtest::visibleAlert().has_value());
    ASSERT_TRUE(zdtest::runMainUntil([] {
        auto names = backendEventNames();
        return std::count(names.begin(), names.end(), "auth_main_screen") == 1;
    }));
}

}  // namespace
