/*
 * Plays a person's input into a view tree and reads back what the screen shows. Touches are worked
 * out in window coordinates and sent through the shared UITouchDispatcher, followed by a layout
 * pass so that the caller sees their outcome in place. Text and keys go to whatever
 * UIKeyInputFocused returns, so something must have the focus first. The drivers for alerts, bar
 * buttons, the back button and tabs look up a view and pass on the answer of tap. The reading side
 * walks the tree with a shrinking clip, or lays a label's text out a second time and compares
 * sizes.
 */
#include "testing/UIKitDrivers.h"

#include <algorithm>
#include <fstream>

#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIImage.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIPageViewController.h"
#include "uikit/UITabBar.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UILabel.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableView.h"
#include "uikit/UITextInput.h"
#include "uikit/UITouchDispatcher.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace zdtest {

namespace {
std::shared_ptr<UIView> rootOf(const std::shared_ptr<UIView>& view) {
    // A view without a superview is its own root; for a view in a window the climb ends at the
    // window.
    auto v = view;
    while (auto s = v->superview()) v = s;
    return v;
}
}  // namespace

std::shared_ptr<UIWindow> showInWindow(const std::shared_ptr<UIView>& view, bool keepFrame) {
    auto window = std::make_shared<UIWindow>();
    if (view) {
        // The flexible mask keeps the view filling the window if the window is resized later. With
        // keepFrame both the frame and the mask stay as the caller set them.
        if (!keepFrame) {
            view->setFrame(window->bounds());
            view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        }
        window->addSubview(view);
    }
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    return window;
}

void layout(const std::shared_ptr<UIView>& view) {
    if (view) rootOf(view)->layoutIfNeeded();
}

// Starts from the bounds, not the frame, because the conversion expects the view's own
// coordinates. A scroll view 480 high that is scrolled down by 100 has its middle at y 340 there,
// which still lands on the middle of what is seen.
CGPoint windowCenterOf(const UIView& view) {
    CGRect b = view.bounds();
    return view.convertPointToView({CGRectGetMidX(b), CGRectGetMidY(b)}, nullptr);
}

bool tap(const std::shared_ptr<UIView>& view, int taps, int fingers) {
    if (!view) return false;
    auto window = view->window();
    if (!window) return false;
    // Pending layout is settled first, since both the middle of the view and the hit test depend
    // on current frames.
    window->layoutIfNeeded();
    CGPoint p = windowCenterOf(*view);
    auto hit = window->hitTest(p, nullptr);
    // Worked out before the tap is sent, because the tap's handlers may move, cover or remove the
    // view. The touch is sent even when something else would receive it, so a false answer does
    // not mean that nothing happened.
    bool reaches = hit && hit->isDescendantOfView(view.get());
    UITouchDispatcher::shared().tap(window, p, taps, fingers);
    window->layoutIfNeeded();
    return reaches;
}

void tapPoint(const std::shared_ptr<UIWindow>& window, CGPoint point, int taps, int fingers) {
    // Without a given window or a key window, the null window is still handed to the dispatcher
    // and only the layout passes are left out.
    auto w = window ? window : UIWindow::keyWindow();
    if (w) w->layoutIfNeeded();
    UITouchDispatcher::shared().tap(w, point, taps, fingers);
    if (w) w->layoutIfNeeded();
}

bool typeText(std::string_view text) { return UIKeyInputTypeText(text); }

bool typeInto(const std::shared_ptr<UIView>& view, std::string_view text) {
    // The tap's answer is not used: what counts is whether anything has the focus afterwards, and
    // the text goes to that input.
    tap(view);
    if (!UIKeyInputFocused()) return false;
    return typeText(text);
}

bool deleteBackward(int count) {
    for (int i = 0; i < count; ++i) {
        // The focus is looked up again for each press, since handling a deletion may move or drop
        // it. A false answer can therefore come after some presses have already been delivered; a
        // count of 0 or less answers true without needing a focus.
        auto* input = UIKeyInputFocused();
        if (!input) return false;
        input->deleteBackward();
    }
    return true;
}

