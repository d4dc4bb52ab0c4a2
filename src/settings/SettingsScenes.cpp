/*
 * Builds in code the scenes of the "Settings" storyboard. registerSettingsScenes stores a factory
 * for each scene name; a factory makes the screen and gives it a loader that later fills its view
 * or registers its table's cells. The helpers above it lay out the cell prototypes with fixed
 * frames and resizing masks. Tags are the link to the code that fills the cells, so a tag changed
 * here must change there too.
 */
#include "settings/SettingsScenes.h"

#include <algorithm>

#include "clients/SocialProfilePictureView.h"
#include "settings/MainSettingsViewController.h"
#include "settings/SettingsCells.h"
#include "settings/UserCityPickerViewController.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"

namespace {

// The tag is how filling code finds the label in a reused cell; 0 is passed for a label that is
// handed to its screen directly.
std::shared_ptr<UILabel> label(CGRect frame, NSInteger tag, CGFloat size, UIViewAutoresizing mask) {
    auto l = std::make_shared<UILabel>(frame);
    l->setTag(tag);
    l->setFont(lightBrandedFontOfSize(size));
    l->setAutoresizingMask(mask);
    return l;
}

// "Cell-1" and "Cell-2": an icon (101), a title (102) and a detail (103), with a disclosure arrow.
std::shared_ptr<UITableViewCell> rowCell(const std::string& identifier) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    auto content = cell->contentView();
    // The frames are worked out for the new cell's content size, and the masks adapt them to later
    // sizes. With w = 320 the title spans 54 to 224 and the detail 224 to 312, so the two meet
    // without overlapping at any width.
    const CGFloat w = content->bounds().size.width, h = content->bounds().size.height;
    // Centred vertically: in a content 44 high the icon starts at 10. The flexible top and bottom
    // margins keep it centred when the row grows.
    auto icon = std::make_shared<UIImageView>(CGRectMake(15, (h - 24) / 2, 24, 24));
    icon->setTag(101);
    // Images are drawn at their own size in the middle of the frame, not stretched to 24 points.
    icon->setContentMode(UIViewContentMode::Center);
    icon->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    content->addSubview(icon);
    auto title = label(CGRectMake(54, 0, w - 150, h), 102, 17, UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    content->addSubview(title);
    auto detail = label(CGRectMake(w - 96, 0, 88, h), 103, 15, UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleHeight);
    detail->setTextAlignment(NSTextAlignment::Right);
    content->addSubview(detail);
    // The row's height comes from its icon and title with room around them, never from the frames of an
    // earlier showing: a measure taken from the autoresized frames would shrink the row at every reload.
    std::weak_ptr<UILabel> weakTitle = title;
    // The handler is stored in the cell that holds these views, so it refers to them weakly; a
    // view that is gone is left out of the measure.
    std::weak_ptr<UIImageView> weakIcon = icon;
    cell->setFittingSizeHandler([weakTitle, weakIcon](const UIView& view, CGSize target) {
        // The tallest need wins. The 24-point icon asks for 24 + 20 = 44, the same as the minimum,
        // so only a title taller than 24 points makes the row grow: one of 30 gives 50.
        constexpr CGFloat kPadding = 10, kMinimum = 44;
        CGFloat height = kMinimum;
        if (auto t = weakTitle.lock()) height = std::max(height, t->sizeThatFits({t->bounds().size.width, 0}).height + 2 * kPadding);
        if (auto i = weakIcon.lock()) height = std::max(height, i->bounds().size.height + 2 * kPadding);
        // A target without a width keeps the width the cell has now.
        return CGSizeMake(target.width > 0 ? target.width : view.bounds().size.width, height);
    });
    return cell;
}

// "Facebook account": the profile picture (101), the user's name (102) and phone (103).
std::shared_ptr<UITableViewCell> facebookCell() {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Facebook account");
    // The frame is set before the content's width is read, since the label widths below depend on
    // it. The height leaves 13 points above and below the 60-point picture.
    cell->setFrame(CGRectMake(0, 0, 320, 86));
    auto content = cell->contentView();
    const CGFloat w = content->bounds().size.width;
    auto picture = std::make_shared<SocialProfilePictureView>(CGRectMake(15, 13, 60, 60));
    picture->setTag(101);
    content->addSubview(picture);
    // The texts start 15 points after the picture, which ends at 75, and stop 15 short of the
    // right edge: 90 + (w - 105) = w - 15. Only their width is flexible, so they keep their places
    // beside the picture.
    content->addSubview(label(CGRectMake(90, 18, w - 105, 24), 102, 18, UIViewAutoresizingFlexibleWidth));
    content->addSubview(label(CGRectMake(90, 46, w - 105, 20), 103, 15, UIViewAutoresizingFlexibleWidth));
    return cell;
}

// "Cellular account": the link-a-Facebook-account button (101) and the phone number (102).
std::shared_ptr<UITableViewCell> cellularCell() {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Cellular account");
    // Set first for the same reason as in the Facebook cell. The phone number takes 10 to 34 and
    // the button 42 to 76, which leaves 10 points free below.
    cell->setFrame(CGRectMake(0, 0, 320, 86));
    auto content = cell->contentView();
    const CGFloat w = content->bounds().size.width;
    content->addSubview(label(CGRectMake(15, 10, w - 30, 24), 102, 18, UIViewAutoresizingFlexibleWidth));
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(15, 42, w - 30, 34));
    // Here 101 is a button, while in the other prototypes it is an image or picture, so code that
    // looks it up must know which cell it has.
    button->setTag(101);
    button->setTitle(std::string("Facebook"), UIControlStateNormal);
    button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(button);
    return cell;
}

}  // namespace

