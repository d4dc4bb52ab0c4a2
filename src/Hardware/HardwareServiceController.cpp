/*
 * Shows a hardware card's battery and stored card and writes the chosen magnet card to it. state_
 * steers the screen: recordMagnetCard sets Processing and writes on a serial background queue, the
 * outcome returns to the main queue, and endRecording sets Recorded or Failed; redraw then
 * rebuilds rows, bar item and footer. Battery readings and service state changes are also passed
 * to the main queue before they touch the screen. The service should be set before the view loads,
 * because the title is read from it then.
 */
#include "Hardware/HardwareServiceController.h"

#include "Hardware/BatteryIndicatorView.h"
#include "Hardware/HWCardFirmwareFormatter.h"
#include "analytics/EventsTracker.h"
#include "cards/UIImage+CardContent.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "settings/String+Localized.h"
#include "store/CardCoverImage.h"
#include "store/UIImageView+CardCover.h"
#include "store/UserDefaults.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "util/String+Extensions.h"
#include "util/Timewatch.h"

namespace {

constexpr std::string_view kBatteryLevelKeyPath = "batteryLevel";
constexpr std::string_view kBatteryVoltageKeyPath = "batteryVoltage";
constexpr double kFooterAnimationDuration = 0.4;

// The identity under which the key-value observation keeps an observer (its NSObject part), and the one the
// notification centre keeps (the whole object).
const void* observationKey(const NSObject* object) { return object; }
// The cast to void yields the start of the whole object, which can differ from the address of its
// NSObject part; a removal under the other address would not find the observer.
const void* notificationKey(const NSObject* object) { return dynamic_cast<const void*>(object); }

// Image 101, name 103 and comment 105 of a card cell.
void showCard(const std::shared_ptr<UITableViewCell>& cell, const std::shared_ptr<ZDCard>& card) {
    if (auto image = tagged<UIImageView>(cell, 101)) setCard(image, card, CardCoverAttributes(CardImageSize::Medium), true);
    if (auto name = tagged<UILabel>(cell, 103)) {
        name->setText(card->displayName());
        name->setFont(lightBrandedFontOfSize(18));
    }
    if (auto comment = tagged<UILabel>(cell, 105)) {
        comment->setText(card->comment());
        comment->setFont(lightBrandedFontOfSize(12));
    }
}

}  // namespace

// Both removals go by plain address because self() cannot be used here: shared_from_this throws
// once the last owner is gone.
HardwareServiceController::~HardwareServiceController() {
    if (hardwareCardService_) hardwareCardService_->removeObserver(observationKey(this));
    NSNotificationCenter::defaultCenter().removeObserver(notificationKey(this));
}

std::shared_ptr<HardwareServiceController> HardwareServiceController::self() {
    return std::static_pointer_cast<HardwareServiceController>(shared_from_this());
}

// Moves the battery observation to the new service; null just detaches. The old service is
// released first, otherwise its readings would go on reaching this screen. The state subscription
// is not moved: viewWillAppear makes it for the service held at that time.
void HardwareServiceController::setHardwareCardService(std::shared_ptr<HWCardHardwareService> service) {
    if (hardwareCardService_) {
        hardwareCardService_->removeObserver(observationKey(this), kBatteryLevelKeyPath);
        hardwareCardService_->removeObserver(observationKey(this), kBatteryVoltageKeyPath);
    }
    hardwareCardService_ = std::move(service);
    if (!hardwareCardService_) return;
    std::weak_ptr<HardwareServiceController> weak = self();
    // The device layer sets the battery values on its Bluetooth queue: the handlers only hop to the main queue.
    auto handler = [weak](std::string_view keyPath) {
        // The string_view may point at text that is gone when the block runs, so the path is
        // copied.
        std::string path(keyPath);
        NSOperationQueue::mainQueue()->addOperationWithBlock([weak, path] {
            if (auto screen = weak.lock()) screen->observeValueForKeyPath(path);
        });
    };
    hardwareCardService_->addObserver(self(), kBatteryLevelKeyPath, handler);
    hardwareCardService_->addObserver(self(), kBatteryVoltageKeyPath, handler);
}

