// The region side of UserLocaleManager: the user's regions, the carrier default, the region picker and the
// one-time region proposal.
#include <algorithm>

#include "app/Segues/TransitionManager.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSStringCompare.h"
#include "location/CTTelephonyNetworkInfo.h"
#include "settings/ItemsPickerViewController.h"
#include "settings/SettingsCells.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "uikit/UIAlertController.h"
#include "uikit/UINavigationController.h"
#include "util/String+Extensions.h"

namespace {
// Key in userInfo() under which startRegionPicking keeps the transition of the latest picker.
constexpr std::string_view kRegionsTransitionKey = "regionsTransition";
}

// Regions never stored and an empty stored list look the same to the caller: both give an empty
// vector.
std::vector<std::string> UserLocaleManager::restoredCurrentCountryCodes() {
    return UserDefaults::sharedDefaults()->userCurrentCountryCodes().value_or(std::vector<std::string>{});
}

std::vector<std::string> UserLocaleManager::currentCountryCodes() const {
    std::lock_guard lock(mutex_);
    return currentCountryCodes_;
}

void UserLocaleManager::setCurrentCountryCodes(std::vector<std::string> codes) {
    {
        std::lock_guard lock(mutex_);
        // Copied rather than moved, because the codes are still needed for the settings below.
        // Storing and posting happen outside the lock so that an observer can call
        // currentCountryCodes() without blocking on the mutex.
        currentCountryCodes_ = codes;
    }
    UserDefaults::sharedDefaults()->setUserCurrentCountryCodes(codes);
    NSNotificationCenter::defaultCenter().postNotificationName(UserLocaleManagerDidChangeCurrentCountryCodesNotification,
                                                               shared_from_this());
}

std::vector<std::string> UserLocaleManager::acceptedCountryCodes() {
    std::lock_guard lock(mutex_);
    // A flag, not emptiness, marks the list as built: an empty list given to
    // setAcceptedCountryCodes stays empty, and a list set before the first read is not overwritten
    // by the ISO codes.
    if (!acceptedCountryCodesBuilt_) {
        acceptedCountryCodes_ = NSLocale::ISOCountryCodes();
        acceptedCountryCodesBuilt_ = true;
    }
    return acceptedCountryCodes_;
}

void UserLocaleManager::setAcceptedCountryCodes(std::vector<std::string> codes) {
    std::lock_guard lock(mutex_);
    acceptedCountryCodes_ = std::move(codes);
    acceptedCountryCodesBuilt_ = true;
}

std::optional<std::string> UserLocaleManager::cellularCountryCode() const {
    auto carrier = CTTelephonyNetworkInfo().subscriberCellularProvider();
    if (!carrier || !carrier->isoCountryCode()) return std::nullopt;
    std::string code = *carrier->isoCountryCode();
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return code;
}

void UserLocaleManager::defineDefaultUserRegion() {
    auto cellular = cellularCountryCode();
    // Regions already set are left alone. The setting date is not touched, so a region taken from
    // the carrier does not count as the user's own choice.
    if (cellular && currentCountryCodes().empty()) setCurrentCountryCodes({*cellular});
}

