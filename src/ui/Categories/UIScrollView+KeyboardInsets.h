#pragma once
// Keyboard insets: a scroll view whose switch adjustsContentForKeyboard is on keeps its content reachable
// while the keyboard is up. When the keyboard is about to come, the bottom content inset and the bottom
// scroll-indicator inset become the height of the part of the visible area that the keyboard will cover;
// when it is about to go, both become 0; each change is animated over the keyboard's own duration. A
// switched-on scroll view observes the keyboard exactly while it is in a view hierarchy (and from the
// moment the switch is turned on), at most once; a destroyed one is never reached.
//
// The two hierarchy operations of every scroll view are wrapped once per process for this; the text-view
// placeholder (UITextView+Placeholder.h) adds its own steps to the same wrappers.
#include "foundation/NSNotificationCenter.h"
#include "uikit/UIScrollView.h"

bool adjustsContentForKeyboard(const UIScrollView& scrollView);
// Stores the switch, then starts (on) or ends (off) the keyboard observation at once.
void setAdjustsContentForKeyboard(UIScrollView& scrollView, bool adjusts);

// Registers the scroll view for the keyboard's will-show and will-hide notifications (replacing an earlier
// registration), and ends that registration.
void addKeyboardObservers(UIScrollView& scrollView);
void removeKeyboardObservers(UIScrollView& scrollView);

// The handlers. A notification without the keyboard's end frame (will-show) or duration is ignored; a
// keyboard that covers nothing of the visible area leaves the insets alone.
void keyboardWillShow(UIScrollView& scrollView, const NSNotification& notification);
void keyboardWillHide(UIScrollView& scrollView, const NSNotification& notification);

// Wraps the hierarchy operations of every scroll view (once; the extensions do it themselves when first
// used, and start-up may do it early).
void installScrollViewHierarchyHooks();
