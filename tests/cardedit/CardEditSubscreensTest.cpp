// The small screens of card editing: the brand-name picker's suggestions and result, the value entry's
// character filter and result, and the barcode-card prompt's two actions.
#include "CardEditTestSupport.h"
#include "cardedit/BarcodeCardPromptViewController.h"
#include "cardedit/CardEditBrandsPicker.h"
#include "cardedit/CardEditValueViewController.h"
#include "foundation/NSCharacterSet.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"
#include "util/String+Search.h"

#ifndef ZD_TEST_OUTPUT_DIR
// Used when the build names no directory: pictures then go to the directory the tests run in.
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// Puts one scene at a time on a navigation stack in a real window, so that focus, typing, taps and
// frames can be tested as on a device. The screen, its stack and its window are shared through the
// members below, which show() fills.
class CardEditSubscreensTest : public CardEditTest {
protected:
    // Makes the scene for the identifier, lets the test set it up, pushes it over a plain root and
    // waits until it has settled and been laid out. T must be the class that the identifier's
    // scene creates.
    template <class T>
    std::shared_ptr<T> show(std::string_view identifier, const std::function<void(T&)>& configure) {
        auto screen = std::dynamic_pointer_cast<T>(instantiate(identifier));
        EXPECT_TRUE(screen);
        // Runs before the push, so the value, caption and callbacks are already in place when the
        // screen first appears.
        configure(*screen);
        // An empty screen underneath, so that a screen that closes itself has somewhere to return
        // to.
        root = std::make_shared<UIViewController>();
        nav = std::make_shared<UINavigationController>(root);
        window = zdtest::showController(nav);
        nav->pushViewController(screen, false);
        // Settling comes before the layout, so that frames read by the tests belong to the
        // finished push.
        settle();
        zdtest::layout(nav->view());
        return screen;
    }

    // Keeps the picker's own order, so comparisons also check the sorting. A name without a value
    // becomes an empty string and still counts as an entry.
    static std::vector<std::string> names(const CardEditBrandsPicker& picker) {
        std::vector<std::string> out;
        for (const auto& brand : picker.suggestions()) out.push_back(value(*brand->name()).value_or(""));
        return out;
    }

    // Held by the fixture so that the screens stay alive after show() returns. A second show() in
    // the same test would replace all three.
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
};

// Follows one picker through typing, choosing, editing and clearing. Of the five brands, two can
// be suggested: one lacks keywords, and the two of the partner kinds stay out although their terms
// and keywords match.
TEST_F(CardEditSubscreensTest, ThePickerSuggestsBrandsWhoseTermsAndKeywordsBothMatch) {
    makeBrand(NewBrand("Лента").terms("Lenta").keywords("лента, гипермаркет"));
    makeBrand(NewBrand("Лейка").terms("Leyka").keywords("лейка"));
    makeBrand(NewBrand("Лес").terms("Les"));  // no keywords: never suggested
    makeBrand(NewBrand("Лента Kelvo").terms("Lenta").keywords("лента").type(BrandKindKelvoCard));
    makeBrand(NewBrand("Лента пакет").terms("Lenta").keywords("лента").type(BrandKindKelvoBunch));

    // One entry for each save, in order: the text, and the brand tied to it or null.
    std::vector<std::pair<std::string, std::shared_ptr<ZDBrand>>> results;
    auto picker = show<CardEditBrandsPicker>(CardBrandPickerSceneIdentifier, [&](CardEditBrandsPicker& p) {
        p.setValue("");
        p.setOnDidEndEditing([&](const std::string& value, const std::shared_ptr<ZDBrand>& brand) {
            results.emplace_back(value, brand);
        });
    });
    auto save = picker->navigationItem()->rightBarButtonItem();
    EXPECT_TRUE(picker->suggestions().empty());
    EXPECT_FALSE(save->isEnabled());
    // The typing below names no field, so it depends on the value field having the focus from the
    // start.
    EXPECT_TRUE(picker->valueField()->isFirstResponder());
    EXPECT_EQ(picker->titleLabel()->text(), L("Brand (shop name)"));

    ASSERT_TRUE(zdtest::typeText("ле"));
    // Лента was created first but comes second: the suggestions are sorted by name, and й precedes
    // н.
    EXPECT_EQ(names(*picker), (std::vector<std::string>{"Лейка", "Лента"}));
    EXPECT_TRUE(save->isEnabled());
    // Typing adds to what is there: the query is now "лен", which Лейка no longer matches.
    ASSERT_TRUE(zdtest::typeText("н"));
    EXPECT_EQ(names(*picker), std::vector<std::string>{"Лента"});
    auto cell = picker->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))->text(), "Лента");

    // Choosing a suggestion ties the name to the brand; a later edit unties it.
    picker->tableView()->userSelectRowAtIndexPath({0, 0});
    EXPECT_EQ(picker->valueField()->text(), "Лента");
    // Saving leaves the picker usable, so the same screen can be edited and saved again. The first
    // save reports the brand, the second, after "!", reports none.
    picker->saveButtonTouched(nullptr);
    ASSERT_TRUE(zdtest::typeText("!"));
    picker->saveButtonTouched(nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].first, "Лента");
    ASSERT_TRUE(results[0].second);
    EXPECT_EQ(value(*results[0].second->name()), "Лента");
    EXPECT_EQ(results[1].first, "Лента!");
    EXPECT_EQ(results[1].second, nullptr);

    // "Лента!" is six characters, though eleven bytes in UTF-8. Deleting them all must bring back
    // the opening state: no suggestions and no saving.
    ASSERT_TRUE(zdtest::deleteBackward(6));
    EXPECT_TRUE(picker->suggestions().empty());
    EXPECT_FALSE(save->isEnabled());
}

