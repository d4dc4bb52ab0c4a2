/*
 * Redraws the device list and the two-line title from the shared device manager's current list and
 * state whenever it is told of a change, rather than patching what is shown. Found services are
 * observed by processFoundHardwareCardServices; a tap, a state change or the remembered identifier
 * then leads to startHardwareCardService, which starts a service on one call and swaps in the
 * service screen on a later call, once the state is Started. The flags visible_ and relaunched_
 * gate that method, so viewDidAppear sets visible_ before it processes services. The identifier
 * kept in UserDefaults links one visit to the next.
 */
#include "Hardware/HardwareTetherController.h"

#include <cfloat>
#include <cmath>

#include "Hardware/HWCardHardwareIdentifier.h"
#include "Hardware/HWCardHardwareService.h"
#include "Hardware/HWCardPartnerFilter.h"
#include "Hardware/HWHardwareServiceManager.h"
#include "Hardware/HardwareScenes.h"
#include "Hardware/HardwareServiceController.h"
#include "analytics/EventsTracker.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/NSOperationQueue.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "ui/Categories/NSAttributedString+Extensions.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/CAAnimation.h"
#include "uikit/CALayer.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"
#include "util/Execution.h"
#include "util/String+Extensions.h"

namespace {

constexpr std::string_view kSpinKey = "Spin";

// The cast to const void* yields the address of the complete object, so the key is the same
// whichever base class pointer the caller holds. Adding and removing observers must agree on this
// address.
const void* observerKey(const NSObject* object) { return dynamic_cast<const void*>(object); }

NSAttributes fontAttributes(const std::shared_ptr<UIFont>& font) {
    return NSAttributes{{std::string(NSFontAttributeName), Value(std::static_pointer_cast<NSObject>(font))}};
}

}  // namespace

// A missing or non-text "Card Name" entry gives an empty brand, and the title and the rows are
// then drawn without it.
HardwareTetherController::HardwareTetherController()
    : hardwareBrand_(NSBundle::mainBundle()->objectForInfoDictionaryKey("Card Name").asString().value_or("")) {}

// Drops every registration made under this object's key, both those for the manager and those for
// single services, so no notification is sent to a destroyed screen.
HardwareTetherController::~HardwareTetherController() {
    NSNotificationCenter::defaultCenter().removeObserver(observerKey(this));
}

std::shared_ptr<HardwareTetherController> HardwareTetherController::self() {
    return std::static_pointer_cast<HardwareTetherController>(shared_from_this());
}

// Uses the label already set as the title view, if there is one, and otherwise builds one and
// installs it. The result is kept, so later redraws change the same label.
std::shared_ptr<UILabel> HardwareTetherController::headerLabel() {
    if (headerLabel_) return headerLabel_;
    auto item = navigationItem();
    if (auto label = std::dynamic_pointer_cast<UILabel>(item->titleView())) {
        headerLabel_ = label;
    } else {
        headerLabel_ = std::make_shared<UILabel>(CGRectMake(0, 0, 240, 44));
        headerLabel_->setBackgroundColor(UIColor::clearColor());
        headerLabel_->setTextAlignment(NSTextAlignment::Center);
        headerLabel_->setTextColor(UIColor::whiteColor());
        // Zero means no limit on lines in UIKit; the title needs this for its second line with the
        // scan status.
        headerLabel_->setNumberOfLines(0);
        item->setTitleView(headerLabel_);
    }
    return headerLabel_;
}

// Builds the help screen once and makes it a child of this one. Its view is not put on screen
// here; showHelpView and hideHelpView do that.
std::shared_ptr<HardwareHelpController> HardwareTetherController::helpController() {
    if (helpController_) return helpController_;
    auto storyboard = hardwareStoryboardOf(*this);
    helpController_ = std::dynamic_pointer_cast<HardwareHelpController>(
        storyboard->instantiateViewControllerWithIdentifier(HardwareHelpSceneIdentifier));
    // A missing scene or one of another class leaves the field null, so the next call tries again
    // and showHelpView does nothing.
    if (!helpController_) return nullptr;
    helpController_->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addChildViewController(helpController_);
    // UIKit containment expects this call after addChildViewController, once the child has its
    // parent.
    helpController_->didMoveToParentViewController(self());
    return helpController_;
}

void HardwareTetherController::startSpinOfView(const std::shared_ptr<UIView>& view) {
    // reloadHeaderView calls this on every redraw while scanning. Without the key check each
    // redraw would add the animation anew and the indicator would jump back to its starting angle.
    if (!view || view->layer()->animationForKey(kSpinKey)) return;
    auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
    spin->setFromValue(Value(0.0));
    spin->setToValue(Value(2 * M_PI));
    spin->setDuration(4);
    // Repeats in effect without end, one full turn (0 to 2π) every 4 seconds, until stopSpinOfView
    // removes the key.
    spin->setRepeatCount(FLT_MAX);
    view->layer()->addAnimation(spin, std::string(kSpinKey));
}

