/*
 * Builds the hardware screens' views in code and registers a factory for each scene under a
 * storyboard name and identifier. A factory from scene() makes the controller and gives it a
 * loader; the loader, when run, builds the view tree, hands it over with setView and then fills
 * the controller's outlets. Cells and some other views carry tags for later lookup, so a tag
 * changed here must change in the screen that uses it. registerHardwareScenes has to run before a
 * storyboard is asked for one of these scenes.
 */
#include "Hardware/HardwareScenes.h"

#include "Hardware/BatteryIndicatorView.h"
#include "Hardware/CardEditMagnetShopController.h"
#include "Hardware/HardwareHelpController.h"
#include "Hardware/HardwareServiceController.h"
#include "Hardware/HardwareTetherController.h"
#include "settings/String+Localized.h"
#include "uikit/NSLayoutConstraint.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"

namespace {

// The footer's frame, its button, its height constraint and its hidden offset share this value and
// must agree.
constexpr CGFloat kFooterHeight = 60;

// Makes a label without text or font, which are set later. A lines value of 0 puts no limit on the
// lines, as the help and shop texts need.
std::shared_ptr<UILabel> label(CGRect frame, NSInteger tag, NSInteger lines = 1) {
    auto view = std::make_shared<UILabel>(frame);
    view->setTag(tag);
    view->setNumberOfLines(lines);
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    return view;
}

std::shared_ptr<UIImageView> imageView(CGRect frame, NSInteger tag) {
    auto view = std::make_shared<UIImageView>(frame);
    view->setTag(tag);
    view->setContentMode(UIViewContentMode::ScaleAspectFit);
    return view;
}

std::shared_ptr<UITableViewCell> cell(const std::string& identifier) {
    auto made = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    made->setSelectionStyle(UITableViewCellSelectionStyle::None);
    return made;
}

// The cells of the service screen, by the tags the screen fills.
void registerServiceCells(UITableView& table) {
    // batteryRow fills these tags. The gauge is placed from the right: in a content width of 320
    // it runs from 120 to 304, and the flexible left margin keeps the 16 points beside it when the
    // cell widens.
    table.registerCellFactory("Hardware-charge", [](const std::string& id) {
        auto c = cell(id);
        auto content = c->contentView();
        content->addSubview(label(CGRectMake(16, 6, 200, 20), 101));
        content->addSubview(label(CGRectMake(16, 30, 200, 20), 102));
        CGFloat width = content->bounds().size.width;
        auto indicator = std::make_shared<BatteryIndicatorView>(CGRectMake(width - 16 - 184, 22, 184, 12));
        indicator->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
        indicator->setTag(103);
        content->addSubview(indicator);
        return c;
    });
    // Builds both card cells, so that the tags cardRow fills are the same in each; record adds the
    // box (100) and the button (106).
    auto cardCell = [](const std::string& id, bool record) {
        auto c = cell(id);
        auto content = c->contentView();
        CGFloat width = content->bounds().size.width;
        // The card to write sits in an orange box; all it holds, its heading too, keeps the box's inner margin
        // from its edges.
        constexpr CGFloat kBoxTop = 4, kBoxHeight = 180, kBoxMargin = 8;
        // With record the heading starts at 4 + 8 = 12 and the picture at 12 + 20 + 8 = 40, ending
        // at 116. The button starts at 4 + 180 - 8 - 44 = 132 and ends at 176, 8 above the box's
        // edge at 184. Without record the picture runs from 28 to 104. The row heights in cardRow,
        // 188 and 120, rest on these sums.
        const CGFloat headingTop = record ? kBoxTop + kBoxMargin : 6;
        const CGFloat top = record ? headingTop + 20 + kBoxMargin : 28;
        // The box goes in before the other subviews so that it lies beneath them; added last it
        // would cover the button.
        if (record) {
            auto frame = std::make_shared<UIView>(CGRectMake(8, kBoxTop, width - 16, kBoxHeight));
            frame->setTag(100);
            frame->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            content->addSubview(frame);
        }
        content->addSubview(label(CGRectMake(16, headingTop, width - 32, 20), 121));
        content->addSubview(imageView(CGRectMake(16, top, 120, 76), 101));
        content->addSubview(label(CGRectMake(148, top, width - 164, 24), 103));
        content->addSubview(label(CGRectMake(148, top + 28, width - 164, 40), 105, 2));
        if (record) {
            auto button = std::make_shared<UIButton>(
                CGRectMake(16, kBoxTop + kBoxHeight - kBoxMargin - 44, width - 32, 44));
            button->setTag(106);
            button->setTitle(localized("Record on card"), UIControlStateNormal);
            button->setTitleColor(primaryBrandedColor(), UIControlStateNormal);
            button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            content->addSubview(button);
        }
        return c;
    };
    // The factories capture cardCell by value because the table keeps them after this function has
    // returned.
    table.registerCellFactory("Hardware-card", [cardCell](const std::string& id) { return cardCell(id, false); });
    table.registerCellFactory("Magnet-card", [cardCell](const std::string& id) { return cardCell(id, true); });
    table.registerCellFactory("Line-text", [](const std::string& id) {
        auto c = cell(id);
        auto text = label(CGRectMake(16, 6, c->contentView()->bounds().size.width - 32, 20), 101);
        text->setTextAlignment(NSTextAlignment::Center);
        c->contentView()->addSubview(text);
        return c;
    });
}

// Builds the table over the whole view and, above it in the stacking order, a footer that starts
// below the bottom edge. The cast is unchecked, so this loader must be paired with a
// HardwareServiceController.
void loadServiceView(UIViewController& controller) {
    auto& screen = static_cast<HardwareServiceController&>(controller);
    CGRect bounds = UIScreen::mainScreen()->bounds();
    auto root = std::make_shared<UIView>(bounds);
    root->setBackgroundColor(UIColor::whiteColor());
    auto table = std::make_shared<UITableView>(root->bounds(), UITableViewStyle::Plain);
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    registerServiceCells(*table);
    root->addSubview(table);

    auto footer = std::make_shared<UIView>(CGRectMake(0, bounds.size.height, bounds.size.width, kFooterHeight));
    auto button = std::make_shared<UIButton>(CGRectMake(16, 8, bounds.size.width - 32, kFooterHeight - 16));
    button->setTag(102);
    button->setTitle(localized("Done"), UIControlStateNormal);
    // The brand's orange itself reads at about 2:1 on the white footer; a darker shade of it reads above 4.5:1.
    button->setTitleColor(colorByMultiplying(*primaryBrandedColor(), 0.6f, 0.6f, 0.6f, 1), UIControlStateNormal);
    button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    // The controller owns the view tree, the tree the button, and the button this handler; a
    // strong pointer here would close the circle and the screen would not be freed.
    std::weak_ptr<HardwareServiceController> weak =
        std::static_pointer_cast<HardwareServiceController>(screen.shared_from_this());
    button->addHandler(UIControlEventTouchUpInside, [weak](UIControl& sender) {
        if (auto self = weak.lock()) self->closeButtonTouch(sender.shared_from_this());
    });
    footer->addSubview(button);
    root->addSubview(footer);
    // The footer hangs from the bottom edge: a constant of 0 shows it, its height puts it out of view.
    auto pin = [&](NSLayoutAttribute attribute, CGFloat constant) {
        return NSLayoutConstraint::constraintWithItem(footer, attribute, NSLayoutRelation::Equal, root, attribute, 1,
                                                      constant);
    };
    // The constant is added to the root's bottom and y grows downwards: 60 puts the footer's lower
    // edge 60 points below the view, 0 lines the two up. reloadFooterView finds this constraint by
    // its identifier.
    auto bottom = pin(NSLayoutAttribute::Bottom, kFooterHeight);
    bottom->setIdentifier(std::string(HardwareFooterConstraintIdentifier));
    // The footer must already be a subview of root here, since a constraint may only join views
    // within the tree of the view that holds it.
    root->addConstraints({pin(NSLayoutAttribute::Leading, 0), pin(NSLayoutAttribute::Trailing, 0), bottom,
                          NSLayoutConstraint::constraintWithItem(footer, NSLayoutAttribute::Height, NSLayoutRelation::Equal,
                                                                 nullptr, NSLayoutAttribute::NotAnAttribute, 1,
                                                                 kFooterHeight)});
    screen.setView(root);
    screen.setTableView(table);
    screen.setFooterView(footer);
}

// Builds the card list with a centred header line (12 + 20 + 12 = 44 points). Tag 101 occurs in
// the header, in the cells and in the bar item, so a lookup has to start from the right one of
// them.
void loadTetherView(UIViewController& controller) {
    auto& screen = static_cast<HardwareTetherController&>(controller);
    CGRect bounds = UIScreen::mainScreen()->bounds();
    auto root = std::make_shared<UIView>(bounds);
    root->setBackgroundColor(UIColor::whiteColor());
    auto table = std::make_shared<UITableView>(root->bounds(), UITableViewStyle::Plain);
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto header = std::make_shared<UIView>(CGRectMake(0, 0, bounds.size.width, 44));
    auto headerText = label(CGRectMake(16, 12, bounds.size.width - 32, 20), 101);
    headerText->setTextAlignment(NSTextAlignment::Center);
    header->addSubview(headerText);
    table->setTableHeaderView(header);
    table->registerCellFactory("Card", [](const std::string& id) {
        auto c = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
        auto content = c->contentView();
        auto swatch = std::make_shared<UIImageView>(CGRectMake(16, 16, 40, 40));
        swatch->setTag(102);
        content->addSubview(swatch);
        content->addSubview(label(CGRectMake(68, 14, 240, 22), 101));
        content->addSubview(label(CGRectMake(68, 38, 240, 18), 104));
        return c;
    });
    root->addSubview(table);
    screen.setView(root);
    screen.setTableView(table);

    // The scan indicator in the bar's right slot.
    auto holder = std::make_shared<UIView>(CGRectMake(0, 0, 24, 24));
    auto indicator = std::make_shared<UIImageView>(CGRectMake(0, 0, 24, 24));
    indicator->setTag(101);
    indicator->setImage(UIImage::imageNamed("ic-bluetooth-scan"));
    holder->addSubview(indicator);
    screen.navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(holder));
}

