// The empty-wallet hint: its styled texts from the "Zendarox" table, the offer to restore cards shown only
// until the user has signed in (also when the sign-in ends on another thread), and the button's request.
#include <functional>
#include <thread>

#include "CardsTestSupport.h"
#include "cards/NoCardsViewController.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "store/UserDefaults.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"
#include "ui/Core/InterfaceScheme.h"

namespace {

// Cases for the hint with its scene made by storyboard name, which works because the base SetUp
// has already registered the card scenes.
class NoCardsTest : public CardsTest {
protected:
    // Counts the requests, so a test can tell one call from none or from a repeated one.
    struct Restorer : NoCardsViewControllerDelegate {
        int asked = 0;
        void noCardsViewControllerOnCardsRestoration(NoCardsViewController&) override { ++asked; }
    };
    // Makes a new controller on each call and loads its view at once, so the labels and the button
    // exist before a test reads them. The null check is an EXPECT because gtest's ASSERT macros
    // return void and cannot be used in a function that returns a value.
    std::shared_ptr<NoCardsViewController> makeHint() {
        auto hint = std::dynamic_pointer_cast<NoCardsViewController>(
            UIStoryboard::storyboardWithName("Cards")->instantiateViewControllerWithIdentifier("noCardsHint"));
        EXPECT_NE(hint, nullptr);
        hint->loadViewIfNeeded();
        return hint;
    }
};

TEST_F(NoCardsTest, TheRestoreOfferShowsUntilTheUserHasSignedIn) {
    auto defaults = UserDefaults::sharedDefaults();
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::string phone;
        bool offerShown;
    };
    // A token alone does not count as signed in: with "t" and an empty phone the offer stays, and
    // with "t" and "79990001122" it goes.
    for (const Case& c : {Case{"not signed in", std::nullopt, "", true}, Case{"anonymous", std::string("t"), "", true},
                          Case{"by phone", std::string("t"), "79990001122", false}}) {
        // Both settings are stored before the hint is made, since no notification is posted here
        // to refresh an existing one.
        defaults->setServiceToken(c.token);
        defaults->setAuthPhone(c.phone);
        auto hint = makeHint();
        EXPECT_EQ(!hint->bottomLabel()->isHidden(), c.offerShown) << c.name;
        EXPECT_EQ(!hint->bottomButton()->isHidden(), c.offerShown) << c.name;
        EXPECT_FALSE(hint->titleLabel()->isHidden()) << c.name;
    }
}

TEST_F(NoCardsTest, ASignInEndingOnAnotherThreadHidesTheOffer) {
    auto hint = makeHint();
    // The offer has to be visible at the start, or finding it hidden later would prove nothing
    // about the notification.
    ASSERT_FALSE(hint->bottomButton()->isHidden());
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        auto defaults = UserDefaults::sharedDefaults();
        defaults->setServiceToken(std::string("token"));
        defaults->setAuthPhone("79990001122");
        // Posted after the token and the phone are both stored, so an observer that reads them on
        // this call finds the complete sign-in.
        NSNotificationCenter::defaultCenter().postNotificationName(AuthorizationChangedNotification);
        posted = true;
    });
    // The settings may need the main thread while they store: it keeps serving until the post is done.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return posted.load(); }) || (worker.join(), false));
    // Joins on the successful path. The assertion above joins in its own failing branch, because
    // leaving the test with a joinable std::thread would call std::terminate.
    worker.join();
    // The flag only says that the post has returned, so the main thread is run until the button
    // changes.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return hint->bottomButton()->isHidden(); }));
    EXPECT_TRUE(hint->bottomLabel()->isHidden());
}

