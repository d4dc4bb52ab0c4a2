// The screens an offer opens: the card picker, the conditions of an online offer and the offer detail with
// its picture, conditions, deep link, loading by identifier and the way to the offer's card.
#include <gtest/gtest.h>

#include "OffersTestSupport.h"
#include "banners/BannersScenes.h"
#include "banners/CardKelvoOfferController.h"
#include "banners/OfferBrandPickerController.h"
#include "cards/CardDetailGenericViewController.h"
#include "cards/CardsScenes.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferCardPickerController.h"
#include "offers/OfferOnlineDetailController.h"
#include "graphics/UIGraphics.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "ui/Core/UIImageView+Loading.h"
#include "foundation/Log.h"
#include "foundation/UTF16.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"
#include "graphics/TextLayout.h"
#include "uikit/UILabel.h"

namespace {

using namespace offerstest;

// Keeps the navigation controller and the window of the latest showing, so that a screen stays on
// display after showDetail or showConditions has returned. Each of these calls replaces both, and
// top() and cardOnTop() look at the newest stack.
class DetailScreensTest : public OffersTest {
protected:
    void SetUp() override {
        OffersTest::SetUp();
        // The card screens and the partner bank's screens the offer leads to.
        registerCardsScenes();
        registerBannersScenes();
    }
    void TearDown() override { UIStoryboard::unregisterStoryboard("Cards"); }

    // Inserts the card into the context without saving it. The tests in which the detail looks
    // cards up by identifier save the context themselves before they press the card button.
    std::shared_ptr<ZDCard> addCard(const std::string& identifier, const std::string& name,
                                    std::optional<std::string> comment = std::nullopt) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setName(name);
        card->setComment(comment);
        return card;
    }
    // Both lists are identifiers parted by commas, such as "c1,c2", and nullopt leaves the offer
    // without the list. They are stored as plain text and not checked here, so a test can name a
    // card that does not exist.
    std::shared_ptr<ZDSpecialOffer> addCardOffer(const std::string& identifier, std::optional<std::string> cards,
                                                 std::optional<std::string> brandOffers = std::nullopt) {
        auto offer = addOffer(identifier, SpecialOfferKindCard);
        auto part = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, ZDCardOffer::entityName));
        part->setCardIdentifiers(cards);
        part->setBrandOfferIdentifiers(brandOffers);
        offer->setCardOffer(part);
        return offer;
    }
    // The detail on a navigation stack of its own, shown in a window.
    std::shared_ptr<OfferCardDetailController> showDetail(const std::shared_ptr<ZDSpecialOffer>& offer,
                                                          const std::shared_ptr<ZDCard>& card = nullptr) {
        auto detail = instantiate<OfferCardDetailController>("Card");
        // The offer and the card are set before the push, so that the screen has them when it
        // first appears.
        detail->specialOffer = offer;
        detail->card = card;
        // The plain controller at the bottom of the stack gives the pushed screen something to go
        // back to.
        navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
        window = zdtest::showController(navigation);
        navigation->pushViewController(detail, false);
        // A second of the test's clock goes by, so that what the showing times by that clock is
        // over before the caller looks.
        zdtest::advanceClock(*clock, 1);
        return detail;
    }
    // An online offer's conditions on a navigation stack of their own, shown in a window.
    std::shared_ptr<OfferOnlineDetailController> showConditions(const std::shared_ptr<ZDSpecialOffer>& offer) {
        auto screen = instantiate<OfferOnlineDetailController>("Conditions");
        screen->setSpecialOffer(offer);
        navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
        window = zdtest::showController(navigation);
        navigation->pushViewController(screen, false);
        zdtest::advanceClock(*clock, 1);
        return screen;
    }
    template <class Screen>
    std::shared_ptr<Screen> top() { return std::dynamic_pointer_cast<Screen>(navigation->topViewController()); }
    // The card of the card screen on top, or null when another screen is on top.
    std::shared_ptr<ZDCard> cardOnTop() {
        auto screen = top<CardDetailGenericViewController>();
        return screen ? screen->card() : nullptr;
    }
    // Counts the direct subviews and does not descend, so a spinner inside a nested view would not
    // be found.
    static std::size_t indicators(const UIView& view) {
        std::size_t n = 0;
        for (const auto& subview : view.subviews()) n += std::dynamic_pointer_cast<UIActivityIndicatorView>(subview) != nullptr;
        return n;
    }

    // The screen (the offer's detail or the online offer's conditions), shown anew with the conditions, and the
    // label that shows them.
    std::shared_ptr<UILabel> showWithConditions(bool cardScreen, const std::string& conditions) {
        std::shared_ptr<UILabel> label;
        if (cardScreen) {
            // One counter serves both kinds of offer, so showings that alternate get online-1,
            // card-2, online-3 and so on. A new offer for each showing means that no read mark or
            // text is carried over from the one before.
            auto offer = addCardOffer("card-" + std::to_string(++shown_), std::string("c1"));
            offer->setConditions(conditions);
            label = showDetail(offer)->conditionLabel;
        } else {
            auto offer = addOffer("online-" + std::to_string(++shown_), SpecialOfferKindOnline);
            offer->setConditions(conditions);
            label = showConditions(offer)->conditionsLabel;
        }
        zdtest::layout(navigation->view());
        return label;
    }

    // These members own the screens on display: replacing them in a later showing lets go of the
    // earlier stack and its window.
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIWindow> window;
    int shown_ = 0;
};

TEST_F(DetailScreensTest, ThePickerListsTheCardsAndReportsEveryPick) {
    auto picker = instantiate<OfferCardPickerController>("Card-Picker");
    picker->cards = {addCard("c1", "Лента", std::string("семейная")), addCard("c2", "Магнит")};
    std::vector<std::pair<std::shared_ptr<ZDCard>, bool>> picks;
    picker->onFinish = [&picks](const std::shared_ptr<ZDCard>& card, bool canceled) { picks.emplace_back(card, canceled); };
    auto navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    auto shown = zdtest::showController(navigation);
    navigation->pushViewController(picker, false);
    zdtest::layout(picker->view());
    EXPECT_EQ(screenViews(), std::vector<std::string>{"Выбор карты предложения"});

    ASSERT_EQ(picker->tableView->numberOfRowsInSection(0), 2);
    for (NSInteger row : {0, 1}) {
        EXPECT_EQ(picker->tableViewHeightForRowAtIndexPath(*picker->tableView, NSIndexPath::indexPathForRow(row, 0)), 76);
        auto cell = picker->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        ASSERT_TRUE(cell);
        // The labels are found by their tags, 103 for the name and 105 for the comment, so
        // renumbering them in the cell's layout makes these casts come back null.
        auto name = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(103));
        auto comment = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(105));
        EXPECT_EQ(name->text(), row == 0 ? "Лента" : "Магнит");
        // The comparison is between optionals: a card without a comment has to leave its label
        // with no text at all, and an empty string would fail.
        EXPECT_EQ(comment->text(), row == 0 ? std::optional<std::string>("семейная") : std::nullopt);
        EXPECT_EQ(name->font()->pointSize(), 18);
    }
    auto cell = picker->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
    ASSERT_TRUE(zdtest::tap(cell));
    // The same row is tapped twice and has to be reported twice, so a pick must not disable the
    // row or be remembered as already made.
    ASSERT_TRUE(zdtest::tap(cell));
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0].first, picker->cards[1]);
    EXPECT_FALSE(picks[0].second);
    EXPECT_EQ(picks[1].first, picker->cards[1]);
    EXPECT_EQ(navigation->topViewController(), picker);  // the picker does not close itself

    // Leaving by the bar button calls nothing.
    ASSERT_TRUE(zdtest::tapBarButtonItem(picker->navigationItem()->leftBarButtonItems().back()));
    zdtest::advanceClock(*clock, 1);
    EXPECT_NE(navigation->topViewController(), picker);
    EXPECT_EQ(picks.size(), 2u);
}

