/*
 * Builds three sign-in screens in code and registers a factory for each in the storyboard "Auth".
 * Each maker returns a fresh controller whose view is not built yet: a view loader, run when the
 * view is first needed, lays out the subviews, connects the buttons to the controller's touch
 * methods and hands the finished views over. The phone and code screens share one table builder.
 * Tags are reused between containers, 101 being a header label, a text field and a button on the
 * phone screen alone, so a lookup by tag has to start from the right container.
 */
#include "auth/AuthScenes.h"

#include "auth/AuthCodeViewController.h"
#include "auth/AuthImages.h"
#include "settings/HttpContentController.h"
#include "auth/AuthPhoneViewController.h"
#include "auth/AuthPickerViewController.h"
#include "graphics/UIColor.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIView+Branding.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"

namespace {

// Frames are worked out against this fixed size: a width of kSceneWidth - 32 is 343 and leaves a
// margin of 16 on both sides. Only the tables and the root view can follow another screen size;
// the other frames stay as computed here.
constexpr CGFloat kSceneWidth = 375;
constexpr CGFloat kSceneHeight = 667;

// Zero lines means no limit, so a long translation wraps instead of being cut at one line. A tag
// of 0 is the default of a view and marks nothing for lookup.
std::shared_ptr<UILabel> taggedLabel(CGRect frame, NSInteger tag) {
    auto view = std::make_shared<UILabel>(frame);
    view->setTag(tag);
    view->setNumberOfLines(0);
    return view;
}

// The constraints have no second item, so the constant alone decides: the phone screen's continue
// button is held at 343 by 50. They fix the size only; the position still comes from the frame.
std::shared_ptr<UIButton> button(CGRect frame, NSInteger tag) {
    auto view = UIButton::buttonWithType(UIButtonType::Custom);
    view->setFrame(frame);
    view->setTag(tag);
    // Footers are sized to their content: the button keeps its size there.
    view->addConstraint(NSLayoutConstraint::constraintWithItem(view, NSLayoutAttribute::Width, NSLayoutRelation::Equal,
                                                               nullptr, NSLayoutAttribute::NotAnAttribute, 1,
                                                               frame.size.width));
    view->addConstraint(NSLayoutConstraint::constraintWithItem(view, NSLayoutAttribute::Height, NSLayoutRelation::Equal,
                                                               nullptr, NSLayoutAttribute::NotAnAttribute, 1,
                                                               frame.size.height));
    return view;
}

// The table is added to the given view here, which keeps it alive and puts it beneath whatever is
// added later. Its "Text" cells carry their input field under tag 101 in the content view; callers
// register further cell kinds and supply the header and footer themselves.
std::shared_ptr<UITableView> signInTable(UIView& view) {
    auto table = std::make_shared<UITableView>(view.bounds(), UITableViewStyle::Grouped);
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    table->registerCellFactory("Text", [](const std::string& identifier) {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
        auto field = std::make_shared<UITextField>(CGRectMake(16, 0, kSceneWidth - 32, 44));
        field->setTag(101);
        // The number pad of iOS has no Return key, so the flow has to be carried on by a button on
        // the screen.
        field->setKeyboardType(UIKeyboardType::NumberPad);
        cell->contentView()->addSubview(field);
        return cell;
    });
    view.addSubview(table);
    return table;
}

std::shared_ptr<UIViewController> makePicker() {
    auto picker = std::make_shared<AuthPickerViewController>();
    // The loader captures nothing and takes the controller as its argument. Capturing the shared
    // pointer instead would make the controller own itself through its loader and never be freed.
    picker->setViewLoader([](UIViewController& controller) {
        auto& screen = static_cast<AuthPickerViewController&>(controller);
        // A shared pointer to the controller can be had here because the loader runs after
        // make_shared has finished; the same call in a constructor would come too early.
        auto self = screen.sharedAs<AuthPickerViewController>();
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, kSceneWidth, kSceneHeight));
        view->setBackgroundColor(UIColor::whiteColor());
        auto detail = taggedLabel(CGRectMake(24, 120, kSceneWidth - 48, 88), 0);
        detail->setTextAlignment(NSTextAlignment::Center);
        auto facebook = button(CGRectMake(24, 240, kSceneWidth - 48, 50), 0);
        // This is the only text set by the loader: the detail label and the other two buttons
        // leave it without any.
        facebook->setTitle(std::string("Facebook"), UIControlStateNormal);
        setBrandingStyle(*facebook, PrimaryButtonBrandingStyle);
        auto phone = button(CGRectMake(24, 310, kSceneWidth - 48, 60), 0);
        setBrandingStyle(*phone, SecondaryButtonBrandingStyle);
        auto later = button(CGRectMake(24, kSceneHeight - 90, kSceneWidth - 48, 44), 0);
        later->setTitleColor(UIColor::darkGrayColor(), UIControlStateNormal);
        // The casts give the braced list one element type; a label pointer and button pointers
        // together would not compile as a list to loop over.
        for (const auto& subview : {std::static_pointer_cast<UIView>(detail), std::static_pointer_cast<UIView>(facebook),
                                    std::static_pointer_cast<UIView>(phone), std::static_pointer_cast<UIView>(later)})
            view->addSubview(subview);
        facebook->addTarget(self, &AuthPickerViewController::facebookButtonTouch, UIControlEventTouchUpInside);
        phone->addTarget(self, &AuthPickerViewController::phoneButtonTouch, UIControlEventTouchUpInside);
        later->addTarget(self, &AuthPickerViewController::laterButtonTouch, UIControlEventTouchUpInside);
        // The picker keeps these outlets as weak pointers, so the views live on only through the
        // root view. They must be its subviews, and the root must be handed to the screen, before
        // the local pointers go out of scope.
        screen.setDetailLabel(detail);
        screen.setFacebookButton(facebook);
        screen.setPhoneButton(phone);
        screen.setLaterButton(later);
        screen.setView(view);
    });
    // The scene's controller is the navigation controller, not the picker. Code that sets the
    // picker's doneBlock has to reach it as the root of the stack.
    return std::make_shared<UINavigationController>(picker);
}