TEST_F(NoCardsTest, TextsAreStyledHTMLFromTheZendaroxTable) {
    EXPECT_EQ(NoCardsViewController::styleSheet(),
              "<style> .centered {text-align: center;} .righted {text-align: right;} .bolded {font-family: "
              "HelveticaNeue-Medium; font-size: 16.0px;} .regular {font-family: HelveticaNeue; font-size: 14.0px;} "
              ".branded {color: #ff9900;} .grayed {color: #444444;} </style>");
    auto hint = makeHint();
    auto title = hint->titleLabel()->attributedText();
    ASSERT_NE(title, nullptr);
    // The table's first words are bolded and branded; no blank line is left at either end.
    EXPECT_EQ(title->string().rfind("Add your first card", 0), 0u) << title->string();
    EXPECT_NE(title->string().back(), '\n');
    // The first character stands for the opening words, which should carry both the .bolded size
    // and the .branded colour.
    auto attributes = title->attributesAtIndex(0);
    auto font = attributes.at(std::string(NSFontAttributeName)).objectAs<UIFont>();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->pointSize(), 16);
    auto color = attributes.at(std::string(NSForegroundColorAttributeName)).objectAs<UIColor>();
    ASSERT_NE(color, nullptr);
    // This is #ff9900 from the style sheet: 0xff/255 = 1, 0x99/255 = 153/255 = 0.6, and 0.
    EXPECT_TRUE(color->isEqual(*UIColor::colorWithRed(1, 0.6, 0, 1)));

    auto button = hint->bottomButton();
    ASSERT_NE(button->attributedTitleForState(UIControlStateNormal), nullptr);
    EXPECT_EQ(button->attributedTitleForState(UIControlStateNormal)->string(), "Restore my cards");
    // Zero lines means no limit in UIKit, so a long title can wrap.
    EXPECT_EQ(button->titleLabel()->numberOfLines(), 0);
    EXPECT_EQ(hint->bottomLabel()->font()->pointSize(), 14);
}

// The restore button's title is regular 14 points throughout, whatever state the button is in: at first,
// pressed, after a tap and when disabled.
TEST_F(NoCardsTest, TheRestoreButtonStaysRegularFourteenPoints) {
    auto hint = makeHint();
    auto window = zdtest::showInWindow(hint->view());
    auto button = hint->bottomButton();
    const auto regular = regularBrandedFontOfSize(14);
    // Lists the font of each run in the title as name and whole points. A second run adds an entry
    // and a missing text gives an empty list, so either one differs from the single expected
    // entry.
    auto shownFonts = [&] {
        std::vector<std::string> fonts;
        auto text = button->titleLabel()->attributedText();
        if (!text) return fonts;
        text->enumerateAttribute(std::string(NSFontAttributeName), NSMakeRange(0, text->length()),
                                 [&](const Value& value, NSRange, bool&) {
                                     auto font = value.objectAs<UIFont>();
                                     fonts.push_back(font ? font->fontName() + " " + std::to_string(int(font->pointSize()))
                                                          : std::string("none"));
                                 });
        return fonts;
    };
    const std::vector<std::string> expected{regular->fontName() + " 14"};
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The steps share one button and build on each other: the tap first clears the highlight left
    // by the press, and disabling comes last because a disabled button takes no taps.
    const Step steps[] = {
        {"shown", [] {}},
        {"pressed", [&] { button->setHighlighted(true); }},
        {"tapped", [&] {
             button->setHighlighted(false);
             EXPECT_TRUE(zdtest::tap(button));
         }},
        {"disabled", [&] { button->setEnabled(false); }},
    };
    for (const auto& step : steps) {
        step.act();
        // Layout runs before the label is read, so that the checks see the title as shown in the
        // new state.
        zdtest::layout(hint->view());
        EXPECT_EQ(button->titleLabel()->text(), "Restore my cards") << step.name;
        EXPECT_EQ(shownFonts(), expected) << step.name;
    }
}

TEST_F(NoCardsTest, TheButtonAsksTheOwnerToRestoreCards) {
    auto hint = makeHint();
    auto owner = std::make_shared<Restorer>();
    hint->setDelegate(owner);
    hint->bottomButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(owner->asked, 1);
    // Drops the test's reference to the owner. The hint does not keep it alive, so its delegate
    // reads as null afterwards and the second press has no one to ask.
    owner.reset();
    hint->bottomButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);  // the owner is gone: nothing
    EXPECT_EQ(hint->delegate(), nullptr);
}

}  // namespace
