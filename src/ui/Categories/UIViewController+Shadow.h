#pragma once
// The veil of a screen that waits for a long operation: a view of the tint colour at 15 % opacity laid over
// the screen (and its navigation bar), faded in and out over 0.5 seconds. The veil is kept on the screen
// object itself, so each screen lifts its own veil and no other view.
//
// The screen-level calls take the screen and the view the veil covers: its navigation controller's view
// when it has one (so the bar is covered too), else its own view.
#include <memory>

#include "foundation/NSObject.h"
#include "graphics/UIColor.h"
#include "uikit/UIView.h"

class UIViewController;

inline constexpr CGFloat ShadowViewAlpha = 0.15f;
inline constexpr double ShadowViewFadeDuration = 0.5;

// Lays the veil over hostView, or, when the screen shows one already, recolours it, fits it to hostView's
// bounds again and brings it to the front.
void presentShadowWithTintColor(NSObject& screen, const std::shared_ptr<UIView>& hostView,
                                std::shared_ptr<UIColor> color, bool animated);
// Lifts the screen's veil: forgotten at once, removed from its superview at once or after fading out.
// Nothing happens without a veil.
void dismissShadowAnimated(NSObject& screen, bool animated);
// The same for a controller: the veil covers its navigation controller's view when it has one (the bar
// included), else its own view, and is kept on the controller itself.
void presentShadowWithTintColor(UIViewController& controller, std::shared_ptr<UIColor> color, bool animated);
void dismissShadowAnimated(UIViewController& controller, bool animated);
// The veil the screen shows, or null.
std::shared_ptr<UIView> shadowView(const NSObject& screen);
