/*
 * Drives one offer screen from either of two inputs. A ready specialOffer is drawn by reloadData()
 * on each appearance, while a bare specialOfferIdentifier sends loadSpecialOfferIfNeeded() to a
 * background refresh, which stores the offer it finds and then calls the same reloadData(). The
 * offer's type string steers the rest: where the picture comes from, whether the bar button exists
 * and which of the two touch handlers responds. Network work runs off the main thread and hands
 * its outcome back before a view is touched. Picture sizing hangs on the layout pass, because the
 * aspect ratio is known only once an image has arrived.
 */
#include "offers/OfferCardDetailController.h"

#include <utility>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "banners/CardKelvoOfferController.h"
#include "banners/OfferBrandPickerController.h"
#include "cards/CardDetailGenericViewController.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSError.h"
#include "offers/OfferCardPickerController.h"
#include "offers/OffersScenes.h"
#include "settings/String+Localized.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/NSAttributedString+Extensions.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/CALayer.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "util/Execution.h"
#include "util/NSURL+Resource.h"

namespace {

// Takes localization keys, not display text: both strings go through localized() here. Callers
// leave the handler out when the screen should stay open after the alert.
void showAlert(const std::string& title, const std::string& message, UIAlertViewHandler handler = nullptr) {
    auto alert = std::make_shared<UIAlertView>(localized(title), localized(message), nullptr, localized("Ok"));
    showWithHandler(*alert, std::move(handler));
}

// Dereferences the offer, so callers check it first. A missing identifier is sent as an empty
// string and does not hold the event back.
void sendOfferEvent(EventsTracker::Event event, const std::shared_ptr<ZDSpecialOffer>& offer) {
    const std::optional<Value> options =
        Value(ValueDictionary{{"specOfferId", Value(offer->identifier().value_or(""))}});
    EventsTracker::sharedTracker()->sendEvent(event, options, EventsTracker::Analytics::Zendarox);
}

// The first three strings are fixed for this screen; only the last, the reason of the failure,
// varies between callers.
void sendErrorEvent(const std::string& name) {
    EventsTracker::sharedTracker()->sendTagErrorScreen("Скидки", "Оффер", "Оффер по карте", name);
}

}  // namespace

// shared_from_this() gives a base-class pointer, hence the cast. It works only once a shared_ptr
// owns the controller, so it must not be called from a constructor.
std::shared_ptr<OfferCardDetailController> OfferCardDetailController::selfPointer() {
    return std::static_pointer_cast<OfferCardDetailController>(shared_from_this());
}

// Adds a new spinner on each call and hands it to the caller, who must remove it. A picture load
// and a deep link request can so show one each, and the first to finish does not hide the other's.
std::shared_ptr<UIActivityIndicatorView> OfferCardDetailController::showBusyIndicator() {
    auto root = view();
    auto indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::WhiteLarge);
    // The scheme may have no brand colours, or an empty list; the spinner then keeps the colour of
    // its style.
    if (const auto& colors = InterfaceScheme::defaultInterfaceScheme()->brandColors(); colors && !colors->empty())
        indicator->setColor(colors->front());
    indicator->startAnimating();
    indicator->setCenter(CGPointMake(CGRectGetMidX(root->bounds()), CGRectGetMidY(root->bounds())));
    // The centre is computed once, from the present bounds. Flexible margins on all four sides
    // share out a later size change, so the spinner stays in the middle: when the root goes from
    // 320 to 480 wide, its centre moves from 160 to 240.
    indicator->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                   UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    root->addSubview(indicator);
    return indicator;
}

void OfferCardDetailController::viewDidLoad() {
    UIViewController::viewDidLoad();
    titleLabel->setFont(lightBrandedFontOfSize(22));
    conditionLabel->setFont(regularBrandedFontOfSize(12));
    // Image views ignore touches by default, so without this the recognizer below would not fire.
    // It is attached whatever the offer's type, which may still be unknown here;
    // contentViewTouched() does the filtering.
    contentView->setUserInteractionEnabled(true);
    contentView->addGestureRecognizer(
        UIGestureRecognizer::make<UITapGestureRecognizer>(selfPointer(), &OfferCardDetailController::contentViewTouched));
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Предложения по карте");
}

