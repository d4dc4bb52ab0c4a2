#include "auth/AuthPhoneViewController.h"

#include <algorithm>

#include "analytics/EventsTracker.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "auth/AuthCodeViewController.h"
#include "auth/Country.h"
#include "auth/PhoneFieldInput.h"
#include "foundation/NSBundle.h"
#include "settings/ItemsPickerViewController.h"
#include "settings/SettingsCells.h"
#include "graphics/UIColor.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIView+Branding.h"
#include "ui/Data Tables/UITableView+Extensions.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "util/Execution.h"
#include "util/String+Extensions.h"

using Format = AuthManager::PhoneAuthetificator::Format;
using Status = AuthManager::PhoneAuthetificator::Status;

namespace {

std::string countryTitle(const Country& country) {
    return country.countryName() + " (+" + std::to_string(country.phoneIntlPrefix()) + ")";
}

std::optional<std::string> termsAddress() {
    return NSBundle::mainBundle()->objectForInfoDictionaryKey("Oferta URL").asString();
}

}  // namespace

bool AuthPhoneViewController::numberComplete() const {
    auto country = authentificator_->userCountry();
    if (!country) return false;
    return country->regionalPhoneRange().contains(
        static_cast<long>(authentificator_->phoneNumber(Format::RegionalDigits).size()));
}

void AuthPhoneViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTypeIdentifier(*this, std::string(AuthViewControllerTypeIdentifier));
    setTitle(localized("Log in"));

    auto self = sharedAs<AuthPhoneViewController>();
    if (tableView_) {
        tableView_->setDataSource(self);
        tableView_->setDelegate(self);
        std::weak_ptr<AuthPhoneViewController> weak = self;
        auto tap = std::make_shared<UITapGestureRecognizer>();
        tap->addHandler([weak](UIGestureRecognizer& recognizer) {
            if (auto screen = weak.lock()) screen->tapRecognized(recognizer);
        });
        tap->setCancelsTouchesInView(false);
        tableView_->addGestureRecognizer(tap);
    }
    restorePreviousPhone();
    if (tableView_) {
        tableView_->setContentInset(UIEdgeInsetsMake(24, 0, 0, 0));
        tableView_->setScrollIndicatorInsets(UIEdgeInsetsMake(24, 0, 0, 0));
        tableView_->reloadData();
    }
    reloadHeader();
    reloadFooter();
    assignBackButtonImage(*this);
    EventsTracker::sharedTracker()->sendTagScreenView("Запрос кода авторизации");

    std::weak_ptr<AuthPhoneViewController> weak = self;
    performWithDelay(0.5, [weak] {
        auto screen = weak.lock();
        if (!screen || !screen->tableView_) return;
        if (auto responder = findFirstResponder(*screen->tableView_)) responder->becomeFirstResponder();
    });
}

void AuthPhoneViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (tableView_) setAdjustsContentForKeyboard(*tableView_, true);
}

void AuthPhoneViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (tableView_) {
        setAdjustsContentForKeyboard(*tableView_, false);
        tableView_->endEditing(true);
    }
}

void AuthPhoneViewController::tapRecognized(UIGestureRecognizer& /*recognizer*/) {
    if (tableView_) tableView_->endEditing(true);
}

void AuthPhoneViewController::restorePreviousPhone() {
    auto defaults = UserDefaults::sharedDefaults();
    if (!defaults->authType().contains(AuthorizationType::Flushed)) return;
    const auto code = defaults->authCountryCode();
    const std::string phone = defaults->authPhone();
    std::shared_ptr<Country> country;
    if (code) {
        for (const auto& entry : Country::List())
            if (entry->countryCode() == *code) {
                country = entry;
                break;
            }
    }
    if (!country || phone.empty()) return;
    const std::string prefix = std::to_string(country->phoneIntlPrefix());
    const std::string national = phone.rfind(prefix, 0) == 0 ? phone.substr(prefix.size()) : phone;
    authentificator_->setUserCountry(country);
    authentificator_->setRegionalPhoneNumber(national);
}

// ---- table

NSInteger AuthPhoneViewController::tableViewNumberOfRowsInSection(UITableView& /*tableView*/, NSInteger /*section*/) {
    return 2;
}

