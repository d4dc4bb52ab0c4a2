/*
 * Keeps at most one veil per screen object, stored as an associated value under a fixed key. That
 * entry alone decides whether a present call reuses a veil or makes one, and whether a dismissal
 * has anything to do. The controller overloads pick the host view and hand over to the NSObject
 * ones.
 */
#include "ui/Categories/UIViewController+Shadow.h"

#include "uikit/UINavigationController.h"

namespace {

constexpr std::string_view kShadowViewKey = "zd.screen.shadowView";

}  // namespace

std::shared_ptr<UIView> shadowView(const NSObject& screen) {
    return screen.associated<std::shared_ptr<UIView>>(kShadowViewKey).value_or(nullptr);
}

void presentShadowWithTintColor(NSObject& screen, const std::shared_ptr<UIView>& hostView,
                                std::shared_ptr<UIColor> color, bool animated) {
    if (!hostView) return;
    auto veil = shadowView(screen);
    if (veil) {
        veil->setBackgroundColor(std::move(color));
        veil->setFrame(hostView->bounds());
        // Adding a view that is already a subview moves it to the front; if the host has changed,
        // it leaves the old one, as a view has one superview.
        hostView->addSubview(veil);
    } else {
        veil = std::make_shared<UIView>(hostView->bounds());
        veil->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        veil->setBackgroundColor(std::move(color));
        // Starts transparent so that the fade runs from 0 to 0.15; a reused veil goes on from the
        // alpha it has.
        veil->setAlpha(0);
        hostView->addSubview(veil);
        screen.setAssociated<std::shared_ptr<UIView>>(kShadowViewKey, veil);
    }
    if (animated) UIView::animateWithDuration(ShadowViewFadeDuration, [veil] { veil->setAlpha(ShadowViewAlpha); });
    else veil->setAlpha(ShadowViewAlpha);
}

void dismissShadowAnimated(NSObject& screen, bool animated) {
    auto veil = shadowView(screen);
    if (!veil) return;
    // Forgotten before the fade starts: a present call during those 0.5 seconds then makes a new
    // veil instead of reusing one that the completion below is about to remove.
    screen.removeAssociated(kShadowViewKey);
    if (animated) {
        UIView::animateWithDuration(
            ShadowViewFadeDuration, [veil] { veil->setAlpha(0); }, [veil](bool) { veil->removeFromSuperview(); });
    } else {
        veil->removeFromSuperview();
    }
}

void presentShadowWithTintColor(UIViewController& controller, std::shared_ptr<UIColor> color, bool animated) {
    auto navigation = controller.navigationController();
    auto hostView = navigation ? navigation->view() : controller.view();
    presentShadowWithTintColor(static_cast<NSObject&>(controller), hostView, std::move(color), animated);
}

void dismissShadowAnimated(UIViewController& controller, bool animated) {
    // Without the cast this call would choose this same overload and recurse without end.
    dismissShadowAnimated(static_cast<NSObject&>(controller), animated);
}
