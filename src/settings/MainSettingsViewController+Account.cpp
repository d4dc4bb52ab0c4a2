// The account section of the settings screen: whether and how the user is signed in, the profile or phone
// of the account, the last card synchronisation, and the sign-in entries it offers.
#include "analytics/EventsTracker.h"
#include "auth/AuthManager.h"
#include "clients/SocialProfilePictureView.h"
#include "dispatch/NSOperationQueue.h"
#include "foundation/NSDateFormatter.h"
#include "settings/UserLocaleManager.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIImage.h"
#include "settings/MainSettingsViewController.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Data Tables/DataRow.h"
#include "ui/Data Tables/DataSection.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

namespace {
// Used by the Facebook and Mobile rows; the plain log-in row sets no height of its own.
constexpr CGFloat kAccountRowHeight = 86;

// Shared by the three sign-in calls below, so that they end in the same way.
AuthManager::Options dismissOnCompletion() {
    return {{std::string(AuthManagerDismissOnCompletionKey), Value(true)}};
}
}  // namespace

// Builds one section with one row. Facebook is tested first, so an account with both Facebook and
// Mobile gets the Facebook row; Mobile alone gets the phone row, and anything else the log-in row.
// The footer is chosen separately, from the authorization status.
std::shared_ptr<DataSection> MainSettingsViewController::accountSection() {
    auto defaults = UserDefaults::sharedDefaults();
    // The row's handlers outlive this call, so they hold the screen weakly and do nothing for it
    // once it is gone.
    std::weak_ptr<MainSettingsViewController> weak = self();
    auto section = std::make_shared<DataSection>();
    auto row = std::make_shared<DataRow>();

    if (defaults->authType().contains(AuthorizationType::Facebook)) {
        row->setHeight(kAccountRowHeight);
        row->setDisplayHandler([](UITableView& tableView, const NSIndexPath& indexPath) {
            auto cell = tableView.dequeueReusableCellWithIdentifier("Facebook account", indexPath);
            // The account data is read again at each display instead of being captured, so a
            // redrawn row shows the current name and picture.
            auto d = UserDefaults::sharedDefaults();
            // Subviews are found by tag, and the numbers must agree with the prototype cell of
            // that identifier; a view that is not found is skipped. The same tag means different
            // views in different cells: 101 is the picture here, a button in the phone cell and an
            // icon in the log-in cell.
            if (auto picture = tagged<SocialProfilePictureView>(*cell, 101)) picture->setProfileID(d->facebookUserIdentifier());
            if (auto name = tagged<UILabel>(*cell, 102)) {
                name->setText(d->facebookUserName());
                name->setTextColor(UIColor::blackColor());
            }
            if (auto phone = tagged<UILabel>(*cell, 103)) phone->setText(AuthManager::sharedManager()->phoneNumber());
            return cell;
        });
    } else {
        // Both kinds of row without Facebook get this header; the Facebook row has none.
        section->setAttributedHeaderText(
            std::make_shared<NSAttributedString>(localized("Login to account to have access everywhere")));
        if (defaults->authType().contains(AuthorizationType::Mobile)) {
            row->setHeight(kAccountRowHeight);
            row->setDisplayHandler([weak](UITableView& tableView, const NSIndexPath& indexPath) {
                auto cell = tableView.dequeueReusableCellWithIdentifier("Cellular account", indexPath);
                if (auto button = tagged<UIButton>(*cell, 101)) {
                    // A reused cell's button fires once per tap: the earlier display's handler goes first.
                    button->removeHandlers();
                    // The handler is stored in a button inside the table's own cell, so a strong
                    // reference to the table would form a cycle. The reference passed in cannot be
                    // captured either, as it may not outlast this call.
                    auto table = std::dynamic_pointer_cast<UITableView>(tableView.weak_from_this().lock());
                    std::weak_ptr<UITableView> weakTable = table;
                    button->addHandler(UIControlEventTouchUpInside, [weakTable, indexPath, weak](UIControl&) {
                        auto t = weakTable.lock();
                        auto shown = t ? t->cellForRowAtIndexPath(indexPath) : nullptr;
                        if (auto s = weak.lock()) s->authorizeWithFacebook(shown);
                    });
                }
                if (auto phone = tagged<UILabel>(*cell, 102)) phone->setText(AuthManager::sharedManager()->phoneNumber());
                return cell;
            });
        } else {
            row->setDisplayHandler([](UITableView& tableView, const NSIndexPath& indexPath) {
                auto cell = tableView.dequeueReusableCellWithIdentifier("Cell-1", indexPath);
                if (auto icon = tagged<UIImageView>(*cell, 101)) icon->setImage(UIImage::imageNamed("cloud_syncing_dark"));
                if (auto title = tagged<UILabel>(*cell, 102)) {
                    title->setText(localized("Log in"));
                    title->setTextColor(secondaryBrandedColor());
                }
                // Clears the detail text, which would otherwise keep whatever the cell held
                // before.
                if (auto detail = tagged<UILabel>(*cell, 103)) detail->setText(std::nullopt);
                return cell;
            });
        }
    }
    // Set for all three kinds of row: a tap on the row opens the choice of sign-in methods, while
    // the button in the phone row goes straight to Facebook.
    row->setSelectionHandler([weak](UITableView& tableView, const NSIndexPath& indexPath) {
        auto shown = tableView.cellForRowAtIndexPath(indexPath);
        if (auto s = weak.lock()) s->authorizeWithReminder(shown);
    });
    section->setRows({row});

    // An authorized user sees the last synchronization or a note that there was none. Flushed is
    // looked at only when the user is not authorized, and if neither applies there is no footer.
    if (defaults->authStatus() == AuthorizationStatus::Authorized) {
        if (auto date = defaults->cardSynchronizationDate()) {
            NSDateFormatter formatter;
            formatter.setLocale(UserLocaleManager::sharedManager()->formattingLocale());
            // The pattern is itself a localized text, so each language can order the date its own
            // way; the locale set before it decides the names of months and days.
            formatter.setDateFormat(localized("Cards synchronized time format"));
            section->setAttributedFooterText(std::make_shared<NSAttributedString>(
                localized("Last synchronization") + " " + formatter.stringFromDate(*date) + "."));
        } else {
            section->setAttributedFooterText(std::make_shared<NSAttributedString>(localized("Cards not synchronized")));
        }
    } else if (defaults->authType().contains(AuthorizationType::Flushed)) {
        section->setAttributedFooterText(std::make_shared<NSAttributedString>(
            localized("Account confirmation is required"),
            NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::redColor())}}));
    }
    return section;
}