TEST_F(DetailScreensTest, TheConditionsScreenShowsTheOfferAndHandsItsButtonsToTheList) {
    // Takes the place of the offer list as the screen's delegate and keeps the action names in the
    // order in which they arrive.
    class Recorder : public NSObject, public OfferDataControllerDelegate {
    public:
        std::vector<std::string> actions;
        void offerDataControllerDidInvokeAction(OfferDataController&, const std::string& action) override {
            actions.push_back(action);
        }
    };
    auto offer = addOffer("1", SpecialOfferKindOnline);
    offer->setConditions("<b>Только</b> онлайн<br>до конца месяца");
    offer->setShareLink("https://shop.example/1");
    auto recorder = std::make_shared<Recorder>();
    auto screen = instantiate<OfferOnlineDetailController>("Conditions");
    screen->setSpecialOffer(offer);
    screen->setDelegate(recorder);
    auto navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    auto shown = zdtest::showController(navigation);
    navigation->pushViewController(screen, false);
    zdtest::advanceClock(*clock, 1);

    EXPECT_EQ(screen->title(), "Title 1");
    // The conditions are HTML, so the label holds attributed text. The line break element has to
    // come out as a line feed, and the first character, which stands in a bold element, has to
    // carry a bold font, told either by its trait or by its name.
    auto conditions = screen->conditionsLabel->attributedText();
    ASSERT_TRUE(conditions);
    EXPECT_NE(conditions->string().find("Только"), std::string::npos);
    EXPECT_NE(conditions->string().find('\n'), std::string::npos);
    auto font = conditions->attributesAtIndex(0)[std::string(NSFontAttributeName)].objectAs<UIFont>();
    ASSERT_TRUE(font);
    EXPECT_TRUE((font->traits() & UIFont::TraitBold) || font->fontName().find("Bold") != std::string::npos)
        << font->fontName();
    // Nothing has been tapped so far: being shown is enough to mark the offer as read.
    EXPECT_TRUE(offer->read());
    EXPECT_EQ(screenViews(), std::vector<std::string>{"Условия онлайн акции"});
    auto item = screen->navigationItem();
    EXPECT_TRUE(tintColor(*item)->isEqual(*UIColor::blackColor()));
    for (const auto& button : item->leftBarButtonItems()) EXPECT_TRUE(button->tintColor()->isEqual(*UIColor::blackColor()));

    zdtest::layout(screen->view());
    ASSERT_TRUE(zdtest::tap(screen->likeButton));
    ASSERT_TRUE(zdtest::tap(screen->wantButton));
    ASSERT_TRUE(zdtest::tap(screen->shareButton));
    EXPECT_EQ(recorder->actions, (std::vector<std::string>{"like", "want", "share"}));
    // Drops the test's reference, so the recorder is gone unless the screen keeps its delegate
    // alive. The tap that follows still has to be handled by the button without a crash.
    recorder.reset();
    EXPECT_TRUE(zdtest::tap(screen->likeButton));  // no delegate any more: nothing happens

    offer->setConditions(std::nullopt);
    offer->setTitle(std::nullopt);
    // The same screen is reloaded after its offer has lost both texts, so a title or conditions
    // left over from the first showing would be found here. For the conditions, no text and an
    // empty text are equally good.
    screen->reloadData(true);
    EXPECT_EQ(screen->title(), std::nullopt);
    EXPECT_TRUE(!screen->conditionsLabel->attributedText() || screen->conditionsLabel->attributedText()->string().empty());
}

// The conditions are drawn in the face of every other text, the system's sans face, bold where the page
// marks it; a face the page sets itself is kept.
TEST_F(DetailScreensTest, TheConditionsAreInTheSystemFaceUnlessThePageSetsOne) {
    // The words are looked for in the text shown, not in the markup, and the font is read at their
    // first character. In the second case the text begins "Скидка 20%", so "20%" is found at index
    // 7, inside the bold part.
    struct Case {
        const char* conditions;
        const char* words;
        const char* face;
    };
    const Case cases[] = {
        {"Скидка <b>20%</b> на всё", "Скидка", "DejaVu Sans"},
        {"Скидка <b>20%</b> на всё", "20%", "DejaVu Sans Bold"},
        {"<p>Только онлайн</p><p>до конца месяца</p>", "до конца", "DejaVu Sans"},
        {"<p style=\"font-family: serif\">С засечками</p>", "С засечками", "DejaVu Serif"},
    };
    auto offer = addOffer("1", SpecialOfferKindOnline);
    auto screen = showConditions(offer);
    for (const auto& c : cases) {
        offer->setConditions(std::string(c.conditions));
        screen->reloadData(true);
        auto text = screen->conditionsLabel->attributedText();
        ASSERT_TRUE(text) << c.conditions;
        // The index has to count UTF-16 units, as attributesAtIndex is given it directly.
        // Searching the UTF-8 form would give 13 instead of 7 for "20%", since each of the six
        // Cyrillic letters before it takes two bytes.
        const auto at = text->utf16().find(UTF16::fromUTF8(c.words));
        ASSERT_NE(at, std::u16string::npos) << c.words;
        auto font = text->attributesAtIndex(at)[std::string(NSFontAttributeName)].objectAs<UIFont>();
        ASSERT_TRUE(font) << c.words;
        EXPECT_EQ(font->resolvedFaceDescription(), c.face) << c.words << " in " << c.conditions;
    }
    // The loop ended on the serif conditions, so the first ones are put back before the picture of
    // the screen is saved.
    offer->setConditions(std::string(cases[0].conditions));
    screen->reloadData(true);
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/offers-conditions.png", 2);
}

// What some words of a label look like on the rendered screen: the ink they leave (how dark, summed over
// their box) and how far right the ink of their box's upper half stands of its lower half's (a slant), in pixels
// at the rendering's scale. Both stay the same wherever the words stand.
struct Ink {
    double amount = 0, slant = 0;
};
// Works in two steps: a layout of the label's text gives the box of the words, then a picture of
// the whole screen gives the pixels in that box. The label therefore has to be on display when
// this is called, with the words on one line. Problems are reported with EXPECT and answered with
// an empty Ink, because gtest's ASSERT cannot leave a function that returns a value.
Ink inkOf(const std::shared_ptr<UILabel>& label, const std::string& words) {
    constexpr CGFloat kScale = 2;
    auto text = label->attributedText();
    const std::size_t at = text ? text->utf16().find(UTF16::fromUTF8(words)) : std::u16string::npos;
    EXPECT_NE(at, std::u16string::npos) << words;
    if (at == std::u16string::npos) return {};
    TextLayout::Options options;
    // The layout made here stands for the label's own, so it needs the same width; with another
    // one the lines would break elsewhere and the box would miss the words.
    options.width = label->bounds().size.width;
    TextLayout layout(*text, options);
    // The caret before the first character and the one behind the last give the left and right
    // edges of the words. This holds on a single line, which is why the two heights are compared
    // next.
    const CGRect first = layout.caretRect(at), last = layout.caretRect(at + UTF16::fromUTF8(words).size());
    EXPECT_EQ(first.origin.y, last.origin.y) << words << " on one line";
    const CGRect textRect = label->textRectForBounds(label->bounds(), label->numberOfLines());
    // Adding the origin of the text rectangle turns layout coordinates into the label's, and
    // converting to a null view turns those into the window's.
    const CGRect box = label->convertRectToView(
        CGRectMake(textRect.origin.x + first.origin.x, textRect.origin.y + first.origin.y,
                   last.origin.x - first.origin.x, first.size.height),
        nullptr);
    auto screen = UIViewRenderer::imageOfScreen(kScale)->CGImage();
    // Points become pixels by the scale, cut to whole numbers. A box from x = 20.3 to 110 covers
    // the pixels from 40 up to, but not including, 220.
    const int left = static_cast<int>(box.origin.x * kScale), right = static_cast<int>(CGRectGetMaxX(box) * kScale);
    const int top = static_cast<int>(box.origin.y * kScale), bottom = static_cast<int>(CGRectGetMaxY(box) * kScale);
    double amount[2] = {0, 0}, moment[2] = {0, 0};
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const auto p = screen->pixelAt(x, y);
            // White gives 0 and black gives 1. A grey pixel of 51, 51, 51 gives 1 - 153 / 765 =
            // 0.8, so the smoothed edges of the letters count in part.
            const double dark = 1 - (p.r + p.g + p.b) / (3 * 255.0);
            const int half = y < (top + bottom) / 2 ? 0 : 1;
            amount[half] += dark;
            // Each x is weighted by its darkness, so that moment / amount is the mean x of the ink
            // in that half.
            moment[half] += dark * x;
        }
    EXPECT_GT(amount[0], 0) << words;
    EXPECT_GT(amount[1], 0) << words;
    // A half without ink has no mean, and going on would divide by zero.
    if (amount[0] <= 0 || amount[1] <= 0) return {};
    // Both means contain the place of the words on the screen, and the difference drops it. Means
    // of 105 above and 102 below give a slant of 3. Upright letters need not give exactly 0, so
    // callers compare with the same words drawn plain.
    return {amount[0] + amount[1], moment[0] / amount[0] - moment[1] / amount[1]};
}

