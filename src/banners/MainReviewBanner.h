#pragma once
// MainReviewBanner: the state of the rate-the-application prompt shown in the banner strip above the card
// list. One instance lives as long as its strip. It decides from the stored settings and the wallet whether
// the prompt is due, steps through its questions (like it? then review or say what is wrong), records the
// answers in the settings and reports them to analytics. It opens nothing itself: its delegate does.
#include <memory>
#include <optional>

#include "foundation/NSObject.h"

class MainReviewBanner;

class MainReviewBannerDelegate {
public:
    virtual ~MainReviewBannerDelegate() = default;
    // Opens the store's review page; false keeps the prompt at its step.
    virtual bool mainReviewBannerDidOpenReviewLink(MainReviewBanner& banner) = 0;
    // Opens the feedback page; false keeps the prompt at its step.
    virtual bool mainReviewBannerDidOpenFeedbackLink(MainReviewBanner& banner) = 0;
};

class MainReviewBanner : public NSObject {
public:
    enum class ReviewStep : int { Prompt = 0, Action = 1, Reason = 2, Closed = 3 };
    enum class ReviewTrigger : int {
        Untriggered = 0,
        Interaction = 1,
        CardsViewed = 2,
        CardsInserted = 3,
        TenDays = 4,
        ThirtyDays = 5,
    };
    static std::optional<ReviewStep> reviewStepFromRawValue(int raw);
    static std::optional<ReviewTrigger> reviewTriggerFromRawValue(int raw);

    MainReviewBanner() = default;

    ReviewStep reviewStep() const { return reviewStep_; }
    void setReviewStep(ReviewStep step) { reviewStep_ = step; }
    bool presented() const { return presented_; }
    bool skipped() const { return skipped_; }
    std::shared_ptr<MainReviewBannerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MainReviewBannerDelegate>& delegate) { delegate_ = delegate; }

    // Whether the prompt is due, and why; reads the settings and may count the live cards. Main thread.
    ReviewTrigger reviewTriggerEvent() const;
    // The decline and agree buttons of the current step.
    void cancelReview();
    void agreedReview();
    // The host reports that the prompt's cell is on screen, or that a due prompt was not shown.
    void bannerPresented();
    void bannerSkipped();

    // Seconds of the first period, and of the two repeats.
    static constexpr double kFirstPeriod = 86400;
    static constexpr double kPromptIgnoredRepeat = 864000;
    static constexpr double kActionDiscardedRepeat = 2592000;

private:
    ReviewStep reviewStep_ = ReviewStep::Prompt;
    bool presented_ = false;
    bool skipped_ = false;
    std::weak_ptr<MainReviewBannerDelegate> delegate_;
};
