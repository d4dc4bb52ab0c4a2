/*
 * Builds the stripe screen's view in code and registers the two storyboard scenes that produce it.
 * Registration stores factories, and a scene's controller is made when its factory runs. Both
 * factories go through makeMagnetScreen, which attaches loadMagnetView as the view loader, so the
 * bare screen and the one inside a navigation controller get the same view and cancel item.
 */
#include "Square/SquareScenes.h"

#include "Square/CardMagnetController.h"
#include "graphics/UIFont.h"
#include "settings/String+Localized.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"

namespace {

// The stripe screen's view: the instruction above its picture, and a cancel item in the bar.
void loadMagnetView(UIViewController& controller) {
    // The cast is unchecked, so this loader may be attached only to a CardMagnetController, as
    // makeMagnetScreen does.
    auto& screen = static_cast<CardMagnetController&>(controller);
    CGRect bounds = UIScreen::mainScreen()->bounds();
    auto view = std::make_shared<UIView>(bounds);
    view->setBackgroundColor(UIColor::whiteColor());
    // On a screen 320 points wide the label is 280 wide with 20 at each side. It ends at 24 + 64 =
    // 88, which leaves 16 points above the picture at 104.
    auto label = std::make_shared<UILabel>(CGRectMake(20, 24, bounds.size.width - 40, 64));
    label->setTag(101);
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignment::Center);
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    auto image = std::make_shared<UIImageView>(CGRectMake(20, 104, bounds.size.width - 40, 240));
    image->setTag(102);
    image->setContentMode(UIViewContentMode::ScaleAspectFit);
    image->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    image->setImage(UIImage::imageNamed("square-help"));
    view->addSubview(label);
    view->addSubview(image);
    screen.setView(view);
    screen.setHelpTextView(label);
    screen.setHelpImageView(image);
    label->setText(localized("Insert your magnet card reader to microphone input"));
    screen.setTitle(localized("Magnet stripe"));
    auto cancel = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Cancel);
    // The handler ends up inside the controller's own navigation item, so a shared pointer
    // captured there could keep the controller alive for good. After the controller is gone,
    // lock() yields null and a touch does nothing.
    std::weak_ptr<CardMagnetController> weak = std::static_pointer_cast<CardMagnetController>(screen.shared_from_this());
    cancel->setHandler([weak](UIBarButtonItem& item) {
        if (auto self = weak.lock()) self->cancelButtonTouch(item.shared_from_this());
    });
    screen.navigationItem()->setLeftBarButtonItem(cancel);
}

std::shared_ptr<UIViewController> makeMagnetScreen() {
    auto screen = std::make_shared<CardMagnetController>();
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);
    screen->setViewLoader(loadMagnetView);
    return screen;
}

}  // namespace

void registerSquareScenes() {
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(MagnetSceneIdentifier),
                                [](UIStoryboard&) { return makeMagnetScreen(); });
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(MagnetNavigationSceneIdentifier),
                                [](UIStoryboard& storyboard) -> std::shared_ptr<UIViewController> {
                                    auto screen = makeMagnetScreen();
                                    // The root screen is made directly here, so it is given the
                                    // storyboard by hand.
                                    screen->setStoryboard(
                                        std::static_pointer_cast<UIStoryboard>(storyboard.shared_from_this()));
                                    return std::make_shared<UINavigationController>(screen);
                                });
}
