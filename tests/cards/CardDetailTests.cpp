// The card detail: its rows and header for the card, the counting of views and viewing days, the
// full-screen barcode for linear symbologies only, removing the card, the viewing time sent when the
// device locks, and the screens it opens: the card form, the hardware card's tether screen and the
// card's offers.
#include <algorithm>
#include <filesystem>
#include <tuple>

#include "CardsTestSupport.h"
#include "Hardware/HardwareScenes.h"
#include "Hardware/HardwareTetherController.h"
#include "cardedit/CardEditGenericViewController.h"
#include "cardedit/CardEditScenes.h"
#include "cards/CardDetailBarcodeController.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "cards/CardDetailGenericViewController.h"
#include "cards/CardScreenSupport.h"
#include "graphics/UIColor.h"
#include "graphics/TextLayout.h"
#include "graphics/UIFont.h"
#include "store/UserDefaults.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITextView.h"
#include "uikit/UIWindow.h"
#include "util/NSDate+Day.h"

namespace {

// Puts the detail screen on a real window over a manual clock, so that durations, days and
// animations move only when a test moves them. The base fixture supplies the context, the card
// makers and the recorded events.
class CardDetailTest : public CardsTest {
protected:
    void SetUp() override {
        CardsTest::SetUp();
        clock = zdtest::installManualClock();
    }
    // Opened as the card list opens it: the first screen of a presented navigation controller.
    std::shared_ptr<CardDetailGenericViewController> open(const std::shared_ptr<ZDCard>& card) {
        // Cards made by the test are saved first, so the screen starts with nothing pending in the
        // context.
        saveContext(context);
        auto detail = std::dynamic_pointer_cast<CardDetailGenericViewController>(
            UIStoryboard::storyboardWithName("Cards")->instantiateViewControllerWithIdentifier("Card Detail Generic"));
        EXPECT_NE(detail, nullptr);
        detail->setCard(card);
        // The window is made once and kept. A later call presents on the same root, which is why
        // tests that open a second card dismiss the first one before.
        if (!window) window = zdtest::showController(root);
        root->presentViewController(std::make_shared<UINavigationController>(detail), false);
        zdtest::layout(detail->navigationController()->view());
        return detail;
    }
    // Lists the reuse identifiers of section 0 in display order, which tells both which rows exist
    // and how they are sorted.
    static std::vector<std::string> rowKinds(const std::shared_ptr<CardDetailGenericViewController>& detail) {
        std::vector<std::string> out;
        auto table = detail->tableView();
        for (NSInteger i = 0; i < table->numberOfRowsInSection(0); ++i)
            out.push_back(table->cellForRowAtIndexPath({0, i})->reuseIdentifier());
        return out;
    }
    static std::string labelText(const std::shared_ptr<UITableViewCell>& cell, NSInteger tag) {
        auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag));
        return label && label->text() ? *label->text() : "<none>";
    }
    // Waits until at least n events are queued and returns the whole list, which may be longer.
    // With n = 0 it returns at once with whatever is there. A timeout is recorded as a failure but
    // does not stop the test.
    std::vector<std::pair<std::string, std::string>> eventsOnceQueued(std::size_t n) {
        EXPECT_TRUE(zdtest::runMainUntil([&] { return backendEvents().size() >= n; }));
        auto events = backendEvents();
        // Options compared without the JSON writer's spacing.
        for (auto& [name, json] : events) std::erase_if(json, [](char c) { return c == ' ' || c == '\n'; });
        return events;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    // Empty until the first opening. Holding it here keeps the shown hierarchy alive for the
    // length of the test.
    std::shared_ptr<UIWindow> window;
};