void HardwareTetherController::stopSpinOfView(const std::shared_ptr<UIView>& view) {
    if (view && view->layer()->animationForKey(kSpinKey)) view->layer()->removeAnimationForKey(kSpinKey);
}

void HardwareTetherController::viewDidLoad() {
    DataViewController::viewDidLoad();
    auto manager = HWHardwareServiceManager::defaultManager();
    auto& center = NSNotificationCenter::defaultCenter();
    // The observers are in place before the scan starts below, so a device found at once is not
    // missed.
    center.addObserver(self(), HWHardwareServiceManagerDidFindServiceNotification,
                       &HardwareTetherController::hardwareServiceConnected, manager);
    center.addObserver(self(), HWHardwareServiceManagerDidLooseServiceNotification,
                       &HardwareTetherController::hardwareServiceDisconnected, manager);
    center.addObserver(self(), HWHardwareServiceManagerDidChangeStateNotification,
                       &HardwareTetherController::hardwareManagerStateChanged, manager);
    // The filter holds nothing of the screen and stays installed after it.
    manager->setFilteringBlock(HWCardPartnerFilter());
    // The filter has to be installed before this call, or the first devices found could get past
    // it.
    manager->startPeripheralsScan();
    assignBackButtonImage(*this, true);
    reloadData();
    reloadHeaderView();
    EventsTracker::sharedTracker()->sendTagScreenView("Активация карты");
}

void HardwareTetherController::viewDidAppear(bool animated) {
    DataViewController::viewDidAppear(animated);
    // Must come before processFoundHardwareCardServices: startHardwareCardService refuses to work
    // while this flag is false, so a tethered device would not be started.
    visible_ = true;
    notifyAboutDisabledBluetooth();
    // Picks up services the shared manager listed before this screen began to observe it, for
    // which no new notification need come.
    processFoundHardwareCardServices();
}

void HardwareTetherController::viewWillDisappear(bool animated) {
    DataViewController::viewWillDisappear(animated);
    visible_ = false;
    // Nothing in this class clears this flag again. A screen that comes back after being covered
    // still lists devices, but startHardwareCardService ignores both taps and the tethered device.
    relaunched_ = true;
}

CGFloat HardwareTetherController::tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) {
    if (section == 0) return 18;
    return DataViewController::tableViewHeightForHeaderInSection(tableView, section);
}

void HardwareTetherController::notifyAboutDisabledBluetooth() {
    auto screen = self();
    // The block holds the screen until the delay has passed, so a closed screen lives up to 5
    // seconds longer. visible_ is therefore tested inside the block, not before it.
    performWithDelay(kBluetoothCheckDelay, [screen] {
        auto defaults = UserDefaults::sharedDefaults();
        if (defaults->hardwareBluetoothShown()) return;
        // Any state other than scanning counts as Bluetooth being off.
        if (HWHardwareServiceManager::defaultManager()->state() == HWHardwareServiceManagerStateScanning) return;
        if (!screen->visible_) return;
        auto alert = std::make_shared<UIAlertView>(localized("Bluetooth required message"), std::string(), nullptr,
                                                   localized("Ok"));
        alert->show();
        // Set only once the alert has been shown. If the screen was left within the 5 seconds, the
        // check runs again at the next appearance.
        defaults->setHardwareBluetoothShown(true);
    });
}

// Compares the remembered identifier with the peripherals listed now, so the result is null both
// when nothing was ever tethered and when the tethered device is not in range of the current list.
std::shared_ptr<HWHardwareService> HardwareTetherController::tetheredCardService() const {
    auto tethered = UserDefaults::sharedDefaults()->hardwareTetheredIdentifier();
    if (tethered.empty()) return nullptr;
    for (const auto& service : HWHardwareServiceManager::defaultManager()->hardwareServices())
        if (service->peripheral() && service->peripheral()->identifier().UUIDString() == tethered) return service;
    return nullptr;
}