// Text after a bold or italic start of its paragraph is drawn as plainly as the same text alone, on both
// screens that show conditions.
TEST_F(DetailScreensTest, PlainWordsAfterABoldOrItalicStartAreDrawnPlain) {
    auto online = addOffer("1", SpecialOfferKindOnline);
    auto card = addCardOffer("2", std::string("c1"));
    const std::string rest = "the rest of the month";
    for (bool cardScreen : {false, true}) {
        SCOPED_TRACE(cardScreen ? "the offer's detail" : "the online offer's conditions");
        // The screen, shown anew with the conditions; the label that shows them.
        auto show = [&](const std::string& html) {
            std::shared_ptr<UILabel> label;
            // The comma keeps both steps in one branch, and their order matters: the conditions
            // are set first, so that the new showing reads them.
            if (cardScreen) card->setConditions(html), label = showDetail(card)->conditionLabel;
            else online->setConditions(html), label = showConditions(online)->conditionsLabel;
            zdtest::layout(navigation->view());
            return label;
        };
        // Measured on each of the two screens, so that a difference between their labels does not
        // enter the comparison.
        const Ink alone = inkOf(show("<p>" + rest + "</p>"), rest);
        for (const std::string start : {"<b>Important:</b>", "<i>Note:</i>", "<b><i>Note:</i></b>"}) {
            SCOPED_TRACE(start);
            const Ink after = inkOf(show("<p>" + start + " " + rest + "</p>"), rest);
            // A bolder face leaves more ink: 1060 after the start against 1000 alone gives 1.06,
            // which is outside the tolerance of 0.05.
            EXPECT_NEAR(after.amount / alone.amount, 1, 0.05) << "as dark as alone";
            // The slant is in pixels of a picture at scale 2, so 0.5 is a quarter of a point.
            EXPECT_NEAR(after.slant, alone.slant, 0.5) << "as upright as alone";
        }
    }
}

// A tier table in the conditions, written with plain cells or by a word processor (a paragraph in each cell).
const std::pair<const char*, std::string> kTierTables[] = {
    {"plain cells",
     "<table><tr><td>до 3000</td><td><b>5%</b></td></tr><tr><td>от 3000 до 10000</td><td><b>10%</b></td></tr>"
     "<tr><td>от 10000</td><td><b>15%</b></td></tr></table>"},
    {"word-processor cells",
     "<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0>\n"
     " <tr>\n  <td width=200 valign=top><p class=MsoNormal><span style='font-family:\"Calibri\",sans-serif'>до 3000"
     "</span></p></td>\n  <td><p class=MsoNormal><b>5%</b></p></td>\n </tr>\n"
     " <tr>\n  <td><p class=MsoNormal>от 3000 до 10000</p></td>\n  <td><p class=MsoNormal><b>10%</b></p></td>\n </tr>\n"
     " <tr>\n  <td><p class=MsoNormal>от 10000</p></td>\n  <td><p class=MsoNormal><b>15%</b></p></td>\n </tr>\n"
     "</table>"},
};
// The rows in the order they are shown, top to bottom. No amount is part of another one: "от 3000
// до 10000" contains neither "до 3000" nor "от 10000", so the first place where an amount is found
// belongs to its own row. Keep this true when adding a row.
const std::pair<std::string, std::string> kTierRows[] = {{"до 3000", "5%"}, {"от 3000 до 10000", "10%"}, {"от 10000", "15%"}};

// On both screens each row of the tier table is drawn on a line of its own, its amount and its discount on it
// apart.
TEST_F(DetailScreensTest, TheConditionsDrawEachTableRowOnItsLineWithItsCellsApart) {
    const auto& forms = kTierTables;
    const auto& rows = kTierRows;
    auto online = addOffer("1", SpecialOfferKindOnline);
    auto card = addCardOffer("2", std::string("c1"));
    for (const auto& [form, markup] : forms) {
        for (bool cardScreen : {false, true}) {
            SCOPED_TRACE(std::string(form) + (cardScreen ? " on the offer's detail" : " on the online offer's conditions"));
            std::shared_ptr<UILabel> label;
            if (cardScreen) card->setConditions(markup), label = showDetail(card)->conditionLabel;
            else online->setConditions(markup), label = showConditions(online)->conditionsLabel;
            zdtest::layout(navigation->view());
            auto text = label->attributedText();
            ASSERT_TRUE(text);
            EXPECT_TRUE(zdtest::showsWholeText(*label));
            TextLayout::Options options;
            // The width is that of the label's text rectangle, so this layout breaks its lines
            // where the label does and its carets can speak for the label.
            options.width = label->textRectForBounds(label->bounds(), label->numberOfLines()).size.width;
            TextLayout layout(*text, options);
            const std::u16string shown = text->utf16();
            // A caret on the first line can have y = 0, so the start value has to lie above that
            // for the first row to pass.
            CGFloat previousLine = -1;
            for (const auto& [amount, discount] : rows) {
                // The discount is looked for from its amount onwards, because "5%" is also the end
                // of "15%". If the amount is missing, the second search starts at npos and finds
                // nothing either, and the asserts below report it.
                const std::size_t a = shown.find(UTF16::fromUTF8(amount)), d = shown.find(UTF16::fromUTF8(discount), a);
                ASSERT_NE(a, std::u16string::npos) << amount;
                ASSERT_NE(d, std::u16string::npos) << discount;
                const CGRect amountStart = layout.caretRect(a),
                             amountEnd = layout.caretRect(a + UTF16::fromUTF8(amount).size()),
                             discountStart = layout.caretRect(d);
                EXPECT_EQ(amountStart.origin.y, amountEnd.origin.y) << amount << " on one line";
                EXPECT_EQ(discountStart.origin.y, amountStart.origin.y) << discount << " on the line of " << amount;
                // Strictly greater: if the cells ran together, the discount's caret would be at
                // the very x where the amount ends.
                EXPECT_GT(discountStart.origin.x, amountEnd.origin.x) << discount << " apart from " << amount;
                EXPECT_GT(amountStart.origin.y, previousLine) << amount << " below the row before";
                previousLine = amountStart.origin.y;
            }
        }
    }
}

