/*
 * Builds the welcome screens in code and registers them as storyboard scenes, so that looking up a
 * scene of "Welcome" runs one of these factories. A factory returns a controller that has no view
 * yet, only a loader. The loader builds the subviews, then hands the view and the parts the
 * controller works with back to it. Frames are computed for a nominal 375 by 667 screen, and the
 * autoresizing masks carry them over to other sizes. Registration has to come before the
 * storyboard is used.
 */
#include "app/WelcomeScenes.h"

#include "app/WelcomeHolderViewController.h"
#include "app/WelcomeLeafViewController.h"
#include "graphics/UIColor.h"
#include "settings/String+Localized.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/CALayer.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIPageControl.h"
#include "uikit/UIStoryboard.h"

namespace {

constexpr UIViewAutoresizing kFill = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

// The scheme's primary orange.
std::shared_ptr<UIColor> primaryColor() {
    // The second entry of the brand colours is taken. With no list, or fewer than two entries, the
    // result is null, and the callers then leave the control's own colour in place.
    const auto& colors = InterfaceScheme::defaultInterfaceScheme()->brandColors();
    return colors && colors->size() > 1 ? (*colors)[1] : nullptr;
}

std::shared_ptr<UIViewController> makeHolder(UIStoryboard&) {
    auto holder = std::make_shared<WelcomeHolderViewController>();
    // The loader gets the controller as an argument and captures nothing. Capturing holder here
    // would make the controller own a closure that owns the controller, and neither would be
    // released.
    holder->setViewLoader([](UIViewController& controller) {
        auto& screen = static_cast<WelcomeHolderViewController&>(controller);
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
        CGFloat width = view->bounds().size.width, height = view->bounds().size.height;

        // The pages fill the screen above the dots and the button.
        auto pager = std::make_shared<UIPageViewController>();
        // Containment follows UIKit's order: the child is added first, then its view enters the
        // hierarchy, and only then is it told that the move is done.
        screen.addChildViewController(pager);
        // At height 667 the pager takes 0 to 547, the dots 551 to 575 and the button 585 to 635.
        // The lower two keep their distance to the bottom edge, so extra height goes to the pager:
        // at 736 it is 616 high and the dots start at 620.
        pager->view()->setFrame(CGRectMake(0, 0, width, height - 120));
        pager->view()->setAutoresizingMask(kFill);
        view->addSubview(pager->view());
        pager->didMoveToParentViewController(screen.sharedAs<UIViewController>());

        auto dots = std::make_shared<UIPageControl>(CGRectMake(0, height - 116, width, 24));
        dots->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        dots->setPageIndicatorTintColor(UIColor::lightGrayColor());
        if (auto orange = primaryColor()) dots->setCurrentPageIndicatorTintColor(orange);
        view->addSubview(dots);

        auto button = UIButton::buttonWithType(UIButtonType::Custom);
        button->setFrame(CGRectMake(40, height - 82, width - 80, 50));
        button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        button->setTitle(localized("Welcome action", "Zendarox"), UIControlStateNormal);
        button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        if (auto orange = primaryColor()) button->setBackgroundColor(orange);
        button->layer()->setCornerRadius(6);
        // Revealed on the last page.
        button->setHidden(true);
        button->addTarget(screen.sharedAs<WelcomeHolderViewController>(), &WelcomeHolderViewController::actionButtonTouched,
                          UIControlEventTouchUpInside);
        view->addSubview(button);

        screen.setView(view);
        screen.setPageControl(dots);
        screen.setActionButton(button);
    });
    return holder;
}

std::shared_ptr<UIViewController> makePage(UIStoryboard&) {
    auto page = std::make_shared<WelcomeLeafViewController>();
    page->setViewLoader([](UIViewController& controller) {
        auto& screen = static_cast<WelcomeLeafViewController&>(controller);
        // 547 is the height the holder's pager has at the nominal size, 667 less 120.
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 547));
        view->setBackgroundColor(UIColor::whiteColor());
        CGFloat width = view->bounds().size.width;

        auto imageView = std::make_shared<UIImageView>(CGRectMake(40, 60, width - 80, 280));
        imageView->setContentMode(UIViewContentMode::ScaleAspectFit);
        imageView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        view->addSubview(imageView);

        // The picture ends at 340 and the text starts at 360. Zero lines means no limit, so a long
        // translation wraps within the 160 points. Neither view has a flexible height, so on a
        // taller page the extra space stays below the text.
        auto label = std::make_shared<UILabel>(CGRectMake(24, 360, width - 48, 160));
        label->setNumberOfLines(0);
        label->setTextAlignment(NSTextAlignment::Center);
        label->setTextColor(UIColor::darkGrayColor());
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        view->addSubview(label);

        screen.setView(view);
        screen.setImageView(imageView);
        screen.setTextLabel(label);
    });
    return page;
}

}  // namespace

void registerWelcomeScenes() {
    UIStoryboard::registerScene("Welcome", "Holder", makeHolder);
    UIStoryboard::registerScene("Welcome", "Page", makePage);
    UIStoryboard::setInitialScene("Welcome", "Holder");
}
