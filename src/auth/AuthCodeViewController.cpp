/*
 * Runs the code entry screen as data source and delegate of a one-row table and as delegate of the
 * text field in that row. An edit is stored in the authenticator first, then the footer is drawn
 * again from it. The same completeness test decides how the button looks and what a touch on it
 * does, so title and action agree. Answers from the authenticator either end the flow through its
 * doneBlock, go back one screen or leave the user here. The authenticator must be set before the
 * view loads, because the footer and the row read it.
 */
#include "auth/AuthCodeViewController.h"

#include <unicode/unistr.h>

#include "analytics/EventsTracker.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "graphics/UIColor.h"
#include "settings/String+Localized.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Data Tables/UITableView+Extensions.h"
#include "uikit/CALayer.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UITableViewCell.h"
#include "util/Execution.h"
#include "util/String+Extensions.h"

using Format = AuthManager::PhoneAuthetificator::Format;
using Status = AuthManager::PhoneAuthetificator::Status;

namespace {

// Counts code points, not UTF-8 bytes: "12é" is four bytes but counts as 3. The completeness test
// uses this count and the text field check uses the same measure, so both agree on what fits.
long codePointCount(const std::string& text) { return icu::UnicodeString::fromUTF8(text).countChar32(); }

}  // namespace

// A code that is too long is as incomplete as one that is too short: with an announced length of
// 5, both "1234" and "123456" give false.
bool AuthCodeViewController::codeComplete() const {
    return codePointCount(authentificator_->confirmationCode()) == authentificator_->confirmationCodeLength();
}

void AuthCodeViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle(localized("Phone confirmation"));
    // The identifier marks this as a sign-in screen. AuthManager::remindAboutAuthorization
    // compares it and does not put the sign-in picker over such a screen.
    setTypeIdentifier(*this, std::string(AuthViewControllerTypeIdentifier));

    auto self = sharedAs<AuthCodeViewController>();
    // The tap handler is kept by a recognizer on the table, which this screen owns, so a strong
    // reference in it would form a cycle. In the delayed block below, the weak reference turns the
    // focus into a no-op once the screen is gone.
    std::weak_ptr<AuthCodeViewController> weak = self;
    if (tableView_) {
        tableView_->setDataSource(self);
        tableView_->setDelegate(self);
        auto tap = std::make_shared<UITapGestureRecognizer>();
        tap->addHandler([weak](UIGestureRecognizer& recognizer) {
            if (auto screen = weak.lock()) screen->tapRecognized(recognizer);
        });
        // By default a recognized tap cancels the touch in the view beneath. Turned off, the rows
        // and the field still get their touches while the tap closes the keyboard.
        tap->setCancelsTouchesInView(false);
        tableView_->addGestureRecognizer(tap);
        tableView_->setScrollIndicatorInsets(UIEdgeInsetsMake(24, 0, 0, 0));
        tableView_->setContentInset(UIEdgeInsetsMake(24, 0, 0, 0));
        tableView_->reloadData();
    }
    reloadHeader();
    reloadFooter();
    assignBackButtonImage(*this);
    EventsTracker::sharedTracker()->sendTagScreenView("Ввод кода авторизации");
    performWithDelay(0.5, [weak] {
        if (auto screen = weak.lock()) screen->focusCodeField();
    });
}

// Used half a second after loading and again after a confirmation that leaves the user on this
// screen. Without a table, or when the search finds no view, nothing happens.
void AuthCodeViewController::focusCodeField() {
    if (!tableView_) return;
    if (auto responder = findFirstResponder(*tableView_)) responder->becomeFirstResponder();
}

void AuthCodeViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // Switched on here and off again in viewWillDisappear, so the table follows the keyboard only
    // while this screen is in front.
    if (tableView_) setAdjustsContentForKeyboard(*tableView_, true);
}

void AuthCodeViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (tableView_) setAdjustsContentForKeyboard(*tableView_, false);
}

void AuthCodeViewController::tapRecognized(UIGestureRecognizer& /*recognizer*/) {
    if (tableView_) tableView_->endEditing(true);
}

NSInteger AuthCodeViewController::tableViewNumberOfRowsInSection(UITableView& /*tableView*/, NSInteger /*section*/) {
    return 1;
}