void OfferCardDetailController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // At most one of these two calls does any work: the first returns at once without an offer,
    // the second returns at once with one.
    reloadData();
    loadSpecialOfferIfNeeded();
    // Covers an offer already at hand; one found by identifier is marked read where the fetch
    // delivers it. Returning from a pushed screen runs this again, so the event counts
    // appearances, not distinct offers.
    if (specialOffer) {
        specialOffer->setRead(true);
        sendOfferEvent(EventsTracker::Event::SpecialOfferScreenOpened, specialOffer);
    }
}

void OfferCardDetailController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    // The second pass below comes back here; it must not start a third.
    if (layingOut_) return;
    layingOut_ = true;
    // The order matters: the aspect constraint is brought up to date first, layoutIfNeeded()
    // applies it within this same pass, and layoutCardDetailParts() comes last, on the resulting
    // frames.
    layoutContentViews();
    view()->layoutIfNeeded();
    layoutCardDetailParts(*this);
    layingOut_ = false;
}

void OfferCardDetailController::layoutContentViews() {
    if (!contentView) return;
    auto image = contentView->image();
    const bool hasImage = image && image->size().width > 0 && image->size().height > 0;
    // Height per unit of width: a picture of 640 by 320 gives 0.5, so a view 300 wide becomes 150
    // high. The size check above prevents a division by zero, and the 0 used without a picture
    // never reaches a constraint.
    const CGFloat multiplier = hasImage ? image->size().height / image->size().width : 0;
    auto existing = contentView->constraintWithIdentifier(ContentImageViewConstraintIdentifier);
    // Rebuilt only when the picture's aspect changes, so that the layout it asks for settles.
    if (existing && hasImage && existing->multiplier() == multiplier) return;
    // Takes out each constraint with this identifier, not just the one found above, since a
    // leftover with another multiplier would conflict with the new one. They are collected first
    // so that the list is not changed while it is walked.
    std::vector<std::shared_ptr<NSLayoutConstraint>> stale;
    for (const auto& constraint : contentView->constraints())
        if (constraint->identifier() == ContentImageViewConstraintIdentifier) stale.push_back(constraint);
    contentView->removeConstraints(stale);
    // Without a picture the view keeps no aspect constraint, and its height is left to the other
    // constraints.
    if (!hasImage) return;
    auto aspect = NSLayoutConstraint::constraintWithItem(contentView, NSLayoutAttribute::Height, NSLayoutRelation::Equal,
                                                         contentView, NSLayoutAttribute::Width, multiplier, 0);
    aspect->setIdentifier(std::string(ContentImageViewConstraintIdentifier));
    contentView->addConstraint(aspect);
}

