// The welcome pages: shown once in a window of their own, paged by swiping, left through the button that the
// last page reveals; skipped at once on every later start.
#include <gtest/gtest.h>

#include "../support/OneLetterWords.h"
#include "AppTestSupport.h"
#include "app/WelcomeHolderViewController.h"
#include "app/WelcomeLeafViewController.h"
#include "app/WelcomeManager.h"
#include "app/WelcomeScenes.h"
#include "clients/TagManager.h"
#include "foundation/NSLocale.h"
#include "graphics/UIFont.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIPageControl.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

namespace {

// Runs the welcome sequence from the manager's call to the user's last tap, with the store offline
// and time moved by hand. A test calls present(), reaches the live controllers through holder()
// and shownPage(), swipes, and calls settle() before it looks at the outcome. Each completion adds
// its canceled flag to results, so that vector tells how often the callback ran as well as what it
// said. The passed flag in UserDefaults links one start to the next: the button sets it, and a
// later present() that finds it set completes without a window.
class WelcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::startStoreOffline();
        clock = zdtest::installManualClock();
        registerWelcomeScenes();
    }
    void settle() { zdtest::advanceClock(*clock, 1.0, 0.05); }
    // Null when the manager has no window and also when the window's root is some other
    // controller, so tests assert on it before going on.
    std::shared_ptr<WelcomeHolderViewController> holder() const {
        auto window = WelcomeManager::sharedManager()->window();
        return window ? std::dynamic_pointer_cast<WelcomeHolderViewController>(window->rootViewController()) : nullptr;
    }
    // Dereferences holder() unchecked, so it may be called only while the welcome window is up.
    std::shared_ptr<WelcomeLeafViewController> shownPage() const {
        auto pages = holder()->pageViewController()->viewControllers();
        return pages.empty() ? nullptr : std::dynamic_pointer_cast<WelcomeLeafViewController>(pages.back());
    }
    // Counts pushes, not distinct screens: two reports of one screen give 2. The event key is
    // looked for first, so pushes that carry no event are passed over.
    static std::size_t screenViews(const std::string& screen) {
        std::size_t n = 0;
        for (auto& push : TagManager::instance().dataLayer().pushed())
            if (push.count("event") && push.at("event").asString() == "screenView" && push.at("screen").asString() == screen) ++n;
        return n;
    }

    std::shared_ptr<ManualClock> clock;
    // One entry for each completed call, in order: false when the button ended the sequence, true
    // when it was skipped.
    std::vector<bool> results;
    void present() {
        WelcomeManager::sharedManager()->presentWelcomeSequence(
            {}, [this](const std::shared_ptr<WelcomeManager::WelcomeResult>& r) { results.push_back(r->canceled()); });
    }
};

TEST_F(WelcomeTest, FirstStartPagesThroughAndTheButtonEndsTheSequenceForGood) {
    // Puts an ordinary window up first, so that there is one to become key again once the welcome
    // window has gone.
    auto previous = zdtest::showController(std::make_shared<UIViewController>());
    present();
    auto pager = holder();
    ASSERT_TRUE(pager);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(WelcomeManager::sharedManager()->window()->isKeyWindow());
    EXPECT_TRUE(pager->prefersStatusBarHidden());
    EXPECT_EQ(screenViews("Первая сессия"), 1u);

    auto dots = pager->pageControl();
    auto button = pager->actionButton();
    EXPECT_EQ(dots->numberOfPages(), 2);
    EXPECT_EQ(dots->currentPage(), 0);
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(shownPage(), pager->viewControllers()[0]);

    // Back from the first page goes nowhere.
    zdtest::swipePage(pager->pageViewController(), false);
    // Time passes here although nothing should move; a page change begun by mistake would
    // otherwise not have landed yet when the page is compared.
    settle();
    EXPECT_EQ(shownPage(), pager->viewControllers()[0]);
    EXPECT_TRUE(button->isHidden());

    zdtest::swipePage(pager->pageViewController(), true);
    settle();
    EXPECT_EQ(shownPage(), pager->viewControllers()[1]);
    EXPECT_EQ(dots->currentPage(), 1);
    EXPECT_FALSE(button->isHidden());

    // On from the last page goes nowhere; back again keeps the button.
    zdtest::swipePage(pager->pageViewController(), true);
    settle();
    EXPECT_EQ(shownPage(), pager->viewControllers()[1]);
    zdtest::swipePage(pager->pageViewController(), false);
    settle();
    EXPECT_EQ(dots->currentPage(), 0);
    EXPECT_FALSE(button->isHidden());
    // Having seen the last page is not enough: the flag stays unset until the button is tapped.
    EXPECT_FALSE(UserDefaults::sharedDefaults()->welcomePassed());

    // The tap comes while the first page is showing again, so the revealed button ends the
    // sequence from there too.
    ASSERT_TRUE(zdtest::tap(button));
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(UserDefaults::sharedDefaults()->welcomePassed());
    EXPECT_EQ(apptest::backendEvents(), std::vector<std::string>{"first_session_passed"});
    EXPECT_FALSE(WelcomeManager::sharedManager()->window());
    EXPECT_TRUE(previous->isKeyWindow());
    // Runs what is still queued on the main thread before the visible windows are searched for the
    // old pager.
    zdtest::drainMain();
    for (auto& window : UIWindow::visibleWindowsByLevel()) EXPECT_FALSE(window->rootViewController() == pager);

    // The next start shows nothing.
    present();
    // results still holds the first run's entry, hence two values. The extra parentheses keep the
    // macro from splitting the braced list at its comma.
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_FALSE(WelcomeManager::sharedManager()->window());
    EXPECT_EQ(apptest::backendEvents().size(), 1u);
}

