#include "auth/AuthPickerViewController.h"

#include "analytics/EventsTracker.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "auth/AuthImages.h"
#include "dispatch/NSOperationQueue.h"
#include "graphics/UIColor.h"
#include "settings/String+Localized.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIView.h"

void AuthPickerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTypeIdentifier(*this, std::string(AuthViewControllerTypeIdentifier));

    // The bar blends into the screen: no hairline, the view's own colour behind it.
    auto color = view()->backgroundColor() ? view()->backgroundColor() : UIColor::clearColor();
    setBackgroundImage(*navigationItem(), plainImage(color, CGSizeMake(24, 24)));
    setShadowImage(*navigationItem(), plainImage(color, CGSizeMake(1, 1)));

    if (auto button = laterButton()) {
        button->titleLabel()->setFont(regularBrandedFontOfSize(18));
        button->setTitle(localized("Later"), UIControlStateNormal);
    }
    if (auto button = phoneButton()) {
        button->titleLabel()->setFont(regularBrandedFontOfSize(18));
        button->titleLabel()->setTextAlignment(NSTextAlignment::Center);
        button->titleLabel()->setNumberOfLines(0);
    }
    if (auto button = facebookButton()) button->titleLabel()->setFont(regularBrandedFontOfSize(18));
    if (auto label = detailLabel()) {
        label->setFont(regularBrandedFontOfSize(18));
        label->setText(localized("Login to facebook to have access everywhere"));
    }
    if (auto button = phoneButton()) button->setTitle(localized("Restore cards by phone number"), UIControlStateNormal);
    EventsTracker::sharedTracker()->sendTagScreenView("Напоминание об авторизации");
}

void AuthPickerViewController::phoneButtonTouch(const std::shared_ptr<NSObject>& /*sender*/) {
    auto self = sharedAs<AuthPickerViewController>();
    AuthManager::sharedManager()->authorizeWithPhone(
        self, {{std::string(AuthManagerTransitionTypeKey), Value(AuthManagerCoverTransitionType)}},
        [self](std::shared_ptr<AuthManager::LoginResult> result) {
            NSOperationQueue::mainQueue()->addOperationWithBlock([self, result] {
                if (self->doneBlock_) self->doneBlock_(result);
            });
        });
    EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Клик по кнопке", "Авторизовать номер");
}

void AuthPickerViewController::facebookButtonTouch(const std::shared_ptr<NSObject>& /*sender*/) {
    presentShadowWithTintColor(*this, UIColor::blackColor(), true);
    auto self = sharedAs<AuthPickerViewController>();
    AuthManager::sharedManager()->authorizeWithFacebook(self, {}, [self](std::shared_ptr<AuthManager::LoginResult> result) {
        NSOperationQueue::mainQueue()->addOperationWithBlock([self, result] {
            dismissShadowAnimated(*self, true);
            if (self->doneBlock_) self->doneBlock_(result);
        });
    });
    EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Клик по кнопке", "Войти через Facebook");
}

void AuthPickerViewController::laterButtonTouch(const std::shared_ptr<NSObject>& /*sender*/) {
    EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Клик по кнопке", "Позже");
    if (doneBlock_) {
        doneBlock_(AuthManager::notShownResult());
        return;
    }
    dismissViewControllerAnimated(true);
}