// The box of the pixels in a rectangle of the image (in pixels) that differ from its top left one, its
// background: empty when none does.
CGRect inkBox(const CGImage& image, int left, int top, int right, int bottom) {
    // The corner pixel decides what counts as background, so a caller has to choose a rectangle
    // whose top left pixel carries no ink.
    const auto background = image.pixelAt(left, top);
    // The box starts inside out, so that the first pixel found sets all four edges and x1 < x0
    // remains true if there is none. For a strip from 10 to 20, x0 starts at 20 and x1 at 9; ink
    // at 12 and 14 makes them 12 and 14, which is a width of 14 - 12 + 1 = 3.
    int x0 = right, y0 = bottom, x1 = left - 1, y1 = top - 1;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const auto p = image.pixelAt(x, y);
            // The differences of the three channels are added up. On white a pixel of 220, 220,
            // 220 differs by 105 and is passed over, while one of 210, 210, 210 differs by 135 and
            // counts, so the faintest edges of letters stay out of the box.
            if (std::abs(p.r - background.r) + std::abs(p.g - background.g) + std::abs(p.b - background.b) < 120) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    return x1 < x0 ? CGRectZero : CGRectMake(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Conditions longer than a layout takes (65,536 UTF-16 units): scrolled to their end, the last line drawn ends
// with the shortening mark, drawn as the mark alone in the text's face is.
TEST_F(DetailScreensTest, ConditionsPastWhatALayoutTakesEndWithAShorteningMark) {
    constexpr CGFloat kScale = 2;
    const std::u16string item = u"\u2022 \u0421\u043A\u0438\u0434\u043A\u0430 15% \u043D\u0430 \u0442\u043E\u0432\u0430\u0440\u044B "
                                u"\u0434\u043B\u044F \u0434\u043E\u043C\u0430 \u043F\u0440\u0438 \u043F\u043E\u043A\u0443\u043F\u043A\u0435 "
                                u"\u043E\u0442 3000 \u0440\u0443\u0431\u043B\u0435\u0439";
    std::string conditions;
    std::size_t units = 0;
    // Each paragraph adds its item and one unit for the line feed at its end. The loop stops once
    // 69,994 units are reached, and the closing marker brings the six that are missing, five
    // letters and a line feed, so that the text has at least 70,000.
    for (; units < 70'000 - 6; units += item.size() + 1) conditions += "<p>" + UTF16::toUTF8(item) + "</p>";
    conditions += "<p>\u041A\u041E\u041D\u0415\u0426</p>";  // the marker no layout reaches
    auto offer = addOffer("1", SpecialOfferKindOnline);
    offer->setConditions(conditions);
    auto screen = showConditions(offer);
    zdtest::layout(navigation->view());
    auto label = screen->conditionsLabel;
    auto text = label->effectiveText();
    ASSERT_TRUE(text);
    ASSERT_GE(text->length(), 70'000u);
    auto scroll = std::dynamic_pointer_cast<UIScrollView>(label->superview());
    ASSERT_TRUE(scroll);
    // The largest offset that still fills the view: with content 5000 high in a view of 700 it is
    // 4300, and the end of the content stands at the lower edge.
    scroll->setContentOffset(CGPointMake(0, scroll->contentSize().height - scroll->bounds().size.height));
    zdtest::layout(navigation->view());

    // Where the text shown ends, and the rest of its line, on the screen.
    const CGRect textRect = label->textRectForBounds(label->bounds(), label->numberOfLines());
    TextLayout::Options options;
    options.width = textRect.size.width;
    // The caret is asked for at the text's full length, which lies beyond what the layout takes.
    // Its place is where the drawn text stops, and the mark is looked for between there and the
    // right edge.
    const CGRect end = TextLayout(*text, options).caretRect(text->length());
    ASSERT_GT(end.size.height, 0);
    const CGRect rest = label->convertRectToView(CGRectMake(textRect.origin.x + end.origin.x, textRect.origin.y + end.origin.y,
                                                            textRect.size.width - end.origin.x, end.size.height),
                                                 nullptr);
    // These two conditions make the measurement mean something: with too little room, or with the
    // line outside the window, there would be no whole mark in the picture to compare.
    ASSERT_GT(rest.size.width, 20) << "room for the mark on the last line";
    ASSERT_LE(CGRectGetMaxY(rest), window->bounds().size.height) << "the last line is on the screen";
    auto shown = UIViewRenderer::imageOfScreen(kScale)->CGImage();
    const CGRect drawn = inkBox(*shown, static_cast<int>(rest.origin.x * kScale), static_cast<int>(rest.origin.y * kScale),
                                static_cast<int>(CGRectGetMaxX(rest) * kScale), static_cast<int>(CGRectGetMaxY(rest) * kScale));

    // The mark alone, in the face of the text's end.
    NSAttributes attributes = text->attributesAtIndex(text->length() - 1);
    // Without the paragraph style no indent or line spacing of the conditions can enter the size
    // and place of the single mark.
    attributes.erase(std::string(NSParagraphStyleAttributeName));
    const NSAttributedString mark("\u2026", attributes);
    const CGSize size = mark.size();
    // The image is 8 points larger than the mark each way, 4 for every side. The margin gives
    // inkBox a white corner as its background and keeps ink that reaches past the mark's nominal
    // size from being cut off.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(size.width + 8, size.height + 8), true, kScale);
    UIColor::whiteColor()->setFill();
    UIRectFill(CGRectMake(0, 0, size.width + 8, size.height + 8));
    // The 4 points down are 4 * 2 = 8 pixels at this scale, and the last check of the test
    // subtracts them again: ink at y = 40 in this image lies 32 pixels below the top of its text.
    mark.drawAtPoint(CGPointMake(4, 4));
    auto alone = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const CGRect expected = inkBox(*alone->CGImage(), 0, 0, static_cast<int>((size.width + 8) * kScale),
                                   static_cast<int>((size.height + 8) * kScale));
    ASSERT_GT(expected.size.width, 0);
    EXPECT_GT(drawn.size.width, 0) << "nothing drawn after the text shown";
    // Two pixels are one point here, which allows for the two drawings falling differently on the
    // pixel grid.
    EXPECT_NEAR(drawn.size.width, expected.size.width, 2);
    EXPECT_NEAR(drawn.size.height, expected.size.height, 2);
    // On the line, as the mark stands on its own: its ink as far below the line's top as alone below the top of
    // its text.
    EXPECT_NEAR(drawn.origin.y - rest.origin.y * kScale, expected.origin.y - 4 * kScale, 2);
}

// On the rendered screens the discount of each row of the tier table starts at the same x: the table's columns
// line up, whatever the width of each row's amount.
TEST_F(DetailScreensTest, TheTierTablesDiscountsStartAtOneXOnTheScreen) {
    constexpr CGFloat kScale = 2;
    for (const auto& [form, markup] : kTierTables) {
        for (bool cardScreen : {false, true}) {
            SCOPED_TRACE(std::string(form) + (cardScreen ? " on the offer's detail" : " on the online offer's conditions"));
            auto label = showWithConditions(cardScreen, markup);
            auto text = label->effectiveText();
            ASSERT_TRUE(text);
            const CGRect textRect = label->textRectForBounds(label->bounds(), label->numberOfLines());
            TextLayout::Options options;
            options.width = textRect.size.width;
            TextLayout layout(*text, options);
            auto screen = UIViewRenderer::imageOfScreen(kScale)->CGImage();
            std::vector<CGFloat> discounts;
            for (const auto& [amount, discount] : kTierRows) {
                const std::size_t a = text->utf16().find(UTF16::fromUTF8(amount));
                ASSERT_NE(a, std::u16string::npos) << amount;
                // The strip examined below begins one point to the right of this caret. That keeps
                // the smoothed edge of the amount's last letter out of it and leaves its corner
                // pixel to the background.
                const CGRect end = layout.caretRect(a + UTF16::fromUTF8(amount).size());
                // The rest of the amount's line, on the screen: the discount is the first thing drawn there.
                const CGRect rest = label->convertRectToView(
                    CGRectMake(textRect.origin.x + end.origin.x + 1, textRect.origin.y + end.origin.y,
                               textRect.size.width - end.origin.x - 1, end.size.height),
                    nullptr);
                const CGRect ink = inkBox(*screen, static_cast<int>(rest.origin.x * kScale), static_cast<int>(rest.origin.y * kScale),
                                          static_cast<int>(CGRectGetMaxX(rest) * kScale), static_cast<int>(CGRectGetMaxY(rest) * kScale));
                // Also guards the list: an empty box would add an x of 0 and make the comparison
                // below fail for a misleading reason.
                ASSERT_GT(ink.size.width, 0) << discount << " drawn on the line of " << amount;
                discounts.push_back(ink.origin.x / kScale);
            }
            // The first row is the reference for the others. One point is allowed because it is
            // ink that is compared, and digits such as 5 and 1 need not begin equally far from
            // their caret.
            for (std::size_t i = 1; i < discounts.size(); ++i)
                EXPECT_NEAR(discounts[i], discounts[0], 1) << kTierRows[i].second << " against " << kTierRows[0].second;
        }
    }
}

// Conditions that an e-mail or page editor wrapped in a one-cell table: each paragraph and each line break of
// the cell starts a line of its own on the rendered screens.
TEST_F(DetailScreensTest, ConditionsWrappedInAOneCellTableKeepTheirLinesOnTheScreen) {
    constexpr CGFloat kScale = 2;
    const std::string lines[] = {"Условия акции:", "1. Скидка 10% на обувь.", "2. Только в магазинах.", "3. До конца месяца."};
    // The first two lines are paragraphs of their own, and the last two share a paragraph and are
    // parted by a line break element, so both kinds of break are tried inside the cell.
    const std::string markup = "<table><tr><td><p>" + lines[0] + "</p><p>" + lines[1] + "</p><p>" + lines[2] + "<br>" + lines[3] +
                               "</p></td></tr></table>";
    for (bool cardScreen : {false, true}) {
        SCOPED_TRACE(cardScreen ? "on the offer's detail" : "on the online offer's conditions");
        auto label = showWithConditions(cardScreen, markup);
        auto text = label->effectiveText();
        ASSERT_TRUE(text);
        EXPECT_TRUE(zdtest::showsWholeText(*label));
        TextLayout::Options options;
        options.width = label->textRectForBounds(label->bounds(), label->numberOfLines()).size.width;
        TextLayout layout(*text, options);
        // Lies above the first line, whose caret may be at y = 0.
        CGFloat previous = -1;
        for (const auto& line : lines) {
            const std::size_t at = text->utf16().find(UTF16::fromUTF8(line));
            ASSERT_NE(at, std::u16string::npos) << line;
            // The line that holds this character has to begin with it. If a break were lost, the
            // start would be the index of earlier text on the same line.
            EXPECT_EQ(layout.lineAt(at).start, at) << line << " starts a line";
            EXPECT_GT(layout.caretRect(at).origin.y, previous) << line << " below the line before";
            previous = layout.caretRect(at).origin.y;
        }
        // On the screen: as many lines of ink, one above the other, as lines of text.
        auto screen = UIViewRenderer::imageOfScreen(kScale)->CGImage();
        const CGRect box = label->convertRectToView(label->bounds(), nullptr);
        const int left = static_cast<int>(box.origin.x * kScale), right = static_cast<int>(CGRectGetMaxX(box) * kScale);
        int bands = 0;
        bool inked = false;
        for (int y = static_cast<int>(box.origin.y * kScale); y < static_cast<int>(CGRectGetMaxY(box) * kScale); ++y) {
            // Each row of pixels is examined as a strip one pixel high, with its own leftmost
            // pixel as the background, so the label's left edge has to be free of ink.
            const bool row = inkBox(*screen, left, y, right, y + 1).size.width > 0;
            // A band begins where a row with ink follows one without: rows of blank, ink, ink,
            // blank, ink make two bands.
            bands += row && !inked;
            inked = row;
        }
        // One band for each of the four lines. Lines run together would give fewer, and a line
        // broken in two would give more.
        EXPECT_EQ(bands, 4);
    }
}

// The paragraph after a table stands apart from the table's last row as a paragraph stands apart from the one
// before it, also when a cell holds a table or a list: on the rendered screens, in Russian, its line lies as far
// below the last row's as a paragraph's below the paragraph before it, and the blank band above its ink is
// taller than the one between two rows.
TEST_F(DetailScreensTest, TheParagraphAfterATableStandsApartFromItsLastRowOnTheScreen) {
    constexpr CGFloat kScale = 2;
    // The locale belongs to a shared manager and outlasts the fixture, so the last line of the
    // test sets it to "en" for the tests that follow.
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    const std::string after = "Акция действует до 31.12.2026.", lastRow = "от 3000", rowBefore = "до 3000";
    // The same two rows close the table in all three cases, so the cases differ in what stands
    // above them and the same texts can be measured each time.
    const std::string rows = "<tr><td>" + rowBefore + "</td><td>5%</td></tr><tr><td>" + lastRow + "</td><td>10%</td></tr>";
    const struct {
        const char* form;
        std::string table;
    } cases[] = {
        {"a table", "<table>" + rows + "</table>"},
        {"a table in a cell",
         "<table><tr><td>Уровни<table><tr><td>Золото</td><td>7%</td></tr><tr><td>Серебро</td><td>3%</td></tr></table></td>"
         "<td>по сумме</td></tr>" + rows + "</table>"},
        {"a list in a cell", "<table><tr><td><ul><li>обувь</li><li>одежда</li></ul></td><td>по сумме</td></tr>" + rows + "</table>"},
    };
    // The tops of the lines that hold each text, on the label's layout.
    struct Shown {
        std::shared_ptr<UILabel> label;
        std::shared_ptr<NSAttributedString> text;
        TextLayout::Options options;
        // The result is in the layout's own coordinates. Differences between two tops of one
        // showing can be used directly; for a place on the screen the label's offset has to be
        // added, as blankBetween does.
        CGFloat top(const std::string& needle) const {
            const std::size_t at = text->utf16().find(UTF16::fromUTF8(needle));
            EXPECT_NE(at, std::u16string::npos) << needle;
            return TextLayout(*text, options).caretRect(at).origin.y;
        }
        // The blank rows of pixels on the screen between the ink of the line of `above` and the ink of `below`.
        int blankBetween(const CGImage& screen, const std::string& above, const std::string& below) const {
            const CGRect box = label->convertRectToView(label->bounds(), nullptr);
            const int left = static_cast<int>(box.origin.x * kScale), right = static_cast<int>(CGRectGetMaxX(box) * kScale);
            // Leads from the layout to the window: where the text begins within the label plus
            // where the label begins in the window, both still in points.
            const CGFloat offset = label->textRectForBounds(label->bounds(), label->numberOfLines()).origin.y + box.origin.y;
            const auto inked = [&](int row) { return inkBox(screen, left, row, right, row + 1).size.width > 0; };
            int y = static_cast<int>((offset + top(above)) * kScale);
            // Limits every loop below, so that missing ink cannot send the walk down the whole
            // picture. The count ends at the first ink found or two pixels past the top of the
            // lower line, whichever comes first.
            const int end = static_cast<int>((offset + top(below)) * kScale) + 2;
            while (y < end && !inked(y)) ++y;  // down to the line's ink
            while (y < end && inked(y)) ++y;   // past it
            // If the ink of the upper line ends in row 59 and the next ink is in row 66, the rows
            // 60 to 65 are counted and the answer is 6.
            int blank = 0;
            for (; y < end && !inked(y); ++y) ++blank;
            return blank;
        }
    };
    auto show = [&](bool cardScreen, const std::string& markup) {
        Shown shown;
        // This puts a new screen on display. A Shown from an earlier call can still answer top(),
        // which needs its text and width, but blankBetween reads the screen and has to be asked of
        // the newest one.
        shown.label = showWithConditions(cardScreen, markup);
        shown.text = shown.label->effectiveText();
        EXPECT_TRUE(shown.text);
        EXPECT_TRUE(zdtest::showsWholeText(*shown.label));
        shown.options.width = shown.label->textRectForBounds(shown.label->bounds(), shown.label->numberOfLines()).size.width;
        return shown;
    };
    for (bool cardScreen : {false, true}) {
        SCOPED_TRACE(cardScreen ? "on the offer's detail" : "on the online offer's conditions");
        // Two plain paragraphs supply the distance to expect after a table. They are shown on the
        // same screen as the tables, so that font and width agree.
        const Shown paragraphs = show(cardScreen, "<p>Скидка по сумме покупок:</p><p>" + after + "</p>");
        ASSERT_TRUE(paragraphs.text);
        const CGFloat paragraphStep = paragraphs.top(after) - paragraphs.top("Скидка");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.form);
            const Shown shown = show(cardScreen, c.table + "<p>" + after + "</p>");
            ASSERT_TRUE(shown.text);
            const CGFloat rowStep = shown.top(lastRow) - shown.top(rowBefore);
            // Equal steps, not merely a larger one: half a point is allowed for rounding, so extra
            // space added after a table fails as much as missing space does.
            EXPECT_NEAR(shown.top(after) - shown.top(lastRow), paragraphStep, 0.5);
            EXPECT_GE(shown.top(after) - shown.top(lastRow), rowStep + 10);
            auto screen = UIViewRenderer::imageOfScreen(kScale)->CGImage();
            // The same 10 points as in the check above, but seen in the picture: at scale 2 the
            // blank band has to be at least 20 pixel rows taller than the one between two rows of
            // the table.
            EXPECT_GE(shown.blankBetween(*screen, lastRow, after), shown.blankBetween(*screen, rowBefore, lastRow) + 10 * kScale);
        }
    }
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en"));
}

// Conditions pasted from a word processor: each item's bullet in the symbol face, then spaces in the face and
// size that the `font` shorthand names, which a symbol face would draw as other signs.
TEST_F(DetailScreensTest, PastedListItemsSpaceTheirBulletsInTheFaceTheirMarkupNames) {
    const std::string item = "<p class=MsoListParagraph style='margin-left:36.0pt;text-indent:-18.0pt;mso-list:l0 level1 lfo1'>"
                             "<![if !supportLists]><span style='font-family:Symbol'><span style='mso-list:Ignore'>·"
                             "<span style='font:7.0pt \"Times New Roman\"'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; </span></span>"
                             "</span><![endif]>";
    auto offer = addOffer("1", SpecialOfferKindOnline);
    offer->setConditions(item + "Скидка 10% на всё</p>" + item + "Только в магазинах</p>");
    auto screen = showConditions(offer);
    zdtest::layout(screen->view());
    auto text = screen->conditionsLabel->attributedText();
    ASSERT_TRUE(text);
    const std::u16string shown = text->utf16();
    // The markup puts five no-break spaces behind each bullet, so one run of five stands for one
    // item and the character before it is the bullet. The search goes on one unit further, where
    // only four are left of the run, and so does not count it twice.
    const std::u16string spaces(5, u'\u00A0');
    int items = 0;
    for (std::size_t at = shown.find(spaces); at != std::u16string::npos; at = shown.find(spaces, at + 1), ++items) {
        auto font = text->attributesAtIndex(at)[std::string(NSFontAttributeName)].objectAs<UIFont>();
        ASSERT_TRUE(font);
        EXPECT_EQ(font->resolvedFaceDescription(), "DejaVu Serif");
        // CSS has 72 points and 96 pixels to the inch, so 7pt become 7 * 4 / 3 = 9.33 pixels, and
        // that is the size the font is given.
        EXPECT_NEAR(font->pointSize(), 7 * 4 / 3.0, 0.01);
        auto bullet = text->attributesAtIndex(at - 1)[std::string(NSFontAttributeName)].objectAs<UIFont>();
        ASSERT_TRUE(bullet);
        // The name that was asked for is compared here, not the face it resolves to, so the check
        // holds whichever installed font draws the bullet.
        EXPECT_EQ(bullet->fontName(), "Symbol");
    }
    EXPECT_EQ(items, 2);
    // The attributes above were read from the label; this makes sure that the same text is among
    // those the view shows.
    auto texts = zdtest::shownTexts(screen->view());
    EXPECT_NE(std::find(texts.begin(), texts.end(), text->string()), texts.end());
    EXPECT_NE(text->string().find("Только в магазинах"), std::string::npos);
}

// Conditions the styled reading refuses are shown as their text, without styles, on both screens, and a log line
// says why.
TEST_F(DetailScreensTest, ConditionsTheStyledReadingRefusesShowTheirText) {
    auto repeated = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // Formatting elements left open, each unlike the others.
    auto formatting = [](int n) {
        std::string out;
        // The HTML standard keeps at most three equal elements in its list of active formatting
        // elements. An id of its own makes each one different, so all that are opened count.
        for (int i = 0; i < n; ++i) out += "<b id=" + std::to_string(i) + ">";
        return out;
    };
    const std::string head = "<p>Скидка &laquo;10&nbsp;%&raquo; &amp; подарок</p><p>Только <b>онлайн</b>,<br>до мая</p>";
    // What the opening part has to turn into in every case: entities become their characters, tags
    // disappear, and both the ends of paragraphs and the line break element become line feeds.
    const std::string shown = "Скидка «10\u00A0%» & подарок\nТолько онлайн,\nдо мая\n";
    struct Case {
        // A part of the log line that is expected; it also names the case in the trace.
        std::string conditions, why;
    };
    const Case cases[] = {
        // Past a list box the check counts every element as open to the end.
        {head + "<select>" + repeated("<option>Москва", 300) + "</select>", "nest too deeply"},
        // So it does for HTML inside a formula.
        {head + "<math><mi>" + repeated("<span>x</span>", 300) + "</mi></math>", "nest too deeply"},
        {head + formatting(33) + "<p>Конец", "too many formatting elements"},
        {head + "<p " + repeated("a ", 65) + ">Конец</p>", "too many attributes"},
    };
    auto online = addOffer("1", SpecialOfferKindOnline);
    auto card = addCardOffer("2", std::string("c1"));
    for (const auto& c : cases) {
        for (bool cardScreen : {false, true}) {
            SCOPED_TRACE(c.why + (cardScreen ? " on the offer's detail" : " on the online offer's conditions"));
            // Emptied before every showing, so that the log lines found at the end of the round
            // were written by this screen for these conditions.
            Log::clearCaptured();
            std::shared_ptr<UILabel> label;
            if (cardScreen) card->setConditions(c.conditions), label = showDetail(card)->conditionLabel;
            else online->setConditions(c.conditions), label = showConditions(online)->conditionsLabel;
            zdtest::layout(navigation->view());
            auto texts = zdtest::shownTexts(navigation->view());
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a test for a prefix. What follows the common opening differs from case to case
            // and is left open.
            auto found = std::find_if(texts.begin(), texts.end(),
                                      [&](const std::string& t) { return t.rfind(shown, 0) == 0; });
            EXPECT_NE(found, texts.end()) << "shown: " << ::testing::PrintToString(texts);
            ASSERT_TRUE(label->attributedText());
            EXPECT_EQ(label->attributedText()->string().substr(0, shown.size()), shown);
            // The fallback text is longer than the opening compared above, so the label is also
            // asked whether it has room for all of it.
            EXPECT_TRUE(zdtest::showsWholeText(*label));
            EXPECT_TRUE(Log::capturedContains("shown without its styles"));
            EXPECT_TRUE(Log::capturedContains(c.why));
        }
    }
    // Past what plain text may be, the detail shows its sign for no conditions.
    card->setConditions("<p>" + std::string(3 << 20, 'x'));
    // The paragraph holds 3 << 20 = 3,145,728 letters. The sign is the same "-" that an offer
    // without conditions gets.
    EXPECT_EQ(showDetail(card)->conditionLabel->text(), "-");
    EXPECT_TRUE(Log::capturedContains("A document is not shown"));
}

// The parts of the page hang on one another from top to bottom: a title of several lines moves the
// detail text down, and the conditions begin 4 points below their caption wherever that ends up.
TEST_F(DetailScreensTest, TheConditionsScreenGivesALongTitleItsLinesAndScrollsLongConditions) {
    auto offer = addOffer("1", SpecialOfferKindOnline);
    offer->setTitle("Online only: −30% на летнюю коллекцию и аксессуары");
    std::string conditions;
    for (int i = 0; i < 40; ++i) conditions += "<p>Условие номер " + std::to_string(i + 1) + ".</p>";
    offer->setConditions(conditions);
    auto screen = showConditions(offer);
    zdtest::layout(screen->view());

    auto title = screen->titleLabel;
    // At least two line heights mean that the title was wrapped instead of being cut to one line.
    EXPECT_GE(title->bounds().size.height, 2 * title->font()->lineHeight());
    EXPECT_GE(screen->detailLabel->frame().origin.y, CGRectGetMaxY(title->frame()));
    EXPECT_GE(screen->captionLabel->frame().origin.y, CGRectGetMaxY(screen->wantButton->frame()));
    // The conditions follow their caption at the height of their text, and the page scrolls to their end.
    auto label = screen->conditionsLabel;
    EXPECT_EQ(label->frame().origin.y, CGRectGetMaxY(screen->captionLabel->frame()) + 4);
    // The height has to be exactly what the text needs at the label's own width, so that no line
    // is cut and no gap is left below.
    EXPECT_EQ(label->frame().size.height, label->sizeThatFits(CGSizeMake(label->bounds().size.width, 0)).height);
    auto scroll = std::dynamic_pointer_cast<UIScrollView>(label->superview());
    ASSERT_TRUE(scroll);
    // Makes sure first that the text really is taller than the view; otherwise the content size
    // would say nothing about scrolling.
    EXPECT_GT(CGRectGetMaxY(label->frame()), scroll->bounds().size.height);
    EXPECT_GE(scroll->contentSize().height, CGRectGetMaxY(label->frame()));

    // A short offer moves everything back.
    offer->setTitle("Скидка");
    offer->setConditions("<p>Одно условие.</p>");
    screen->reloadData(true);
    zdtest::layout(screen->view());
    // The title and the scroll view are the objects measured before the reload, so this shows that
    // the page can shrink again and not just grow.
    EXPECT_LT(title->bounds().size.height, 2 * title->font()->lineHeight());
    EXPECT_EQ(label->frame().origin.y, CGRectGetMaxY(screen->captionLabel->frame()) + 4);
    EXPECT_LE(CGRectGetMaxY(label->frame()), scroll->bounds().size.height);
}

TEST_F(DetailScreensTest, TheDetailShowsItsOfferByKind) {
    auto category = addCategory("food");
    auto online = addOffer("1", SpecialOfferKindOnline, category);
    online->setConditions(std::nullopt);
    auto detail = showDetail(online);
    detail->specialOfferIdentifier = std::string("other");
    EXPECT_EQ(screenViews(), std::vector<std::string>{"Предложения по карте"});
    EXPECT_EQ(detail->conditionLabel->text(), "-");
    EXPECT_FALSE(detail->contentView->image());
    // An online offer leaves the bar without the button that the card offer further down brings.
    EXPECT_FALSE(detail->navigationItem()->rightBarButtonItem());
    EXPECT_FALSE(detail->containerView->isHidden());
    EXPECT_EQ(indicators(*detail->view()), 0u);
    EXPECT_TRUE(online->read());
    EXPECT_FALSE(detail->conditionsView->constraintWithIdentifier("Conditions-View-Constraint"));
    // A tap on the picture of an offer that is not "special" does nothing.
    detail->contentViewTouched(nullptr);
    auto events = queuedEvents();
    // The picture was tapped as well, so a single event means that the showing is reported and
    // this tap is not.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "offer_coupon_show");
    EXPECT_NE(events[0].second.find("specOfferId"), std::string::npos) << events[0].second;
    EXPECT_NE(events[0].second.find("\"1\""), std::string::npos) << events[0].second;

    auto card = addCardOffer("2", std::string("c1"));
    card->setConditions("<b>5%</b>");
    detail->specialOffer = card;
    // The screen is given its second offer while it is on display; reloadData() then has to bring
    // the bar button and the conditions in line with it.
    detail->reloadData();
    EXPECT_TRUE(detail->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(detail->conditionLabel->attributedText()->string().substr(0, 2), "5%");
    detail->contentViewTouched(nullptr);
    EXPECT_EQ(queuedEvents().size(), 1u);
}

TEST_F(DetailScreensTest, EachShowingHasOneSpinnerThatGoesWhenItsPictureLoadEndsOrIsSuperseded) {
    auto offer = addOffer("5", SpecialOfferKindUntether);
    auto part = std::dynamic_pointer_cast<ZDUntetherOffer>(insertObject(context, ZDUntetherOffer::entityName));
    part->setContentImage("https://127.0.0.1:9/offer-5.png");  // nothing answers: the load fails
    offer->setUntetherOffer(part);
    // Downloads wait until the screen has been left and shown again.
    auto downloads = UIImageViewShared::networkQueue();
    // A suspended queue holds the first load open while the screen is left and shown again, so the
    // second load surely meets an unfinished one.
    downloads->setSuspended(true);
    auto detail = showDetail(offer);
    EXPECT_EQ(indicators(*detail->view()), 1u);
    // Covering the detail and uncovering it without animation makes it appear a second time, which
    // starts the picture's load anew.
    navigation->pushViewController(std::make_shared<UIViewController>(), false);
    navigation->popViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);
    ASSERT_EQ(navigation->topViewController(), detail);
    EXPECT_EQ(indicators(*detail->view()), 1u);  // the first load was superseded, and its spinner went with it

    // The failed load reports once its (empty) picture has faded in on the clock.
    downloads->setSuspended(false);
    bool gone = false;
    // Two things have to move on: the fade follows the test's clock, and the result of the load
    // arrives through the main loop. Each round therefore advances the clock by half a second and
    // then lets the main loop run briefly. The 200 rounds, 100 seconds of that clock, bound the
    // wait.
    for (int i = 0; i < 200 && !gone; ++i) {
        zdtest::advanceClock(*clock, 0.5, 0.1);
        gone = zdtest::runMainUntil([&] { return indicators(*detail->view()) == 0; }, 0.1);
    }
    EXPECT_TRUE(gone);
}

TEST_F(DetailScreensTest, LongConditionsCanBeScrolledToTheirEnd) {
    auto offer = addCardOffer("6", std::string("c1"));
    std::string conditions;
    for (int i = 0; i < 60; ++i) conditions += "<p>Условие номер " + std::to_string(i + 1) + ".</p>";
    offer->setConditions(conditions);
    auto detail = showDetail(offer);
    zdtest::layout(detail->view());
    auto label = detail->conditionLabel;
    auto area = detail->conditionsView;
    auto scroll = detail->scrollView;
    // The label's frame is relative to the conditions area, so the area's own origin is added to
    // get a place on the page. An area at 400 with a label ending at 900 gives 1300.
    const CGFloat end = area->frame().origin.y + CGRectGetMaxY(label->frame());
    ASSERT_GT(end, 600);  // past the content area's first height
    EXPECT_GE(detail->containerView->frame().size.height, end);
    EXPECT_GE(scroll->contentSize().height, end);

    // Short conditions give the page back its own height.
    offer->setConditions("<p>Одно условие.</p>");
    detail->reloadData();
    // Asks for a new pass explicitly, so that the heights are worked out again for the short text
    // before they are measured.
    detail->view()->setNeedsLayout();
    zdtest::layout(detail->view());
    // The page has to reach to the label's end or to the area's end, whichever is lower. A label
    // that ends at 60 in an area 100 high still needs the full 100.
    const CGFloat shortEnd = area->frame().origin.y + std::max(CGRectGetMaxY(label->frame()), area->bounds().size.height);
    EXPECT_LT(shortEnd, 600);
    EXPECT_LT(scroll->contentSize().height, 600);
    EXPECT_GE(scroll->contentSize().height, shortEnd);
}

TEST_F(DetailScreensTest, ThePictureKeepsItsAspectRatio) {
    auto detail = showDetail(addOffer("1", SpecialOfferKindUntether));
    // An image with nothing drawn in it is enough, since its size alone matters here: 150 / 300
    // gives the multiplier of 0.5 that is expected below.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(300, 150), false, 1);
    auto picture = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    detail->contentView->setImage(picture);
    detail->view()->setNeedsLayout();
    zdtest::layout(detail->view());
    auto aspect = detail->contentView->constraintWithIdentifier("Content-Image-View-Constraint");
    ASSERT_TRUE(aspect);
    EXPECT_EQ(aspect->multiplier(), 0.5);
    EXPECT_EQ(detail->contentView->bounds().size.height, detail->contentView->bounds().size.width / 2);

    detail->contentView->setImage(nullptr);
    detail->view()->setNeedsLayout();
    zdtest::layout(detail->view());
    // The constraint has to go together with the picture, or the empty view would keep the height
    // that the last picture gave it.
    EXPECT_FALSE(detail->contentView->constraintWithIdentifier("Content-Image-View-Constraint"));
}

TEST_F(DetailScreensTest, AFailedDeepLinkLeavesTheScreenOpenAndASecondTapTriesAgain) {
    auto offer = addOffer("7", SpecialOfferKindUntether, addCategory("food"));
    auto detail = showDetail(offer);
    // Both rounds take the same steps. The second one shows that a failed attempt leaves nothing
    // behind, neither a spinner nor a busy state, that would swallow the next tap.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        detail->contentViewTouched(nullptr);
        // The failure arrives later through the main loop, so the loop is run until the alert is
        // up instead of looking for it straight after the tap.
        ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
        EXPECT_EQ(zdtest::visibleAlert()->title, localized("Offer receiving error"));
        EXPECT_EQ(indicators(*detail->view()), 0u);
        ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
        zdtest::advanceClock(*clock, 1);
        EXPECT_EQ(navigation->topViewController(), detail);
    }
    std::size_t activations = 0;
    for (auto& [type, data] : queuedEvents()) activations += type == "offer_coupon_touch";
    // Every tap is reported, although neither of them reached its target, and each also leaves one
    // error entry.
    EXPECT_EQ(activations, 2u);
    auto errors = tagEvents("ravelo_zendar_error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].field("error_type"), "Оффер по карте");
    EXPECT_EQ(errors[0].field("error_name"), "Ошибка сети");
}

TEST_F(DetailScreensTest, AnOfferNamedOnlyByIdentifierThatCannotBeLoadedClosesTheScreen) {
    // This scene brings a navigation controller of its own with the detail at its root. There is
    // nothing to pop back to, so closing the screen means dismissing the presented stack, which is
    // checked on the host at the end.
    auto root = instantiate<UINavigationController>("Card.Single.Root");
    auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(root->topViewController());
    ASSERT_TRUE(detail);
    detail->specialOfferIdentifier = std::string("42");
    auto host = std::make_shared<UIViewController>();
    auto shown = zdtest::showController(host);
    host->presentViewController(root, false);
    // With an identifier alone there is nothing to show yet: the content stays hidden behind the
    // spinner until the answer comes.
    EXPECT_TRUE(detail->containerView->isHidden());
    EXPECT_EQ(indicators(*detail->view()), 1u);

    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->title, localized("No network"));
    EXPECT_EQ(indicators(*detail->view()), 0u);
    EXPECT_EQ(tagEvents("ravelo_zendar_error").back().field("error_name"), "Ошибка сети");
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    zdtest::advanceClock(*clock, 2, 0.1);
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_FALSE(host->presentedViewController());
    // An offer that did not arrive was not seen by anyone, so its showing must not be reported.
    for (auto& [type, data] : queuedEvents()) EXPECT_NE(type, "offer_coupon_show");
}

TEST_F(DetailScreensTest, TheCardButtonLeadsToTheOffersCard) {
    auto lenta = addCard("c1", "Лента");
    auto magnit = addCard("c2", "Магнит");
    auto own = addCard("c3", "Своя");
    ASSERT_TRUE(saveContext(context));

    // With a card given, that card opens whatever the offer names.
    auto detail = showDetail(addCardOffer("1", std::string("c1,c2")), own);
    detail->cardButtonTouched(nullptr);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(cardOnTop(), own);

    // Without one: two cards go through the picker, whose pick opens the chosen card above it.
    detail = showDetail(addCardOffer("2", std::string("c1,c2")));
    detail->cardButtonTouched(nullptr);
    zdtest::advanceClock(*clock, 1);
    auto picker = std::dynamic_pointer_cast<OfferCardPickerController>(navigation->topViewController());
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->cards.size(), 2u);
    // The test calls the handler itself in place of a tap. The cancelled call carries a card as
    // well, so the flag alone has to decide that nothing opens, and the same handler has to work
    // again for the real pick.
    picker->onFinish(picker->cards[1], true);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(navigation->topViewController(), picker);
    picker->onFinish(picker->cards[1], false);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(cardOnTop(), picker->cards[1]);

    // One card opens directly; none, or an offer naming nothing, does nothing.
    detail = showDetail(addCardOffer("3", std::string("c2")));
    detail->cardButtonTouched(nullptr);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(cardOnTop(), magnit);
    // The first value names a card that was not added, the second names none at all. In both cases
    // the button has to leave the detail on top.
    for (auto cards : {std::optional<std::string>("c9"), std::optional<std::string>()}) {
        detail = showDetail(addCardOffer("4", cards));
        detail->cardButtonTouched(nullptr);
        zdtest::advanceClock(*clock, 1);
        EXPECT_EQ(navigation->topViewController(), detail);
    }
    (void)lenta;
}

