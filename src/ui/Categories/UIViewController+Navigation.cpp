/*
 * Builds the left bar items of a screen and carries their taps to the way the screen leaves. The
 * handler registered here passes a tap to backButtonTouch, which lets the screen's own leaving
 * action answer first. Whether to pop or dismiss is decided at the tap, from the stack as it is
 * then, not when the item is built.
 */
#include "ui/Categories/UIViewController+Navigation.h"

#include <string>

#include "graphics/UIImage.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"

namespace {

std::shared_ptr<UIBarButtonItem> arrowItem(UIViewController& controller, std::string_view imageName) {
    if (!controller.canPerformAction(BackButtonTouchAction, nullptr)) {
        // Held by the screen itself: the handler must not keep it alive.
        std::weak_ptr<UIViewController> weak =
            std::dynamic_pointer_cast<UIViewController>(controller.weak_from_this().lock());
        controller.registerAction(std::string(BackButtonTouchAction), [weak](const std::shared_ptr<NSObject>& sender) {
            if (auto screen = weak.lock()) backButtonTouch(*screen, sender);
        });
    }
    auto target = std::dynamic_pointer_cast<UIResponder>(controller.weak_from_this().lock());
    return std::make_shared<UIBarButtonItem>(UIImage::imageNamed(imageName), UIBarButtonItemStyle::Plain,
                                             UITargetAction::named(target, std::string(BackButtonTouchAction)));
}

}  // namespace

void returnAnimated(UIViewController& controller, bool animated) {
    if (auto navigation = controller.navigationController()) {
        // A stack of one has no screen beneath its root to uncover, so the stack itself goes; from
        // two screens up a pop is enough.
        if (navigation->viewControllers().size() < 2) navigation->dismissViewControllerAnimated(animated, [] {});
        else navigation->popViewControllerAnimated(animated);
        return;
    }
    controller.dismissViewControllerAnimated(animated, [] {});
}

void backButtonTouch(UIViewController& controller, const std::shared_ptr<NSObject>& sender) {
    // A true result means the screen has handled its own leaving; going on would make it leave
    // twice.
    if (controller.performAction(ReturnAnimatedAction, sender)) return;
    returnAnimated(controller, true);
}

void assignBackButtonImage(UIViewController& controller, bool flag) {
    auto navigation = controller.navigationController();
    // The emptiness test must come before front(), which is undefined on an empty list. The root
    // gets its arrow whatever the flag says, since the flag is read only further down.
    if (navigation && !navigation->viewControllers().empty() &&
        navigation->viewControllers().front().get() == &controller) {
        controller.navigationItem()->setLeftBarButtonItem(arrowItem(controller, CloseButtonImageName));
        return;
    }
    if (!flag) return;
    auto spacer = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FixedSpace);
    spacer->setWidth(BackButtonSpacerWidth);
    // The spacer comes first because left items are laid out from the edge inwards: its width of
    // -8 moves the arrow after it 8 points outwards.
    controller.navigationItem()->setLeftBarButtonItems({spacer, arrowItem(controller, BackButtonImageName)});
}