// Works in two steps over separate calls. A service that is not yet Started is started; when its
// state change arrives, hardwareServiceStateChanged calls again and the Started branch hands over.
// A null service is ignored.
void HardwareTetherController::startHardwareCardService(const std::shared_ptr<HWHardwareService>& service) {
    if (!service) return;
    if (!visible_) {
        NSLog("Attempt to present card controller on invisible parent");
        return;
    }
    if (relaunched_) return;
    if (service->state() == HWServiceStateStarted) {
        service->restart();
        if (auto cardService = std::dynamic_pointer_cast<HWCardHardwareService>(service)) {
            auto next = std::dynamic_pointer_cast<HardwareServiceController>(
                hardwareStoryboardOf(*this)->instantiateViewControllerWithIdentifier(HardwareCardSceneIdentifier));
            if (next) {
                // The service and the card are set before the screen enters the navigation stack,
                // so they are there when its view loads.
                next->setHardwareCardService(cardService);
                next->setMagnetCard(card_);
                // Holds this screen for as long as the service screen lives, so its done block can still run.
                auto screen = self();
                next->setDoneBlock([screen] {
                    // Looks up doneBlock_ when the service screen closes, not now, so a block set
                    // on this screen later is still the one that runs.
                    if (screen->doneBlock_) screen->doneBlock_();
                });
                if (auto navigation = navigationController()) {
                    auto stack = navigation->viewControllers();
                    // Replaces the top entry instead of pushing: [list, detail, this] becomes
                    // [list, detail, next], so going back from the service screen leads to the
                    // detail. This relies on the present screen being on top.
                    if (!stack.empty()) stack.pop_back();
                    stack.push_back(next);
                    navigation->setViewControllers(std::move(stack), true);
                }
            }
        }
        // This identifier is what tetheredCardService looks for, so on a later visit the device
        // starts without a tap.
        if (service->peripheral())
            UserDefaults::sharedDefaults()->setHardwareTetheredIdentifier(service->peripheral()->identifier().UUIDString());
        return;
    }
    // The hand-over does not follow here; it waits for the notification that the state has become
    // Started.
    service->start();
    auto tracker = EventsTracker::sharedTracker();
    tracker->sendTagEventAction("Карта KX", "Клик по кнопке", "Активировать");
    std::string name = service->peripheral() ? service->peripheral()->name().value_or("") : "";
    tracker->sendEvent(EventsTracker::Event::HardwareCardActivation,
                       Value(ValueDictionary{{"hardwareCardName", Value(name)}}));
}

// Runs at each appearance and each time a device is found, so it must bear being repeated for the
// same services.
void HardwareTetherController::processFoundHardwareCardServices() {
    auto& center = NSNotificationCenter::defaultCenter();
    auto screen = self();
    for (const auto& service : HWHardwareServiceManager::defaultManager()->hardwareServices()) {
        // One registration per service, however many passes see it.
        center.removeObserver(observerKey(this), HWServiceStateChangedNotification,
                                  static_cast<const NSObject*>(service.get()));
        center.addObserver(screen, HWServiceStateChangedNotification, &HardwareTetherController::hardwareServiceStateChanged,
                           service);
    }
    NSOperationQueue::mainQueue()->addOperationWithBlock([screen] {
        // Starting comes before the redraw, so the rows and the title are drawn from the state the
        // start has left.
        if (auto tethered = screen->tetheredCardService()) screen->startHardwareCardService(tethered);
        screen->reloadData();
        screen->reloadHeaderView();
    });
}

void HardwareTetherController::redrawOnMain() {
    // A weak reference is enough for a plain redraw: if the screen has gone by the time the block
    // runs, there is nothing to draw.
    std::weak_ptr<HardwareTetherController> weak = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
        if (auto screen = weak.lock()) {
            screen->reloadData();
            screen->reloadHeaderView();
        }
    });
}

void HardwareTetherController::hardwareServiceConnected(const NSNotification&) { processFoundHardwareCardServices(); }

void HardwareTetherController::hardwareServiceDisconnected(const NSNotification& notification) {
    auto& center = NSNotificationCenter::defaultCenter();
    // Only the services named in the notification lose their registration; the others stay
    // observed. Without a list in it, just the redraw takes place.
    if (auto list = notification.userInfo.find(HWHardwareServiceManagerServicesKey); list != notification.userInfo.end())
        if (auto services = list->second.arrayPtr())
            for (const auto& value : *services)
                if (auto service = value.objectAs<HWHardwareService>())
                    center.removeObserver(observerKey(this), HWServiceStateChangedNotification,
                                  static_cast<const NSObject*>(service.get()));
    redrawOnMain();
}

void HardwareTetherController::hardwareManagerStateChanged(const NSNotification&) { redrawOnMain(); }

void HardwareTetherController::hardwareServiceStateChanged(const NSNotification& notification) {
    auto service = std::dynamic_pointer_cast<HWHardwareService>(notification.object);
    std::weak_ptr<HardwareTetherController> weak = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak, service] {
        auto screen = weak.lock();
        if (!screen || !service) return;
        // Started leads to the hand-over, which replaces this screen, so no redraw is made. Any
        // other state is redrawn, which shows or removes the row's spinner.
        if (service->state() == HWServiceStateStarted) {
            screen->startHardwareCardService(service);
        } else {
            screen->reloadData();
            screen->reloadHeaderView();
        }
    });
}

