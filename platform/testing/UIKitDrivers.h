#pragma once
// Drivers for tests of screens: what a person does on the screen, fed through the UI kit's own event
// delivery (hit testing, gesture recognisers, responders, the keyboard), and a picture of a view tree.
// Main thread only. Link platform_testing_uikit.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSRange.h"
#include "graphics/CGGeometry.h"
#include "foundation/NSIndexPath.h"

class UIView;
class UIWindow;
class UIScrollView;
class UITableView;

namespace zdtest {

// Shows the view in a new key window of the screen's size (the view fills it unless keepFrame) and lays
// the window out. The window is returned; it stays shown while the caller keeps it.
std::shared_ptr<UIWindow> showInWindow(const std::shared_ptr<UIView>& view, bool keepFrame = false);
// Runs the layout pass of the tree the view belongs to (as the run loop does before drawing).
void layout(const std::shared_ptr<UIView>& view);

// The middle of a view in its window's coordinates.
CGPoint windowCenterOf(const UIView& view);
// Taps the middle of the view; answers whether the touch reached the view or one of its subviews (false
// when another view covers it, it is hidden, takes no touches or is in no shown window).
bool tap(const std::shared_ptr<UIView>& view, int taps = 1, int fingers = 1);
// Taps a point of the window (the key window when null).
void tapPoint(const std::shared_ptr<UIWindow>& window, CGPoint point, int taps = 1, int fingers = 1);

// Key presses on the first responder: each character of the text in turn. False when nothing that takes
// text has the focus.
bool typeText(std::string_view text);
// Taps the view to give it the focus, then types.
bool typeInto(const std::shared_ptr<UIView>& view, std::string_view text);
// The delete key, count times.
bool deleteBackward(int count = 1);
// Selects the range (UTF-16) when given, puts the text on the pasteboard and pastes it over the selection.
bool pasteText(std::string_view text, std::optional<NSRange> selection = std::nullopt);
// The return key.
bool pressReturn();

// A finger dragged over the scroll view so that its content moves by delta (a positive y shows what lies
// further down), then lifted.
void scroll(const std::shared_ptr<UIScrollView>& scrollView, CGPoint delta);
// A finger dragged from the view's middle by the translation (window coordinates).
void drag(const std::shared_ptr<UIView>& view, CGPoint translation, int steps = 10);
// Two fingers about the view's middle, their span going from one value to the other.
void pinch(const std::shared_ptr<UIView>& view, CGFloat fromSpan, CGFloat toSpan, int steps = 10);
// Two fingers turning by the angle (radians, clockwise) about the view's middle.
void rotate(const std::shared_ptr<UIView>& view, CGFloat angle, int steps = 10);
// Swipes the row to the left; with confirm, taps the delete button that shows. Answers whether the button
// showed.
bool swipeToDelete(const std::shared_ptr<UITableView>& table, const NSIndexPath& row, bool confirm = true);

// Lays the tree out and writes a PNG of the view at the scale (0: the screen's); answers whether it was
// written.
bool savePNG(UIView& view, const std::string& path, CGFloat scale = 0);

}  // namespace zdtest