// A row appears only for a field the card has, except Notes, which is there even when empty and
// comes last. The bare card shows this: with a barcode text alone it has two rows.
TEST_F(CardDetailTest, RowsFollowWhatTheCardCarries) {
    auto full = makeCard("full", "Full card");
    full->setMagnetText(";1234=5678?");
    full->setBarcodeText("4601234567893");
    full->setBarcodeType("barcode_EAN_13");
    full->setBarcodeChanged(true);
    full->setPrintedText("123456");
    full->setNotes("gate code 42");
    auto detail = open(full);
    EXPECT_EQ(rowKinds(detail), (std::vector<std::string>{"Magnet", "Barcode", "Print", "Notes"}));
    auto table = detail->tableView();
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 68);
    auto barcode = table->cellForRowAtIndexPath({0, 1});
    // The hint appears because the barcode was flagged as changed. The bare card below has the
    // flag off, and its label has no text.
    EXPECT_EQ(labelText(barcode, 102), "The number was typed by hand: check it against the card");
    EXPECT_EQ(labelText(barcode, 103), "BARCODE");
    // The thirteen digits are split in threes from the right, which leaves the 4 on its own.
    EXPECT_EQ(labelText(barcode, 104), "4 601 234 567 893");
    auto image = std::dynamic_pointer_cast<UIImageView>(barcode->viewWithTag(101))->image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size().height, 320);
    EXPECT_EQ(labelText(table->cellForRowAtIndexPath({0, 2}), 102), ZDCard::formatNumberString("123456"));
    auto notes = std::dynamic_pointer_cast<UITextView>(table->cellForRowAtIndexPath({0, 3})->viewWithTag(102));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text(), "gate code 42");
    // Typed notes reach the card at once.
    ASSERT_TRUE(zdtest::typeInto(notes, "!"));
    // Checked before the screen closes: the card object already holds the typed character, without
    // a save.
    EXPECT_EQ(full->notes()->back(), '!');
    std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/card-detail.png", 2));
    // The root can present one controller at a time, so the first detail has to go before the
    // second opens.
    root->dismissViewControllerAnimated(false);

    auto bare = makeCard("bare", "Bare");
    // No barcode type is set here, and the barcode row must still appear.
    bare->setBarcodeText("123");
    bare->setBarcodeChanged(false);
    auto second = open(bare);
    EXPECT_EQ(rowKinds(second), (std::vector<std::string>{"Barcode", "Notes"}));
    EXPECT_EQ(labelText(second->tableView()->cellForRowAtIndexPath({0, 0}), 102), "<none>");
}

// A long number, on the barcode row (a 16-character QR text) and on the printed-number row, goes on over a
// second line, broken between its groups, and shows whole inside its row, which grows to hold it.
TEST_F(CardDetailTest, LongNumbersGoOnOverFurtherLinesKeepingTheirGroups) {
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(language));
        // The identifier carries the language because the card of the previous round is still in
        // the context.
        auto card = makeCard(std::string("long-") + language, "Long numbers");
        card->setBarcodeText("ZXQR-778899-2024");
        card->setBarcodeType("barcode_QR_CODE");
        card->setPrintedText("PRINTED111122223333");
        auto detail = open(card);
        ASSERT_EQ(rowKinds(detail), (std::vector<std::string>{"Barcode", "Print", "Notes"}));
        auto table = detail->tableView();
        // The number sits under a different tag in each row: 104 on the barcode row, where 102 is
        // the hint, and 102 on the printed-number row.
        for (auto [row, tag, number] : {std::tuple{0, 104, "ZXQR-778899-2024"}, std::tuple{1, 102, "PRINTED111122223333"}}) {
            auto cell = table->cellForRowAtIndexPath({0, row});
            ASSERT_TRUE(cell);
            auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag));
            ASSERT_TRUE(label && label->text());
            const std::string text = *label->text();
            EXPECT_EQ(text, ZDCard::formatNumberString(number));
            EXPECT_TRUE(zdtest::showsWholeText(*label)) << text;
            // The label's bounds are converted to the cell's coordinates, so a row that failed to
            // grow with its text would show up as a label sticking out.
            EXPECT_TRUE(CGRectContainsRect(cell->bounds(), label->convertRect(label->bounds(), cell))) << text;
            // As drawn: over two lines or more, each group of the number on one line.
            TextLayout::Options options;
            options.width = label->bounds().size.width;
            // The label's own text is laid out again at the label's width, which gives access to
            // line counts and caret positions.
            TextLayout shown(*label->attributedText(), options);
            EXPECT_GE(shown.lineCount(), 2) << text;
            // Walks the groups between blanks. For "AB CDE" the first group is positions 0 to 2,
            // then start moves to 3, past the blank, and the missing blank at the end is replaced
            // by the text's length. Byte offsets serve as character positions because these
            // numbers are plain ASCII.
            for (std::size_t start = 0; start < text.size();) {
                std::size_t end = text.find(' ', start);
                if (end == std::string::npos) end = text.size();
                if (end - start > 1) {
                    // Carets before the first and the last character of a group share a height
                    // only if the group was not broken. A group of one character can't be broken
                    // and is skipped.
                    EXPECT_EQ(shown.caretRect(start).origin.y, shown.caretRect(end - 1).origin.y)
                        << text.substr(start, end - start) << " in " << text;
                }
                start = end + 1;
            }
        }
        std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
        zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/card-detail-long-numbers-" + language + ".png", 2);
        root->dismissViewControllerAnimated(false);
    }
}

