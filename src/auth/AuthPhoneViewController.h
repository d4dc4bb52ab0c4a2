#pragma once
// The first screen of the phone sign-in: the country, the national number (formatted while typed), the
// terms of the offer when the application names a terms page, and Continue, which asks the user to confirm
// the number and has the authenticator send the SMS code; on success the code screen takes over.
#include <memory>

#include "settings/HttpContentController.h"
#include "auth/PhoneAuthetificator.h"
#include "uikit/UITableView.h"
#include "uikit/UITextField.h"
#include "uikit/UIViewController.h"

class UIGestureRecognizer;
class UILabel;

class AuthPhoneViewController : public UIViewController,
                                public UITableViewDataSource,
                                public UITableViewDelegate,
                                public UITextFieldDelegate,
                                public HttpContentControllerDelegate {
public:
    using Authenticator = AuthManager::PhoneAuthetificator;

    const std::shared_ptr<Authenticator>& authentificator() const { return authentificator_; }
    void setAuthentificator(std::shared_ptr<Authenticator> authenticator) { authentificator_ = std::move(authenticator); }

    // Outlets, connected by the storyboard's layout.
    const std::shared_ptr<UITableView>& tableView() const { return tableView_; }
    void setTableView(std::shared_ptr<UITableView> view) { tableView_ = std::move(view); }
    const std::shared_ptr<UIView>& headerView() const { return headerView_; }
    void setHeaderView(std::shared_ptr<UIView> view) { headerView_ = std::move(view); }
    const std::shared_ptr<UIView>& footerView() const { return footerView_; }
    void setFooterView(std::shared_ptr<UIView> view) { footerView_ = std::move(view); }

    // Footer actions.
    void authButtonTouched(const std::shared_ptr<NSObject>& sender);
    void readTermsButtonTouch(const std::shared_ptr<NSObject>& sender);
    void acceptTermsButtonTouch(const std::shared_ptr<NSObject>& sender);

    // Brings back the number of a user whose signed-in token was replaced by an anonymous one.
    void restorePreviousPhone();
    void reloadHeader();
    void reloadFooter();
    void dismissKeyboardIfNeeded();
    // The country picker, pushed from row 0.
    void pickCountry(const std::shared_ptr<NSObject>& sender);
    // The national digit count lies within the country's range.
    bool numberComplete() const;

    // The terms page reports: a page shown counts as accepted; a failed one is closed with an alert.
    void httpContentControllerwDidFinishLoad(HttpContentController& controller) override;
    void httpContentControllerDidFailLoadWithError(HttpContentController& controller, const NSError* error) override;
    // The terms page that failed says so in the application language, as the alert over it does.
    std::optional<std::string> httpContentControllerDescriptionForError(HttpContentController& controller,
                                                                         const NSError* error) override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView& tableView, NSInteger section) override;
    CGFloat tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) override;
    CGFloat tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    bool textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range,
                                                const std::string& replacement) override;

private:
    void tapRecognized(UIGestureRecognizer& recognizer);
    void fitHintHeader(UILabel& label);

    std::shared_ptr<Authenticator> authentificator_;
    std::shared_ptr<UITableView> tableView_;
    std::shared_ptr<UIView> headerView_;
    std::shared_ptr<UIView> footerView_;
};