TEST_F(DetailScreensTest, APartnerOfferGoesThroughTheBrandOfferChooser) {
    auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
    brand->setIdentifier("b1");
    std::vector<std::shared_ptr<ZDBrandOffer>> brandOffers;
    for (const char* identifier : {"k1", "k2", "k3"}) {
        auto offer = std::dynamic_pointer_cast<ZDBrandOffer>(insertObject(context, ZDBrandOffer::entityName));
        offer->setIdentifier(identifier);
        brandOffers.push_back(offer);
    }
    // The offer under test names brand offers and no card, so the way to its card leads through
    // this link: from the brand offers to their brand and from there to the card that belongs to
    // it.
    brand->setBrandOffers(brandOffers);
    auto card = addCard("c1", "Келво");
    card->setBrand(brand);
    ASSERT_TRUE(saveContext(context));

    auto detail = showDetail(addCardOffer("1", std::nullopt, std::string("k1,k2,k3")));
    detail->cardButtonTouched(nullptr);
    zdtest::advanceClock(*clock, 1);
    auto chooser = top<OfferBrandPickerController>();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->offers().size(), 3u);
    ASSERT_TRUE(chooser->onFinish());
    // As with the card picker, a cancelled call comes with a valid choice, and the chooser has to
    // stay on top in spite of it.
    chooser->onFinish()(brandOffers[1], true);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(navigation->topViewController(), chooser);
    chooser->onFinish()(brandOffers[1], false);
    zdtest::advanceClock(*clock, 1);
    auto partner = top<CardKelvoOfferController>();
    ASSERT_TRUE(partner);
    EXPECT_EQ(partner->offer(), brandOffers[1]);
    EXPECT_EQ(partner->card(), card);  // the offer's first card, none being given
}

}  // namespace
