/*
 * Lays out a small banner in code and turns its taps into an analytics event plus an opened link,
 * or into a request to the host. The three promotions are told apart by tag alone: a caption and
 * its button share one of 101 to 103, and the button's tag picks both event and link. The
 * controller never hides itself; closing goes through the weakly held delegate.
 */
#include "banners/KelvoBannerController.h"

#include "analytics/EventsTracker.h"
#include "foundation/NSURL.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

std::shared_ptr<KelvoBannerController> KelvoBannerController::instantiateScene() {
    auto controller = std::make_shared<KelvoBannerController>();
    std::weak_ptr<KelvoBannerController> weak = controller;
    controller->setViewLoader([weak](UIViewController&) {
        auto self = weak.lock();
        auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 120));
        auto title = std::make_shared<UILabel>(CGRectMake(16, 8, 260, 24));
        title->setText(std::string("Kelvo"));
        root->addSubview(title);
        auto close = std::make_shared<UIButton>(CGRectMake(284, 4, 32, 32));
        close->setTitle(std::string("×"), UIControlStateNormal);
        close->addTarget(self, &KelvoBannerController::closeBannerButtonTouched, UIControlEventTouchUpInside);
        root->addSubview(close);
        // The captions come before the buttons: a tag finds the caption first.
        for (NSInteger tag : {101, 102, 103}) {
            // The columns are 96 wide with gaps of 8: tag 101 starts at 8, 102 at 112 and 103 at
            // 216, which ends at 312 in the 320-point root.
            auto label = std::make_shared<UILabel>(CGRectMake(8 + (tag - 101) * 104, 90, 96, 24));
            label->setTag(tag);
            root->addSubview(label);
        }
        for (NSInteger tag : {101, 102, 103}) {
            auto button = std::make_shared<UIButton>(CGRectMake(8 + (tag - 101) * 104, 40, 96, 48));
            button->setTag(tag);
            button->addTarget(self, &KelvoBannerController::actionBannerButtonTouched, UIControlEventTouchUpInside);
            root->addSubview(button);
        }
        self->setView(root);
        self->setTitleLabel(title);
    });
    return controller;
}

void KelvoBannerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto title = titleLabel()) title->setFont(lightBrandedFontOfSize(16));
    // The cast relies on the captions having been added before the buttons; if a button were found
    // first, it would give null and the caption would keep its default font.
    for (NSInteger tag : {101, 102, 103})
        if (auto label = std::dynamic_pointer_cast<UILabel>(view()->viewWithTag(tag))) label->setFont(lightBrandedFontOfSize(12));
}

void KelvoBannerController::closeBannerButtonTouched(UIButton&) {
    // The locked pointer keeps the host alive during the call. With no host, or one that does not
    // answer, the tap does nothing.
    auto d = delegate();
    if (d && d->respondsToKelvoBannerControllerDidCancel()) d->kelvoBannerControllerDidCancel(*this);
}

void KelvoBannerController::actionBannerButtonTouched(UIButton& sender) {
    using Event = EventsTracker::Event;
    // The starting values serve tag 103 and any tag other than 101 and 102.
    Event event = Event::BannerKelvoFinesActivated;
    std::string_view link = kFinesLink;
    if (sender.tag() == 101) {
        event = Event::BannerKelvoMobileActivated;
        link = kMobileLink;
    } else if (sender.tag() == 102) {
        event = Event::BannerKelvoOppActivated;
        link = kOppLink;
    }
    // Sent before the link is parsed, so the tap is counted whatever becomes of the link.
    EventsTracker::sharedTracker()->sendEvent(event, std::nullopt, EventsTracker::Analytics::Zendarox);
    // Whether the system opens the link is not looked at.
    if (auto url = NSURL::URLWithString(link)) UIApplication::sharedApplication()->openURL(*url);
}