// Two limits are tested from both sides. Ten characters keep the title at 44 points and eleven
// drop it to 24. A brand colour of #808080 counts as light and gets black items, while #7F7F7F,
// one step darker, gets white ones.
TEST_F(CardDetailTest, HeaderTakesTheBrandColourAndTheNameOrLogo) {
    struct Case {
        std::string name;
        // Without a value the card gets no brand at all, and the header must fall back to its own
        // blue.
        std::optional<std::string> color;
        CGFloat titleSize;
        bool dark;  // black items, dark status bar
    };
    for (const Case& c : {Case{"Ten chars!", "#808080", 44, true}, Case{"Eleven char", "#7F7F7F", 24, false},
                          Case{"No brand", std::nullopt, 44, false}}) {
        auto card = makeCard(c.name, c.name);
        if (c.color) {
            auto brand = makeBrand("b" + c.name);
            brand->setBackgroundColor(c.color);
            card->setBrand(brand);
        }
        auto detail = open(card);
        auto header = detail->tableView()->tableHeaderView();
        auto title = std::dynamic_pointer_cast<UILabel>(header->viewWithTag(120));
        EXPECT_EQ(title->text(), c.name);
        EXPECT_EQ(title->font()->pointSize(), c.titleSize) << c.name;
        auto item = detail->navigationItem();
        EXPECT_EQ(statusBarStyle(*item), c.dark ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent) << c.name;
        EXPECT_TRUE(tintColor(*item)->isEqual(*(c.dark ? UIColor::blackColor() : UIColor::whiteColor()))) << c.name;
        if (!c.color) {
            EXPECT_TRUE(header->backgroundColor()->isEqual(*UIColor::colorWithRed(0, 0.6, 0.8, 1)));
        }
        // The empty comment: the subtitle repeats the name.
        EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(header->viewWithTag(130))->text(), c.name);
        // A plain card has just the actions button. The back photo given to the last card adds a
        // second one.
        ASSERT_EQ(item->rightBarButtonItems().size(), 1u);
        EXPECT_EQ(item->rightBarButtonItems()[0]->image(), UIImage::imageNamed("ic-action-white"));
        root->dismissViewControllerAnimated(false);
    }
    auto photographed = makeCard("photo", "Photo");
    photographed->setBackImage("back.jpg");
    EXPECT_EQ(open(photographed)->navigationItem()->rightBarButtonItems().size(), 2u);
}

// Two counters with different rules: views grow with each opening, viewing days only with the
// first opening on a new day. Three openings, two of them on the same day, end with a day count of
// 2.
TEST_F(CardDetailTest, EachOpeningCountsAViewAndTheFirstOfTheDayADay) {
    auto card = makeCard("c1", "Card");
    auto defaults = UserDefaults::sharedDefaults();
    open(card);
    EXPECT_EQ(card->viewsCount(), 1);
    EXPECT_EQ(defaults->cardViewingDaysCount(), 1);
    // The stored date is cut to the day, so a second opening can be compared with it whatever the
    // hour.
    EXPECT_EQ(defaults->cardViewingDate()->timeIntervalSinceReferenceDate(), day(NSDate::now()).timeIntervalSinceReferenceDate());
    root->dismissViewControllerAnimated(false);
    auto detail = open(card);
    EXPECT_EQ(card->viewsCount(), 2);
    EXPECT_EQ(defaults->cardViewingDaysCount(), 1);
    // Coming back from a pushed screen counts nothing.
    detail->navigationController()->pushViewController(std::make_shared<UIViewController>(), false);
    // The detail appears again here without having been opened, so a count tied to appearing alone
    // would reach 3.
    detail->navigationController()->popViewControllerAnimated(false);
    EXPECT_EQ(card->viewsCount(), 2);
    root->dismissViewControllerAnimated(false);
    // A full day forward makes the next opening the first of its day.
    clock->advance(24 * 3600);
    open(card);
    EXPECT_EQ(defaults->cardViewingDaysCount(), 2);

    // One event is expected from each of the three openings; coming back from the pushed screen
    // gave none.
    auto events = eventsOnceQueued(3);
    EXPECT_EQ(events[0].first, "card_view");
    EXPECT_NE(events[0].second.find("\"cardId\":\"c1\""), std::string::npos) << events[0].second;
    EXPECT_EQ(tagEvents().front(), "screen:Просмотр карты");
}

// Tapping the barcode row pushes the full-screen barcode for EAN-13 and also for a card with no
// type, which is treated as linear. A QR code leaves the detail on top.
TEST_F(CardDetailTest, OnlyLinearBarcodesOpenFullScreen) {
    for (auto [type, opens] : {std::pair{std::optional<std::string>("barcode_QR_CODE"), false},
                               std::pair{std::optional<std::string>("barcode_EAN_13"), true},
                               std::pair{std::optional<std::string>(), true}}) {
        auto card = makeCard("c" + type.value_or("none"), "Card");
        card->setBarcodeText("4601234567893");
        card->setBarcodeType(type);
        auto detail = open(card);
        ASSERT_TRUE(zdtest::tap(detail->tableView()->cellForRowAtIndexPath({0, 0})));
        // Lets the push animation finish before the top of the stack is read.
        zdtest::advanceClock(*clock, 1);
        auto top = detail->navigationController()->topViewController();
        // The cast gives null when the detail is still on top, so one expression covers both
        // outcomes.
        auto barcode = std::dynamic_pointer_cast<CardDetailBarcodeController>(top);
        EXPECT_EQ(barcode != nullptr, opens) << type.value_or("none");
        if (barcode) {
            EXPECT_EQ(barcode->card(), card);
        }
        root->dismissViewControllerAnimated(false);
    }
}