// Made on first use. Running one operation at a time keeps two card writes from overlapping.
std::shared_ptr<NSOperationQueue> HardwareServiceController::backgroundQueue() {
    if (!backgroundQueue_) {
        backgroundQueue_ = NSOperationQueue::create(std::string(HardwareRecordingQueueName));
        backgroundQueue_->setMaxConcurrentOperationCount(1);
    }
    return backgroundQueue_;
}

void HardwareServiceController::closeButtonTouch(const std::shared_ptr<NSObject>&) {
    if (doneBlock_) doneBlock_();
}

void HardwareServiceController::viewDidLoad() {
    DataViewController::viewDidLoad();
    auto item = navigationItem();
    if (auto color = secondaryBrandedColor()) setBackgroundImage(*item, UIImageWithBackgroundColor(*color));
    setShadowImage(*item, UIImageWithBackgroundColor(*UIColor::clearColor(), CGSizeMake(1, 1)));
    std::optional<std::string> title;
    if (hardwareCardService_ && hardwareCardService_->peripheral()) title = hardwareCardService_->peripheral()->name();
    setTitle(title);
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Запись на аппаратную карты");
}

// Subscribes to the state changes of this one service; viewDidDisappear undoes it, so that
// repeated appearances do not pile up subscriptions. The redraw is not animated, so the footer
// takes its place at once.
void HardwareServiceController::viewWillAppear(bool animated) {
    DataViewController::viewWillAppear(animated);
    if (hardwareCardService_)
        NSNotificationCenter::defaultCenter().addObserver(self(), HWServiceStateChangedNotification,
                                                          &HardwareServiceController::hardwareServiceStateChanged,
                                                          hardwareCardService_);
    redraw(false);
}

void HardwareServiceController::viewDidDisappear(bool animated) {
    DataViewController::viewDidDisappear(animated);
    NSNotificationCenter::defaultCenter().removeObserver(notificationKey(this), HWServiceStateChangedNotification);
}

// Leaves the screen when the service is no longer started. The state is read when the block runs,
// not when the notification was posted, so a service started again by then changes nothing. After
// a finished recording the screen stays, with its result and Done button. Otherwise the shadow,
// which a running write puts up, is dismissed before the pop.
void HardwareServiceController::hardwareServiceStateChanged(const NSNotification& notification) {
    auto object = notification.object;
    std::weak_ptr<HardwareServiceController> weak = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak, object] {
        auto screen = weak.lock();
        auto service = std::dynamic_pointer_cast<HWCardHardwareService>(object);
        if (!screen || !service) return;
        if (service->state() == HWServiceStateStarted || screen->state_ == State::Recorded) return;
        dismissShadowAnimated(*screen, true);
        if (auto navigation = screen->navigationController()) navigation->popViewControllerAnimated(true);
    });
}

// Runs on the main queue, through the handler set with the service. A new level redraws because
// the battery row depends on it; the voltage only goes to analytics, as no row shows it.
void HardwareServiceController::observeValueForKeyPath(std::string_view keyPath) {
    auto service = hardwareCardService_;
    if (!service) return;
    auto tracker = EventsTracker::sharedTracker();
    if (keyPath == kBatteryLevelKeyPath) {
        tracker->sendEvent(EventsTracker::Event::HardwareCardBatteryRead,
                           Value(ValueDictionary{{"batteryLevel", Value(static_cast<std::int64_t>(service->batteryLevel()))}}),
                           EventsTracker::Analytics::Zendarox);
        redraw(true);
    } else if (keyPath == kBatteryVoltageKeyPath) {
        tracker->sendEvent(EventsTracker::Event::HardwareCardVoltageRead,
                           Value(ValueDictionary{{"batteryVoltage", Value(static_cast<double>(service->batteryVoltage()))}}),
                           EventsTracker::Analytics::Zendarox);
    }
}

