/*
 * Shows one offer and keeps its countdown current, reporting displays and touches to a weakly held
 * delegate. An offer can be set before or after the view loads: setSpecialOffer fills a loaded
 * view at once, otherwise viewDidLoad does it. From then on a repeating TimerHandler performs the
 * registered reload action until the controller is destroyed. Between appearing and disappearing
 * the content view's bounds are observed, so that its mask is redrawn for each new size.
 */
#include "offers/OfferDataController.h"

#include <cmath>

#include "dispatch/NSTimer.h"
#include "graphics/UIBezierPath.h"
#include "offers/RemainingTimeFormatter.h"
#include "settings/UserLocaleManager.h"
#include "store/ZDSpecialOffer.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/CALayer.h"
#include "uikit/UIScreen.h"
#include "util/NSURL+Resource.h"

namespace {
// The name ties the timer to its work: viewDidLoad registers the closure under it and gives the
// same name to the handler, so both must stay equal.
constexpr std::string_view kReloadDataAction = "reloadData:";
constexpr std::string_view kBoundsKeyPath = "bounds";
}  // namespace

// ---- TimerHandler

void OfferDataController::TimerHandler::startTimer(double interval) {
    // A second start is ignored, along with its interval, so one handler never runs two timers.
    // Call stopTimer first to change the interval.
    if (timer_) return;
    auto self = std::static_pointer_cast<TimerHandler>(shared_from_this());
    // The timer works with the handler and not with the controller, which the handler holds
    // weakly, so a running timer doesn't keep the controller alive.
    timer_ = NSTimer::scheduledTimerWithTimeInterval(interval, self, &TimerHandler::tick, Value(), true);
}

void OfferDataController::TimerHandler::stopTimer() {
    if (!timer_) return;
    timer_->invalidate();
    // Dropping the pointer is what lets startTimer work again and makes a second stop harmless.
    timer_.reset();
}

void OfferDataController::TimerHandler::timerEvent() {
    // A tick that comes after the target is gone, or before an action is set, does nothing.
    auto target = target_.lock();
    if (!target || !action_) return;
    target->performAction(*action_, nullptr);
}

void OfferDataController::TimerHandler::tick(NSTimer&) { timerEvent(); }

// ---- OfferDataController

OfferDataController::OfferDataController() = default;

OfferDataController::~OfferDataController() {
    // The timer repeats until it is invalidated, so it has to be stopped here. There is none if
    // the view was never loaded.
    if (timer_) timer_->stopTimer();
    if (specialOffer_) detachSpecialOffer(specialOffer_);
    // A controller that ends while its content view is still shown must not leave its observation behind.
    if (observedContentView_) observedContentView_->removeObserver(this, kBoundsKeyPath);
}

void OfferDataController::setSpecialOffer(std::shared_ptr<ZDSpecialOffer> offer) {
    // The old offer is detached before the new one takes its place, so at most one is attached at
    // a time. Null only detaches and leaves the view as it is.
    if (specialOffer_) detachSpecialOffer(specialOffer_);
    specialOffer_ = std::move(offer);
    if (!specialOffer_) return;
    // The local copy keeps the offer alive and unchanged through the calls below, even if the
    // delegate sets another offer during its notice. viewDidLoad and reloadData do the same.
    auto shown = specialOffer_;
    attachSpecialOffer(shown);
    if (isViewLoaded()) {
        reloadSpecialOffer(shown);
        sendDisplayNotice(shown);
    }
}

void OfferDataController::viewDidLoad() {
    UIViewController::viewDidLoad();
    titleLabel->setFont(boldBrandedFontOfSize(24));
    detailLabel->setFont(regularBrandedFontOfSize(12));
    if (auto label = wantButton->titleLabel()) label->setFont(boldBrandedFontOfSize(18));
    timeLabel->setFont(regularBrandedFontOfSize(12));

    // The tick reloads only a view that is in a window: an offer nobody sees needs no new countdown text.
    std::weak_ptr<OfferDataController> weak = std::static_pointer_cast<OfferDataController>(shared_from_this());
    // The closure holds the controller weakly, so registering it doesn't keep the controller
    // alive. Passing false makes the reload depend on the window check in reloadData.
    registerAction(std::string(kReloadDataAction), [weak](const std::shared_ptr<NSObject>&) {
        if (auto self = weak.lock()) self->reloadData(false);
    });
    timer_ = std::make_shared<TimerHandler>();
    timer_->setTarget(std::static_pointer_cast<UIResponder>(shared_from_this()));
    timer_->setAction(std::string(kReloadDataAction));
    // Started last, when target and action are in place. It keeps running while the screen is
    // hidden; reloadData then returns early.
    timer_->startTimer(kRefreshInterval);

    if (specialOffer_) {
        auto shown = specialOffer_;
        reloadSpecialOffer(shown);
        sendDisplayNotice(shown);
    }
}

void OfferDataController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Observes a view once, even if the screen appears twice without disappearing in between, and
    // moves the observation when contentView has been replaced.
    if (observedContentView_ != contentView) {
        if (observedContentView_) observedContentView_->removeObserver(this, kBoundsKeyPath);
        observedContentView_ = contentView;
        std::weak_ptr<OfferDataController> weak = std::static_pointer_cast<OfferDataController>(shared_from_this());
        contentView->addObserver(shared_from_this(), kBoundsKeyPath, [weak](std::string_view keyPath) {
            if (auto self = weak.lock()) self->observeValueForKeyPath(keyPath);
        });
    }
    // The observer reports only later changes, so the mask for the present size has to be set
    // here.
    setMaskLayerToContentView(contentView);
}