std::shared_ptr<UITableViewCell> AuthCodeViewController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                        const NSIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier("Text", indexPath);
    // The field is found by its tag, and a cell without one is returned as it was dequeued. The
    // text comes from the authenticator, so a reload shows what has been typed so far.
    if (auto field = tagged<UITextField>(cell, 101)) {
        field->setDelegate(sharedAs<AuthCodeViewController>());
        field->setFont(regularBrandedFontOfSize(16));
        field->setText(authentificator_->confirmationCode());
        field->setPlaceholder(localized("Confirmation code"));
        // Cells are reused, so handlers from an earlier pass may still be attached. Without this,
        // one edit would run the handler several times after a few reloads.
        field->removeHandlers();
        std::weak_ptr<AuthCodeViewController> weak = sharedAs<AuthCodeViewController>();
        field->addHandler(UIControlEventEditingChanged, [weak](UIControl& sender) {
            auto screen = weak.lock();
            if (!screen) return;
            // The code must be stored before the two calls below, since both decide by
            // codeComplete(), which reads it from the authenticator.
            screen->authentificator_->setConfirmationCode(static_cast<UITextField&>(sender).text());
            screen->reloadFooter();
            screen->dismissKeyboardIfNeeded();
        });
    }
    return cell;
}

void AuthCodeViewController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
}

std::shared_ptr<UIView> AuthCodeViewController::tableViewViewForHeaderInSection(UITableView& /*tableView*/,
                                                                                NSInteger /*section*/) {
    return std::make_shared<UIView>(CGRectMake(0, 0, 0, 0.01));
}

// In a grouped table UIKit takes a height of 0 as a request for its default header height, so a
// tiny positive value is what makes the header practically vanish.
CGFloat AuthCodeViewController::tableViewHeightForHeaderInSection(UITableView& /*tableView*/, NSInteger /*section*/) {
    return 0.01;
}

CGFloat AuthCodeViewController::tableViewHeightForRowAtIndexPath(UITableView& /*tableView*/,
                                                                 const NSIndexPath& /*indexPath*/) {
    return 44;
}

// Builds the text as it would be after the edit and judges that. UIKit gives the range in UTF-16
// units, which is also how UnicodeString is indexed, so the UTF-8 text is converted before the
// range is applied.
bool AuthCodeViewController::textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range,
                                                                    const std::string& replacement) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(field.text());
    // Position and length are clamped to the text, so a range reaching past its end cannot address
    // units that do not exist.
    const int32_t location = std::min<int32_t>(static_cast<int32_t>(range.location), text.length());
    const int32_t length = std::min<int32_t>(static_cast<int32_t>(range.length), text.length() - location);
    text.replace(location, length, icu::UnicodeString::fromUTF8(replacement));
    // Only a pure insertion is refused. With length 4 and "1234" in the field, typing "5" gives
    // range.length 0 and five code points, so it is rejected. An edit that removes something
    // passes, which keeps deleting possible even when the stored text is already too long.
    return !(text.countChar32() > authentificator_->confirmationCodeLength() && range.length == 0);
}

void AuthCodeViewController::reloadHeader() {
    if (!headerView_) return;
    headerView_->setBackgroundColor(UIColor::clearColor());
    if (auto label = tagged<UILabel>(headerView_, 101)) {
        label->setFont(regularBrandedFontOfSize(14));
        label->setText(localized("Enter confirmation code:"));
    }
}

// Runs on loading and after each edit, so both button styles have to set their own title and
// colours. The label has tag 101 and the button 103; the activity indicator, tag 102, is used by
// actionButtonTouched.
void AuthCodeViewController::reloadFooter() {
    if (!footerView_) return;
    auto color = primaryBrandedColor();
    if (auto label = tagged<UILabel>(footerView_, 101)) {
        label->setFont(regularBrandedFontOfSize(12));
        label->setText(replaced(localized("Phone confirmation code sent template"), "[phone]",
                                authentificator_->phoneNumber(Format::InternationalFormatted)));
    }
    auto button = tagged<UIButton>(footerView_, 103);
    footerView_->setBackgroundColor(UIColor::clearColor());
    if (!button) return;
    button->titleLabel()->setFont(regularBrandedFontOfSize(18));
    // The border and corners of the other style are not taken back here. The border has the same
    // colour as this fill, so it does not stand out.
    if (codeComplete()) {
        button->setTitle(localized("Confirm"), UIControlStateNormal);
        button->setBackgroundColor(color);
        auto white = UIColor::whiteColor();
        button->setTitleColor(white, UIControlStateNormal);
        button->setTitleColor(colorByMultiplying(*white, 0.5), UIControlStateHighlighted);
    } else {
        auto layer = button->layer();
        layer->setBorderWidth(2);
        layer->setCornerRadius(4);
        if (color) layer->setBorderColor(color->CGColor());
        layer->setMasksToBounds(true);
        // A rasterized layer is cached as a bitmap at scale 1 unless told otherwise, which would
        // blur the button on a screen with a higher scale.
        layer->setRasterizationScale(UIScreen::mainScreen()->scale());
        layer->setShouldRasterize(true);
        button->setBackgroundColor(UIColor::whiteColor());
        button->setTitleColor(color, UIControlStateNormal);
        // colorByMultiplying takes a reference, so a missing brand colour has to be caught before
        // it is dereferenced.
        button->setTitleColor(color ? colorByMultiplying(*color, 0.5) : nullptr, UIControlStateHighlighted);
        button->setTitle(localized("Send message again"), UIControlStateNormal);
    }
}