// Call on the main queue, with state_ already at its new value, since the three parts read it. The
// animation concerns the footer alone.
void HardwareServiceController::redraw(bool animated) {
    reloadData();
    reloadHeaderView(animated);
    reloadFooterView(animated);
}

// The handler keeps the service and reads the level when the cell is shown, not when the row is
// built.
std::shared_ptr<DataRow> HardwareServiceController::batteryRow(const std::shared_ptr<HWCardHardwareService>& service) {
    auto row = std::make_shared<DataRow>();
    row->setHeight(56);
    row->setDisplayHandler([service](UITableView& table, const NSIndexPath& path) {
        auto cell = table.dequeueReusableCellWithIdentifier("Hardware-charge", path);
        auto level = service->batteryLevel();
        if (auto indicator = tagged<BatteryIndicatorView>(cell, 103)) {
            indicator->setCharge(static_cast<double>(level) / 100.0);
            indicator->setChargeSegments({0.1, 0.3, 0.65});
            indicator->setNeedsDisplay();
        }
        auto headline = tagged<UILabel>(cell, 101);
        auto advice = tagged<UILabel>(cell, 102);
        if (headline && advice) {
            // A level of 10 counts as discharged and 11 does not, in line with the gauge's lowest
            // bound of 0.1.
            if (level < 11) {
                headline->setText(localized("Battery discharged"));
                advice->setText(localized("Battery replacement required"));
            } else {
                headline->setText(localized("Battery level"));
                advice->setText(std::nullopt);
            }
            headline->setFont(regularBrandedFontOfSize(12));
            advice->setFont(regularBrandedFontOfSize(12));
        }
        cell->setBackgroundColor(secondaryBrandedColor());
        return cell;
    });
    return row;
}

// The identifier picks both the cell factory and the variant: "Magnet-card" gets the button and a
// height of 188, the box's end at 184 plus the same 4 points it has above. The handler holds the
// screen weakly, because the screen owns the rows and a strong pointer would keep it alive.
std::shared_ptr<DataRow> HardwareServiceController::cardRow(const std::shared_ptr<ZDCard>& card,
                                                           const std::string& cellIdentifier) {
    auto row = std::make_shared<DataRow>();
    std::weak_ptr<HardwareServiceController> weak = self();
    bool record = cellIdentifier == "Magnet-card";
    row->setHeight(record ? 188 : 120);
    row->setDisplayHandler([card, cellIdentifier, record, weak](UITableView& table, const NSIndexPath& path) {
        auto cell = table.dequeueReusableCellWithIdentifier(cellIdentifier, path);
        if (auto caption = tagged<UILabel>(cell, 121)) {
            caption->setFont(mediumBrandedFontOfSize(14));
            caption->setText(localized(record ? "Record on card" : "Stored on card"));
        }
        if (record) {
            if (auto frame = tagged<UIView>(cell, 100)) {
                setBorderColor(*frame, primaryBrandedColor());
                setBorderWidth(*frame, 2);
            }
        }
        showCard(cell, card);
        if (record) {
            if (auto button = tagged<UIButton>(cell, 106)) {
                // A reused cell keeps its button: one tap must start one write.
                button->removeTarget(nullptr, UIControlEventAllEvents);
                button->addHandler(UIControlEventTouchUpInside, [weak](UIControl&) {
                    if (auto screen = weak.lock()) screen->recordMagnetCard();
                });
            }
        } else {
            cell->setBackgroundColor(secondaryBrandedColor());
        }
        return cell;
    });
    return row;
}