std::shared_ptr<UITableViewCell> AuthPhoneViewController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                         const NSIndexPath& indexPath) {
    if (indexPath.row == 0) {
        auto cell = tableView.dequeueReusableCellWithIdentifier("Caption", indexPath);
        cell->imageView()->setImage(nullptr);
        cell->textLabel()->setFont(regularBrandedFontOfSize(16));
        auto country = authentificator_->userCountry();
        cell->textLabel()->setText(country ? countryTitle(*country) : std::string());
        return cell;
    }
    auto cell = tableView.dequeueReusableCellWithIdentifier("Text", indexPath);
    if (auto field = tagged<UITextField>(cell, 101)) {
        field->setDelegate(sharedAs<AuthPhoneViewController>());
        field->setText(authentificator_->phoneNumber(Format::RegionalFormatted));
        field->setPlaceholder(localized("Phone number without country"));
        field->removeHandlers();
        std::weak_ptr<AuthPhoneViewController> weak = sharedAs<AuthPhoneViewController>();
        field->addHandler(UIControlEventEditingChanged, [weak](UIControl& sender) {
            auto screen = weak.lock();
            if (!screen) return;
            screen->authentificator_->setRegionalPhoneNumber(static_cast<UITextField&>(sender).text());
            screen->reloadHeader();
            screen->reloadFooter();
            screen->dismissKeyboardIfNeeded();
        });
    }
    return cell;
}

void AuthPhoneViewController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row == 0) pickCountry(tableView.cellForRowAtIndexPath(indexPath));
}

std::shared_ptr<UIView> AuthPhoneViewController::tableViewViewForHeaderInSection(UITableView& /*tableView*/,
                                                                                 NSInteger /*section*/) {
    return std::make_shared<UIView>(CGRectMake(0, 0, 0, 0.01));
}

CGFloat AuthPhoneViewController::tableViewHeightForHeaderInSection(UITableView& /*tableView*/, NSInteger /*section*/) {
    return 0.01;
}

CGFloat AuthPhoneViewController::tableViewHeightForRowAtIndexPath(UITableView& /*tableView*/,
                                                                  const NSIndexPath& /*indexPath*/) {
    return 44;
}

bool AuthPhoneViewController::textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range,
                                                                     const std::string& replacement) {
    auto country = authentificator_->userCountry();
    const long limit = country ? country->regionalPhoneRange().end : 0;
    auto authenticator = authentificator_;
    return phoneFieldShouldChangeCharacters(field, range, replacement, limit, [authenticator](const std::string& digits) {
        return authenticator->formatPhoneNumber(digits);
    });
}

// ---- header and footer

void AuthPhoneViewController::reloadHeader() {
    if (!headerView_) return;
    headerView_->setBackgroundColor(UIColor::clearColor());
    if (auto label = tagged<UILabel>(headerView_, 101)) {
        label->setFont(regularBrandedFontOfSize(14));
        label->setText(numberComplete() ? localized("Confirmation code will be sent to this phone number")
                                        : localized("Set phone number to restore your cards"));
        fitHintHeader(*label);
    }
}

// The hint takes as many lines as its words need in the application language (two in Russian and
// Ukrainian), never less than the room the layout gave it; the header grows or shrinks with it.
void AuthPhoneViewController::fitHintHeader(UILabel& label) {
    constexpr CGFloat kHintMinimumHeight = 32, kHintBottomMargin = 4;
    CGRect frame = label.frame();
    frame.size.height = std::max(kHintMinimumHeight, label.sizeThatFits(CGSizeMake(frame.size.width, 0)).height);
    if (frame == label.frame() && CGRectGetMaxY(frame) + kHintBottomMargin == headerView_->bounds().size.height) return;
    label.setFrame(frame);
    CGRect header = headerView_->frame();
    header.size.height = CGRectGetMaxY(frame) + kHintBottomMargin;
    headerView_->setFrame(header);
    if (tableView_ && tableView_->tableHeaderView() == headerView_) tableView_->setTableHeaderView(headerView_);
}

