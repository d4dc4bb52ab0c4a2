/*
 * Lets each screen's navigation item carry its own bar look, which the navigation controller puts
 * on the shared bar while that screen is on top. Hooks detach the old top item before a stack
 * change and attach the new one after it; attaching also applies its values. A setter on an
 * attached item updates the bar at once, on any other item it just stores. Values an item lacks
 * come from a snapshot of the bar taken at the first layout, and nothing is applied before that
 * snapshot exists, or a screen's colours would be recorded as the defaults.
 */
#include "ui/Categories/UINavigationController+Appearance.h"

#include <mutex>

#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"

namespace {

// The item's values.
constexpr std::string_view kBarTintColorKey = "zd.navigationItem.barTintColor";
constexpr std::string_view kTintColorKey = "zd.navigationItem.tintColor";
constexpr std::string_view kBackgroundImageKey = "zd.navigationItem.backgroundImage";
constexpr std::string_view kShadowImageKey = "zd.navigationItem.shadowImage";
constexpr std::string_view kTitleTextAttributesKey = "zd.navigationItem.titleTextAttributes";
constexpr std::string_view kItemStatusBarStyleKey = "zd.navigationItem.statusBarStyle";
// Held as a weak pointer, and present only while the item is attached to a controller.
constexpr std::string_view kNavigationControllerKey = "zd.navigationItem.adjustingNavigationController";
// The controller's state.
constexpr std::string_view kControllerStatusBarStyleKey = "zd.navigationController.statusBarStyle";
constexpr std::string_view kInterfaceSettingsKey = "zd.navigationController.interfaceSettings";

// The bar's own look before any screen touched it, and the controller's progress.
struct Configuration {
    std::shared_ptr<UIColor> tintColor;
    std::shared_ptr<UIColor> barTintColor;
    std::shared_ptr<UIImage> backgroundImage;
    std::shared_ptr<UIImage> shadowImage;
    std::optional<UIStatusBarStyle> statusBarStyle;
    std::optional<NSAttributes> titleTextAttributes;
    bool appearanceRead = false;     // the snapshot has been taken
    bool appearanceApplied = false;  // the first top screen has been attached
};

// Creates the configuration on first use. The reference outlives the local pointer because the
// controller keeps its own share, which nothing here replaces or removes.
Configuration& adjustingConfiguration(UINavigationController& controller) {
    auto configuration = controller.associated<std::shared_ptr<Configuration>>(kInterfaceSettingsKey).value_or(nullptr);
    if (!configuration) {
        configuration = std::make_shared<Configuration>();
        controller.setAssociated(kInterfaceSettingsKey, configuration);
    }
    return *configuration;
}

template <class T>
void storeOrRemove(NSObject& object, std::string_view key, T value, bool present) {
    if (present) object.setAssociated(key, std::move(value));
    else object.removeAssociated(key);
}

// The style the controller answers: light content until another was stored.
UIStatusBarStyle controllerStatusBarStyle(const UINavigationController& controller) {
    return controller.associated<UIStatusBarStyle>(kControllerStatusBarStyleKey).value_or(UIStatusBarStyle::LightContent);
}

// Compares what the controller would answer, not what is stored: with nothing stored, asking for
// light content changes nothing. No style removes the entry and so returns to light content. The
// final call makes the platform ask for the style again, which the hook below answers.
void setControllerStatusBarStyle(UINavigationController& controller, std::optional<UIStatusBarStyle> style) {
    if (style.value_or(UIStatusBarStyle::LightContent) == controllerStatusBarStyle(controller)) return;
    storeOrRemove(controller, kControllerStatusBarStyleKey, style.value_or(UIStatusBarStyle::LightContent),
                  style.has_value());
    controller.setNeedsStatusBarAppearanceUpdate();
}

// Two nulls count as the same and one null as different; otherwise isEqual decides. The adjusters
// use it to leave the bar alone when it already shows the wanted value.
bool sameObject(const std::shared_ptr<NSObject>& a, const std::shared_ptr<NSObject>& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

// Whether the aspect may be applied now.
bool canAdjust(UINavigationController& controller, const UINavigationItem* item) {
    // False for a null item and until the snapshot is taken. Before that there is no fallback to
    // use, and a change to the bar would end up in the snapshot.
    return item && adjustingConfiguration(controller).appearanceRead;
}

// Null when no shared pointer owns the controller, or when it is already being destroyed;
// attaching then records no controller on the item.
std::shared_ptr<UINavigationController> sharedController(UINavigationController& controller) {
    return std::dynamic_pointer_cast<UINavigationController>(controller.weak_from_this().lock());
}

// The pattern of the adjusters: take the item's value, else the snapshot's, and set the bar only
// if it differs. The snapshot may itself hold null, which then clears the bar's colour.
void adjustBarTint(UINavigationController& controller, const UINavigationItem* item) {
    if (!canAdjust(controller, item)) return;
    auto wanted = barTintColor(*item);
    if (!wanted) wanted = adjustingConfiguration(controller).barTintColor;
    const auto& bar = controller.navigationBar();
    if (!sameObject(bar->barTintColor(), wanted)) bar->setBarTintColor(wanted);
}

void adjustTint(UINavigationController& controller, const UINavigationItem* item) {
    if (!canAdjust(controller, item)) return;
    auto wanted = tintColor(*item);
    if (!wanted) wanted = adjustingConfiguration(controller).tintColor;
    const auto& bar = controller.navigationBar();
    if (!sameObject(bar->tintColor(), wanted)) bar->setTintColor(wanted);
}

void adjustBackground(UINavigationController& controller, const UINavigationItem* item) {
    if (!canAdjust(controller, item)) return;
    auto wanted = backgroundImage(*item);
    if (!wanted) wanted = adjustingConfiguration(controller).backgroundImage;
    const auto& bar = controller.navigationBar();
    if (!sameObject(bar->backgroundImageForBarPosition(UIBarPosition::Any, UIBarMetrics::Default), wanted))
        bar->setBackgroundImage(wanted, UIBarPosition::Any, UIBarMetrics::Default);
}

void adjustTitleAttributes(UINavigationController& controller, const UINavigationItem* item) {
    if (!canAdjust(controller, item)) return;
    auto wanted = titleTextAttributes(*item);
    if (!wanted) wanted = adjustingConfiguration(controller).titleTextAttributes;
    // Set without a comparison, so the bar receives the attributes at each adjustment, even
    // unchanged ones.
    controller.navigationBar()->setTitleTextAttributes(std::move(wanted));
}

void adjustShadow(UINavigationController& controller, const UINavigationItem* item) {
    if (!canAdjust(controller, item)) return;
    auto wanted = shadowImage(*item);
    if (!wanted) wanted = adjustingConfiguration(controller).shadowImage;
    const auto& bar = controller.navigationBar();
    if (!sameObject(bar->shadowImage(), wanted)) bar->setShadowImage(wanted);
}

// Goes to the controller rather than the bar. The snapshot always holds a style once it has been
// read, so a style is passed on here even when the item has none.
void adjustStatusBar(UINavigationController& controller, const UINavigationItem* item) {
    if (!canAdjust(controller, item)) return;
    auto wanted = statusBarStyle(*item);
    if (!wanted) wanted = adjustingConfiguration(controller).statusBarStyle;
    if (wanted != controllerStatusBarStyle(controller)) setControllerStatusBarStyle(controller, wanted);
}

// The aspects are independent of each other, and each checks for itself whether it may be applied.
void adjustAll(UINavigationController& controller, const UINavigationItem* item) {
    adjustBarTint(controller, item);
    adjustTint(controller, item);
    adjustBackground(controller, item);
    adjustTitleAttributes(controller, item);
    adjustShadow(controller, item);
    adjustStatusBar(controller, item);
}

// The item of the screen on top (made when first asked for, as the platform does); null with no screen.
std::shared_ptr<UINavigationItem> topItem(const UINavigationController& controller) {
    auto top = controller.topViewController();
    return top ? top->navigationItem() : nullptr;
}

// Must run while the outgoing screen is still on top. Afterwards that item's setters no longer
// reach the bar, which by then shows another screen.
void detachTopItem(UINavigationController& controller) {
    if (auto item = topItem(controller)) setAdjustingNavigationController(*item, nullptr);
}

// Records the controller on the item first, so that later setters find it, then applies all its
// values. Before the first layout only the recording has an effect; with no screen on top, neither
// does.
void attachTopItem(UINavigationController& controller) {
    auto item = topItem(controller);
    if (item) setAdjustingNavigationController(*item, sharedController(controller));
    adjustAll(controller, item.get());
}

// What the navigation controllers do around their stack operations and first layout.
class AppearanceHooks : public UINavigationControllerHooks {
public:
    void navigationControllerWillChangeStack(UINavigationController& controller, UINavigationStackOperation) override {
        detachTopItem(controller);
    }
    void navigationControllerDidChangeStack(UINavigationController& controller, UINavigationStackOperation) override {
        attachTopItem(controller);
    }
    // The snapshot comes first, since attaching writes to the bar. An item attached by an earlier
    // stack change had nothing applied yet and gets its values here. Later layouts return early,
    // because from then on stack changes do the attaching; that also covers a controller whose
    // stack was empty at this point.
    void navigationControllerWillLayoutSubviews(UINavigationController& controller) override {
        readNavigationBarAppearanceIfNeeded(controller);
        auto& configuration = adjustingConfiguration(controller);
        if (configuration.appearanceApplied) return;
        attachTopItem(controller);
        configuration.appearanceApplied = true;
    }
    std::optional<UIStatusBarStyle> navigationControllerPreferredStatusBarStyle(
        const UINavigationController& controller) override {
        // Gives a style for each navigation controller, including those whose items never set one;
        // these get light content.
        return controllerStatusBarStyle(controller);
    }
};

// Installed with the program: a controller laid out before any screen set a value must still take its
// snapshot then.
[[maybe_unused]] const bool kInstalled = (installNavigationBarAppearance(), true);

}  // namespace

void installNavigationBarAppearance() {
    // The initialiser above and other callers may both get here. A second set of hooks would
    // repeat the work at each stack change.
    static std::once_flag token;
    std::call_once(token, [] { UINavigationController::addHooks(std::make_shared<AppearanceHooks>()); });
}

// ---- Items

std::shared_ptr<UIColor> barTintColor(const UINavigationItem& item) {
    return item.associated<std::shared_ptr<UIColor>>(kBarTintColorKey).value_or(nullptr);
}

void setBarTintColor(UINavigationItem& item, std::shared_ptr<UIColor> color) {
    // Read before the move below, which leaves the pointer empty. A null colour removes the entry,
    // and an attached bar goes back to the snapshot's colour.
    bool present = color != nullptr;
    storeOrRemove(item, kBarTintColorKey, std::move(color), present);
    // The lookup gives a shared pointer, so the controller stays alive while it is being adjusted.
    if (auto controller = adjustingNavigationController(item)) adjustBarTint(*controller, &item);
}

std::shared_ptr<UIColor> tintColor(const UINavigationItem& item) {
    return item.associated<std::shared_ptr<UIColor>>(kTintColorKey).value_or(nullptr);
}

void setTintColor(UINavigationItem& item, std::shared_ptr<UIColor> color) {
    bool present = color != nullptr;
    storeOrRemove(item, kTintColorKey, std::move(color), present);
    if (auto controller = adjustingNavigationController(item)) adjustTint(*controller, &item);
}

std::shared_ptr<UIImage> backgroundImage(const UINavigationItem& item) {
    return item.associated<std::shared_ptr<UIImage>>(kBackgroundImageKey).value_or(nullptr);
}

void setBackgroundImage(UINavigationItem& item, std::shared_ptr<UIImage> image) {
    bool present = image != nullptr;
    storeOrRemove(item, kBackgroundImageKey, std::move(image), present);
    if (auto controller = adjustingNavigationController(item)) adjustBackground(*controller, &item);
}

std::shared_ptr<UIImage> shadowImage(const UINavigationItem& item) {
    return item.associated<std::shared_ptr<UIImage>>(kShadowImageKey).value_or(nullptr);
}

void setShadowImage(UINavigationItem& item, std::shared_ptr<UIImage> image) {
    bool present = image != nullptr;
    storeOrRemove(item, kShadowImageKey, std::move(image), present);
    if (auto controller = adjustingNavigationController(item)) adjustShadow(*controller, &item);
}

std::optional<NSAttributes> titleTextAttributes(const UINavigationItem& item) {
    return item.associated<NSAttributes>(kTitleTextAttributesKey);
}

void setTitleTextAttributes(UINavigationItem& item, std::optional<NSAttributes> attributes) {
    bool present = attributes.has_value();
    // An empty set of attributes still counts as a value and overrides the snapshot; only nullopt
    // removes the entry. The empty set given to value_or is then a filler that is not stored.
    storeOrRemove(item, kTitleTextAttributesKey, std::move(attributes).value_or(NSAttributes{}), present);
    if (auto controller = adjustingNavigationController(item)) adjustTitleAttributes(*controller, &item);
}

std::optional<UIStatusBarStyle> statusBarStyle(const UINavigationItem& item) {
    return item.associated<UIStatusBarStyle>(kItemStatusBarStyleKey);
}

void setStatusBarStyle(UINavigationItem& item, std::optional<UIStatusBarStyle> style) {
    // The default style only fills the argument when none was given; the entry is removed in that
    // case.
    storeOrRemove(item, kItemStatusBarStyleKey, style.value_or(UIStatusBarStyle::Default), style.has_value());
    if (auto controller = adjustingNavigationController(item)) adjustStatusBar(*controller, &item);
}

// Null when the item is not attached or its controller is gone, and the setters then just store
// their value.
std::shared_ptr<UINavigationController> adjustingNavigationController(const UINavigationItem& item) {
    return item.associated<std::weak_ptr<UINavigationController>>(kNavigationControllerKey).value_or(
                   std::weak_ptr<UINavigationController>())
        .lock();
}

void setAdjustingNavigationController(UINavigationItem& item, const std::shared_ptr<UINavigationController>& controller) {
    // A strong pointer would close a cycle, as the controller owns its screens and they own their
    // items.
    if (controller) item.setAssociated(kNavigationControllerKey, std::weak_ptr<UINavigationController>(controller));
    else item.removeAssociated(kNavigationControllerKey);
}

// ---- Controllers

void readNavigationBarAppearanceIfNeeded(UINavigationController& controller) {
    auto& configuration = adjustingConfiguration(controller);
    // Only the first call reads the bar. A later one would take the current screen's look for the
    // bar's own.
    if (configuration.appearanceRead) return;
    const auto& bar = controller.navigationBar();
    configuration.barTintColor = bar->barTintColor();
    configuration.tintColor = bar->tintColor();
    configuration.titleTextAttributes = bar->titleTextAttributes();
    configuration.backgroundImage = bar->backgroundImageForBarMetrics(UIBarMetrics::Default);
    configuration.shadowImage = bar->shadowImage();
    // The stored style or else light content, so this field is filled from here on.
    configuration.statusBarStyle = controllerStatusBarStyle(controller);
    // Opens the way for the adjusters, so it is set once all the fallbacks are in place.
    configuration.appearanceRead = true;
}

// Applies an item's values without attaching it: unless it is attached already, later changes to
// it do not reach the bar. Like the single-aspect forms below, it does nothing for a null item or
// before the snapshot.
void adjustNavigationBarAppearance(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item) {
    adjustAll(controller, item.get());
}

void adjustBarTintColor(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item) {
    adjustBarTint(controller, item.get());
}

void adjustTintColor(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item) {
    adjustTint(controller, item.get());
}

void adjustBackgroundImage(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item) {
    adjustBackground(controller, item.get());
}

void adjustTitleTextAttributes(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item) {
    adjustTitleAttributes(controller, item.get());
}

void adjustShadowImage(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item) {
    adjustShadow(controller, item.get());
}

// The item's style is stored on the controller and stays there until another item is adjusted or
// the style is set again.
void adjustStatusBarStyle(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item) {
    adjustStatusBar(controller, item.get());
}