// Needs a loaded view as well as the offer, because it writes to the outlets. It can run
// repeatedly: picture, bar button and conditions are each set or cleared on every run, so nothing
// of an earlier offer stays.
void OfferCardDetailController::reloadData() {
    if (!specialOffer || !isViewLoaded()) return;
    // A picture load still running is superseded by this one and never reports back: its spinner goes now.
    if (auto earlier = std::exchange(pictureIndicator_, nullptr)) earlier->removeFromSuperview();
    auto indicator = showBusyIndicator();
    auto item = navigationItem();
    const std::string type = specialOffer->type().value_or("");

    // Stays empty for any other type, for an offer without its part and for a part without a
    // picture. A string that yields no URL ends the same way, in the branch that clears the image.
    std::optional<std::string> picture;
    if (type == SpecialOfferKindCard) {
        if (auto part = specialOffer->cardOffer()) picture = part->contentImage();
    } else if (type == SpecialOfferKindUntether) {
        if (auto part = specialOffer->untetherOffer()) picture = part->contentImage();
    }
    std::optional<NSURL> url = picture ? URLWithResourceString(*picture) : std::nullopt;
    if ((type == SpecialOfferKindCard || type == SpecialOfferKindUntether) && url) {
        const CGFloat scale = UIScreen::mainScreen()->scale();
        // Recorded before the load starts, so that the completion finds it even if it is called
        // straight away.
        pictureIndicator_ = indicator;
        // Weak references keep a slow load from prolonging the life of the screen, or of a spinner
        // that a later reload has already removed.
        std::weak_ptr<UIActivityIndicatorView> weakIndicator = indicator;
        std::weak_ptr<OfferCardDetailController> weak = selfPointer();
        setImageAtURL(contentView, url, false,
                      [scale, weakIndicator, weak](const std::shared_ptr<UIImageView>& view,
                                                   const std::shared_ptr<UIImage>&, const std::optional<NSError>&) {
                          if (view) view->layer()->setRasterizationScale(scale);
                          auto shown = weakIndicator.lock();
                          if (!shown) return;
                          shown->removeFromSuperview();
                          // Cleared only while it is still this load's spinner. A newer reload may
                          // have stored its own, which must stay recorded so that the reload after
                          // it can remove it.
                          if (auto screen = weak.lock(); screen && screen->pictureIndicator_ == shown)
                              screen->pictureIndicator_.reset();
                      });
    } else {
        // A load begun for earlier content could otherwise deliver its picture after the view has
        // been cleared.
        cancelImageLoads(*contentView);
        contentView->setImage(nullptr);
        indicator->removeFromSuperview();
    }
    if (type == SpecialOfferKindCard) {
        item->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
            UIImage::imageNamed("ic_card"), UIBarButtonItemStyle::Plain,
            UITargetAction::make(selfPointer(), &OfferCardDetailController::cardButtonTouched)));
    } else {
        item->setRightBarButtonItem(nullptr);
    }

    // Nothing here puts these constraints back: the first run drops them and later runs find none.
    std::vector<std::shared_ptr<NSLayoutConstraint>> placeholders;
    for (const auto& constraint : conditionsView->constraints())
        if (constraint->identifier() == ConditionsViewConstraintIdentifier) placeholders.push_back(constraint);
    conditionsView->removeConstraints(placeholders);

    // Conditions too large even to be shown as plain text read as none.
    const std::string conditions = specialOffer->conditions().value_or("");
    // Missing conditions and conditions that cannot be converted both end as a dash, so the label
    // is not left blank.
    if (auto text = conditions.empty() ? nullptr : NSAttributedStringWithHTML(conditions)) {
        conditionLabel->setAttributedText(text);
    } else {
        conditionLabel->setAttributedText(nullptr);
        conditionLabel->setText(std::string("-"));
    }
    assignBackButtonImage(*this, true);
}

void OfferCardDetailController::loadSpecialOfferIfNeeded() {
    // Once an offer is stored, later appearances do not fetch again. A failed attempt stores
    // nothing, so another appearance would retry.
    if (specialOffer || !specialOfferIdentifier) return;
    auto indicator = showBusyIndicator();
    // Keeps the unfilled labels out of sight until an offer is in place. The failure paths leave
    // it hidden, since their alert closes the screen.
    containerView->setHidden(true);
    // A strong reference: the screen lives until the refresh has reported back, even if the user
    // leaves earlier. The identifier is copied so that the background block does not read the
    // member.
    auto self = selfPointer();
    const std::string identifier = *specialOfferIdentifier;
    performInBackground([self, indicator, identifier] {
        bool refreshed = true;
        try {
            ServiceManager::sharedManager()->fetchSpecialOffers();
        } catch (const NSErrorException& error) {
            ZDLogInfo("Offer refresh failed: {}", error.error().description());
            refreshed = false;
        }
        // The lookup waits for the main thread because it uses that thread's context and the
        // views.
        NSOperationQueue::mainQueue()->addOperationWithBlock([self, indicator, identifier, refreshed] {
            indicator->removeFromSuperview();
            // The alert outlasts this block, so its handler holds the screen weakly and does
            // nothing if the screen has gone by then.
            std::weak_ptr<OfferCardDetailController> weak = self;
            auto close = [weak](UIAlertView&, NSInteger) {
                if (auto screen = weak.lock()) returnAnimated(*screen, true);
            };
            if (!refreshed) {
                sendErrorEvent("Ошибка сети");
                showAlert("No network", "Network required for offer", close);
                return;
            }
            auto context = managedObjectContext(NSThread::mainThread());
            // The identifier is passed as an argument and not spliced into the format, so a quote
            // inside it cannot change the predicate.
            auto request = context->specialOffersFetchRequest(
                NSPredicate::predicateWithFormat("identifier == %@", ValueArray{Value(identifier)}));
            std::shared_ptr<ZDSpecialOffer> offer;
            if (auto found = context->executeFetchRequest(*request); found && !found->empty())
                offer = std::dynamic_pointer_cast<ZDSpecialOffer>(found->front());
            // The refresh succeeded but the store has no such offer, which is reported as expired
            // and kept apart from the network failure above.
            if (!offer) {
                sendErrorEvent("Устаревшее предложение");
                showAlert("Offer is expired", "Check actual offers in directory", close);
                return;
            }
            // The offer must be stored before reloadData(), which returns at once without one. The
            // container is shown last, already filled.
            self->specialOffer = offer;
            offer->setRead(true);
            self->reloadData();
            self->containerView->setHidden(false);
        });
    });
}

