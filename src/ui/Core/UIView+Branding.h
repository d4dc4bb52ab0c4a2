#pragma once
// Branding styles: every view carries an integer style (skipped unless assigned); assigning one applies it
// at once: buttons get their filled or outlined look, views, labels and activity indicators the brand
// foreground or background colour. A style is applied only when assigned, and applying one never undoes
// what an earlier style set (a caller that wants a plain look again resets those values itself).
#include "foundation/NSIndexPath.h"  // NSInteger

class UIView;

inline constexpr NSInteger SkippedBrandingStyle = 0;
inline constexpr NSInteger PrimaryButtonBrandingStyle = 1;
inline constexpr NSInteger SecondaryButtonBrandingStyle = 2;
inline constexpr NSInteger PrimaryForegroundStyle = 3;
inline constexpr NSInteger PrimaryBackgroundStyle = 4;
inline constexpr NSInteger SecondaryForegroundStyle = 5;
inline constexpr NSInteger SecondaryBackgroundStyle = 6;

// The stored style; SkippedBrandingStyle when none was assigned.
NSInteger brandingStyle(const UIView& view);
// Stores any integer (values other than the seven styles have no effect), then applies it.
void setBrandingStyle(UIView& view, NSInteger style);

// Applies the view's current style by the kind of view: every view gets the layer and background of the
// button and background styles; a button adds its title colours, a label its text colours and an activity
// indicator its colour for the foreground styles.
void applyInterfaceBrand(UIView& view);
