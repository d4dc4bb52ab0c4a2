#pragma once
// How every screen leaves and gets its back button. A screen leaves through returnAnimated: popped from its
// navigation stack, or, when there is nothing to pop, dismissed with the stack it is the root of (or by
// itself without a stack). The application's back button is a white arrow in the bar's left slot: pointing
// down on the first screen of a stack (it closes a presented stack), pointing back on any deeper screen.
//
// The back items send the named action "backButtonTouch:" to their screen, which assignBackButtonImage
// registers on the screen unless the screen performs that action itself. backButtonTouch leaves through the
// screen's own "returnAnimated:" action when it registered one (it then stands for returnAnimated with
// animation), else through returnAnimated. Main thread only.
#include <memory>
#include <string_view>

#include "foundation/NSObject.h"
#include "uikit/UIViewController.h"

inline constexpr std::string_view ReturnAnimatedAction = "returnAnimated:";
inline constexpr std::string_view BackButtonTouchAction = "backButtonTouch:";
// The arrows of the bundle, and the spacer that pulls the back arrow towards the screen's edge.
inline constexpr std::string_view BackButtonImageName = "ic-back-white";
inline constexpr std::string_view CloseButtonImageName = "ic-down-white";
inline constexpr CGFloat BackButtonSpacerWidth = -8;

// With a navigation controller: dismisses it when its stack holds fewer than two screens, else pops its
// top screen. Without one: dismisses the screen.
void returnAnimated(UIViewController& controller, bool animated);
// The back items' action: the screen's own "returnAnimated:" action, else returnAnimated(controller, true).
void backButtonTouch(UIViewController& controller, const std::shared_ptr<NSObject>& sender);
// The root screen of a navigation stack gets a single left item, the down arrow. Any other screen, when
// the flag is set, gets two left items: a fixed space of -8 points, then the back arrow; without the flag
// its items stay as they are. Both arrows are plain items sending "backButtonTouch:" to the screen.
void assignBackButtonImage(UIViewController& controller, bool flag = true);