void AuthPhoneViewController::reloadFooter() {
    if (!footerView_ || !tableView_) return;
    auto continueButton = tagged<UIButton>(footerView_, 101);
    auto termsLabel = tagged<UILabel>(footerView_, 102);
    auto readTermsButton = tagged<UIButton>(footerView_, 103);
    auto acceptButton = tagged<UIButton>(footerView_, 104);
    if (termsLabel) termsLabel->setFont(regularBrandedFontOfSize(14));
    if (readTermsButton) readTermsButton->titleLabel()->setFont(regularBrandedFontOfSize(14));
    footerView_->setBackgroundColor(UIColor::clearColor());

    if (numberComplete()) {
        const bool asksTerms = termsAddress().has_value();
        for (const std::shared_ptr<UIView>& view : {std::static_pointer_cast<UIView>(termsLabel),
                                                    std::static_pointer_cast<UIView>(readTermsButton),
                                                    std::static_pointer_cast<UIView>(acceptButton)})
            if (view) view->setHidden(!asksTerms);
        if (asksTerms && continueButton) {
            const bool accepted = authentificator_->termsOfUsageAccepted();
            if (acceptButton) acceptButton->setSelected(accepted);
            continueButton->setEnabled(accepted);
            if (accepted) {
                setBrandingStyle(*continueButton, PrimaryButtonBrandingStyle);
                continueButton->titleLabel()->setFont(regularBrandedFontOfSize(18));
            } else {
                setBrandingStyle(*continueButton, SkippedBrandingStyle);
                continueButton->setBackgroundColor(UIColor::clearColor());
                continueButton->titleLabel()->setFont(lightBrandedFontOfSize(14));
                continueButton->titleLabel()->setNumberOfLines(0);
                continueButton->titleLabel()->setTextAlignment(NSTextAlignment::Center);
            }
        }
        if (continueButton) continueButton->setTitle(localized("Continue"), UIControlStateNormal);
        if (termsLabel) termsLabel->setText(localized("I accept oferta"));
        if (readTermsButton) readTermsButton->setTitle(localized("Oferta"), UIControlStateNormal);
        tableView_->setTableFooterView(footerView_);
    } else {
        if (termsLabel) termsLabel->setText(std::string());
        tableView_->setTableFooterView(nullptr);
    }
    fitTableFooterView(*tableView_);
}

void AuthPhoneViewController::dismissKeyboardIfNeeded() {
    if (!tableView_ || !numberComplete()) return;
    const auto insets = tableView_->contentInset();
    if (tableView_->contentSize().height > tableView_->bounds().size.height - insets.top - insets.bottom)
        tableView_->endEditing(true);
}

// ---- country

void AuthPhoneViewController::pickCountry(const std::shared_ptr<NSObject>& /*sender*/) {
    using CountryPicker = ItemsPickerViewController<std::shared_ptr<Country>>;
    auto picker = std::make_shared<CountryPicker>();
    picker->setTitle(localized("Choose Country"));
    picker->setItems(Country::List());
    if (auto country = authentificator_->userCountry()) picker->setSelectedItems({country});
    picker->setMomentarySelection(true);
    picker->setRegisteredCellNames({std::string(kPickerCellName)});
    std::weak_ptr<CountryPicker> weakPicker = picker;
    picker->setItemDisplayHandler([weakPicker](const std::shared_ptr<Country>& country, const NSIndexPath& indexPath) {
        auto picker = weakPicker.lock();
        const auto& selected = picker->selectedItems();
        return dequeuePickerCell(*picker->tableView(), indexPath, country ? countryTitle(*country) : std::string(),
                                 std::find(selected.begin(), selected.end(), country) != selected.end());
    });
    std::weak_ptr<AuthPhoneViewController> weak = sharedAs<AuthPhoneViewController>();
    picker->setDoneBlock([weak](bool canceled, const std::vector<std::shared_ptr<Country>>& chosen) {
        auto screen = weak.lock();
        if (!screen) return;
        if (!canceled && !chosen.empty()) {
            if (auto country = chosen.front()) {
                screen->authentificator_->setUserCountry(country);
                screen->authentificator_->setRegionalPhoneNumber("");
            }
            if (screen->tableView_) screen->tableView_->reloadData();
        }
        if (auto navigation = screen->navigationController()) navigation->popViewControllerAnimated(true);
    });
    if (auto navigation = navigationController()) {
        navigation->pushViewController(picker, true);
        assignBackButtonImage(*picker);
    }
}