// The controller holds the label and the picture weakly, so root must own them once this
// function's own pointers are gone. The label's text comes from the controller's viewDidLoad.
void loadHelpView(UIViewController& controller) {
    auto& screen = static_cast<HardwareHelpController&>(controller);
    CGRect bounds = UIScreen::mainScreen()->bounds();
    auto root = std::make_shared<UIView>(bounds);
    root->setBackgroundColor(UIColor::whiteColor());
    auto text = label(CGRectMake(20, 24, bounds.size.width - 40, 80), 101, 0);
    text->setTextAlignment(NSTextAlignment::Center);
    auto hint = imageView(CGRectMake(20, 120, bounds.size.width - 40, 240), 102);
    hint->setImage(UIImage::imageNamed("hardware-help"));
    hint->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    root->addSubview(text);
    root->addSubview(hint);
    screen.setView(root);
    screen.setTitleLabel(text);
    screen.setHintView(hint);
}

// Serves both shop registrations, which differ in the Continue button. The unchecked cast requires
// each controller registered with it to be a CardEditMagnetShopController or derived from it. The
// title gets no text here.
void loadShopView(UIViewController& controller, bool withPassButton) {
    auto& screen = static_cast<CardEditMagnetShopController&>(controller);
    CGRect bounds = UIScreen::mainScreen()->bounds();
    CGFloat width = bounds.size.width - 40;
    auto root = std::make_shared<UIView>(bounds);
    root->setBackgroundColor(UIColor::whiteColor());
    auto title = label(CGRectMake(20, 24, width, 60), 101, 0);
    auto detail = label(CGRectMake(20, 96, width, 120), 102, 0);
    detail->setText(localized("Hardware card shop detail"));
    auto throbber = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
    // The centre at 240 lies in the gap between the detail text, which ends at 216, and the
    // purchase button at 268.
    throbber->setCenter(CGPointMake(bounds.size.width / 2, 240));
    auto weak = std::weak_ptr<CardEditMagnetShopController>(
        std::static_pointer_cast<CardEditMagnetShopController>(screen.shared_from_this()));
    auto purchase = std::make_shared<UIButton>(CGRectMake(20, 268, width, 44));
    purchase->setTag(103);
    purchase->setTitle(localized("Buy card and reader"), UIControlStateNormal);
    purchase->setTitleColor(primaryBrandedColor(), UIControlStateNormal);
    purchase->addHandler(UIControlEventTouchUpInside, [weak](UIControl& sender) {
        if (auto self = weak.lock()) self->purchaseButtonTouched(sender.shared_from_this());
    });
    root->addSubview(title);
    root->addSubview(detail);
    root->addSubview(throbber);
    root->addSubview(purchase);
    if (withPassButton) {
        auto pass = std::make_shared<UIButton>(CGRectMake(20, 320, width, 44));
        pass->setTag(104);
        pass->setTitle(localized("Continue"), UIControlStateNormal);
        pass->setTitleColor(primaryBrandedColor(), UIControlStateNormal);
        pass->addHandler(UIControlEventTouchUpInside, [weak](UIControl& sender) {
            if (auto self = weak.lock()) self->passButtonTouched(sender.shared_from_this());
        });
        root->addSubview(pass);
    }
    screen.setView(root);
    screen.setTitleLabel(title);
    screen.setDetailLabel(detail);
    screen.setPurchaseThrobber(throbber);
}

