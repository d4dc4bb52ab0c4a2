#pragma once
// OfferDataController: the view of one special offer (list picture with a notched mask, shop logo, title,
// description, like state, share button and the time left, red-orange during the last day). Its views come
// from a storyboard scene through outlets. It refreshes itself every 30 seconds, tells its delegate each
// time it has shown an offer, and is shown through its subclasses, which turn touches into action strings
// for the delegate. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSObject.h"
#include "graphics/CGPath.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIViewController.h"

class NSTimer;
class OfferDataController;
class ZDSpecialOffer;

// The actions an offer view reports.
inline constexpr std::string_view OfferActionContent = "content";
inline constexpr std::string_view OfferActionConditions = "conditions";
inline constexpr std::string_view OfferActionLike = "like";
inline constexpr std::string_view OfferActionWant = "want";
inline constexpr std::string_view OfferActionShare = "share";

// Both methods are optional: the defaults do nothing.
class OfferDataControllerDelegate {
public:
    virtual ~OfferDataControllerDelegate() = default;
    virtual void offerDataControllerDidInvokeAction(OfferDataController& controller, const std::string& action) {
        (void)controller, (void)action;
    }
    virtual void offerDataControllerWillDisplaySpecialOffer(OfferDataController& controller,
                                                            const std::shared_ptr<ZDSpecialOffer>& offer) {
        (void)controller, (void)offer;
    }
};

class OfferDataController : public UIViewController {
public:
    // The periodic refresh: a repeating platform timer that sends the target's named action. The handler
    // holds the timer; the timer and the handler hold the target only weakly.
    class TimerHandler : public NSObject {
    public:
        std::shared_ptr<UIResponder> target() const { return target_.lock(); }
        void setTarget(const std::shared_ptr<UIResponder>& target) { target_ = target; }
        const std::optional<std::string>& action() const { return action_; }
        void setAction(std::optional<std::string> action) { action_ = std::move(action); }
        const std::shared_ptr<NSTimer>& timer() const { return timer_; }

        // Starts the timer on the main run loop; a running timer keeps its interval.
        void startTimer(double interval = 1.0);
        void stopTimer();
        // Sends the action to the target when both are still there.
        void timerEvent();

    private:
        void tick(NSTimer& timer);
        std::shared_ptr<NSTimer> timer_;
        std::weak_ptr<UIResponder> target_;
        std::optional<std::string> action_;
    };

    static constexpr double kRefreshInterval = 30;
    // Up to this many seconds left the title and the time show in the warning colour.
    static constexpr double kLastDayInterval = 86400;

    OfferDataController();
    ~OfferDataController() override;

    // Outlets, connected by the scene.
    std::shared_ptr<UIView> offerView;
    std::shared_ptr<UIImageView> contentView;
    std::shared_ptr<UIImageView> logoView;
    std::shared_ptr<UILabel> titleLabel;
    std::shared_ptr<UILabel> detailLabel;
    std::shared_ptr<UIButton> likeButton;
    std::shared_ptr<UIButton> shareButton;
    std::shared_ptr<UIButton> wantButton;
    std::shared_ptr<UILabel> timeLabel;

    std::shared_ptr<OfferDataControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<OfferDataControllerDelegate>& delegate) { delegate_ = delegate; }
    const std::shared_ptr<TimerHandler>& timer() const { return timer_; }

    const std::shared_ptr<ZDSpecialOffer>& specialOffer() const { return specialOffer_; }
    // Detaches the old offer, stores the new one, attaches it and, once the view is loaded, shows it and
    // sends the display notice. An empty value leaves the views as they are.
    virtual void setSpecialOffer(std::shared_ptr<ZDSpecialOffer> offer);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    virtual void attachSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) { (void)offer; }
    virtual void detachSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) { (void)offer; }
    // Fills the views from the offer given (not from specialOffer()).
    virtual void reloadSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer);
    // Shows specialOffer() again when forced or when the view is in a window.
    virtual void reloadData(bool force);
    virtual void observeValueForKeyPath(std::string_view keyPath);
    virtual void likeSpecialOffer() {}

    // The notched shape of the list picture for a view of those bounds.
    static CGPath contentMaskPath(CGRect bounds);

protected:
    void sendDisplayNotice(const std::shared_ptr<ZDSpecialOffer>& offer);
    // Reports an action to the delegate.
    void invokeAction(std::string_view action);

private:
    void setMaskLayerToContentView(const std::shared_ptr<UIImageView>& view);

    std::weak_ptr<OfferDataControllerDelegate> delegate_;
    std::shared_ptr<TimerHandler> timer_;
    std::shared_ptr<ZDSpecialOffer> specialOffer_;
    std::shared_ptr<UIView> observedContentView_;
};