// ---- terms

void AuthPhoneViewController::readTermsButtonTouch(const std::shared_ptr<NSObject>& sender) {
    EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Оферта", "Прочесть оферту");
    performSegueWithIdentifier("agreement", sender);
}

void AuthPhoneViewController::acceptTermsButtonTouch(const std::shared_ptr<NSObject>& sender) {
    auto button = std::dynamic_pointer_cast<UIControl>(sender);
    const bool accepted = button ? !button->isSelected() : !authentificator_->termsOfUsageAccepted();
    authentificator_->setTermsOfUsageAccepted(accepted);
    reloadFooter();
    EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Оферта", accepted ? "Принимаю" : "Не принимаю");
}

void AuthPhoneViewController::httpContentControllerwDidFinishLoad(HttpContentController& /*controller*/) {
    authentificator_->setTermsOfUsageAccepted(true);
    reloadFooter();
}

void AuthPhoneViewController::httpContentControllerDidFailLoadWithError(HttpContentController& controller,
                                                                        const NSError* /*error*/) {
    EventsTracker::sharedTracker()->sendTagErrorScreen("Подтверждение номера", "Авторизация", "Оферта", "Ошибка сети");
    auto alert = std::make_shared<UIAlertView>(localized("No network"), localized("Document loading failure"), nullptr,
                                               localized("Ok"));
    alert->show();
    if (auto navigation = controller.navigationController()) navigation->popViewControllerAnimated(true);
}

std::optional<std::string> AuthPhoneViewController::httpContentControllerDescriptionForError(HttpContentController&,
                                                                                              const NSError*) {
    return localized("Document loading failure");
}

// ---- continue

void AuthPhoneViewController::authButtonTouched(const std::shared_ptr<NSObject>& /*sender*/) {
    auto alert = std::make_shared<UIAlertView>(
        localized("Number is correct"),
        replaced(localized("Message request confirmation template"), "[phone]",
                 authentificator_->phoneNumber(Format::InternationalFormatted)),
        nullptr, localized("Change"), std::vector<std::string>{localized("Ok")});
    auto self = sharedAs<AuthPhoneViewController>();
    showWithHandler(*alert, [self](UIAlertView& alertView, NSInteger buttonIndex) {
        if (buttonIndex == alertView.cancelButtonIndex()) return;
        presentShadowWithTintColor(*self, UIColor::blackColor(), true);
        auto indicator = tagged<UIActivityIndicatorView>(self->footerView_, 105);
        if (indicator) indicator->startAnimating();
        self->authentificator_->sendPhoneNumber(self, [self, indicator](Status status) {
            dismissShadowAnimated(*self, true);
            if (indicator) indicator->stopAnimating();
            switch (status) {
                case Status::Authorized: self->performSegueWithIdentifier("phoneAuthCode", self); break;
                case Status::PhoneRejected:
                    if (auto navigation = self->navigationController()) navigation->popViewControllerAnimated(true);
                    break;
                case Status::Redirected:
                    if (self->authentificator_->doneBlock()) self->authentificator_->doneBlock()(Status::Redirected);
                    break;
                default: break;
            }
        });
        EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Ввод номера", "Клик продолжить");
    });
}

void AuthPhoneViewController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& /*sender*/) {
    if (segue.identifier() == "agreement") {
        if (auto page = std::dynamic_pointer_cast<HttpContentController>(segue.destinationViewController())) {
            page->setTitle(localized("Oferta"));
            auto address = termsAddress();
            page->setLink(address ? NSURL::URLWithString(*address) : std::nullopt);
            page->setDelegate(sharedAs<AuthPhoneViewController>());
        }
    }
    if (segue.identifier() == "phoneAuthCode") {
        if (auto code = std::dynamic_pointer_cast<AuthCodeViewController>(segue.destinationViewController()))
            code->setAuthentificator(authentificator_);
    }
}
