#pragma once
// Two attributes any screen can carry, read by code that does not know the screen's class:
//   snapshotDistortion: how the application-switcher picture of the screen is treated (screens that show a
//                       card's number or pictures ask for BlurDistortionStyle);
//   typeIdentifier:     what kind of screen it is (the sign-in screens mark themselves).
// Containers answer for what the user sees: a navigation controller for its top screen, a tab bar controller
// for its selected one, nested to any depth. A snapshotDistortion stored on a container itself wins over its
// content's; a typeIdentifier is never stored on a container (setting it marks the top or selected screen).
// Both live in the controller's associated values ("snapshotDistortionKey", "typeIdentifier"); an entry of
// another kind reads as absent. Main thread only.
#include <optional>
#include <string>

#include "foundation/NSIndexPath.h"  // NSInteger

class UIViewController;

inline constexpr NSInteger NoneDistortionStyle = 0;
inline constexpr NSInteger BlurDistortionStyle = 1;

// NoneDistortionStyle for a plain screen; a container's content's snapshotDistortion (the plain answer
// without content).
NSInteger defaultSnapshotDistortion(const UIViewController& controller);
// The integer stored on the controller, else defaultSnapshotDistortion.
NSInteger snapshotDistortion(const UIViewController& controller);
void setSnapshotDistortion(UIViewController& controller, NSInteger distortion);

// The string stored on a plain screen; a container's content's (none without content).
std::optional<std::string> typeIdentifier(const UIViewController& controller);
// Stores the string on a plain screen (none removes it); on a container, on its content (nothing without).
void setTypeIdentifier(UIViewController& controller, const std::optional<std::string>& identifier);