// Closes the keyboard after the last character, but only if the content does not fit between the
// insets. With bounds of 600 and insets of 24 and 216, 360 points remain: content of 400 closes
// it, content of 300 leaves it open.
void AuthCodeViewController::dismissKeyboardIfNeeded() {
    if (!tableView_ || !codeComplete()) return;
    const auto insets = tableView_->contentInset();
    if (tableView_->contentSize().height > tableView_->bounds().size.height - insets.top - insets.bottom)
        tableView_->endEditing(true);
}

// Starts the indicator and the shadow before either request; both callbacks undo the two first,
// whatever the status. A footer without an indicator is allowed for.
void AuthCodeViewController::actionButtonTouched(const std::shared_ptr<NSObject>& /*sender*/) {
    auto indicator = tagged<UIActivityIndicatorView>(footerView_, 102);
    if (indicator) indicator->startAnimating();
    presentShadowWithTintColor(*this, UIColor::blackColor(), true);
    auto self = sharedAs<AuthCodeViewController>();
    auto tracker = EventsTracker::sharedTracker();
    if (codeComplete()) {
        tracker->sendTagEventAction("Авторизация", "Ввод кода", "Клик авторизовать");
        if (indicator) indicator->setColor(UIColor::whiteColor());
        // The callback holds the screen strongly, so it is still there for the shadow, the
        // navigation and the focus when the answer comes late.
        authentificator_->sendPhoneMessage(self, [self, indicator](Status status) {
            if (indicator) indicator->stopAnimating();
            dismissShadowAnimated(*self, true);
            switch (status) {
                // Both statuses go to the doneBlock that AuthManager::authorizeWithPhone installs,
                // which tells them apart: one finishes the sign-in, the other switches to
                // Facebook.
                case Status::Authorized:
                case Status::Redirected:
                    if (self->authentificator_->doneBlock()) self->authentificator_->doneBlock()(status);
                    break;
                case Status::LimitExceeded:
                // These two return to the previous screen. The statuses handled by default stay
                // here and get the focus back for another try.
                case Status::PhoneRejected:
                    if (auto navigation = self->navigationController()) navigation->popViewControllerAnimated(true);
                    break;
                default: self->focusCodeField(); break;
            }
        });
        return;
    }
    tracker->sendTagEventAction("Авторизация", "Ввод кода", "Отправить sms еще раз");
    if (indicator) indicator->setColor(UIColor::blackColor());
    authentificator_->sendPhoneNumber(self, [self, indicator](Status status) {
        if (indicator) indicator->stopAnimating();
        dismissShadowAnimated(*self, true);
        // Unlike in the confirmation above, Authorized does not end the flow here: it only brings
        // up the alert naming the phone number, and the user goes on to type the code. Redirected
        // alone reaches doneBlock; other statuses just clear the indicator and the shadow.
        if (status == Status::Authorized) {
            auto alert = std::make_shared<UIAlertView>(
                localized("Message sending"),
                replaced(localized("Message secondary request confirmation template"), "[phone]",
                         self->authentificator_->phoneNumber(Format::InternationalFormatted)),
                nullptr, localized("Ok"));
            alert->show();
        } else if (status == Status::Redirected && self->authentificator_->doneBlock()) {
            // The user chose Facebook in the rejection alert: the flow hands over as after a confirmation.
            self->authentificator_->doneBlock()(status);
        }
    });
}