TEST_F(CardEditSubscreensTest, ThePickerOpensWithTheCardsNameAndItsSuggestions) {
    makeBrand(NewBrand("Zara").terms("Zara").keywords("zara"));
    auto picker = show<CardEditBrandsPicker>(CardBrandPickerSceneIdentifier,
                                             [](CardEditBrandsPicker& p) { p.setValue("  "); });
    EXPECT_TRUE(picker->navigationItem()->rightBarButtonItem()->isEnabled());  // blanks count
    // A name passed in at the start ties no brand by itself.
    EXPECT_EQ(picker->selectedBrand(), nullptr);
    picker->valueField()->setText("za");
    // Setting the text from code sends no editing event, so the handler is called by hand. "za"
    // then finds Zara in spite of the capital letter.
    picker->valueFieldDidChange(*picker->valueField());
    EXPECT_EQ(names(*picker), std::vector<std::string>{"Zara"});
}

// Each suggestion's tile and name lie inside its own row, clear of the rows above and below.
TEST_F(CardEditSubscreensTest, SuggestionTilesStayInsideTheirRows) {
    // All three names start with "Ле", the value the picker opens with. Both the Latin terms and
    // the Cyrillic keywords are filled in because a suggestion needs a match in each.
    for (const char* name : {"Лента", "Лейка", "Леруа"})
        makeBrand(NewBrand(name).terms(latinString(name)).keywords(std::string(name) + ", магазин").color(std::string("#43A047")))
            ->setBrandImage(std::string("brand-green-basket.png"));
    auto picker = show<CardEditBrandsPicker>(CardBrandPickerSceneIdentifier, [](CardEditBrandsPicker& p) { p.setValue("Ле"); });
    ASSERT_EQ(names(*picker).size(), 3u);
    auto table = picker->tableView();
    // Pictures may arrive later than their rows, so the main loop runs until every visible tile
    // has one; the saved picture then shows them.
    zdtest::runMainUntil([&] {
        for (const auto& cell : table->visibleCells()) {
            auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
            if (!image || !image->image()) return false;
        }
        return true;
    });
    zdtest::layout(nav->view());
    for (NSInteger r = 0; r < 3; ++r) {
        auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(r, 0));
        ASSERT_TRUE(cell);
        // The row and its parts are both converted to window coordinates, since their own bounds
        // have different origins and can't be compared.
        const CGRect row = cell->convertRect(cell->bounds(), window);
        for (NSInteger tag : {101, 102}) {
            auto part = cell->viewWithTag(tag);
            ASSERT_TRUE(part);
            const CGRect shown = part->convertRect(part->bounds(), window);
            EXPECT_TRUE(CGRectContainsRect(row, shown)) << "row " << r << ", tag " << tag;
        }
    }
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-picker.png", 2);
}