// Follows one removal through its effects: the card is marked as deleted and stays an object the
// test can read, the notification goes out once, the screen closes, and the events are queued in
// order.
TEST_F(CardDetailTest, RemovingTheCardMarksItDeletedAndReportsIt) {
    auto card = makeCard("gone", "Gone");
    auto detail = open(card);
    // The synchronisation expected below is queued by the launched application, not by the screen
    // itself.
    launchApplication();
    int modified = 0;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(CardsModifiedNotification, nullptr, nullptr,
                                                                          [&](const NSNotification&) { ++modified; });
    // The viewing time is measured up to the removal. The second that passes afterwards, while the
    // screen closes, must not turn the expected 7 into 8.
    clock->advance(7);
    ASSERT_TRUE(zdtest::tapBarButtonItem(detail->navigationItem()->rightBarButtonItems()[0]));
    auto sheet = zdtest::visibleAlert();
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->buttons, (std::vector<std::string>{"Remove card", "Edit card", "Cancel"}));
    ASSERT_TRUE(zdtest::tapAlertButton("Remove card"));
    zdtest::advanceClock(*clock, 1);

    EXPECT_EQ(card->originState(), DataEntityOriginDeleted);
    // The tolerance leaves room for the second the clock moved after the card was stamped.
    EXPECT_NEAR(card->modifiedAt(), NSDate::now().timeIntervalSinceReferenceDate(), 2);
    EXPECT_EQ(modified, 1);
    // The deletion reaches the back end with the application's card synchronisation.
    EXPECT_EQ(queuedSynchronizations(), 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // A card marked as deleted no longer counts as live, although its object still exists.
    EXPECT_EQ(context->liveCardsCount(), 0u);
    // The launch sends events of its own; the screen's come in its order after "card_view".
    auto screenEvents = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        // Asks for no minimum, so the call never blocks; the waiting is done by the loop that
        // calls this lambda until three events of the screen are there.
        for (auto& event : eventsOnceQueued(0))
            if (event.first == "card_view" || event.first == "delete_card" || event.first == "card_view_time")
                out.push_back(event);
        return out;
    };
    ASSERT_TRUE(zdtest::runMainUntil([&] { return screenEvents().size() >= 3; }));
    auto events = screenEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "card_view");
    EXPECT_EQ(events[1].first, "delete_card");
    EXPECT_EQ(events[2].first, "card_view_time");
    EXPECT_NE(events[2].second.find("\"how_back\":\"after_delete\""), std::string::npos) << events[2].second;
    EXPECT_NE(events[2].second.find("\"time\":7"), std::string::npos) << events[2].second;
    EXPECT_EQ(tagEvents().back(), "Карта/Удалить карту/Gone");
    // The observer's block refers to a local counter, so it has to be removed before the test
    // returns.
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
}

// The viewing time goes out on a lock and on entering the background, each with its own reason,
// and only while the detail is on screen. The idle timer is held off for the same period and
// released on closing.
TEST_F(CardDetailTest, LockAndBackgroundSendTheViewingTimeOnlyWhileVisible) {
    auto card = makeCard("seen", "Seen");
    auto detail = open(card);
    EXPECT_TRUE(UIApplication::sharedApplication()->isIdleTimerDisabled());
    clock->advance(2.5);
    NSNotificationCenter::defaultCenter().postNotificationName(LockCompleteNotification);
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification);
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification);
    clock->advance(1);
    root->dismissViewControllerAnimated(false);
    EXPECT_FALSE(UIApplication::sharedApplication()->isIdleTimerDisabled());
    NSNotificationCenter::defaultCenter().postNotificationName(LockCompleteNotification);  // gone: nothing

    auto events = eventsOnceQueued(3);
    // The exact number also covers the dismissal and the lock that follows it, neither of which
    // may add an event to the opening and the two reports.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[1].second.find("\"how_back\":\"screen_lock\""), std::string::npos) << events[1].second;
    EXPECT_NE(events[1].second.find("\"time\":3"), std::string::npos) << events[1].second;  // 2.5 rounds away from 0
    EXPECT_NE(events[2].second.find("\"how_back\":\"app_to_background\""), std::string::npos) << events[2].second;
}

}  // namespace