void UserLocaleManager::startRegionPicking(UIViewController& viewController, const ValueDictionary& options) {
    auto locale = currentLocale();
    // The locale is captured once, so sorting, search and cells use the same language for as long
    // as this picker is open.
    auto nameOf = [locale](const std::string& code) { return displayCountryName(*locale, code); };

    auto picker = std::make_shared<ItemsPickerViewController<std::string>>();
    picker->setTitle(localized("Current Region"));
    assignBackButtonImage(*picker);

    auto codes = acceptedCountryCodes();
    // Each code is paired with its name before sorting, so a name is looked up once per code and
    // not at every comparison. In English, UA and DE become (Ukraine, UA) and (Germany, DE) and
    // come out as DE, UA. The stable sort leaves codes with equal names, such as the empty name of
    // an unknown code, in their earlier order.
    std::vector<std::pair<std::string, std::string>> named;
    named.reserve(codes.size());
    for (auto& code : codes) named.emplace_back(nameOf(code), code);
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return localizedCaseInsensitiveCompare(a.first, b.first) < 0;
    });
    codes.clear();
    for (auto& [name, code] : named) codes.push_back(code);
    picker->setItems(std::move(codes));
    picker->setSelectedItems(currentCountryCodes());
    picker->setMomentarySelection(false);
    picker->setAllowsMultipleSelection(true);
    picker->setRegisteredCellNames({std::string(kPickerCellName)});

    auto navigation = std::make_shared<UINavigationController>(picker);
    std::shared_ptr<TransitionManager> transition;
    if (auto it = options.find(std::string(UserLocaleManagerTransitionManagerKey)); it != options.end())
        transition = it->second.objectAs<TransitionManager>();
    // The caller's transition manager is preferred; a stacked one is made when the options yield
    // none.
    if (!transition) transition = std::make_shared<TransitionManager>(TransitionManager::Transition::Stacked);
    navigation->setTransitioningDelegate(transition);
    // userInfo() returns a copy, so the entry takes effect with setUserInfo, and other entries are
    // carried over. The manager thereby holds a reference to the transition after this method
    // returns; the done block does not remove it, and the next picking replaces it.
    auto info = userInfo();
    info[std::string(kRegionsTransitionKey)] = Value(transition);
    setUserInfo(std::move(info));

    picker->setItemSearchHandler([nameOf](const std::string& code, const std::string& text) {
        // The search looks at the displayed name, not the code: in English "ukr" finds UA, while
        // "ua" does not.
        return localizedCaseInsensitiveContains(nameOf(code), text);
    });
    picker->navigationItem()->setRightBarButtonItem(
        std::make_shared<UIBarButtonItem>(localized("Done"), UIBarButtonItemStyle::Done));

    // The picker holds this handler, so a strong capture of the picker would keep it alive
    // forever.
    std::weak_ptr<ItemsPickerViewController<std::string>> weakPicker = picker;
    picker->setItemDisplayHandler([weakPicker, nameOf](const std::string& code, const NSIndexPath& indexPath) {
        auto p = weakPicker.lock();
        return dequeuePickerCell(*p->tableView(), indexPath, nameOf(code),
                                 std::find(p->selectedItems().begin(), p->selectedItems().end(), code) !=
                                     p->selectedItems().end());
    });
    auto presenter = std::dynamic_pointer_cast<UIViewController>(viewController.weak_from_this().lock());
    std::weak_ptr<UIViewController> weakPresenter = presenter;
    auto self = std::dynamic_pointer_cast<UserLocaleManager>(shared_from_this());
    picker->setDoneBlock([self, weakPresenter](bool canceled, const std::vector<std::string>& selected) {
        // Done replaces the regions with the selection, even an empty one, and records the date
        // that keeps proposeUserRegion from asking later. Cancelling changes neither, and both
        // ways dismiss the picker if the presenting screen still exists.
        if (!canceled) {
            self->setCurrentCountryCodes(selected);
            UserDefaults::sharedDefaults()->setUserCurrentCountrySettingDate(NSDate::now());
        }
        if (auto p = weakPresenter.lock()) p->dismissViewControllerAnimated(true);
    });
    viewController.presentViewController(navigation, true);
}

void UserLocaleManager::proposeUserRegion(UIViewController& viewController, const ValueDictionary& options) {
    auto defaults = UserDefaults::sharedDefaults();
    // Either date ends the matter: the first says the proposal was already made, the second that
    // the user has chosen regions in the picker.
    if (defaults->userCurrentCountryReminderDate()) return;
    if (defaults->userCurrentCountrySettingDate()) return;
    // The carrier's country has to be taken before the codes are read below, or the alert would
    // report that no region was detected.
    defineDefaultUserRegion();
    // Stored before the alert is shown, so the proposal counts as made even if the user never
    // answers it.
    defaults->setUserCurrentCountryReminderDate(NSDate::now());

    auto codes = currentCountryCodes();
    auto self = std::dynamic_pointer_cast<UserLocaleManager>(shared_from_this());
    std::weak_ptr<UIViewController> weakPresenter =
        std::dynamic_pointer_cast<UIViewController>(viewController.weak_from_this().lock());
    // The action runs after this method has returned, so the options are captured by copy and the
    // screen weakly; if the screen is gone, nothing opens.
    auto pick = [self, weakPresenter, options](UIAlertAction&) {
        if (auto p = weakPresenter.lock()) self->startRegionPicking(*p, options);
    };
    std::shared_ptr<UIAlertController> alert;
    // With no region there is nothing to confirm, so the single action leads to the picker.
    if (codes.empty()) {
        alert = UIAlertController::alertControllerWithTitle(localized("Region reminder prompt"),
                                                            localized("Region not detected prompt"),
                                                            UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle(localized("Select my regions"), UIAlertActionStyle::Cancel, pick));
    } else {
        auto language = currentLocale();
        std::string names;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // The separator goes before each name but the first: UA and PL give "Ukraine, Poland"
            // in English.
            if (i) names += ", ";
            names += displayCountryName(*language, codes[i]);
        }
        alert = UIAlertController::alertControllerWithTitle(localized("Region reminder prompt"),
                                                            replaced(localized("Region detected template"), "[region]", names),
                                                            UIAlertControllerStyle::Alert);
        // Close has no handler: the regions already set stay in force, and no setting date is
        // recorded.
        alert->addAction(UIAlertAction::actionWithTitle(localized("Close"), UIAlertActionStyle::Cancel, nullptr));
        alert->addAction(UIAlertAction::actionWithTitle(localized("Edit"), UIAlertActionStyle::Default, pick));
    }
    viewController.presentViewController(alert, true);
}