bool pasteText(std::string_view text, std::optional<NSRange> selection) {
    auto* input = UIKeyInputFocused();
    if (!input) return false;
    // The selection has to be in place before the paste, which replaces it. Without one the
    // input's current selection is used.
    if (selection) input->setSelectedRange(*selection);
    // This overwrites the general pasteboard, and the text stays there after the call.
    UIPasteboard::generalPasteboard()->setString(std::string(text));
    input->paste();
    return true;
}

bool pressReturn() {
    auto* input = UIKeyInputFocused();
    if (!input) return false;
    input->returnKeyPressed();
    return true;
}

void scroll(const std::shared_ptr<UIScrollView>& scrollView, CGPoint delta) {
    if (!scrollView || !scrollView->window()) return;
    // Strokes of a finger within the view, each against the content; the first 10 points of a stroke only
    // start the drag.
    CGRect b = scrollView->bounds();
    // The longest stroke per axis stays 50 points short of the view's size, but is at least 20. A
    // view 480 high takes 430 points at a time, so a delta of 1000 becomes strokes of 430, 430 and
    // 140.
    const CGFloat reachX = std::max<CGFloat>(b.size.width - 50, 20), reachY = std::max<CGFloat>(b.size.height - 50, 20);
    CGPoint left = delta;
    // Both axes advance in the same stroke, and an axis that is used up adds 0. The cap on strokes
    // ends the loop for a delta that would take too many.
    for (int stroke = 0; stroke < 1000 && (left.x != 0 || left.y != 0); ++stroke) {
        CGPoint step{std::clamp(left.x, -reachX, reachX), std::clamp(left.y, -reachY, reachY)};
        left = {left.x - step.x, left.y - step.y};
        auto sign = [](CGFloat v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; };
        // The extra 10 points in the direction of the stroke are used up by starting the drag, so
        // they are added on top of the step. An axis without movement gets none.
        CGPoint lead{sign(step.x) * 10, sign(step.y) * 10};
        // Start on the side the finger moves away from.
        CGPoint start{CGRectGetMidX(b) + (step.x + lead.x) / 2, CGRectGetMidY(b) + (step.y + lead.y) / 2};
        // The finger moves against the content. For a step of 300 down, it starts 155 below the
        // middle and ends 155 above it: 310 points, of which 10 are the lead.
        CGPoint end{start.x - step.x - lead.x, start.y - step.y - lead.y};
        CGPoint from = scrollView->convertPointToView(start, nullptr), to = scrollView->convertPointToView(end, nullptr);
        CGPoint begun{from.x - lead.x, from.y - lead.y};
        auto& touches = UITouchDispatcher::shared();
        // One finger, id 0, goes through the whole sequence: down, a first move over the lead, 20
        // equal moves over the step itself, then up. A step of 300 gives moves of 15 points.
        touches.send(scrollView->window(), {{0, from, UITouchPhase::Began}});
        touches.send(scrollView->window(), {{0, begun, UITouchPhase::Moved}});
        for (int i = 1; i <= 20; ++i)
            touches.send(scrollView->window(),
                         {{0, {begun.x + (to.x - begun.x) * i / 20, begun.y + (to.y - begun.y) * i / 20}, UITouchPhase::Moved}});
        touches.send(scrollView->window(), {{0, to, UITouchPhase::Ended}});
        scrollView->window()->layoutIfNeeded();
        // Scrolling shifts the origin of the bounds, so they are read again; with the old ones the
        // next stroke would start away from the visible middle.
        b = scrollView->bounds();
    }
}

void drag(const std::shared_ptr<UIView>& view, CGPoint t, int steps) {
    if (!view || !view->window()) return;
    CGPoint c = windowCenterOf(*view);
    // The translation is added in window coordinates, so a scale or rotation of the view does not
    // change the finger's path.
    UITouchDispatcher::shared().drag(view->window(), c, {c.x + t.x, c.y + t.y}, steps);
    view->window()->layoutIfNeeded();
}

void pinch(const std::shared_ptr<UIView>& view, CGFloat fromSpan, CGFloat toSpan, int steps) {
    if (!view || !view->window()) return;
    UITouchDispatcher::shared().pinch(view->window(), windowCenterOf(*view), fromSpan, toSpan, steps);
    view->window()->layoutIfNeeded();
}

void rotate(const std::shared_ptr<UIView>& view, CGFloat angle, int steps) {
    if (!view || !view->window()) return;
    UITouchDispatcher::shared().rotate(view->window(), windowCenterOf(*view), 100, angle, steps);
    view->window()->layoutIfNeeded();
}