namespace {

TEST_F(CardDetailTest, EditingPushesTheFormWithTheCard) {
    // The form comes from a storyboard that has to be registered before the action is chosen. It
    // is unregistered at the end so that it does not reach other tests.
    registerCardEditScenes();
    auto card = makeCard("edit", "Edit me");
    auto detail = open(card);
    ASSERT_TRUE(zdtest::tapBarButtonItem(detail->navigationItem()->rightBarButtonItems()[0]));
    ASSERT_TRUE(zdtest::tapAlertButton("Cancel"));
    zdtest::advanceClock(*clock, 1);
    // Cancel must leave the stack alone, and the sheet must open again afterwards.
    EXPECT_EQ(detail->navigationController()->topViewController(), detail);
    ASSERT_TRUE(zdtest::tapBarButtonItem(detail->navigationItem()->rightBarButtonItems()[0]));
    ASSERT_TRUE(zdtest::tapAlertButton("Edit card"));
    zdtest::advanceClock(*clock, 1);
    auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(detail->navigationController()->topViewController());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->card(), card);
    EXPECT_EQ(form->cardName(), "Edit me");
    // Opening the form is not an edit: the card's state stays as it was until something is saved.
    EXPECT_EQ(card->originState(), DataEntityOriginIddle);
    // The action's event, then the form's own screen view.
    auto events = tagEvents();
    ASSERT_GE(events.size(), 2u);
    // The form's screen view is the last event, so the action is the one before it.
    EXPECT_EQ(events[events.size() - 2], "Карта/Изменить карту/Edit me");
    UIStoryboard::unregisterStoryboard(std::string(EditingStoryboardName));
}

// The comment typed in the form (the detail's subtitle) and the detail's notes row are two fields: in every
// language the form's caption of the comment is not the word the detail's empty notes row shows.
TEST_F(CardDetailTest, TheFormsCommentAndTheDetailsNotesGoByDifferentNames) {
    // Both screens are opened for the same card in three languages, and their two captions are
    // compared as the user sees them.
    registerCardEditScenes();
    for (const char* language : {"en", "ru", "uk"}) {
        SCOPED_TRACE(language);
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(language));
        auto card = makeCard(std::string("c-") + language, "Shop");
        card->setComment(std::string("family card"));
        auto detail = open(card);
        auto texts = zdtest::shownTexts(detail->navigationController()->view());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "family card"), texts.end());
        auto kinds = rowKinds(detail);
        ASSERT_EQ(kinds.back(), "Notes");
        // Read from the last row, which the line above has just confirmed to be the notes.
        auto notes = zdtest::shownTexts(detail->tableView()->cellForRowAtIndexPath({0, NSInteger(kinds.size() - 1)}));
        ASSERT_EQ(notes.size(), 1u);  // the empty row's placeholder
        // The text "Card notes" itself must not show either, English included.
        EXPECT_NE(notes[0], "Card notes");

        ASSERT_TRUE(zdtest::tapBarButtonItem(detail->navigationItem()->rightBarButtonItems()[0]));
        // "Modify card" is the lookup key; in English the button reads "Edit card". Looking it up
        // lets the same step work in each language.
        ASSERT_TRUE(zdtest::tapAlertButton(localized("Modify card")));
        zdtest::advanceClock(*clock, 1);
        auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(detail->navigationController()->topViewController());
        ASSERT_NE(form, nullptr);
        auto table = form->tableView();
        // The comment is the last row of the form's last section. A field added after it would
        // have to move this lookup.
        const NSInteger additional = table->numberOfSections() - 1;
        auto commentRow = table->cellForRowAtIndexPath({additional, table->numberOfRowsInSection(additional) - 1});
        ASSERT_NE(commentRow, nullptr);
        auto comment = zdtest::shownTexts(commentRow);
        ASSERT_EQ(comment.size(), 2u);  // the caption over the typed comment
        EXPECT_EQ(comment[1], "family card");
        EXPECT_NE(comment[0], "Card comments");
        // The check the test is named for: two fields under one word would let the user type into
        // the wrong one.
        EXPECT_NE(comment[0], notes[0]);
        std::filesystem::create_directories(ZD_ARTIFACTS_DIR);
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_ARTIFACTS_DIR) + "/card-form-comment-" + language + ".png", 2));
        root->dismissViewControllerAnimated(false);
        // Time for the dismissal to finish before the next language presents on the same root.
        zdtest::advanceClock(*clock, 1);
    }
    UIStoryboard::unregisterStoryboard(std::string(EditingStoryboardName));
}

