/*
 * Fills a title, a lower label and a button with styled text, and hides the lower two once the
 * user is signed in. The scene factory installs a loader that creates the views and connects the
 * outlets; viewDidLoad then fills them and starts listening for authorization changes. Every
 * refresh goes through reloadData, and a tap on the button is passed to the delegate.
 */
#include "cards/NoCardsViewController.h"

#include <fmt/format.h>

#include "api/ServiceManager.h"
#include "dispatch/NSOperationQueue.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "ui/Categories/NSAttributedString+Extensions.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

namespace {

// The sheet goes into the head of the document so that its classes apply to the localized markup
// in the body. The result is null when the HTML cannot be imported.
std::shared_ptr<NSAttributedString> documentText(const std::string& sheet, const std::string& key) {
    const std::string html = "<head>" + sheet + "</head><body>" + localized(key, "Zendarox") + "</body>";
    auto imported = NSAttributedStringWithHTML(html);
    return imported ? trimmed(*imported) : nullptr;
}

}  // namespace

// The raw pointer is passed because shared_from_this() can no longer be used during destruction.
NoCardsViewController::~NoCardsViewController() { NSNotificationCenter::defaultCenter().removeObserver(this); }

std::string NoCardsViewController::styleSheet() {
    auto bold = mediumBrandedFontOfSize(16);
    auto regular = regularBrandedFontOfSize(14);
    auto branded = primaryBrandedColor();
    auto grey = UIColor::colorWithWhite(0.267, 1);
    // Doubled braces are fmt's escape for the literal braces of the CSS rules; the single pairs
    // take the arguments in order. A point size of 16 is written as 16.0px, with a decimal point
    // whatever the locale.
    return fmt::format(
        "<style> .centered {{text-align: center;}} .righted {{text-align: right;}} .bolded {{font-family: {}; "
        "font-size: {:.1f}px;}} .regular {{font-family: {}; font-size: {:.1f}px;}} .branded {{color: {};}} "
        ".grayed {{color: {};}} </style>",
        bold->fontName(), bold->pointSize(), regular->fontName(), regular->pointSize(), hexString(*branded),
        hexString(*grey));
}

void NoCardsViewController::reloadData() {
    const bool signedIn = UserDefaults::sharedDefaults()->authStatus() == AuthorizationStatus::Authorized;
    // Outlets are tested because they stay null until the loader has connected them, and this
    // public method can be called earlier.
    if (bottomLabel_) bottomLabel_->setHidden(signedIn);
    if (bottomButton_) {
        bottomButton_->setHidden(signedIn);
        bottomButton_->titleLabel()->setNumberOfLines(0);
        bottomButton_->titleLabel()->setTextAlignment(NSTextAlignment::Center);
    }
    textsLanguage_ = UserLocaleManager::sharedManager()->currentLocale()->localeIdentifier();
    const std::string sheet = styleSheet();
    if (titleLabel_) titleLabel_->setAttributedText(documentText(sheet, "No cards touch to add"));
    if (bottomLabel_) bottomLabel_->setAttributedText(documentText(sheet, "No cards restore text"));
    if (bottomButton_) {
        // Regular 14 points is given to the title itself, colours kept: the button puts its title back at
        // every change of state, so a font set on its label alone would last only until the first tap.
        auto title = documentText(sheet, "No cards application used");
        if (title) {
            auto regular = title->mutableCopy();
            // The range covers the whole title, so fonts set by the sheet, bold runs included,
            // give way to the regular one.
            regular->addAttribute(NSFontAttributeName, Value(regularBrandedFontOfSize(14)), NSMakeRange(0, regular->length()));
            title = regular;
        }
        bottomButton_->setAttributedTitle(title, UIControlStateNormal);
        bottomButton_->titleLabel()->setFont(regularBrandedFontOfSize(14));
    }
    if (bottomLabel_) bottomLabel_->setFont(regularBrandedFontOfSize(14));
}

void NoCardsViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    reloadData();
    // shared_from_this() needs a controller already owned by a shared_ptr, as the factory below
    // provides.
    auto self = std::static_pointer_cast<NoCardsViewController>(shared_from_this());
    NSNotificationCenter::defaultCenter().addObserver(self, AuthorizationChangedNotification,
                                                      &NoCardsViewController::authorizationChanged);
}

void NoCardsViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Texts built under "en" are rebuilt when the locale is now "de"; with equal identifiers
    // appearing costs only this comparison.
    if (textsLanguage_ != UserLocaleManager::sharedManager()->currentLocale()->localeIdentifier()) reloadData();
}

void NoCardsViewController::authButtonTouched(const std::shared_ptr<NSObject>&) {
    // The delegate is held weakly: a tap after it has gone does nothing, and lock() keeps it alive
    // during the call.
    if (auto delegate = delegate_.lock()) delegate->noCardsViewControllerOnCardsRestoration(*this);
}

void NoCardsViewController::authorizationChanged(const NSNotification&) {
    // A queued block must not prolong the controller's life, so it does nothing if the controller
    // is gone by then. The status is read when the block runs, not when the notification was
    // posted.
    std::weak_ptr<NoCardsViewController> weak = std::static_pointer_cast<NoCardsViewController>(shared_from_this());
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
        if (auto self = weak.lock()) self->reloadData();
    });
}

std::shared_ptr<NoCardsViewController> makeNoCardsViewController() {
    auto controller = std::make_shared<NoCardsViewController>();
    controller->setViewLoader([](UIViewController& base) {
        auto& hint = static_cast<NoCardsViewController&>(base);
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
        view->setBackgroundColor(UIColor::whiteColor());
        auto title = std::make_shared<UILabel>(CGRectMake(20, 120, 280, 160));
        title->setNumberOfLines(0);
        title->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        auto bottom = std::make_shared<UILabel>(CGRectMake(20, 320, 280, 60));
        bottom->setNumberOfLines(0);
        // The flexible top margin keeps the distance to the bottom edge: in a view 568 points high
        // instead of 480, the label moves from y 320 to 408.
        bottom->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        auto button = std::make_shared<UIButton>(CGRectMake(20, 390, 280, 60));
        button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        // The controller holds the button and the button holds this handler, so a strong capture
        // would form a cycle that keeps both alive.
        std::weak_ptr<NoCardsViewController> weak =
            std::static_pointer_cast<NoCardsViewController>(hint.shared_from_this());
        button->addHandler(UIControlEventTouchUpInside, [weak](UIControl& sender) {
            if (auto self = weak.lock()) self->authButtonTouched(sender.shared_from_this());
        });
        view->addSubview(title);
        view->addSubview(bottom);
        view->addSubview(button);
        // The outlets are connected before the loader ends, since reloadData skips a null outlet
        // and would leave it without text.
        hint.setView(view);
        hint.setTitleLabel(title);
        hint.setBottomLabel(bottom);
        hint.setBottomButton(button);
    });
    return controller;
}