// Returns a factory that makes a new controller on each call and only stores the loader with it,
// without building the view. The controller has to come from make_shared, since the service and
// shop loaders call shared_from_this on it.
template <class Controller>
UIStoryboard::SceneFactory scene(UIViewController::ViewLoader loader) {
    return [loader](UIStoryboard&) -> std::shared_ptr<UIViewController> {
        auto controller = std::make_shared<Controller>();
        // The scenes lay their content out below the navigation bar, never under it.
        controller->setEdgesForExtendedLayout(UIRectEdgeNone);
        controller->setViewLoader(loader);
        return controller;
    };
}

}  // namespace

// The fallback is the storyboard under which the tether, service and help scenes are registered;
// the shop scene is not registered there.
std::shared_ptr<UIStoryboard> hardwareStoryboardOf(const UIViewController& controller) {
    if (auto own = controller.storyboard()) return own;
    return UIStoryboard::storyboardWithName(CardsStoryboardName);
}

// The loaders cast without a check, so the controller type and the loader of a pair must belong
// together.
void registerHardwareScenes() {
    const std::string cards(CardsStoryboardName);
    UIStoryboard::registerScene(cards, std::string(HardwareTetherSceneIdentifier),
                                scene<HardwareTetherController>(loadTetherView));
    UIStoryboard::registerScene(cards, std::string(HardwareCardSceneIdentifier),
                                scene<HardwareServiceController>(loadServiceView));
    UIStoryboard::registerScene(cards, std::string(HardwareHelpSceneIdentifier),
                                scene<HardwareHelpController>(loadHelpView));
    // The shop identifier is registered twice, and the storyboard name decides the class and the
    // Continue button: "Editing" has the button, "Settings" does not.
    UIStoryboard::registerScene("Editing", std::string(HardwareShopSceneIdentifier),
                                scene<CardEditMagnetShopController>([](UIViewController& c) { loadShopView(c, true); }));
    UIStoryboard::registerScene("Settings", std::string(HardwareShopSceneIdentifier),
                                scene<SettingsMagnetShopController>([](UIViewController& c) { loadShopView(c, false); }));
}