// Selecting the magnet row leads to the tether screen, which gets the card and a block to run when
// the writing is over. The test calls that block itself, so no writing takes place.
TEST_F(CardDetailTest, TheStripeRowPushesTheTetherScreenWhoseDoneBlockComesBack) {
    registerHardwareScenes();
    auto card = makeCard("kx", "Stripe card");
    card->setMagnetText(";7788001234567?5");
    auto detail = open(card);
    auto stack = detail->navigationController();
    ASSERT_EQ(rowKinds(detail).front(), "Magnet");
    detail->tableView()->userSelectRowAtIndexPath({0, 0});
    zdtest::advanceClock(*clock, 1);
    auto tether = std::dynamic_pointer_cast<HardwareTetherController>(stack->topViewController());
    ASSERT_NE(tether, nullptr);
    EXPECT_EQ(tether->card(), card);
    auto events = tagEvents();
    // Searched for in the whole list, because the events of the screens around it are not part of
    // this check.
    EXPECT_NE(std::find(events.begin(), events.end(), "Карта KX/Клик по кнопке/Записать на карту"), events.end());

    // The writing screen's close button runs the block: back to the card, which was not counted again.
    ASSERT_TRUE(tether->doneBlock());
    tether->doneBlock()();
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(stack->topViewController(), detail);
    // Returning from the tether screen is not an opening, so the count stays at the one view made
    // by open.
    EXPECT_EQ(card->viewsCount(), 1);
}

TEST_F(CardDetailTest, TheOffersButtonPushesTheCardsOffers) {
    registerOfferStandIns();
    auto card = makeCard("deals", "Deals");
    makeCardOffer("d1", "deals");
    makeCardOffer("d2", "deals");
    auto detail = open(card);
    auto items = detail->navigationItem()->rightBarButtonItems();
    // The actions button comes first and the offers button second. The second is a custom view, so
    // it is tapped as a button and not as a bar item.
    ASSERT_EQ(items.size(), 2u);
    auto badge = std::dynamic_pointer_cast<UIButton>(items[1]->customView());
    ASSERT_NE(badge, nullptr);
    ASSERT_TRUE(zdtest::tap(badge));
    zdtest::advanceClock(*clock, 1);
    // Two offers: the list, pushed onto the card's own stack under the title "Card discounts".
    ASSERT_EQ(offerScreens.size(), 1u);
    EXPECT_EQ(detail->navigationController()->topViewController(), offerScreens[0]);
    EXPECT_EQ(offerScreens[0]->title(), localized("Card discounts"));
}

}  // namespace

// ---- Saves the store refuses and cards removed by a synchronisation while they are shown

namespace {

// Extends the detail fixture with a count of the "cards modified" notifications, the sign that a
// change was really made. Tests that stage a removal by synchronisation set the count back to 0
// first, so that it covers only what the screen does.
class CardSavingTest : public CardDetailTest {
protected:
    void SetUp() override {
        CardDetailTest::SetUp();
        observer = NSNotificationCenter::defaultCenter().addObserverForName(
            CardsModifiedNotification, nullptr, nullptr, [this](const NSNotification&) { ++modified; });
    }
    void TearDown() override {
        // The block holds a pointer to this fixture, so it is taken off before the base class
        // tears down and the fixture is destroyed.
        NSNotificationCenter::defaultCenter().removeObserver(observer.get());
        CardDetailTest::TearDown();
    }
    // Opens the action sheet, taps the named action and lets a second pass for the animations. It
    // returns false when a tap fails, so callers assert on it. The action is the text shown on the
    // button.
    bool chooseAction(CardDetailGenericViewController& detail, const std::string& action) {
        zdtest::layout(detail.navigationController()->view());
        if (!zdtest::tapBarButtonItem(detail.navigationItem()->rightBarButtonItems().at(0))) return false;
        if (!zdtest::tapAlertButton(action)) return false;
        zdtest::advanceClock(*clock, 1);
        return true;
    }
    // Finds the notes through the last row, where the detail keeps them whatever other rows the
    // card has. The result is null if the cell or its text view is not there.
    static std::shared_ptr<UITextView> notesView(CardDetailGenericViewController& detail) {
        auto table = detail.tableView();
        auto cell = table->cellForRowAtIndexPath({0, table->numberOfRowsInSection(0) - 1});
        return cell ? std::dynamic_pointer_cast<UITextView>(cell->viewWithTag(102)) : nullptr;
    }
    // Keeps the wanted names in queue order, repeats included. Comparing the result with a list of
    // one name therefore also proves that the event was not sent twice.
    static std::vector<std::string> eventNames(std::initializer_list<const char*> wanted) {
        std::vector<std::string> names;
        for (auto& [name, json] : zdtest::settledBackendEvents())
            for (const char* w : wanted)
                if (name == w) names.push_back(name);
        return names;
    }
    // A failed assertion here leaves only this helper; the test that called it goes on.
    void expectAlert(const std::string& title, const std::string& message) {
        auto alert = zdtest::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, title);
        EXPECT_EQ(alert->message, message);
    }

    std::shared_ptr<NSObject> observer;
    int modified = 0;
};