bool swipeToDelete(const std::shared_ptr<UITableView>& table, const NSIndexPath& row, bool confirm) {
    if (!table || !table->window()) return false;
    table->layoutIfNeeded();
    // An empty rectangle is taken as a row that cannot be swiped, and no touch is sent.
    CGRect r = table->rectForRowAtIndexPath(row);
    if (CGRectIsEmpty(r)) return false;
    // The finger starts at four fifths of the row's width, which leaves room to move left: in a
    // row 320 wide at x 0 it goes from 256 to 136.
    CGPoint from = table->convertPointToView({r.origin.x + r.size.width * 0.8f, CGRectGetMidY(r)}, nullptr);
    UITouchDispatcher::shared().drag(table->window(), from, {from.x - 120, from.y}, 12);
    table->layoutIfNeeded();
    if (!table->indexPathForDeleteConfirmation()) return false;
    // Without confirm the delete button is left showing, so that the caller can look at it or tap
    // it.
    if (!confirm) return true;
    // The cell is fetched only after the swipe and the layout pass, when its delete button is
    // expected to exist.
    auto cell = table->cellForRowAtIndexPath(row);
    auto button = cell ? cell->deleteConfirmationButton() : nullptr;
    if (!button) return false;
    tap(button);
    return true;
}

namespace {
bool writePNG(const std::shared_ptr<UIImage>& image, const std::string& path) {
    auto png = UIImagePNGRepresentation(image);
    if (!png) return false;
    // An existing file at the path is replaced, not appended to; when there is no PNG data the
    // function has already returned and the file is untouched.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return static_cast<bool>(out);
}

// The alert controller or share sheet presented on top in the key window.
std::shared_ptr<UIViewController> topPresented() {
    auto window = UIWindow::keyWindow();
    if (!window) {
        // With no key window, the last of the windows in level order stands in for it.
        auto all = UIWindow::visibleWindowsByLevel();
        if (all.empty()) return nullptr;
        window = all.back();
    }
    // Follows the chain of presentations to its end. When nothing is presented the result is the
    // root controller itself, so callers have to test its type.
    auto c = window->rootViewController();
    while (c && c->presentedViewController()) c = c->presentedViewController();
    return c;
}
}  // namespace

bool savePNG(UIView& view, const std::string& path, CGFloat scale) {
    return writePNG(UIViewRenderer::imageOfView(view, scale), path);
}

bool saveScreenPNG(const std::string& path, CGFloat scale) { return writePNG(UIViewRenderer::imageOfScreen(scale), path); }

std::shared_ptr<UIWindow> showController(const std::shared_ptr<UIViewController>& controller) {
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    return window;
}

