#pragma once
// A touch area of a button's own: its bounds moved in by hitTestEdgeInsets (negative insets reach beyond the
// bounds, positive ones shrink the area). A button without insets, or one that is disabled or hidden,
// answers the platform's own point test.
#include <functional>

#include "graphics/CGGeometry.h"
#include "uikit/UIButton.h"

// Zero insets when none were set.
UIEdgeInsets hitTestEdgeInsets(const UIButton& button);
void setHitTestEdgeInsets(UIButton& button, UIEdgeInsets insets);

// The point test of every button with these insets (installed when insets are first set).
bool buttonPointInside(const UIButton& button, CGPoint point, const std::function<bool()>& platformTest);