// Passes no completion, so nothing here redraws the screen when the picker ends. The sender is not
// used.
void MainSettingsViewController::authorizeWithReminder(const std::shared_ptr<NSObject>&) {
    AuthManager::sharedManager()->presentAuthorizationPicker(self(), dismissOnCompletion(), nullptr);
}

void MainSettingsViewController::authorizeWithFacebook(const std::shared_ptr<NSObject>&) {
    // The shadow goes up before the flow starts and is taken down in the completion, whatever the
    // result, so a cancelled sign-in removes it too.
    presentShadowWithTintColor(*this, UIColor::blackColor(), true);
    auto owner = self();  // kept until the flow has ended
    AuthManager::sharedManager()->authorizeWithFacebook(owner, dismissOnCompletion(),
                                                        [owner](std::shared_ptr<AuthManager::LoginResult>) {
        // Moves to the main queue because the table and the shadow are views, and this holds
        // whichever thread the completion arrives on.
        NSOperationQueue::mainQueue()->addOperationWithBlock([owner] {
            owner->reloadData();
            dismissShadowAnimated(*owner, true);
        });
    });
}

// Unlike the Facebook flow, this neither shades nor reloads the screen, so the completion does not
// hold it.
void MainSettingsViewController::authorizeWithPhone(const std::shared_ptr<NSObject>&) {
    AuthManager::sharedManager()->authorizeWithPhone(self(), dismissOnCompletion(),
                                                     [](std::shared_ptr<AuthManager::LoginResult> result) {
        NSOperationQueue::mainQueue()->addOperationWithBlock([result] {
            // Only a result that exists and was not cancelled is counted as a sign-in from the
            // settings.
            if (result && !result->canceled())
                EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::AuthSettings, std::nullopt,
                                                          EventsTracker::Analytics::All);
        });
    });
}