void OfferCardDetailController::contentViewTouched(const std::shared_ptr<NSObject>&) {
    if (!specialOffer || specialOffer->type().value_or("") != SpecialOfferKindUntether) return;
    auto offer = specialOffer;
    sendOfferEvent(EventsTracker::Event::SpecialOfferActivated, offer);
    auto indicator = showBusyIndicator();
    // The request takes a single category: the offer's first, or null when it has none.
    auto categories = offer->categories();
    auto category = categories.empty() ? nullptr : categories.front();
    auto self = selfPointer();
    performInBackground([self, indicator, offer, category] {
        auto [success, deeplink] = ServiceManager::sharedManager()->fetchDeeplinkForSpecialOffer(offer, category);
        // Structured bindings cannot be captured by name before C++20, hence the copies made by
        // initialisers.
        performInMain([self, indicator, success = success, deeplink = deeplink] {
            indicator->stopAnimating();
            indicator->removeFromSuperview();
            // Only absolute web addresses are handed to the system.
            std::optional<NSURL> url;
            // A failed request, an unparsable string, another scheme such as mailto and a web
            // scheme without a host all leave url empty and share the error path below.
            if (success)
                if (auto parsed = NSURL::URLWithString(deeplink);
                    parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && !parsed->host().empty())
                    url = parsed;
            if (url) {
                UIApplication::sharedApplication()->openURL(*url);
                returnAnimated(*self, true);
                return;
            }
            // The log tells an answered request with an unusable link from a failed one; the user
            // gets the same alert for both. It has no handler, so the screen stays open for
            // another tap.
            if (success) ZDLogError("Deep link refused: not a web address");
            sendErrorEvent("Ошибка сети");
            showAlert("Offer receiving error", "Something went wrong while receiving offer");
        });
    });
}

