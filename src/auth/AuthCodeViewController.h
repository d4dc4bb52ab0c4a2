#pragma once
// The second screen of the phone sign-in: the SMS code is typed into one row; the action button confirms a
// complete code, or asks for a new SMS while the code is not complete. The typed code lives in the
// authenticator; a confirmation that signs the user in (or chooses Facebook) ends the flow through the
// authenticator's doneBlock.
#include <memory>

#include "auth/PhoneAuthetificator.h"
#include "uikit/UITableView.h"
#include "uikit/UITextField.h"
#include "uikit/UIViewController.h"

class UIGestureRecognizer;

class AuthCodeViewController : public UIViewController,
                               public UITableViewDataSource,
                               public UITableViewDelegate,
                               public UITextFieldDelegate {
public:
    using Authenticator = AuthManager::PhoneAuthetificator;

    const std::shared_ptr<Authenticator>& authentificator() const { return authentificator_; }
    void setAuthentificator(std::shared_ptr<Authenticator> authenticator) { authentificator_ = std::move(authenticator); }

    const std::shared_ptr<UITableView>& tableView() const { return tableView_; }
    void setTableView(std::shared_ptr<UITableView> view) { tableView_ = std::move(view); }
    const std::shared_ptr<UIView>& headerView() const { return headerView_; }
    void setHeaderView(std::shared_ptr<UIView> view) { headerView_ = std::move(view); }
    const std::shared_ptr<UIView>& footerView() const { return footerView_; }
    void setFooterView(std::shared_ptr<UIView> view) { footerView_ = std::move(view); }

    void actionButtonTouched(const std::shared_ptr<NSObject>& sender);
    // The typed code has exactly the announced length.
    bool codeComplete() const;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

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
    void reloadHeader();
    void reloadFooter();
    void dismissKeyboardIfNeeded();
    void tapRecognized(UIGestureRecognizer& recognizer);
    void focusCodeField();

    std::shared_ptr<Authenticator> authentificator_;
    std::shared_ptr<UITableView> tableView_;
    std::shared_ptr<UIView> headerView_;
    std::shared_ptr<UIView> footerView_;
};
