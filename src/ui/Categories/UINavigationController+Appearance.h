#pragma once
// Per-screen look of the shared navigation bar. A screen states on its own navigation item the bar colour,
// the tint of the bar buttons, the background and shadow images, the title text attributes and the
// status-bar style it wants; whenever the screen is the top of a navigation controller, the controller puts
// those values on its bar, and for every aspect the screen leaves unset it puts back the look the bar had at
// the controller's first layout (its snapshot). Pushing, popping, replacing the stack and the first layout
// are the moments the bar follows the top screen; a value changed while the screen is on top shows at once.
//
// The navigation controllers' stack and layout hooks carry this out; they are installed once per process
// when this code is part of the program (installNavigationBarAppearance() installs them too, and again does
// nothing). Snapshot, style and attachment are kept per controller, the values per item, as associated
// values. Every navigation controller answers the status-bar style it keeps: light content until a screen
// asks for another. Main thread only.
#include <memory>
#include <optional>

#include "graphics/NSAttributedString.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "uikit/UIViewController.h"

class UINavigationController;
class UINavigationItem;

// ---- The screen's values; none means unset. Each setter stores (none removes) and, when the item's screen
// is on top of a controller, applies that aspect at once.
std::shared_ptr<UIColor> barTintColor(const UINavigationItem& item);
void setBarTintColor(UINavigationItem& item, std::shared_ptr<UIColor> color);
std::shared_ptr<UIColor> tintColor(const UINavigationItem& item);
void setTintColor(UINavigationItem& item, std::shared_ptr<UIColor> color);
std::shared_ptr<UIImage> backgroundImage(const UINavigationItem& item);
void setBackgroundImage(UINavigationItem& item, std::shared_ptr<UIImage> image);
std::shared_ptr<UIImage> shadowImage(const UINavigationItem& item);
void setShadowImage(UINavigationItem& item, std::shared_ptr<UIImage> image);
std::optional<NSAttributes> titleTextAttributes(const UINavigationItem& item);
void setTitleTextAttributes(UINavigationItem& item, std::optional<NSAttributes> attributes);
std::optional<UIStatusBarStyle> statusBarStyle(const UINavigationItem& item);
void setStatusBarStyle(UINavigationItem& item, std::optional<UIStatusBarStyle> style);

// The navigation controller that shows the item's screen on top now; null when none, or when that
// controller is gone. Held without ownership; set and cleared by the stack operations.
std::shared_ptr<UINavigationController> adjustingNavigationController(const UINavigationItem& item);
void setAdjustingNavigationController(UINavigationItem& item, const std::shared_ptr<UINavigationController>& controller);

// ---- The controller's side
void installNavigationBarAppearance();
// Takes the snapshot of the bar's look and the controller's status-bar style, once per controller.
void readNavigationBarAppearanceIfNeeded(UINavigationController& controller);
// Apply the item's values (the snapshot's where it has none) to the controller's bar: all six aspects, or
// one. Nothing happens for a null item or before the snapshot. The title text attributes are written on
// every call; the other aspects only when they differ from what the bar (or the controller) has.
void adjustNavigationBarAppearance(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item);
void adjustBarTintColor(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item);
void adjustTintColor(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item);
void adjustBackgroundImage(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item);
void adjustTitleTextAttributes(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item);
void adjustShadowImage(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item);
void adjustStatusBarStyle(UINavigationController& controller, const std::shared_ptr<UINavigationItem>& item);