void OfferCardDetailController::cardButtonTouched(const std::shared_ptr<NSObject>&) {
    if (!specialOffer || specialOffer->type().value_or("") != SpecialOfferKindCard) return;
    auto part = specialOffer->cardOffer();
    if (!part) return;
    auto subtype = part->subtype();
    if (subtype == ZDCardOffer::rawValue(ZDCardOffer::Kind::Kelvo)) {
        auto offers = part->brandOffers();
        // The card the screen was opened with takes precedence. Failing that, the offer's first
        // card is used without asking, because the chooser in this branch is for brand offers, not
        // cards.
        auto chosenCard = card;
        if (!chosenCard) {
            auto cards = part->cards();
            if (!cards.empty()) chosenCard = cards.front();
        }
        // The partner bank's screen needs a card; without one there is nothing to open.
        if (!chosenCard) {
            ZDLogInfo("Partner offer without a card to open it for");
            return;
        }
        // Two or more brand offers go through the chooser, a single one skips it, and with none
        // the tap does nothing.
        if (offers.size() >= 2) {
            auto navigation = navigationController();
            if (!navigation || !storyboard()) return;
            auto picker = std::dynamic_pointer_cast<OfferBrandPickerController>(
                storyboard()->instantiateViewControllerWithIdentifier(OfferBrandPickerSceneIdentifier));
            if (!picker) {
                ZDLogError("The brand-offer chooser is not an OfferBrandPickerController");
                return;
            }
            picker->setOffers(offers);
            // The picker keeps this callback, so a strong capture would hold this screen for as
            // long as the picker lives. The card is settled before the choice and travels in the
            // capture.
            std::weak_ptr<OfferCardDetailController> weak = selfPointer();
            picker->setOnFinish([weak, chosenCard](const std::shared_ptr<ZDBrandOffer>& offer, bool canceled) {
                if (canceled) return;
                if (auto self = weak.lock()) self->presentKelvoCardController(chosenCard, offer);
            });
            navigation->pushViewController(picker, true);
        } else if (offers.size() == 1) {
            presentKelvoCardController(chosenCard, offers.front());
        }
        // Returns even when there was no brand offer, so this subtype never falls through to the
        // generic card screen.
        return;
    }
    // A card given from outside settles the question, and the offer's own cards are not consulted.
    if (card) {
        presentGenericCardController(card);
        return;
    }
    auto cards = part->cards();
    // Same rule as for brand offers: with 2 cards the chooser opens, with 1 its screen opens
    // directly, with 0 nothing happens.
    if (cards.size() >= 2) {
        auto navigation = navigationController();
        if (!navigation || !storyboard()) return;
        auto picker = std::dynamic_pointer_cast<OfferCardPickerController>(
            storyboard()->instantiateViewControllerWithIdentifier(OfferCardPickerSceneIdentifier));
        if (!picker) return;
        picker->cards = cards;
        std::weak_ptr<OfferCardDetailController> weak = selfPointer();
        picker->onFinish = [weak](const std::shared_ptr<ZDCard>& chosen, bool canceled) {
            if (canceled) return;
            if (auto self = weak.lock()) self->presentGenericCardController(chosen);
        };
        navigation->pushViewController(picker, true);
    } else if (cards.size() == 1) {
        presentGenericCardController(cards.front());
    }
}

void OfferCardDetailController::presentKelvoCardController(const std::shared_ptr<ZDCard>& forCard,
                                                           const std::shared_ptr<ZDBrandOffer>& offer) {
    auto navigation = navigationController();
    if (!navigation) return;
    // This scene belongs to the cards storyboard, so it is loaded by name, whereas the choosers
    // come from this screen's own storyboard(). The cast gives null for a scene of another class,
    // and then nothing is pushed.
    auto screen = std::dynamic_pointer_cast<CardKelvoOfferController>(
        UIStoryboard::storyboardWithName(CardsStoryboardName)->instantiateViewControllerWithIdentifier(CardKelvoOfferSceneIdentifier));
    if (!screen) {
        ZDLogError("The partner offer screen is not a CardKelvoOfferController");
        return;
    }
    screen->setCard(forCard);
    screen->setOffer(offer);
    navigation->pushViewController(screen, true);
}

// Also the end of the card chooser's path. The chooser is still on the stack at that moment, so
// the card screen lands on top of it and going back returns to the choice.
void OfferCardDetailController::presentGenericCardController(const std::shared_ptr<ZDCard>& forCard) {
    auto navigation = navigationController();
    if (!navigation) return;
    auto screen = std::dynamic_pointer_cast<CardDetailGenericViewController>(
        UIStoryboard::storyboardWithName(CardsStoryboardName)->instantiateViewControllerWithIdentifier(CardDetailGenericSceneIdentifier));
    if (!screen) {
        ZDLogError("The card screen is not a CardDetailGenericViewController");
        return;
    }
    screen->setCard(forCard);
    navigation->pushViewController(screen, true);
}