namespace {
// The alert on top and the button of a title in it.
struct TopAlert {
    // A copy taken when the alert was found; it does not follow later changes to the alert.
    AlertInfo info;
    // Looks the button up when called. The function holds a shared pointer to the alert, which
    // keeps it alive as long as this struct.
    std::function<std::shared_ptr<UIButton>(std::string_view)> button;
};

std::optional<TopAlert> topAlert() {
    // Alert windows lie above the application's windows; the one shown last is on top.
    std::shared_ptr<UIView> top;
    // Each match overwrites the one before, so the last one in window and subview order wins. Only
    // direct subviews of a window are looked at.
    for (auto& w : UIWindow::visibleWindowsByLevel())
        for (auto& sub : w->subviews())
            if (std::dynamic_pointer_cast<UIAlertView>(sub) || std::dynamic_pointer_cast<UIActionSheet>(sub)) top = sub;
    // When no alert view or sheet was found, top is null, both casts give null and the search goes
    // on to presented controllers.
    if (auto a = std::dynamic_pointer_cast<UIAlertView>(top)) {
        TopAlert t;
        t.info.kind = "UIAlertView";
        t.info.title = a->title();
        t.info.message = a->message();
        for (NSInteger i = 0; i < a->numberOfButtons(); ++i) t.info.buttons.push_back(*a->buttonTitleAtIndex(i));
        t.button = [a](std::string_view title) { return a->buttonWithTitle(title); };
        return t;
    }
    if (auto s = std::dynamic_pointer_cast<UIActionSheet>(top)) {
        TopAlert t;
        t.info.kind = "UIActionSheet";
        t.info.title = s->title();
        for (NSInteger i = 0; i < s->numberOfButtons(); ++i) t.info.buttons.push_back(*s->buttonTitleAtIndex(i));
        t.button = [s](std::string_view title) { return s->buttonWithTitle(title); };
        return t;
    }
    auto presented = topPresented();
    if (auto a = std::dynamic_pointer_cast<UIAlertController>(presented)) {
        TopAlert t;
        t.info.kind = "UIAlertController";
        t.info.title = a->title();
        t.info.message = a->message();
        // An action without a title still adds an entry, so that positions in the list match the
        // order of the actions.
        for (auto& action : a->actions()) t.info.buttons.push_back(action->title().value_or(""));
        t.button = [a](std::string_view title) { return a->buttonWithTitle(title); };
        return t;
    }
    if (auto share = std::dynamic_pointer_cast<UIActivityViewController>(presented)) {
        TopAlert t;
        t.info.kind = "UIActivityViewController";
        for (auto& type : share->availableActivityTypes()) t.info.buttons.push_back(UIActivityViewController::activityTitle(type));
        t.info.buttons.push_back(UIActivityViewController::cancelTitle());
        t.button = [share](std::string_view title) { return share->buttonWithTitle(title); };
        return t;
    }
    return std::nullopt;
}
}  // namespace

std::optional<AlertInfo> visibleAlert() {
    auto t = topAlert();
    if (!t) return std::nullopt;
    return t->info;
}

bool tapAlertButton(std::string_view title) {
    auto t = topAlert();
    if (!t) return false;
    // The alert is looked up afresh on each call, and t keeps it alive while its button is tapped,
    // even if the tap dismisses it.
    auto button = t->button(title);
    return button && tap(button);
}

namespace {

bool showsItself(const UIView& view) { return !view.isHidden() && view.alpha() > 0.01f; }

std::optional<std::string> ownText(const UIView& view) {
    std::optional<std::string> text;
    if (auto label = dynamic_cast<const UILabel*>(&view)) {
        text = label->text();
        // Falls back to the attributed string when the plain text is missing or empty.
        if ((!text || text->empty()) && label->attributedText()) text = label->attributedText()->string();
    } else if (auto field = dynamic_cast<const UITextField*>(&view)) {
        text = field->text().empty() ? field->placeholder() : field->text();
    } else if (auto textView = dynamic_cast<const UITextView*>(&view)) {
        text = textView->text();
    }
    // Empty text counts as no text, so blank labels and fields add no entries to the list.
    if (text && text->empty()) return std::nullopt;
    return text;
}

// The clip is in the root's coordinates.
void collectShownTexts(const UIView& view, const UIView& root, CGRect clip, std::vector<std::string>& out) {
    if (!showsItself(view)) return;
    // Frames are compared in the root's coordinates, so views at different depths can be tested
    // against one clip.
    const CGRect frame = view.convertRectToView(view.bounds(), &root);
    const CGRect visible = CGRectIntersection(frame, clip);
    if (auto text = ownText(view); text && !CGRectIsEmpty(visible)) out.push_back(*text);
    // Only a clipping view narrows the area for its subviews. A subview that sticks out of a view
    // that does not clip is still found, even when that view itself lies outside the clip.
    const CGRect inner = view.clipsToBounds() ? visible : clip;
    for (const auto& subview : view.subviews()) collectShownTexts(*subview, root, inner, out);
}

}  // namespace

std::vector<std::string> shownTexts(const std::shared_ptr<UIView>& view) {
    std::vector<std::string> out;
    if (!view) return out;
    auto root = rootOf(view);
    root->layoutIfNeeded();
    CGRect clip = root->bounds();
    // The collection starts at the view, not at the root, so the ancestors' part is done here: one
    // hidden ancestor empties the result, and each clipping one narrows the starting clip.
    for (auto v = view->superview(); v; v = v->superview()) {
        if (!showsItself(*v)) return out;
        if (v->clipsToBounds()) clip = CGRectIntersection(clip, v->convertRectToView(v->bounds(), root.get()));
    }
    collectShownTexts(*view, *root, clip, out);
    return out;
}