void registerSettingsScenes() {
    // The shared picker cell is registered along with the scenes, so it is there before any choice
    // list asks for it.
    registerSettingsNibs();
    UIStoryboard::registerScene("Settings", "Main Settings", [](UIStoryboard&) {
        auto screen = std::make_shared<MainSettingsViewController>();
        // The loader gets the controller as an argument instead of capturing the screen, which
        // would make the screen own itself. The cast holds because this loader is set only on a
        // MainSettingsViewController.
        screen->setViewLoader([](UIViewController& controller) {
            auto table = static_cast<MainSettingsViewController&>(controller).tableView();
            // Both identifiers share one layout; the identifier is passed on so that each cell is
            // reused under its own name.
            table->registerCellFactory("Cell-1", [](const std::string& id) { return rowCell(id); });
            table->registerCellFactory("Cell-2", [](const std::string& id) { return rowCell(id); });
            // The identifier is ignored because the builder writes the same name itself; the two
            // strings must stay equal for reuse to work.
            table->registerCellFactory("Facebook account", [](const std::string&) { return facebookCell(); });
            table->registerCellFactory("Cellular account", [](const std::string&) { return cellularCell(); });
        });
        // The first name is the one performSegueWithIdentifier and prepareForSegue use, the last
        // is the scene it leads to.
        screen->registerSegue("Feedback", UIStoryboardSegueKind::Show, "Review.Content");
        // The hardware card row's cell leads to the hardware card shop.
        screen->registerSegue("Hardware", UIStoryboardSegueKind::Show, "Hardware-shop");
        return screen;
    });
    UIStoryboard::registerScene("Settings", "Settings.Root", [](UIStoryboard& storyboard) {
        // "Main Settings" is looked up by name when this scene is made, not when it is registered.
        // The navigation controller gives the Show segues a stack to push on.
        return std::make_shared<UINavigationController>(storyboard.instantiateViewControllerWithIdentifier("Main Settings"));
    });
    UIStoryboard::registerScene("Settings", "userCityPicker", [](UIStoryboard&) {
        auto picker = std::make_shared<UserCityPickerViewController>();
        picker->setViewLoader([](UIViewController& controller) {
            auto& screen = static_cast<UserCityPickerViewController&>(controller);
            auto root = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
            root->setBackgroundColor(UIColor::whiteColor());
            const CGFloat w = root->bounds().size.width, h = root->bounds().size.height;
            // Ends at w - 104, four points before the clear button.
            auto current = label(CGRectMake(16, 20, w - 120, 44), 0, 18, UIViewAutoresizingFlexibleWidth);
            root->addSubview(current);
            screen.setCityLabel(current);
            auto clear = UIButton::buttonWithType(UIButtonType::System);
            clear->setFrame(CGRectMake(w - 100, 20, 90, 44));
            clear->setTitle(std::string("✕"), UIControlStateNormal);
            clear->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
            std::weak_ptr<UserCityPickerViewController> weak =
                std::dynamic_pointer_cast<UserCityPickerViewController>(screen.weak_from_this().lock());
            // The button belongs to the screen's own view, so a strong pointer in its handler
            // would keep the screen alive for good.
            clear->addHandler(UIControlEventTouchUpInside, [weak](UIControl& sender) {
                if (auto s = weak.lock()) s->clearButtonTouch(std::dynamic_pointer_cast<NSObject>(sender.weak_from_this().lock()));
            });
            root->addSubview(clear);
            // Fills the space between the 64-point top strip and the 54 points kept for the bottom
            // button: with h = 568 it is 450 high and ends at 514, where that button starts.
            auto table = std::make_shared<UITableView>(CGRectMake(0, 64, w, h - 64 - 54), UITableViewStyle::Plain);
            table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            table->registerCellFactory("Record", [](const std::string& id) {
                auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
                auto content = cell->contentView();
                content->addSubview(label(CGRectMake(16, 0, content->bounds().size.width - 60, content->bounds().size.height),
                                          101, 17, UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight));
                return cell;
            });
            root->addSubview(table);
            screen.setTableView(table);
            auto missed = UIButton::buttonWithType(UIButtonType::System);
            missed->setFrame(CGRectMake(16, h - 54, w - 32, 44));
            // The flexible top margin holds the button to the bottom edge when the view's height
            // changes.
            missed->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
            root->addSubview(missed);
            screen.setMissedCityButton(missed);
            // The root goes to the controller last, once the label, table and button have been
            // built and passed to the screen.
            controller.setView(root);
        });
        return picker;
    });
    // The storyboard opens on the navigation stack, not on the bare settings screen.
    UIStoryboard::setInitialScene("Settings", "Settings.Root");
}