// The removal is tried twice on the same screen, first with a store that refuses and then with one
// that accepts. After the refusal the card, its offer, the notification count, the sync queue and
// the events must look as if nothing had been chosen.
TEST_F(CardSavingTest, ARemovalTheStoreRefusesIsUndoneAndTheCardStaysOnScreen) {
    auto card = makeCard("kept", "Kept");
    auto offer = makeCardOffer("o1", "kept");
    auto detail = open(card);
    launchApplication();
    // This extra card can't be saved and makes the save of the whole context fail, the removal
    // with it. Deleting it later lets saves through again.
    auto blocker = zdtest::insertUnsavableCard(context);
    ASSERT_TRUE(chooseAction(*detail, "Remove card"));

    expectAlert(localized("Unable to save card"), localized("Card store failure"));
    EXPECT_EQ(card->originState(), DataEntityOriginIddle);
    EXPECT_FALSE(offer->removed());  // its card is live again
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(queuedSynchronizations(), 0);
    EXPECT_TRUE(eventNames({"delete_card", "card_view_time"}).empty());
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    zdtest::advanceClock(*clock, 1);
    // The alert is gone and the detail is still presented, so the user can try again.
    EXPECT_EQ(root->presentedViewController(), detail->navigationController());

    // A second try, with the store taking saves again, removes it.
    context->deleteObject(blocker);
    ASSERT_TRUE(chooseAction(*detail, "Remove card"));
    EXPECT_EQ(card->originState(), DataEntityOriginDeleted);
    EXPECT_EQ(modified, 1);
    // Just one event after two tries: the refused one was not reported.
    EXPECT_EQ(eventNames({"delete_card"}), std::vector<std::string>{"delete_card"});
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// Here the detail is pushed over another screen and not presented, so closing it has to pop it. A
// dismissal would leave it on the stack.
TEST_F(CardSavingTest, ACardRemovedFromAPushedScreenIsPoppedOffItsStack) {
    auto card = makeCard("pushed", "Pushed");
    // This test does not use open, so it saves the card itself before showing it.
    saveContext(context);
    auto below = std::make_shared<UIViewController>();
    auto stack = std::make_shared<UINavigationController>(below);
    window = zdtest::showController(stack);
    auto detail = std::dynamic_pointer_cast<CardDetailGenericViewController>(
        UIStoryboard::storyboardWithName("Cards")->instantiateViewControllerWithIdentifier("Card Detail Generic"));
    ASSERT_NE(detail, nullptr);
    detail->setCard(card);
    stack->pushViewController(detail, false);
    zdtest::advanceClock(*clock, 1);
    ASSERT_TRUE(chooseAction(*detail, "Remove card"));
    EXPECT_EQ(card->originState(), DataEntityOriginDeleted);
    EXPECT_EQ(stack->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{below});
}

// The card has already gone when the user chooses to remove it. There is nothing left to delete or
// report, so no alert, notification, synchronisation or event may follow; the screen just closes.
TEST_F(CardSavingTest, RemovingACardASynchronisationRemovedMeanwhileOnlyClosesTheScreen) {
    auto detail = open(makeCard("synced", "Synced"));
    launchApplication();
    zdtest::removeCardAsSynchronisationDoes("synced");
    // The staged removal may have been counted, and only the effects of the user's action matter
    // from here on.
    modified = 0;
    ASSERT_TRUE(chooseAction(*detail, "Remove card"));
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(queuedSynchronizations(), 0);
    EXPECT_TRUE(eventNames({"delete_card"}).empty());
}

// Typed notes live in the card object until the screen closes and saves. When that save fails, the
// card must return to its stored text, or the object would show notes that the store never took.
TEST_F(CardSavingTest, NotesTheStoreRefusesAreTakenBackAndTold) {
    auto card = makeCard("noted", "Noted");
    card->setNotes("old");
    auto detail = open(card);
    // Inserted after the opening, so the saves made up to then succeed and the one on closing
    // fails.
    auto blocker = zdtest::insertUnsavableCard(context);
    ASSERT_TRUE(zdtest::typeInto(notesView(*detail), " and new"));
    ASSERT_EQ(card->notes(), "old and new");
    // Closing the screen is what starts the save; no button is pressed for it.
    root->dismissViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);
    expectAlert(localized("Unable to save card"), localized("Card store failure"));
    EXPECT_EQ(card->notes(), "old");
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));

    // Without typed notes a failed save of the view counts tells the user nothing.
    open(card);
    root->dismissViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);
    // The blocker is still in place, so the save fails again, but with only a view count at stake
    // no alert is shown.
    EXPECT_FALSE(zdtest::visibleAlert());
    context->deleteObject(blocker);
}

// The answer to keeping the notes as a new card: yes (true) or no (false).
class RemovedWhileNotedTest : public CardSavingTest, public ::testing::WithParamInterface<bool> {};