// Rebuilds both sections from the service, state_ and magnetCard_. Without a service it logs and
// leaves the former sections in place.
void HardwareServiceController::reloadData() {
    auto service = hardwareCardService_;
    if (!service) {
        ZDLogError("Missed hardware card service");
        return;
    }
    std::vector<std::shared_ptr<DataSection>> list;
    auto first = std::make_shared<DataSection>();
    // Level 0 gives no battery row; a reading that arrives later redraws and adds it.
    if (service->batteryLevel() != 0) first->rows().push_back(batteryRow(service));
    // A device that holds nothing shows no stored card (an empty text would match cards without a stripe).
    auto stored = service->cardNumber();
    if (!stored.empty()) {
        // The stored number is matched against the cards' magnetText; with no context or no match
        // the row is left out.
        auto context = managedObjectContext(NSThread::currentThread());
        if (auto card = context ? context->fetchCard(ValueDictionary{{"magnetText", Value(stored)}}) : nullptr)
            first->rows().push_back(cardRow(card, "Hardware-card"));
    }
    list.push_back(first);

    auto second = std::make_shared<DataSection>();
    second->setHeaderViewHandler([](UITableView&, NSInteger) -> std::shared_ptr<UIView> {
        auto header = std::make_shared<UIView>(CGRectMake(0, 0, 1, 24));
        header->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        header->setBackgroundColor(UIColor::clearColor());
        return header;
    });
    // After a successful write a line of text replaces the card and its button, so no second write
    // starts from this row. In the other states the card stays, after a failure too, so that the
    // user can try again.
    if (state_ == State::Recorded) {
        auto row = std::make_shared<DataRow>();
        row->setHeight(32);
        row->setDisplayHandler([](UITableView& table, const NSIndexPath& path) {
            auto cell = table.dequeueReusableCellWithIdentifier("Line-text", path);
            if (auto label = tagged<UILabel>(cell, 101)) {
                label->setText(localized("Card data updated"));
                label->setFont(mediumBrandedFontOfSize(14));
            }
            return cell;
        });
        second->rows().push_back(row);
    } else if (magnetCard_) {
        second->rows().push_back(cardRow(magnetCard_, "Magnet-card"));
    }
    list.push_back(second);
    setSections(std::move(list));
    if (auto table = tableView()) table->reloadData();
}

void HardwareServiceController::reloadHeaderView(bool) {
    if (state_ == State::Processing) {
        auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
        spinner->setColor(UIColor::whiteColor());
        spinner->startAnimating();
        navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(spinner));
    } else {
        navigationItem()->setRightBarButtonItem(nullptr);
    }
}

// Returns before view() is called, since asking for the view would load it. The constant is 0 for
// Recorded, which shows the footer, and otherwise the footer's height, which hides it.
void HardwareServiceController::reloadFooterView(bool animated) {
    if (!isViewLoaded()) return;
    auto root = view();
    if (auto button = tagged<UIButton>(footerView_, 102)) button->titleLabel()->setFont(lightBrandedFontOfSize(18));
    std::shared_ptr<NSLayoutConstraint> constraint;
    for (const auto& c : root->constraints())
        if (c->identifier() == HardwareFooterConstraintIdentifier) {
            constraint = c;
            break;
        }
    if (!constraint) return;
    CGFloat constant = state_ == State::Recorded ? 0 : (footerView_ ? footerView_->frame().size.height : 0);
    if (!animated) {
        constraint->setConstant(constant);
        return;
    }
    // Pending layout is settled first, so that the animation covers the footer's move alone; the
    // new constant takes effect in the layout pass inside the block.
    root->setNeedsLayout();
    root->layoutIfNeeded();
    constraint->setConstant(constant);
    std::weak_ptr<UIView> weakRoot = root;
    UIView::animateWithDuration(kFooterAnimationDuration, [weakRoot] {
        if (auto r = weakRoot.lock()) r->layoutIfNeeded();
    });
}

