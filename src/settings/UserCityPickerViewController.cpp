/*
 * Builds the city table and applies the user's choice. reloadData makes one row per city, whose
 * handlers call back into the screen: display reads citiesInProgress_, selection runs choose.
 * choose sets the city on operationQueue_ and returns to the main queue to clean up and leave.
 * Language changes lead back to reloadData, which writes the texts anew.
 */
#include "settings/UserCityPickerViewController.h"

#include "analytics/EventsTracker.h"
#include "app/AppDelegate.h"
#include "dispatch/NSOperationQueue.h"
#include "settings/City.h"
#include "settings/String+Localized.h"
#include "settings/UIViewController+Localization.h"
#include "settings/UserCityManager.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Data Tables/DataRow.h"
#include "ui/Data Tables/DataSection.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

UserCityPickerViewController::UserCityPickerViewController() : operationQueue_(std::make_shared<NSOperationQueue>()) {}
UserCityPickerViewController::~UserCityPickerViewController() = default;

// The codes are compared with each city's nick, so they must match the list's "uniqIdent" texts
// exactly.
const std::vector<std::string>& UserCityPickerViewController::leadingCityCodes() {
    static const std::vector<std::string> codes = {"moscow", "peterburg", "kazan", "ekaterinburg", "perm"};
    return codes;
}

void UserCityPickerViewController::reloadData() {
    auto manager = UserCityManager::sharedManager();
    auto cities = manager->allCities();
    // The screen holds the sections, the sections their rows and the rows these handlers; a strong
    // capture would close that ring and the screen would never be freed.
    std::weak_ptr<UserCityPickerViewController> weak =
        std::dynamic_pointer_cast<UserCityPickerViewController>(weak_from_this().lock());
    auto rowFor = [weak](const std::shared_ptr<City>& city) {
        auto row = std::make_shared<DataRow>();
        row->setDisplayHandler([weak, city](UITableView& tableView, const NSIndexPath& indexPath) {
            auto cell = tableView.dequeueReusableCellWithIdentifier("Record", indexPath);
            auto s = weak.lock();
            if (!s) return cell;
            if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101))) {
                label->setFont(lightBrandedFontOfSize(17));
                label->setText(city->name());
            }
            if (s->citiesInProgress_.count(city)) {
                auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
                spinner->setColor(primaryBrandedColor());
                spinner->startAnimating();
                cell->setAccessoryView(spinner);
            } else {
                // Cells are reused, so a spinner left by another row has to be removed explicitly.
                cell->setAccessoryView(nullptr);
            }
            return cell;
        });
        row->setSelectionHandler([weak, city](UITableView& tableView, const NSIndexPath& indexPath) {
            if (auto s = weak.lock()) s->choose(city, tableView, indexPath);
        });
        return row;
    };

    auto leading = std::make_shared<DataSection>();
    leading->setHeaderText(localized("Choose your city"));
    // A leading code the list lacks is left out.
    for (const auto& code : leadingCityCodes()) {
        for (const auto& city : cities) {
            if (city && city->nick() == code) {
                leading->rows().push_back(rowFor(city));
                break;
            }
        }
    }
    auto all = std::make_shared<DataSection>();
    for (const auto& city : cities)
        if (city) all->rows().push_back(rowFor(city));
    setSections({leading, all});
    // The table is asked to reload after the new sections are in place, so it does not draw from
    // the old ones.
    if (tableView()) tableView()->reloadData();

    if (auto label = cityLabel()) {
        auto current = manager->currentCity();
        label->setText(current ? current->name() : localized("City is not choosed"));
    }
    if (auto button = missedCityButton()) button->setTitle(localized("My city is missed"), UIControlStateNormal);
}

void UserCityPickerViewController::viewDidLoad() {
    DataViewController::viewDidLoad();
    // The first build of the sections; it also fills the label and the button title, whose fonts
    // are set next.
    reloadData();
    if (auto label = cityLabel()) label->setFont(lightBrandedFontOfSize(18));
    if (auto button = missedCityButton()) button->titleLabel()->setFont(lightBrandedFontOfSize(18));
    assignBackButtonImage(*this, true);
    // The tag is a fixed text rather than a localized one, so it is the same in every application
    // language.
    EventsTracker::sharedTracker()->sendTagScreenView("Выбор города");
}

void UserCityPickerViewController::viewDidAppear(bool animated) {
    DataViewController::viewDidAppear(animated);
    beginGeneratingLocalizationEvents(std::dynamic_pointer_cast<UIViewController>(weak_from_this().lock()));
}

void UserCityPickerViewController::viewWillDisappear(bool animated) {
    DataViewController::viewWillDisappear(animated);
    endGeneratingLocalizationEvents(*this);
}

void UserCityPickerViewController::userLocaleManagerDidChangeCurrentLocale(const NSNotification&) {
    auto self = std::dynamic_pointer_cast<UserCityPickerViewController>(weak_from_this().lock());
    // The event arrives on the thread that changed the language, while views belong to the main
    // thread. The strong self keeps the screen alive until the block has run.
    NSOperationQueue::mainQueue()->addOperationWithBlock([self] { self->reloadData(); });
}

void UserCityPickerViewController::choose(const std::shared_ptr<City>& city, UITableView& tableView,
                                          const NSIndexPath& indexPath) {
    presentShadowWithTintColor(*this, UIColor::blackColor(), true);
    // The city enters the set before its row is reloaded, because the display handler looks there
    // to decide on the spinner.
    citiesInProgress_.insert(city);
    tableView.reloadRowsAtIndexPaths({indexPath}, UITableViewRowAnimation::Automatic);
    auto self = std::dynamic_pointer_cast<UserCityPickerViewController>(weak_from_this().lock());
    // The block holds the screen strongly, so it lives until the work is done. setCurrentCity
    // posts its notification from this queue, so observers of the city change must not assume the
    // main thread.
    operationQueue_->addOperationWithBlock([self, city] {
        UserCityManager::sharedManager()->setCurrentCity(city);
        if (auto delegate = app()) delegate->injectKelvoOffers();
        // Back on the main queue, where the set is also filled and read; that is why
        // citiesInProgress_ needs no lock.
        NSOperationQueue::mainQueue()->addOperationWithBlock([self, city] {
            self->citiesInProgress_.erase(city);
            dismissShadowAnimated(*self, true);
            returnAnimated(*self, true);
        });
    });
}

void UserCityPickerViewController::clearButtonTouch(const std::shared_ptr<NSObject>&) {
    // Clearing runs at once on the calling thread, with no veil or spinner. The stored code goes
    // too, so a later reload of the list does not bring the old city back.
    UserCityManager::sharedManager()->setCurrentCity(nullptr);
    if (auto delegate = app()) delegate->injectKelvoOffers();
    returnAnimated(*this, true);
}