void OfferDataController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    if (observedContentView_) {
        observedContentView_->removeObserver(this, kBoundsKeyPath);
        observedContentView_.reset();
    }
}

void OfferDataController::observeValueForKeyPath(std::string_view keyPath) {
    if (keyPath == "bounds" || keyPath == "frame") setMaskLayerToContentView(contentView);
}

void OfferDataController::reloadSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) {
    if (!offer) return;
    const CGFloat scale = UIScreen::mainScreen()->scale();
    // The completion captures just the scale and not the controller, so an image may arrive after
    // the controller is gone.
    setImageAtURL(contentView, URLWithResourceString(offer->listImage().value_or("")), false,
                  [scale](const std::shared_ptr<UIImageView>& view, const std::shared_ptr<UIImage>&,
                          const std::optional<NSError>&) {
                      if (view) view->layer()->setRasterizationScale(scale);
                  });
    setImageAtURL(logoView, URLWithResourceString(offer->logoImage().value_or("")), false);
    titleLabel->setText(offer->title());
    detailLabel->setText(offer->depiction());
    likeButton->setImage(UIImage::imageNamed(offer->liked() ? "ic_like_ok" : "ic_like_dark"), UIControlStateNormal);
    const auto link = offer->shareLink();
    shareButton->setHidden(!link || link->empty());

    // Both values are seconds from the same reference date, so the difference is the time left,
    // and it turns negative once the offer has expired.
    const double remaining = offer->expireAt() - NSDate::now().timeIntervalSinceReferenceDate();
    timeLabel->setText(remainingTimeText(remaining, *UserLocaleManager::sharedManager()->formattingLocale()));
    auto color = remaining <= kLastDayInterval ? UIColor::colorWithRed(1.0, 0.2, 0.0, 1.0) : UIColor::blackColor();
    titleLabel->setTextColor(color);
    timeLabel->setTextColor(color);
}

void OfferDataController::reloadData(bool force) {
    // Unforced calls, such as the timer's, stop here unless the view is loaded and in a window;
    // force skips that test but still needs an offer.
    if (!force && !(isViewLoaded() && view()->window())) return;
    if (!specialOffer_) return;
    auto shown = specialOffer_;
    reloadSpecialOffer(shown);
    sendDisplayNotice(shown);
}

void OfferDataController::sendDisplayNotice(const std::shared_ptr<ZDSpecialOffer>& offer) {
    if (auto delegate = delegate_.lock()) delegate->offerDataControllerWillDisplaySpecialOffer(*this, offer);
}

void OfferDataController::invokeAction(std::string_view action) {
    if (auto delegate = delegate_.lock()) delegate->offerDataControllerDidInvokeAction(*this, std::string(action));
}

// Traces a rectangle with corners of radius 2 and an arch cut into its bottom edge. For bounds of
// 100 by 50, w is 60 and h is 25: the curve runs from (80, 50) to (20, 50) with its control point
// at (50, 25). A quadratic curve rises halfway to its control point, so the arch peaks at y =
// 37.5, a quarter of the height.
CGPath OfferDataController::contentMaskPath(CGRect bounds) {
    const CGFloat minX = CGRectGetMinX(bounds), maxX = CGRectGetMaxX(bounds);
    const CGFloat minY = CGRectGetMinY(bounds), maxY = CGRectGetMaxY(bounds);
    const CGFloat midX = CGRectGetMidX(bounds);
    const CGFloat r = 2;
    const CGFloat w = 0.6 * (maxX - minX);
    const CGFloat h = 0.5 * (maxY - minY);
    UIBezierPath path;
    path.moveToPoint(CGPointMake(minX, maxY - r));
    path.addLineToPoint(CGPointMake(minX, minY + r));
    path.addArcWithCenter(CGPointMake(minX + r, minY + r), r, -M_PI, -M_PI_2, true);
    path.addLineToPoint(CGPointMake(maxX - r, minY));
    path.addArcWithCenter(CGPointMake(maxX - r, minY + r), r, -M_PI_2, 0, true);
    path.addLineToPoint(CGPointMake(maxX, maxY - r));
    path.addArcWithCenter(CGPointMake(maxX - r, maxY - r), r, 0, M_PI_2, true);
    path.addLineToPoint(CGPointMake(midX + w / 2, maxY));
    path.addQuadCurveToPoint(CGPointMake(midX - w / 2, maxY), CGPointMake(midX, maxY - h));
    path.addLineToPoint(CGPointMake(minX + r, maxY));
    // This arc ends at (minX, maxY - r), where the path began, so the outline is closed without a
    // separate call.
    path.addArcWithCenter(CGPointMake(minX + r, maxY - r), r, M_PI_2, M_PI, true);
    return path.CGPath();
}

void OfferDataController::setMaskLayerToContentView(const std::shared_ptr<UIImageView>& view) {
    if (!view) return;
    // A mask layer doesn't follow the size of its view, so a new one is made from the current
    // bounds on each call.
    auto mask = CAShapeLayer::layer();
    mask->setBorderWidth(0);
    mask->setPath(contentMaskPath(view->bounds()));
    view->layer()->setMask(mask);
    // Rasterizing caches the masked layer as a bitmap. Its scale defaults to 1, which would look
    // blurred on a denser screen, hence the screen's own scale.
    view->layer()->setRasterizationScale(UIScreen::mainScreen()->scale());
    view->layer()->setShouldRasterize(true);
}