void HardwareTetherController::showHelpView() {
    auto help = helpController();
    // The check keeps view() from loading the screen's view too early when a redraw arrives before
    // it is needed.
    if (!help || !isViewLoaded()) return;
    auto helpView = help->view();
    helpView->setFrame(view()->bounds());
    view()->addSubview(helpView);  // a view added again moves to the top
}

void HardwareTetherController::hideHelpView() {
    // Reads the field rather than calling helpController(), so hiding never builds a help screen
    // just to remove it.
    if (helpController_ && helpController_->isViewLoaded()) helpController_->view()->removeFromSuperview();
}

// Chooses between the list and the help screen and writes the title to match. The tag 101 is
// looked up in two separate views, the bar button's custom view and the table header; either may
// be missing, and its part is then skipped.
void HardwareTetherController::reloadHeaderView() {
    std::shared_ptr<UIView> indicator;
    if (auto item = navigationItem()->rightBarButtonItem())
        if (auto custom = item->customView()) indicator = custom->viewWithTag(101);
    std::shared_ptr<UILabel> headerText;
    if (auto table = tableView())
        if (auto header = table->tableHeaderView()) headerText = std::dynamic_pointer_cast<UILabel>(header->viewWithTag(101));

    auto title = std::make_shared<NSMutableAttributedString>();
    appendString(*title, replaced(localized("Card activation template"), "[card]", hardwareBrand_),
                 fontAttributes(regularBrandedFontOfSize(16)));
    std::string second;
    auto manager = HWHardwareServiceManager::defaultManager();
    if (manager->state() != HWHardwareServiceManagerStateScanning) {
        showHelpView();
        stopSpinOfView(indicator);
        if (indicator) indicator->setHidden(true);
        second = localized("Bluetooth disabled");
    } else {
        auto n = manager->hardwareServices().size();
        startSpinOfView(indicator);
        if (indicator) indicator->setHidden(false);
        second = replaced(localized("Found hardwares template"), "[hardwares]", std::to_string(n));
        // The list is uncovered only when the user has a choice to make. With 2 devices found and
        // none tethered it shows; with 0 found, or with the tethered one among the 2, help covers
        // it, since that device needs no tap.
        if (!tetheredCardService() && n != 0) {
            hideHelpView();
            if (headerText) {
                headerText->setText(localized("Choose your card"));
                headerText->setFont(regularBrandedFontOfSize(14));
            }
        } else {
            showHelpView();
        }
    }
    if (!second.empty()) {
        appendString(*title, "\r");
        appendString(*title, second, fontAttributes(lightBrandedFontOfSize(11)));
    }
    headerLabel()->setAttributedText(title);
}

// Builds one section from the services listed at this moment. With no services the section is
// still set, with its header and no rows.
void HardwareTetherController::reloadData() {
    auto section = std::make_shared<DataSection>();
    section->setHeaderText(localized("Found multiple"));
    std::weak_ptr<HardwareTetherController> weak = self();
    for (const auto& service : HWHardwareServiceManager::defaultManager()->hardwareServices()) {
        auto row = std::make_shared<DataRow>();
        row->setHeight(72);
        // The row keeps its service alive but refers to the screen weakly: the screen is given
        // these rows by setSections, and a strong reference back could keep both alive for good.
        row->setDisplayHandler([weak, service](UITableView& table, const NSIndexPath& path) {
            auto cell = table.dequeueReusableCellWithIdentifier("Card", path);
            if (auto name = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101))) {
                name->setFont(regularBrandedFontOfSize(15));
                name->setText(service->peripheral() ? service->peripheral()->name() : std::nullopt);
            }
            if (auto brand = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(104))) {
                brand->setFont(regularBrandedFontOfSize(12));
                auto screen = weak.lock();
                brand->setText(screen ? std::optional<std::string>(screen->hardwareBrand_) : std::nullopt);
            }
            if (auto swatch = cell->viewWithTag(102)) swatch->setBackgroundColor(secondaryBrandedColor());
            // Read each time the cell is drawn, so a table reload after a state change is enough
            // to switch between spinner and arrow.
            if (service->state() == HWServiceStateStarting) {
                auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
                spinner->startAnimating();
                cell->setAccessoryView(spinner);
            } else {
                // Cells are reused and may still carry a spinner; in UIKit an accessory view takes
                // precedence over the accessory type, so it is cleared first.
                cell->setAccessoryView(nullptr);
                cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
            }
            return cell;
        });
        row->setSelectionHandler([weak, service](UITableView&, const NSIndexPath&) {
            if (auto screen = weak.lock()) screen->startHardwareCardService(service);
        });
        section->rows().push_back(row);
    }
    setSections({section});
    // Follows setSections so that the table asks for the new rows; the table may not exist yet,
    // and the sections are then simply kept ready.
    if (auto table = tableView()) table->reloadData();
}