TEST_F(WelcomeTest, PassedBeforeCompletesInsideTheCallWithoutWindowOrEvent) {
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    present();
    // Checked without settling or draining, which is what shows that the callback ran before
    // present() returned.
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_FALSE(WelcomeManager::sharedManager()->window());
    // No window was shown beforehand in this test, so the list has to be empty and not merely free
    // of the welcome window.
    EXPECT_TRUE(UIWindow::visibleWindowsByLevel().empty());
    EXPECT_TRUE(apptest::backendEvents().empty());
    EXPECT_EQ(screenViews("Первая сессия"), 0u);
}

TEST_F(WelcomeTest, PagesCarryTheirTextInTheLightFontAndTheirPicture) {
    present();
    auto pager = holder();
    ASSERT_TRUE(pager);
    ASSERT_EQ(pager->viewControllers().size(), 2u);
    const char* keys[] = {"Welcome text, page 1", "Welcome text, page 2"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto page = std::dynamic_pointer_cast<WelcomeLeafViewController>(pager->viewControllers()[i]);
        ASSERT_TRUE(page);
        auto text = page->attributedText();
        EXPECT_EQ(text->string(), localized(keys[i], "Zendarox"));
        // The comparison above would also hold if both sides fell back to the bare key, so this
        // one rules that out.
        EXPECT_NE(text->string(), keys[i]) << "the Zendarox table lacks the key";
        auto attributes = text->attributesAtIndex(0, nullptr);
        ASSERT_EQ(attributes.size(), 1u);
        auto font = attributes.at(std::string(NSFontAttributeName)).objectAs<UIFont>();
        ASSERT_TRUE(font);
        EXPECT_EQ(font->fontName(), "HelveticaNeue-Light");
        EXPECT_EQ(font->pointSize(), 16);
        EXPECT_TRUE(page->descriptionImage()) << "ic-welcome-" << i + 1;
        // Text and picture were read from the controller before its view was loaded; from here on
        // the label and image view must show the same ones.
        page->loadViewIfNeeded();
        EXPECT_EQ(page->textLabel()->attributedText()->string(), text->string());
        EXPECT_EQ(page->imageView()->image(), page->descriptionImage());
    }
    auto title = pager->actionButton()->titleLabel()->font();
    EXPECT_EQ(title->fontName(), "HelveticaNeue-Medium");
    EXPECT_EQ(title->pointSize(), 18);
}

// In Russian and Ukrainian no line of a page's text, as the page shows it, ends with a one-letter word (в, с,
// и, у, ...): the word goes to the next line with the one it belongs to.
class WelcomeWordsTest : public WelcomeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WelcomeWordsTest, NoLineOfAPageEndsWithAOneLetterWord) {
    // The language is set before present(), so the pages take their text in it.
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
    present();
    auto pager = holder();
    ASSERT_TRUE(pager);
    for (auto& controller : pager->viewControllers()) {
        auto page = std::dynamic_pointer_cast<WelcomeLeafViewController>(controller);
        ASSERT_TRUE(page);
        page->loadViewIfNeeded();
        // Where the lines break depends on the label's width, so the view is laid out before its
        // lines are read.
        zdtest::layout(page->view());
        const auto lines = zdtest::shownLines(*page->textLabel());
        // A text on a single line would leave the loop below nothing to check, and the test would
        // pass without testing.
        ASSERT_GT(lines.size(), 1u) << page->textLabel()->text().value_or("");
        // The last line is exempt, as no line follows it to take the word: of three lines, 0 and 1
        // are checked.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_FALSE(zdtest::endsWithOneLetterWord(lines[i])) << "line " << i << ": " << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, WelcomeWordsTest, ::testing::Values("ru", "uk"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