// The card disappears from the store while its notes are being typed, so on closing there is
// nothing to save them to. Yes turns the shown card into a new one with the typed notes; No drops
// them and leaves the store empty.
TEST_P(RemovedWhileNotedTest, TheNotesCanBeKeptAsANewCard) {
    const bool keep = GetParam();
    launchApplication();
    auto brand = makeBrand("shop", "Shop");
    auto card = makeCard("noted", "Noted");
    card->setBrand(brand);
    card->setBarcodeText("4601234567893");
    card->setNotes("old");
    auto detail = open(card);
    ASSERT_TRUE(zdtest::typeInto(notesView(*detail), " and new"));
    zdtest::removeCardAsSynchronisationDoes("noted");
    // Clears what the staged removal may have added, so that the counts below are 0 for No and 1
    // for Yes.
    modified = 0;
    root->dismissViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 1);

    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Card removed meanwhile"));
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{localized("No"), localized("Yes")}));
    ASSERT_TRUE(zdtest::tapAlertButton(localized(keep ? "Yes" : "No")));
    zdtest::advanceClock(*clock, 1);

    auto cards = context->fetchCards();
    if (!keep) {
        // Neither the removed card nor a copy of it may remain.
        EXPECT_TRUE(cards.empty());
        EXPECT_EQ(modified, 0);
        EXPECT_TRUE(eventNames({"new_card"}).empty());
        return;
    }
    ASSERT_EQ(cards.size(), 1u);
    auto kept = cards[0];
    // The kept card gets an identifier of its own, because the old one belongs to a card that was
    // removed. The other fields are carried over.
    EXPECT_NE(kept->identifier(), "noted");
    EXPECT_EQ(kept->notes(), "old and new");
    EXPECT_EQ(kept->name(), "Noted");
    EXPECT_EQ(kept->brand(), brand);
    EXPECT_EQ(kept->barcodeText(), "4601234567893");
    EXPECT_EQ(kept->originState(), DataEntityOriginModified);
    // No pending changes means that the new card was saved and does not exist in memory only.
    EXPECT_FALSE(kept->hasChanges());
    // The detail must hold the new card, not the removed one, even though it has been dismissed.
    EXPECT_EQ(detail->card(), kept);
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(queuedSynchronizations(), 1);
    EXPECT_EQ(eventNames({"new_card"}), std::vector<std::string>{"new_card"});
}

// Runs the test once for each answer and names the runs "No" and "Yes", so a failure shows which
// one it was.
INSTANTIATE_TEST_SUITE_P(Answers, RemovedWhileNotedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

// The removal happens under the edit form, with the detail waiting below it on the stack. After
// Yes, the detail must switch to the card the form created, since its own no longer exists.
TEST_F(CardSavingTest, AnEditKeptAsANewCardIsWhatTheDetailShowsThen) {
    registerCardEditScenes();
    auto detail = open(makeCard("edited", "Before"));
    ASSERT_TRUE(chooseAction(*detail, "Edit card"));
    auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(detail->navigationController()->topViewController());
    ASSERT_NE(form, nullptr);
    // Set directly on the form before the card is removed, so there is an unsaved edit to keep.
    form->setCardName(std::string("After"));
    zdtest::removeCardAsSynchronisationDoes("edited");
    zdtest::layout(detail->navigationController()->view());
    ASSERT_TRUE(zdtest::tapBarButtonItem(form->navigationItem()->rightBarButtonItem()));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Yes")));
    zdtest::advanceClock(*clock, 2, 0.1);

    EXPECT_EQ(detail->navigationController()->topViewController(), detail);
    ASSERT_NE(detail->card(), nullptr);
    // Both screens must share the same object; a second copy would let them drift apart.
    EXPECT_EQ(detail->card(), form->card());
    EXPECT_NE(detail->card()->identifier(), "edited");
    auto title = std::dynamic_pointer_cast<UILabel>(detail->tableView()->tableHeaderView()->viewWithTag(120));
    // The header has to be filled again from the new card, not just the reference behind it
    // replaced.
    EXPECT_EQ(title->text(), "After");
    UIStoryboard::unregisterStoryboard(std::string(EditingStoryboardName));
}

// Fixes the limit that decides between black and white bar items: 0.5 itself counts as light. In
// 8-bit greys the limit falls between 127 (about 0.498) and 128 (about 0.502).
TEST(CardColourTest, ItemsTurnBlackFromHalfBrightnessUp) {
    const std::pair<std::shared_ptr<UIColor>, bool> cases[] = {
        {UIColor::colorWithWhite(0.5, 1), true},              // exactly half: light
        {UIColor::colorWithRed(128 / 255.0, 128 / 255.0, 128 / 255.0, 1), true},  // #808080
        {UIColor::colorWithRed(127 / 255.0, 127 / 255.0, 127 / 255.0, 1), false},  // #7F7F7F
        {UIColor::colorWithWhite(0.4999, 1), false},
    };
    for (const auto& [color, light] : cases) EXPECT_EQ(isLightColor(*color), light) << color->description();
}

}  // namespace
