#pragma once
// Drivers for tests of screens: what a person does on the screen, fed through the UI kit's own event
// delivery (hit testing, gesture recognisers, responders, the keyboard), and a picture of a view tree.
// Main thread only. Link platform_testing_uikit.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSRange.h"
#include "graphics/CGGeometry.h"
#include "foundation/NSIndexPath.h"

class UILabel;
class UIView;
class UIWindow;
class UIScrollView;
class UITableView;
class UIViewController;
class UIBarButtonItem;
class UINavigationController;
class UITabBarController;
class UIPageViewController;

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
// Writes a PNG of the whole screen: every shown window, alerts included.
bool saveScreenPNG(const std::string& path, CGFloat scale = 0);

// The texts a person reads on the view's screen, back to front, after a layout pass of its tree: labels
// (button titles and placeholders included), text fields (their text, else their placeholder) and text views.
// A text is left out when its view or an ancestor is hidden or fully transparent, or when no part of its view
// lies inside the outermost view of the tree and every ancestor that clips.
std::vector<std::string> shownTexts(const std::shared_ptr<UIView>& view);
// Whether the label shows its whole text, with no ellipsis and no line left out: laid out at the label's
// width without a line limit, the text needs no more lines than the label allows and no more height than
// it has; a one-line label that shrinks its text to fit needs no more than its smallest scale.
bool showsWholeText(const UILabel& label);
// The lines the label shows its text in, at its width and within its line limit, each as its text (the blanks
// where it wraps included).
std::vector<std::string> shownLines(const UILabel& label);

// ---- Controllers
// Makes the controller the root of a new key window of the screen's size (it appears) and lays it out.
std::shared_ptr<UIWindow> showController(const std::shared_ptr<UIViewController>& controller);

// The alert on top of the screen: an alert view or action sheet in its window, else the alert controller or
// share sheet presented on top in the key window. Buttons by index (alert views, action sheets) or in the
// order of the actions (alert controllers, the share sheet, its cancel button last).
struct AlertInfo {
    std::string kind;  // "UIAlertView", "UIActionSheet", "UIAlertController", "UIActivityViewController"
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::vector<std::string> buttons;
};
std::optional<AlertInfo> visibleAlert();
// Taps the button of that title in the alert on top; false when there is no alert or no such button, or the
// tap does not reach it.
bool tapAlertButton(std::string_view title);

// Taps the view that shows the bar button item (in a navigation bar); false when it is not shown.
bool tapBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item);
// Taps the back button of the navigation controller's bar; false when it shows none.
bool tapBackButton(const std::shared_ptr<UINavigationController>& navigationController);
// Taps the tab of the controller at that index.
bool tapTab(const std::shared_ptr<UITabBarController>& tabBarController, std::size_t index);
// Swipes across the page view controller's page: to the left for the next page, to the right for the previous.
void swipePage(const std::shared_ptr<UIPageViewController>& pageViewController, bool forward);

}  // namespace zdtest