// The empty value field can be seen before anything is typed: its area is not bare background.
TEST_F(CardEditSubscreensTest, TheEmptyValueFieldCanBeSeen) {
    // Only a caption is set: with no value the field is empty, and what is measured below is its
    // own look.
    auto editor = show<CardEditValueViewController>(CardValueSceneIdentifier, [](CardEditValueViewController& e) {
        e.setCaption(L("Number for barcode generation"));
    });
    auto field = editor->valueField();
    ASSERT_EQ(field->text(), "");
    // Without the focus, so that nothing blinking counts.
    field->resignFirstResponder();
    zdtest::layout(nav->view());
    // Frames are in points and the picture is in pixels, so each coordinate below is multiplied by
    // this.
    const CGFloat scale = 2;
    auto picture = UIViewRenderer::imageOfScreen(scale)->CGImage();
    const CGRect area = field->convertRect(field->bounds(), window);
    // Sampled four points to the right of the field, at its middle height. Being outside the
    // field, it lets a fill inside count as visible too.
    auto background = picture->pixelAt(int((CGRectGetMaxX(area) + 4) * scale), int(CGRectGetMidY(area) * scale));
    int marked = 0;
    for (int y = int(area.origin.y * scale); y < int(CGRectGetMaxY(area) * scale); ++y)
        for (int x = int(area.origin.x * scale); x < int(CGRectGetMaxX(area) * scale); ++x) {
            auto p = picture->pixelAt(x, y);
            // The differences of the three channels are added up: 20 + 20 + 20 gives 60 and is
            // still background, 21 + 20 + 20 counts as marked. Faint shading is thus ignored.
            if (std::abs(int(p.r) - int(background.r)) + std::abs(int(p.g) - int(background.g)) +
                    std::abs(int(p.b) - int(background.b)) > 60)
                ++marked;
        }
    // The bar is the field's width in pixels: a field 300 points wide needs more than 600 marked
    // pixels.
    EXPECT_GT(marked, int(area.size.width * scale));  // at least a line's worth: an edge or a placeholder
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-value.png", scale);
}

TEST_F(CardEditSubscreensTest, TheValueEntryKeepsOnlyAllowedCharacters) {
    std::vector<std::optional<std::string>> results;
    int changes = 0;
    auto editor = show<CardEditValueViewController>(CardValueSceneIdentifier, [&](CardEditValueViewController& e) {
        e.setValue(std::string("12"));
        e.setCaption(std::string("Number"));
        e.setKeyboardType(UIKeyboardType::NumberPad);
        // The filter and the keyboard are independent: letters pass here in spite of the number
        // pad.
        e.setAllowedCharacters(NSCharacterSet::alphanumericCharacterSet());
        e.setDoneBlock([&](const std::optional<std::string>& value) { results.push_back(value); });
    });
    auto field = editor->valueField();
    // Added once the screen is up, so it counts the edits made below and not the initial value.
    field->addHandler(UIControlEventEditingChanged, [&](UIControl&) { ++changes; });
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(field->keyboardType(), UIKeyboardType::NumberPad);
    EXPECT_EQ(editor->titleLabel()->text(), "Number");

    ASSERT_TRUE(zdtest::typeText("-"));
    EXPECT_EQ(field->text(), "12");
    // Pasted between 1 and 2. Of "3-4 a/b" the filter keeps "34ab", giving 1 + 34ab + 2, with the
    // caret at 1 + 4 = 5.
    ASSERT_TRUE(zdtest::pasteText("3-4 a/b", NSRange{1, 0}));
    EXPECT_EQ(field->text(), "134ab2");
    EXPECT_EQ(field->selectedRange().location, 5u);  // the caret stays after what was kept of the paste
    ASSERT_TRUE(zdtest::pasteText("-", NSRange{0, 2}));  // over a selection: the selection goes
    EXPECT_EQ(field->text(), "4ab2");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(0, 0));  // where the selection was
    field->moveCaret(UITextCaretMove::LineEnd);
    ASSERT_TRUE(zdtest::deleteBackward());
    EXPECT_EQ(field->text(), "4ab");
    // The two pastes and the deletion each change the text and must be announced, even where the
    // filter steps in. Whether the refused "-" is announced too is left open.
    EXPECT_GE(changes, 3);

    editor->saveButtonTouch(nullptr);
    EXPECT_EQ(results, std::vector<std::optional<std::string>>{std::string("4ab")});
    EXPECT_EQ(nav->topViewController(), editor);  // the caller closes it
    // The back control hands nothing back.
    editor->cancelButtonTouch(nullptr);
    settle();
    EXPECT_EQ(nav->topViewController(), root);
    // Still the one result from the save above.
    EXPECT_EQ(results.size(), 1u);
}

