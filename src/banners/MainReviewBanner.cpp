/*
 * Combines three stored dates, two stored flags and two counts with the in-memory step to find why
 * the prompt is due, and writes the answers back to the same settings. The step lives only in the
 * object, so a new one begins at Prompt and the settings decide whether it may appear. Prompt
 * leads to Reason or Action, and both of those lead to Closed. The presented and skipped reports
 * reread the trigger to label their analytics event, and each clears the other's flag, so a
 * repeated report of one kind sends nothing until the opposite one arrives.
 */
#include "banners/MainReviewBanner.h"

#include "analytics/EventsTracker.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "store/UserDefaults.h"
#include "store/ZendarManagedObjectContext.h"

namespace {

using Event = EventsTracker::Event;
using Trigger = MainReviewBanner::ReviewTrigger;

// Shared by the tag events of both buttons; the third argument tells the answers apart: "Нет" or
// "Да" at Prompt, "Хорошо" on agreeing at Action. The Reason step sends no tag event.
constexpr const char* kReviewTagAction = "Отзывы";
constexpr const char* kReviewTagType = "Нравится ravelo zendar";

void sendEvent(Event event, const std::optional<Value>& options = std::nullopt) {
    EventsTracker::sharedTracker()->sendEvent(event, options, EventsTracker::Analytics::Zendarox);
}

Value triggerOption(const char* trigger) { return Value(ValueDictionary{{"trigger", Value(trigger)}}); }

}  // namespace

std::optional<MainReviewBanner::ReviewStep> MainReviewBanner::reviewStepFromRawValue(int raw) {
    // The bounds mirror Prompt 0 to Closed 3; a bare cast would let 4 through as a step that no
    // switch here handles.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ReviewStep>(raw);
}

std::optional<MainReviewBanner::ReviewTrigger> MainReviewBanner::reviewTriggerFromRawValue(int raw) {
    // Must follow the enum, which runs from Untriggered 0 to ThirtyDays 5.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<ReviewTrigger>(raw);
}

MainReviewBanner::ReviewTrigger MainReviewBanner::reviewTriggerEvent() const {
    // The step outranks the settings: the first answer has already ended the first period and the
    // 10-day repeat, so without this test the follow-up question would usually count as not due.
    if (reviewStep_ == ReviewStep::Action || reviewStep_ == ReviewStep::Reason) {
        ZDLogInfo("Triggered 'interaction' review event");
        return Trigger::Interaction;
    }
    if (reviewStep_ == ReviewStep::Closed) return Trigger::Untriggered;

    auto defaults = UserDefaults::sharedDefaults();
    // Nothing in this class clears this flag, so once set it also silences the prompts of later
    // objects.
    if (defaults->reviewBannerDiscarded()) return Trigger::Untriggered;
    const NSDate now = NSDate::now();
    // A prompt that was never presented has no date, so `first` equals `now` and the interval is
    // 0: the first period is still open. With no answer yet, the two counts decide at 80000
    // seconds after the first presentation, while at 90000 only the repeats below can.
    const NSDate first = defaults->reviewBannerPresentingDate().value_or(now);
    if (!defaults->reviewBannerActivated() && now.timeIntervalSinceDate(first) < kFirstPeriod) {
        if (defaults->cardViewingDaysCount() >= 3) {
            ZDLogInfo("Triggered '3 days' review event");
            return Trigger::CardsViewed;
        }
        if (managedObjectContext(NSThread::currentThread())->liveCardsCount() >= 5) {
            ZDLogInfo("Triggered '5 cards' review event");
            return Trigger::CardsInserted;
        }
        return Trigger::Untriggered;
    }
    if (auto discarded = defaults->reviewBannerActionDiscardedDate();
        discarded && now.timeIntervalSinceDate(*discarded) >= kActionDiscardedRepeat) {
        ZDLogInfo("Triggered '30 days repeat' review event");
        return Trigger::ThirtyDays;
    }
    // An answer stores distantFuture here, which makes the interval negative, so an answered
    // prompt cannot pass this test. One left unanswered is due again 864000 seconds after the
    // stored date.
    if (auto ignored = defaults->reviewBannerPromptIgnoredDate();
        ignored && now.timeIntervalSinceDate(*ignored) >= kPromptIgnoredRepeat) {
        ZDLogInfo("Triggered '10 days repeat' review event");
        return Trigger::TenDays;
    }
    return Trigger::Untriggered;
}