std::shared_ptr<UIViewController> makePhoneScreen() {
    auto screen = std::make_shared<AuthPhoneViewController>();
    // Without this the table would extend beneath the navigation bar and the header could be
    // covered.
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);
    screen->setViewLoader([](UIViewController& controller) {
        auto& phone = static_cast<AuthPhoneViewController&>(controller);
        auto self = phone.sharedAs<AuthPhoneViewController>();
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, kSceneWidth, kSceneHeight));
        auto table = signInTable(*view);
        // A second cell kind for this screen only: a plain row with a disclosure arrow and no
        // input field.
        table->registerCellFactory("Caption", [](const std::string& identifier) {
            auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
            cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
            return cell;
        });
        auto header = std::make_shared<UIView>(CGRectMake(0, 0, kSceneWidth, 44));
        header->addSubview(taggedLabel(CGRectMake(16, 8, kSceneWidth - 32, 32), 101));
        table->setTableHeaderView(header);

        // The footer is passed on through setFooterView and not installed as the table's footer
        // here. Top to bottom it holds the continue button (16 to 66), the terms row (82 to 110)
        // and the indicator (122 to 142), within a height of 150.
        auto footer = std::make_shared<UIView>(CGRectMake(0, 0, kSceneWidth, 150));
        auto continueButton = button(CGRectMake(16, 16, kSceneWidth - 32, 50), 101);
        setBrandingStyle(*continueButton, PrimaryButtonBrandingStyle);
        auto accept = button(CGRectMake(16, 82, 28, 28), 104);
        // The box shows both states; pressed, it keeps the look of its state.
        const auto unchecked = checkBoxImage(primaryBrandedColor(), 22, false);
        const auto checked = checkBoxImage(primaryBrandedColor(), 22, true);
        accept->setImage(unchecked, UIControlStateNormal);
        accept->setImage(unchecked, UIControlStateHighlighted);
        accept->setImage(checked, UIControlStateSelected);
        // The combined state needs its own entry: a button falls back to the normal image for a
        // state without one, so a checked box would look unchecked while pressed.
        accept->setImage(checked, UIControlStateSelected | UIControlStateHighlighted);
        auto terms = taggedLabel(CGRectMake(52, 82, 180, 28), 102);
        // Its title is the terms page's, in the application language (set with the footer's texts).
        auto readTerms = button(CGRectMake(232, 82, kSceneWidth - 248, 28), 103);
        readTerms->setTitleColor(primaryBrandedColor(), UIControlStateNormal);
        auto indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
        indicator->setFrame(CGRectMake(kSceneWidth / 2 - 10, 122, 20, 20));
        indicator->setTag(105);
        // An indicator starts out stopped, so it stays invisible until it is told to animate.
        indicator->setHidesWhenStopped(true);
        for (const auto& subview : {std::static_pointer_cast<UIView>(continueButton), std::static_pointer_cast<UIView>(accept),
                                    std::static_pointer_cast<UIView>(terms), std::static_pointer_cast<UIView>(readTerms),
                                    std::static_pointer_cast<UIView>(indicator)})
            footer->addSubview(subview);
        continueButton->addTarget(self, &AuthPhoneViewController::authButtonTouched, UIControlEventTouchUpInside);
        accept->addTarget(self, &AuthPhoneViewController::acceptTermsButtonTouch, UIControlEventTouchUpInside);
        readTerms->addTarget(self, &AuthPhoneViewController::readTermsButtonTouch, UIControlEventTouchUpInside);

        phone.setTableView(table);
        phone.setHeaderView(header);
        phone.setFooterView(footer);
        phone.setView(view);
    });
    // The last argument names a scene of the storyboard, so this segue depends on
    // registerAuthScenes having registered "phoneAuthCode".
    screen->registerSegue("phoneAuthCode", UIStoryboardSegueKind::Show, "phoneAuthCode");
    // The terms page is not registered as a scene here; its segue carries a factory that creates
    // the destination instead of a scene identifier.
    UIViewController::SegueTemplate agreement;
    agreement.kind = UIStoryboardSegueKind::Show;
    agreement.destination = [](UIViewController&) { return std::make_shared<HttpContentController>(); };
    screen->registerSegue("agreement", agreement);
    return screen;
}