// Typing in the middle of a number, with the caret moved there, goes on in the middle after each key.
TEST_F(CardEditSubscreensTest, TheValueEntryTypesWhereTheCaretWasMoved) {
    auto editor = show<CardEditValueViewController>(CardValueSceneIdentifier, [&](CardEditValueViewController& e) {
        e.setValue(std::string("460012"));
        e.setAllowedCharacters(NSCharacterSet::alphanumericCharacterSet());
    });
    auto field = editor->valueField();
    ASSERT_TRUE(field->isFirstResponder());
    // From the end of six characters, two steps left put the caret at 4, between "4600" and "12".
    for (int i = 0; i < 2; ++i) field->moveCaret(UITextCaretMove::Left);
    ASSERT_TRUE(zdtest::typeText("3-4"));
    // 3 goes in at 4, the hyphen is dropped and 4 goes in at 5, leaving the caret at 6. Had the
    // caret jumped to the end after a key, the result would be "46003124".
    EXPECT_EQ(field->text(), "46003412");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(6, 0));
}

TEST_F(CardEditSubscreensTest, TheValueEntryTakesAnyTextWithoutAFilter) {
    std::vector<std::optional<std::string>> results;
    auto editor = show<CardEditValueViewController>(CardValueSceneIdentifier, [&](CardEditValueViewController& e) {
        e.setDoneBlock([&](const std::optional<std::string>& value) { results.push_back(value); });
    });
    EXPECT_EQ(editor->valueField()->text(), "");
    ASSERT_TRUE(zdtest::typeText(" -x "));
    editor->saveButtonTouch(nullptr);
    // Without a set of allowed characters the text comes back as typed, with its outer blanks
    // untrimmed.
    EXPECT_EQ(results, std::vector<std::optional<std::string>>{std::string(" -x ")});
}

TEST_F(CardEditSubscreensTest, ThePromptReportsEachChoice) {
    std::vector<std::string> actions;
    auto prompt = show<BarcodeCardPromptViewController>(BarcodeCardPromptSceneIdentifier,
                                                        [](BarcodeCardPromptViewController&) {});
    // Without a handler nothing happens.
    ASSERT_TRUE(zdtest::tap(prompt->addCardButton()));
    prompt->setHandler([&](BarcodeCardPromptViewController& screen, const std::string& action) {
        // The handler receives the prompt itself, so one handler can tell which screen called.
        EXPECT_EQ(&screen, prompt.get());
        actions.push_back(action);
    });
    ASSERT_TRUE(zdtest::tap(prompt->addCardButton()));
    ASSERT_TRUE(zdtest::tap(prompt->viewCardsButton()));
    // Two entries for three taps: the one made before the handler was set is not kept for later.
    EXPECT_EQ(actions, (std::vector<std::string>{"insert", "list"}));
    // The prompt only reports the choice; moving on is up to the handler.
    EXPECT_EQ(nav->topViewController(), prompt);
    // Texts from the table "Ravelozendar", not the default one.
    EXPECT_EQ(prompt->hintView()->text(), L("Barcode card recommendation", "Ravelozendar"));
    // Guards the check above, which would also pass if both sides were merely the untranslated
    // key.
    EXPECT_NE(L("Barcode card recommendation", "Ravelozendar"), "Barcode card recommendation");
    EXPECT_EQ(prompt->addCardButton()->titleForState(UIControlStateNormal), L("Add another card", "Ravelozendar"));
    // The default table has a different text for this key, so the button's title shows which table
    // was read.
    EXPECT_NE(L("Add another card", "Ravelozendar"), L("Add another card"));
    EXPECT_EQ(prompt->viewCardsButton()->titleForState(UIControlStateNormal), L("Show my cards", "Ravelozendar"));
}

}  // namespace