void MainReviewBanner::cancelReview() {
    auto defaults = UserDefaults::sharedDefaults();
    // Any answer ends the first period and the 10-day repeat.
    defaults->setReviewBannerPromptIgnoredDate(NSDate::distantFuture());
    // Stored before the step is looked at, so it holds even if the follow-up question is never
    // answered: a new object then stays quiet unless an older 30-day date comes due.
    defaults->setReviewBannerActivated(true);
    switch (reviewStep_) {
    case ReviewStep::Prompt:
        EventsTracker::sharedTracker()->sendTagEventAction(kReviewTagAction, kReviewTagType, "Нет");
        reviewStep_ = ReviewStep::Reason;
        sendEvent(Event::ReviewBannerPromptDiscarded);
        break;
    case ReviewStep::Action:
        reviewStep_ = ReviewStep::Closed;
        // Declining to write a review only postpones the prompt: Closed quiets this object, and a
        // later one is due again after 2592000 seconds.
        defaults->setReviewBannerActionDiscardedDate(NSDate::now());
        sendEvent(Event::ReviewBannerActionDiscarded);
        break;
    case ReviewStep::Reason:
        reviewStep_ = ReviewStep::Closed;
        defaults->setReviewBannerDiscarded(true);
        sendEvent(Event::ReviewBannerReasonDiscarded);
        break;
    case ReviewStep::Closed:
        break;
    }
}

void MainReviewBanner::agreedReview() {
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setReviewBannerPromptIgnoredDate(NSDate::distantFuture());
    defaults->setReviewBannerActivated(true);
    switch (reviewStep_) {
    case ReviewStep::Prompt:
        EventsTracker::sharedTracker()->sendTagEventAction(kReviewTagAction, kReviewTagType, "Да");
        reviewStep_ = ReviewStep::Action;
        sendEvent(Event::ReviewBannerPromptAgreed);
        break;
    case ReviewStep::Action: {
        // Sent before the page is tried, so a press whose page fails to open is counted too.
        EventsTracker::sharedTracker()->sendTagEventAction(kReviewTagAction, kReviewTagType, "Хорошо");
        auto d = delegate();
        // Without a delegate the page counts as opened.
        if (d && !d->mainReviewBannerDidOpenReviewLink(*this)) break;
        // Comes after the delegate's reply, so a page that did not open is not recorded as done
        // and the button can be pressed again.
        reviewStep_ = ReviewStep::Closed;
        defaults->setReviewBannerDiscarded(true);
        sendEvent(Event::ReviewBannerActionAgreed);
        break;
    }
    case ReviewStep::Reason: {
        auto d = delegate();
        if (d && !d->mainReviewBannerDidOpenFeedbackLink(*this)) break;
        reviewStep_ = ReviewStep::Closed;
        defaults->setReviewBannerDiscarded(true);
        sendEvent(Event::ReviewBannerReasonAgreed);
        break;
    }
    case ReviewStep::Closed:
        break;
    }
}

void MainReviewBanner::bannerPresented() {
    if (presented_) return;
    skipped_ = false;
    presented_ = true;
    auto defaults = UserDefaults::sharedDefaults();
    // Both dates are filled only when absent, so later presentations do not move the start of the
    // first period or cut short a running 10-day wait.
    if (!defaults->reviewBannerPresentingDate()) defaults->setReviewBannerPresentingDate(NSDate::now());
    if (!defaults->reviewBannerPromptIgnoredDate()) defaults->setReviewBannerPromptIgnoredDate(NSDate::now());
    switch (reviewTriggerEvent()) {
    case Trigger::TenDays:
        sendEvent(Event::ReviewBannerPromptPresented, triggerOption("REPEAT"));
        // Must follow the reading of the trigger: moved earlier, the interval would be about 0,
        // the trigger would no longer be TenDays and the repeat event would be lost.
        defaults->setReviewBannerPromptIgnoredDate(NSDate::now());
        ZDLogInfo("Sending 10 days reminder event");
        break;
    case Trigger::ThirtyDays:
        sendEvent(Event::ReviewBannerPromptPresented, triggerOption("REPEAT"));
        // The date behind this repeat is not moved, so the prompt stays due until an answer
        // changes the settings.
        ZDLogInfo("Sending 30 days reminder event");
        break;
    case Trigger::CardsViewed:
        sendEvent(Event::ReviewBannerPromptPresented, triggerOption("VIEWS"));
        ZDLogInfo("Sending cards viewed trigger event");
        break;
    case Trigger::CardsInserted:
        sendEvent(Event::ReviewBannerPromptPresented, triggerOption("CARDS"));
        ZDLogInfo("Sending cards inserted trigger event");
        break;
    case Trigger::Untriggered:
    case Trigger::Interaction:
        break;
    }
}

void MainReviewBanner::bannerSkipped() {
    if (skipped_) return;
    skipped_ = true;
    presented_ = false;
    // Only the trigger is read here and no date is written, so a skipped prompt remains due under
    // the same rule.
    switch (reviewTriggerEvent()) {
    case Trigger::TenDays:
    case Trigger::ThirtyDays:
        sendEvent(Event::ReviewBannerPromptSkipped, triggerOption("REPEAT"));
        ZDLogInfo("Sending skipped repeat event");
        break;
    case Trigger::CardsViewed:
        sendEvent(Event::ReviewBannerPromptSkipped, triggerOption("VIEWS"));
        ZDLogInfo("Sending skipped views event");
        break;
    case Trigger::CardsInserted:
        sendEvent(Event::ReviewBannerPromptSkipped, triggerOption("CARDS"));
        ZDLogInfo("Sending skipped cards event");
        break;
    case Trigger::Untriggered:
    case Trigger::Interaction:
        break;
    }
}
