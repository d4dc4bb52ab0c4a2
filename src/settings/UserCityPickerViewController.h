#pragma once
// UserCityPickerViewController: the screen on which the user chooses the current city or clears it. Five
// leading cities under a prompt, then every city of the list; the current city's name and a button for a
// missing city outside the table. A choice is applied on the screen's own queue while the screen is veiled and
// the row shows a spinner, then the screen takes itself away; the rest of the application learns of the new
// city through the city change notification.
#include <memory>
#include <set>

#include "ui/Data Tables/DataViewController.h"

class City;
class NSOperationQueue;
class UIButton;
class UILabel;

class UserCityPickerViewController : public DataViewController {
public:
    UserCityPickerViewController();
    ~UserCityPickerViewController() override;

    // Outlets, held weakly.
    std::shared_ptr<UILabel> cityLabel() const { return cityLabel_.lock(); }
    void setCityLabel(const std::shared_ptr<UILabel>& label) { cityLabel_ = label; }
    std::shared_ptr<UIButton> missedCityButton() const { return missedCityButton_.lock(); }
    void setMissedCityButton(const std::shared_ptr<UIButton>& button) { missedCityButton_ = button; }

    const std::shared_ptr<NSOperationQueue>& operationQueue() const { return operationQueue_; }
    const std::set<std::shared_ptr<City>>& citiesInProgress() const { return citiesInProgress_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification) override;

    // The clear control's action: no current city.
    void clearButtonTouch(const std::shared_ptr<NSObject>& sender);

    // The leading cities' codes, in the order the first section lists them.
    static const std::vector<std::string>& leadingCityCodes();

private:
    void reloadData();
    void choose(const std::shared_ptr<City>& city, UITableView& tableView, const NSIndexPath& indexPath);

    std::set<std::shared_ptr<City>> citiesInProgress_;
    std::shared_ptr<NSOperationQueue> operationQueue_;
    std::weak_ptr<UILabel> cityLabel_;
    std::weak_ptr<UIButton> missedCityButton_;
};