// Starts one write of the chosen card; call on the main queue. It returns early without a service,
// without a card that has a non-empty stripe, or while a write runs.
void HardwareServiceController::recordMagnetCard() {
    auto service = hardwareCardService_;
    if (!service) {
        ZDLogError("Missed hardware card service");
        return;
    }
    auto card = magnetCard_;
    auto text = card ? card->magnetText() : std::nullopt;
    if (!card || !text || text->empty()) {
        ZDLogError("Missed magnet card or number");
        return;
    }
    if (state_ == State::Processing) {
        ZDLogInfo("Card recording in progress");
        return;
    }
    // Set before the redraw, which puts up the spinner from it, and before the write is queued, so
    // that a second tap is turned away.
    state_ = State::Processing;
    presentShadowWithTintColor(*this, UIColor::blackColor(), true);
    redraw(true);
    // The block owns the screen until the write has ended, even if it has been popped;
    // finalizeMagnetCard and failMagnetCard need a living owner for self().
    auto screen = self();
    std::string stripe = *text;
    backgroundQueue()->addOperationWithBlock([screen, service, stripe, card] {
        { Timewatch watch("recordMagnetCard()"); }
        // The call returns the outcome, so this queue waits for it and not the main one. Each
        // result must lead to endRecording: one without a case would leave state_ at Processing
        // and the shadow up.
        switch (service->writeCardStripe(stripe)) {
        case HWCardWriteResult::Written:
            screen->finalizeMagnetCard(card, service);
            break;
        case HWCardWriteResult::RefusedBankCard:
            screen->failMagnetCard(card, service, true);
            break;
        case HWCardWriteResult::Failed:
            screen->failMagnetCard(card, service, false);
            break;
        }
    });
}

// Undoes the Processing step of recordMagnetCard and must run on the main queue. The state is set
// first, so that the redraw shows the outcome.
void HardwareServiceController::endRecording(State state) {
    state_ = state;
    dismissShadowAnimated(*this, true);
    redraw(true);
}

// Called on the recording queue, so the settings, the analytics and the screen are touched in a
// main queue block. The two identifiers note which magnet card was written to which device.
void HardwareServiceController::finalizeMagnetCard(const std::shared_ptr<ZDCard>& card,
                                                   const std::shared_ptr<HWCardHardwareService>& service) {
    auto screen = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([screen, card, service] {
        auto defaults = UserDefaults::sharedDefaults();
        defaults->setRecordedMagnetCardIdentifier(card->identifier());
        defaults->setRecordedHardwareCardIdentifier(service->peripheral() ? service->peripheral()->name() : std::nullopt);
        EventsTracker::sharedTracker()->sendTagEventAction("Карта KX", "Запись", card->displayName());
        screen->endRecording(State::Recorded);
    });
}

// A refused bank card is reported to analytics at once, on the calling queue; the screen and the
// alert wait for the main queue. Recording ends first, so the shadow is told to go before the
// alert shows.
void HardwareServiceController::failMagnetCard(const std::shared_ptr<ZDCard>&, const std::shared_ptr<HWCardHardwareService>&,
                                               bool bankCard) {
    if (bankCard)
        EventsTracker::sharedTracker()->sendTagErrorScreen("Запись карты", "Карта", "Запись карты", "Ошибка банковской карты");
    auto screen = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([screen, bankCard] {
        screen->endRecording(State::Failed);
        std::string message;
        if (bankCard) {
            // A missing display name becomes an empty text, so the placeholder does not stay in
            // the message.
            auto application =
                NSBundle::mainBundle()->objectForInfoDictionaryKey("Application display name").asString().value_or("");
            message = replaced(localized("Bank card detected template"), "[application]", application);
        } else {
            // The device did not take the card (a failed or unanswered step): say so rather than nothing.
            message = localized("Hardware card write failed");
        }
        auto alert = std::make_shared<UIAlertView>(localized("Unable to save card"), message, nullptr, localized("Ok"));
        alert->show();
    });
}