bool showsWholeText(const UILabel& label) {
    const CGFloat width = label.bounds().size.width;
    if (label.adjustsFontSizeToFitWidth() && label.numberOfLines() == 1) {
        // Drawn smaller down to its smallest scale before it is cut: laid out at that scale, since glyph
        // positions are rounded and the width does not shrink exactly with the size.
        auto text = label.attributedText();
        if (!text) return true;
        auto smallest = text->mutableCopy();
        // Scales each font run by itself, so mixed sizes keep their proportions: at a scale of
        // 0.5, runs of 20 and 12 points are measured at 10 and 6.
        text->enumerateAttribute(NSFontAttributeName, NSMakeRange(0, text->length()), [&](const Value& v, NSRange r, bool&) {
            if (auto font = v.objectAs<UIFont>())
                smallest->addAttribute(NSFontAttributeName, Value(font->fontWithSize(font->pointSize() * label.minimumScaleFactor())), r);
        });
        auto measured = std::make_shared<UILabel>();
        measured->setAttributedText(smallest);
        return measured->sizeThatFits(CGSizeMake(0, 0)).width <= width &&
               label.sizeThatFits(CGSizeMake(0, 0)).height <= label.bounds().size.height;
    }
    auto unlimited = std::make_shared<UILabel>();
    unlimited->setAttributedText(label.attributedText());
    unlimited->setNumberOfLines(0);
    const CGSize needed = unlimited->sizeThatFits(CGSizeMake(width, 0));
    // The width test catches a word too wide to wrap. The first height test catches the line
    // limit: three lines of 20 need 60, while a label limited to two asks for 40. The last one
    // catches a label that is too low for its lines.
    return needed.width <= width && needed.height <= label.sizeThatFits(CGSizeMake(width, 0)).height &&
           needed.height <= label.bounds().size.height;
}

std::vector<std::string> shownLines(const UILabel& label) {
    std::vector<std::string> lines;
    auto text = label.effectiveText();
    if (!text || !label.text() || label.text()->empty()) return lines;
    TextLayout::Options options;
    options.width = label.bounds().size.width;
    options.maximumNumberOfLines = static_cast<int>(label.numberOfLines());
    TextLayout layout(*text, options);
    // Counts in characters of the text and stops at the layout's line count, so text beyond the
    // line limit is not listed.
    for (std::size_t at = 0; at < text->length() && static_cast<int>(lines.size()) < layout.lineCount();) {
        const TextLayout::LineSpan line = layout.lineAt(at);
        // Stops if the layout returns a reversed line or one that starts before the position asked
        // for, which could otherwise repeat lines.
        if (line.end < line.start || line.start < at) break;
        lines.push_back(text->attributedSubstringFromRange(NSMakeRange(line.start, line.end - line.start))->string());
        // A line that ends its paragraph stops before the paragraph's separator.
        at = line.wraps ? line.end : line.end + 1;
    }
    return lines;
}

bool tapBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item) {
    if (!item) return false;
    auto view = item->view();
    if (!view) return false;
    return tap(view);
}

bool tapBackButton(const std::shared_ptr<UINavigationController>& navigationController) {
    if (!navigationController) return false;
    // Layout comes first so that the bar is up to date when it is asked for its back button.
    layout(navigationController->view());
    auto button = navigationController->navigationBar()->backButton();
    return button && tap(button);
}

bool tapTab(const std::shared_ptr<UITabBarController>& tabBarController, std::size_t index) {
    if (!tabBarController || index >= tabBarController->viewControllers().size()) return false;
    // The button is found through the controller's own tab bar item, not by its position among the
    // bar's subviews.
    auto item = tabBarController->viewControllers()[index]->tabBarItem();
    auto button = tabBarController->tabBar()->buttonForItem(*item);
    return button && tap(button);
}

void swipePage(const std::shared_ptr<UIPageViewController>& pageViewController, bool forward) {
    if (!pageViewController) return;
    auto view = pageViewController->view();
    // Half the page's width, from the middle to an edge: on a page 320 wide, going forward moves
    // the finger 160 points to the left.
    CGFloat distance = view->bounds().size.width / 2;
    drag(view, {forward ? -distance : distance, 0});
}

}  // namespace zdtest
