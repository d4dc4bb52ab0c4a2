/*
 * Builds the shop screen's title and headline when the view loads, then serves two buttons. The
 * continue button reports the tap and runs the block set from outside. The purchase button starts
 * the spinner and asks for the link in the background; the result goes back to the main thread,
 * where the spinner stops and either the link opens or purchaseFailed shows its alert. The strings
 * in texts_ set the title, the screen view and the place named in the error event.
 */
#include "Hardware/CardEditMagnetShopController.h"

#include <exception>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "foundation/NSBundle.h"
#include "foundation/NSURL.h"
#include "graphics/NSParagraphStyle.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "util/Execution.h"

namespace {

constexpr const char* kTagAction = "Карта KX";
constexpr const char* kTagType = "Клик по кнопке";

// Only an absolute web address is handed to the platform.
std::optional<NSURL> webURL(const std::string& text) {
    auto url = NSURL::URLWithString(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) return std::nullopt;
    return url;
}

}  // namespace

CardEditMagnetShopController::Texts CardEditMagnetShopController::cardEditTexts() {
    // The first string ends in a space because viewDidLoad appends the card name straight after
    // it.
    return Texts{"Активация карты ", "Купить или продолжить", "Просмотр карты"};
}

CardEditMagnetShopController::Texts CardEditMagnetShopController::settingsTexts() {
    return Texts{"Карта ", "Купить", "Настройки"};
}

NSAttributes CardEditMagnetShopController::titleTextAttributes() {
    auto style = std::make_shared<NSMutableParagraphStyle>();
    style->alignment = NSTextAlignment::Center;
    style->lineHeightMultiple = 1.2;
    return NSAttributes{{std::string(NSParagraphStyleAttributeName), Value(std::static_pointer_cast<NSObject>(style))},
                        {std::string(NSFontAttributeName), Value(std::static_pointer_cast<NSObject>(regularBrandedFontOfSize(14)))}};
}

void CardEditMagnetShopController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (titleLabel_)
        titleLabel_->setAttributedText(std::make_shared<NSAttributedString>(std::string(kHeadline), titleTextAttributes()));
    if (detailLabel_) detailLabel_->setFont(regularBrandedFontOfSize(13));
    // Without a "Card Name" string in the Info dictionary the title is the prefix alone.
    auto cardName = NSBundle::mainBundle()->objectForInfoDictionaryKey("Card Name").asString().value_or("");
    setTitle(texts_.titlePrefix + cardName);
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView(texts_.screenName);
}

void CardEditMagnetShopController::passButtonTouched(const std::shared_ptr<NSObject>&) {
    EventsTracker::sharedTracker()->sendTagEventAction(kTagAction, kTagType, "Продолжить");
    // Without a block, as on a screen where none was set, the tap is still reported and nothing
    // else happens.
    if (passBlock_) passBlock_();
}

void CardEditMagnetShopController::purchaseButtonTouched(const std::shared_ptr<NSObject>&) {
    EventsTracker::sharedTracker()->sendTagEventAction(kTagAction, kTagType, "Купить карту и считыватель");
    if (purchaseThrobber_) purchaseThrobber_->startAnimating();
    // The blocks hold the screen: a screen left meanwhile still opens the link or shows the alert.
    auto screen = std::static_pointer_cast<CardEditMagnetShopController>(shared_from_this());
    performInBackground([screen] {
        // Stays empty in three cases that end alike: no result, a link refused by webURL, or an
        // exception from the call. Catching here keeps the exception from leaving the background
        // block.
        std::optional<NSURL> url;
        try {
            auto result = ServiceManager::sharedManager()->preOrderLink();
            if (result) url = webURL(result->preOrderUrl);
        } catch (const std::exception&) {
            url.reset();
        }
        if (!url) {
            screen->purchaseFailed();
            return;
        }
        // The address is copied into this block because url is a local of the background block and
        // is gone by the time the main thread runs.
        performInMain([screen, link = *url] {
            if (screen->purchaseThrobber_) screen->purchaseThrobber_->stopAnimating();
            UIApplication::sharedApplication()->openURL(link);
        });
    });
}

void CardEditMagnetShopController::purchaseFailed() {
    // This runs on the background thread of the purchase block; only the spinner and the alert
    // below are moved to the main thread.
    EventsTracker::sharedTracker()->sendTagErrorScreen("Покупка KX карты", texts_.errorLocation, "Переход на сайт",
                                                      "Ошибка сети");
    auto screen = std::static_pointer_cast<CardEditMagnetShopController>(shared_from_this());
    performInMain([screen] {
        if (screen->purchaseThrobber_) screen->purchaseThrobber_->stopAnimating();
        auto alert = std::make_shared<UIAlertView>(std::string("Ошибка"), std::string("Произошла ошибка открытия сайта"),
                                                   nullptr, std::string("Закрыть"));
        alert->show();
    });
}