std::shared_ptr<UIViewController> makeCodeScreen() {
    auto screen = std::make_shared<AuthCodeViewController>();
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);
    screen->setViewLoader([](UIViewController& controller) {
        auto& code = static_cast<AuthCodeViewController&>(controller);
        auto self = code.sharedAs<AuthCodeViewController>();
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, kSceneWidth, kSceneHeight));
        auto table = signInTable(*view);
        auto header = std::make_shared<UIView>(CGRectMake(0, 0, kSceneWidth, 44));
        header->addSubview(taggedLabel(CGRectMake(16, 8, kSceneWidth - 32, 32), 101));
        table->setTableHeaderView(header);

        // Tags differ from the phone screen's footer: here 101 is the text, 102 the indicator and
        // 103 the button, while there 102 is the terms label and 105 the indicator.
        auto footer = std::make_shared<UIView>(CGRectMake(0, 0, kSceneWidth, 160));
        auto text = taggedLabel(CGRectMake(16, 8, kSceneWidth - 32, 48), 101);
        auto action = button(CGRectMake(16, 70, kSceneWidth - 32, 50), 103);
        auto indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
        indicator->setFrame(CGRectMake(kSceneWidth / 2 - 10, 130, 20, 20));
        indicator->setTag(102);
        indicator->setHidesWhenStopped(true);
        footer->addSubview(text);
        footer->addSubview(action);
        footer->addSubview(indicator);
        // The table takes the footer's height from its frame, so the 160 must cover the indicator,
        // which ends at 150.
        table->setTableFooterView(footer);
        action->addTarget(self, &AuthCodeViewController::actionButtonTouched, UIControlEventTouchUpInside);

        code.setTableView(table);
        code.setHeaderView(header);
        code.setFooterView(footer);
        code.setView(view);
    });
    return screen;
}

}  // namespace

// Has to run before one of these scenes is asked for. Only the factories are stored; a controller
// is made when a factory is called, so no state is carried from one sign-in to the next.
void registerAuthScenes() {
    UIStoryboard::registerScene("Auth", "dualAuthReminder", [](UIStoryboard&) { return makePicker(); });
    UIStoryboard::registerScene("Auth", "phoneAuthNumber", [](UIStoryboard&) { return makePhoneScreen(); });
    UIStoryboard::registerScene("Auth", "phoneAuthCode", [](UIStoryboard&) { return makeCodeScreen(); });
}
