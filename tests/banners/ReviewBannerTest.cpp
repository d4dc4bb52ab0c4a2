// The review prompt: when it is due, how its answers step through the questions, what they store and report.
#include <gtest/gtest.h>

#include "BannerTestSupport.h"
#include "banners/MainReviewBanner.h"
#include "foundation/NSDate.h"
#include "store/UserDefaults.h"
#include "store/ZDCard.h"

namespace {

using Step = MainReviewBanner::ReviewStep;
using Trigger = MainReviewBanner::ReviewTrigger;

// Drives MainReviewBanner through its answers and display calls, then checks the step it lands on,
// the values left in UserDefaults and the events sent. The step lives in the banner object while
// dates, counts and flags live in the shared defaults, so a later appearance is modelled by a new
// banner over the same stored settings. From Prompt, yes leads to Action and no to Reason; from
// either of those, a no or a successfully opened page leads to Closed. Time comes from a manual
// clock, so waits of days are crossed by advancing it.
class ReviewBannerTest : public ::testing::Test {
protected:
    // The manual clock stands still until a test advances it, which is why stored dates can be
    // compared with NSDate::now() for exact equality.
    void SetUp() override {
        clock = zdtest::installManualClock();
        bannertest::startOffline();
        defaults = UserDefaults::sharedDefaults();
    }
    // Counts back from the clock's current reading, so the result shifts when the clock moves:
    // after an advance of 60 seconds, ago(60) is the instant that was "now" before it.
    static NSDate ago(double seconds) { return NSDate(NSDate::now().timeIntervalSinceReferenceDate() - seconds); }
    static void insertCards(int count, std::int32_t origin = DataEntityOriginIddle) {
        for (int i = 0; i < count; ++i)
            insertObject(bannertest::mainContext(), "Card",
                         ValueDictionary{{"identifier", Value("c" + std::to_string(i))}, {"originState", Value(origin)}});
    }
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UserDefaults> defaults;
};

// A delegate that answers as told and counts the requests.
struct Opener : MainReviewBannerDelegate {
    // The return value tells the banner whether the page opened; on false the banner stays at its
    // question.
    bool answer = true;
    // Counts requests, not opened pages, so refused ones are included.
    int reviews = 0;
    int feedbacks = 0;
    bool mainReviewBannerDidOpenReviewLink(MainReviewBanner&) override { ++reviews; return answer; }
    bool mainReviewBannerDidOpenFeedbackLink(MainReviewBanner&) override { ++feedbacks; return answer; }
};

TEST_F(ReviewBannerTest, TriggerFollowsTheStoredSettingsAndTheWallet) {
    struct Case {
        const char* name;
        std::int64_t viewingDays;
        int liveCards;
        int deletedCards;
        // Ages are in seconds before now; an empty optional means the date is not stored at all.
        std::optional<double> presentedAgo;
        std::optional<double> ignoredAgo;
        std::optional<double> actionDiscardedAgo;
        bool activated;
        bool discarded;
        Step step;
        Trigger expected;
    };
    // The waits are tested at their edges: a day is 86400 s, ten days 864000 s and thirty days
    // 2592000 s. The first period has ended at exactly 86400, while the two repeats already fire
    // at exactly their limit. In the "just short" row the banner was presented 864000 s ago but
    // ignored 863999 s ago and nothing fires, so the ten days run from the ignored date.
    const Case cases[] = {
        {"fresh, nothing counted", 0, 0, 0, {}, {}, {}, false, false, Step::Prompt, Trigger::Untriggered},
        {"3 viewing days", 3, 0, 0, {}, {}, {}, false, false, Step::Prompt, Trigger::CardsViewed},
        {"both counts hold: days win", 3, 5, 0, {}, {}, {}, false, false, Step::Prompt, Trigger::CardsViewed},
        {"2 days and 4 cards", 2, 4, 0, {}, {}, {}, false, false, Step::Prompt, Trigger::Untriggered},
        {"5 live cards", 0, 5, 0, {}, {}, {}, false, false, Step::Prompt, Trigger::CardsInserted},
        {"deleted cards are not live", 0, 4, 3, {}, {}, {}, false, false, Step::Prompt, Trigger::Untriggered},
        {"inside the first day", 3, 0, 0, 86399, 86399, {}, false, false, Step::Prompt, Trigger::CardsViewed},
        {"first day over, counts no longer matter", 3, 5, 0, 86400, 86400, {}, false, false, Step::Prompt,
         Trigger::Untriggered},
        {"10 days since ignored, inclusive", 0, 0, 0, 864000, 864000, {}, false, false, Step::Prompt, Trigger::TenDays},
        {"just short of 10 days", 0, 0, 0, 864000, 863999, {}, false, false, Step::Prompt, Trigger::Untriggered},
        {"answered: no first period", 3, 5, 0, 10, 10, {}, true, false, Step::Prompt, Trigger::Untriggered},
        {"30 days after a declined review", 0, 0, 0, 3e6, 3e6, 2592000, true, false, Step::Prompt, Trigger::ThirtyDays},
        {"29 days after a declined review", 0, 0, 0, 3e6, {}, 2591999, true, false, Step::Prompt, Trigger::Untriggered},
        {"discarded for good", 3, 5, 0, {}, 1e7, 1e7, false, true, Step::Prompt, Trigger::Untriggered},
        {"between answers, even when discarded", 0, 0, 0, {}, {}, {}, true, true, Step::Action, Trigger::Interaction},
        {"reason step", 0, 0, 0, {}, {}, {}, true, false, Step::Reason, Trigger::Interaction},
        {"closed", 3, 5, 0, {}, {}, {}, false, false, Step::Closed, Trigger::Untriggered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = bannertest::mainContext();
        // Cards stay in the shared context from row to row. Without this cleanup the 5 cards of
        // the third row would join the 4 of the next one, and that row would trigger on cards.
        for (auto& card : context->fetchCards()) context->deleteObject(card);
        insertCards(c.liveCards);
        // These are real objects in the store, told apart by their origin state alone: 4 live and
        // 3 deleted make 7 cards, yet the threshold of 5 is not reached.
        for (int i = 0; i < c.deletedCards; ++i)
            insertObject(context, "Card", ValueDictionary{{"originState", Value(DataEntityOriginDeleted)}});
        defaults->setCardViewingDaysCount(c.viewingDays);
        // Absent dates are written as nullopt rather than skipped, because a date from the
        // previous row would otherwise still be stored.
        defaults->setReviewBannerPresentingDate(c.presentedAgo ? std::optional(ago(*c.presentedAgo)) : std::nullopt);
        defaults->setReviewBannerPromptIgnoredDate(c.ignoredAgo ? std::optional(ago(*c.ignoredAgo)) : std::nullopt);
        defaults->setReviewBannerActionDiscardedDate(c.actionDiscardedAgo ? std::optional(ago(*c.actionDiscardedAgo))
                                                                          : std::nullopt);
        defaults->setReviewBannerActivated(c.activated);
        defaults->setReviewBannerDiscarded(c.discarded);
        MainReviewBanner banner;
        banner.setReviewStep(c.step);
        EXPECT_EQ(banner.reviewTriggerEvent(), c.expected);
    }
}

// Closed is 3, so 4 is the first value past the steps, and -1 lies below the triggers. Both
// conversions return an empty optional there instead of an enum value with no case.
TEST_F(ReviewBannerTest, RawValuesOutsideTheCasesGiveNothing) {
    EXPECT_EQ(MainReviewBanner::reviewStepFromRawValue(3), Step::Closed);
    EXPECT_FALSE(MainReviewBanner::reviewStepFromRawValue(4));
    EXPECT_EQ(MainReviewBanner::reviewTriggerFromRawValue(5), Trigger::ThirtyDays);
    EXPECT_FALSE(MainReviewBanner::reviewTriggerFromRawValue(-1));
}

TEST_F(ReviewBannerTest, LikedApplicationLeadsToTheReviewPageAndEndsThePrompt) {
    auto opener = std::make_shared<Opener>();
    MainReviewBanner banner;
    banner.setDelegate(opener);

    banner.agreedReview();
    EXPECT_EQ(banner.reviewStep(), Step::Action);
    // The ten-day repeat is measured from this date, so moving it to the distant future keeps that
    // wait from running out once the prompt has been answered.
    EXPECT_EQ(defaults->reviewBannerPromptIgnoredDate(), NSDate::distantFuture());
    EXPECT_TRUE(defaults->reviewBannerActivated());
    // Agreeing at Prompt is not final; the discarded flag waits until the review page has opened.
    EXPECT_FALSE(defaults->reviewBannerDiscarded());

    // The platform could not open the page: the question stays.
    opener->answer = false;
    banner.agreedReview();
    EXPECT_EQ(banner.reviewStep(), Step::Action);
    EXPECT_FALSE(defaults->reviewBannerDiscarded());

    opener->answer = true;
    banner.agreedReview();
    EXPECT_EQ(banner.reviewStep(), Step::Closed);
    EXPECT_TRUE(defaults->reviewBannerDiscarded());
    // The refused and the accepted attempt at Action make two; the first agreement, at Prompt,
    // asked the delegate for nothing.
    EXPECT_EQ(opener->reviews, 2);
    EXPECT_EQ(opener->feedbacks, 0);

    // Closed: only the two common writes.
    defaults->setReviewBannerActivated(false);
    // The flag was cleared just before because earlier answers had already set it, and the write
    // at Closed would not show otherwise.
    banner.cancelReview();
    EXPECT_TRUE(defaults->reviewBannerActivated());
    EXPECT_EQ(banner.reviewStep(), Step::Closed);

    // The refused attempt leaves no backend event, so two agreements at Action give a single
    // Banner2Yes. The tag events below differ: they record both attempts.
    EXPECT_EQ(bannertest::backendEventNames(2), (std::vector<std::string>{"Banner1Yes", "Banner2Yes"}));
    std::vector<std::string> labels;
    for (auto& push : bannertest::tagPushes()) {
        EXPECT_EQ(push.at("action"), Value("Отзывы"));
        EXPECT_EQ(push.at("action_type"), Value("Нравится ravelo zendar"));
        labels.push_back(*push.at("action_label").asString());
    }
    // "Хорошо" goes out before each request to open the page, also the refused one.
    EXPECT_EQ(labels, (std::vector<std::string>{"Да", "Хорошо", "Хорошо"}));
}

TEST_F(ReviewBannerTest, DecliningTheReviewStartsTheThirtyDayWait) {
    MainReviewBanner banner;
    banner.agreedReview();
    banner.cancelReview();
    EXPECT_EQ(banner.reviewStep(), Step::Closed);
    EXPECT_EQ(defaults->reviewBannerActionDiscardedDate(), NSDate::now());
    // Unlike an opened review page, a decline here must leave the flag clear, since a discarded
    // banner would not return after thirty days.
    EXPECT_FALSE(defaults->reviewBannerDiscarded());
    EXPECT_EQ(bannertest::backendEventNames(2), (std::vector<std::string>{"Banner1Yes", "Banner2No"}));
    EXPECT_EQ(bannertest::tagPushes().size(), 1u);  // a decline at Action sends no tag event

    // 2592000 s is 30 × 86400, exactly the limit, which already counts as due.
    zdtest::advanceClock(*clock, 2592000);
    // A new banner is needed because the first one stays at Closed, and a closed banner reports no
    // trigger whatever the dates say.
    MainReviewBanner next;
    EXPECT_EQ(next.reviewTriggerEvent(), Trigger::ThirtyDays);
    next.bannerPresented();
    auto events = bannertest::backendEvents(3);
    EXPECT_EQ(events.back().name, "BannerShown");
    EXPECT_NE(events.back().json.find("\"REPEAT\""), std::string::npos);
    // No date moves: the next strip asks again.
    EXPECT_EQ(MainReviewBanner().reviewTriggerEvent(), Trigger::ThirtyDays);
}

TEST_F(ReviewBannerTest, DislikedApplicationOffersFeedbackUntilTheUserDeclines) {
    auto opener = std::make_shared<Opener>();
    opener->answer = false;  // no network: the feedback page cannot open
    MainReviewBanner banner;
    banner.setDelegate(opener);

    // A no at Prompt branches to Reason, where agreeing asks for the feedback page instead of the
    // review page.
    banner.cancelReview();
    EXPECT_EQ(banner.reviewStep(), Step::Reason);
    banner.agreedReview();
    EXPECT_EQ(banner.reviewStep(), Step::Reason);
    EXPECT_EQ(opener->feedbacks, 1);
    EXPECT_FALSE(defaults->reviewBannerDiscarded());
    // An unanswered follow-up question keeps the banner due as Interaction, independent of dates
    // and counts.
    EXPECT_EQ(banner.reviewTriggerEvent(), Trigger::Interaction);

    banner.cancelReview();
    EXPECT_EQ(banner.reviewStep(), Step::Closed);
    // Declining at Reason ends the prompt for good, whereas declining at Action merely starts a
    // wait.
    EXPECT_TRUE(defaults->reviewBannerDiscarded());
    EXPECT_EQ(bannertest::backendEventNames(2), (std::vector<std::string>{"Banner1No", "Banner3No"}));
    // The one tag event belongs to the first no; neither the failed feedback attempt nor the
    // decline at Reason adds another.
    ASSERT_EQ(bannertest::tagPushes().size(), 1u);
    EXPECT_EQ(bannertest::tagPushes()[0].at("action_label"), Value("Нет"));

    // A later agreement at Reason with the page opened, on a new strip.
    MainReviewBanner again;
    again.setReviewStep(Step::Reason);
    again.agreedReview();  // no delegate: counts as opened
    EXPECT_EQ(again.reviewStep(), Step::Closed);
    // Events accumulate across banners, so the new one is the third, after Banner1No and
    // Banner3No.
    EXPECT_EQ(bannertest::backendEventNames(3).back(), "Banner3Yes");
}

TEST_F(ReviewBannerTest, PresentationIsReportedOnceUntilASkip) {
    // Three viewing days make the trigger CardsViewed, which the events below carry as "VIEWS".
    defaults->setCardViewingDaysCount(3);
    MainReviewBanner banner;
    banner.bannerPresented();
    EXPECT_EQ(defaults->reviewBannerPresentingDate(), NSDate::now());
    // The first presentation stamps both dates, so the one-day period and the ten-day wait start
    // at the same moment.
    EXPECT_EQ(defaults->reviewBannerPromptIgnoredDate(), NSDate::now());
    EXPECT_TRUE(banner.presented());

    zdtest::advanceClock(*clock, 60);
    banner.bannerPresented();  // nothing: already reported
    EXPECT_EQ(defaults->reviewBannerPresentingDate(), ago(60));

    banner.bannerSkipped();
    // The second skip in a row is swallowed, just as the repeated presentation was.
    banner.bannerSkipped();
    EXPECT_TRUE(banner.skipped());
    EXPECT_FALSE(banner.presented());
    banner.bannerPresented();
    // Stored dates are only stamped when absent.
    EXPECT_EQ(defaults->reviewBannerPresentingDate(), ago(60));

    auto events = bannertest::backendEvents(3);
    // Five calls give three events: shown, repeat ignored, skipped, repeat ignored, shown again. A
    // skip clears the presented state, which lets the last call report.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "BannerShown");
    EXPECT_NE(events[0].json.find("\"VIEWS\""), std::string::npos);
    EXPECT_EQ(events[1].name, "BannerNotShown");
    EXPECT_NE(events[1].json.find("\"VIEWS\""), std::string::npos);
    EXPECT_EQ(events[2].name, "BannerShown");
}

TEST_F(ReviewBannerTest, TenDayRepeatMovesThePromptIgnoredDate) {
    defaults->setReviewBannerPresentingDate(ago(900000));
    // Exactly ten days, so the repeat is due; the presenting date is older still, at 900000 s,
    // which puts the first day long past.
    defaults->setReviewBannerPromptIgnoredDate(ago(864000));
    MainReviewBanner banner;
    banner.bannerPresented();
    // The repeat restarts its own wait by moving this date, while the presenting date stays put so
    // that the first-day period does not open again.
    EXPECT_EQ(defaults->reviewBannerPromptIgnoredDate(), NSDate::now());
    EXPECT_EQ(defaults->reviewBannerPresentingDate(), ago(900000));
    auto events = bannertest::backendEvents(1);
    EXPECT_NE(events.at(0).json.find("\"REPEAT\""), std::string::npos);
    EXPECT_EQ(MainReviewBanner().reviewTriggerEvent(), Trigger::Untriggered);

    // After an answer the 10-day repeat never fires again.
    banner.agreedReview();
    // 4320000 s is fifty days, five times the repeat interval, and still nothing is due.
    zdtest::advanceClock(*clock, 864000 * 5);
    EXPECT_EQ(MainReviewBanner().reviewTriggerEvent(), Trigger::Untriggered);
}

}  // namespace
