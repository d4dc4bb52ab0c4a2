#pragma once
// MainSettingsViewController: the root screen of the settings tab. A table of, in order: the account, the
// regions and the application language, the hardware card (while that feature is on), the card order, the
// feedback page and the application's name and version. It keeps no state: every appearance (and a token
// flush or a language change while it is shown) rebuilds the whole description from the settings, the
// language holder, the store and the Info dictionary. Six taps on the version footer switch the hardware card
// feature on. Main thread.
#include <memory>

#include "foundation/NSNotificationCenter.h"
#include "settings/HttpContentController.h"
#include "ui/Data Tables/DataTableViewController.h"

class DataSection;
class UIGestureRecognizer;

class MainSettingsViewController : public DataTableViewController, public HttpContentControllerDelegate {
public:
    MainSettingsViewController();
    ~MainSettingsViewController() override;

    // The table, then what the scene adds to it (its cell prototypes).
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView& tableView, NSInteger section) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification) override;

    // The hidden switch of the hardware card feature (six taps on the version footer).
    void versionTouchRecognized(UIGestureRecognizer& recognizer);
    void serviceManagerDidFlushServiceToken(const NSNotification& notification);

    // Rebuilds the table description and redraws the table.
    void reloadData();

    // The account section: sign-in state, profile or phone, last synchronisation, the next step.
    std::shared_ptr<DataSection> accountSection();
    void authorizeWithReminder(const std::shared_ptr<NSObject>& sender);
    void authorizeWithFacebook(const std::shared_ptr<NSObject>& sender);
    void authorizeWithPhone(const std::shared_ptr<NSObject>& sender);

    // The card order and language choices, pushed on the screen's navigation stack.
    void pickCardsSortingOrder(const std::shared_ptr<NSObject>& sender);
    void pickLanguage(const std::shared_ptr<NSObject>& sender);

private:
    std::shared_ptr<MainSettingsViewController> self();
};

