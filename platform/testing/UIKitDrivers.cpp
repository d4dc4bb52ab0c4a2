#include "testing/UIKitDrivers.h"

#include <algorithm>
#include <fstream>

#include "foundation/UTF16.h"
#include "graphics/UIImage.h"
#include "uikit/UIButton.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableView.h"
#include "uikit/UITextInput.h"
#include "uikit/UITouchDispatcher.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace zdtest {

namespace {
UIKeyInput* focusedInput() { return dynamic_cast<UIKeyInput*>(UIResponder::currentFirstResponder().get()); }

std::shared_ptr<UIView> rootOf(const std::shared_ptr<UIView>& view) {
    auto v = view;
    while (auto s = v->superview()) v = s;
    return v;
}
}  // namespace

std::shared_ptr<UIWindow> showInWindow(const std::shared_ptr<UIView>& view, bool keepFrame) {
    auto window = std::make_shared<UIWindow>();
    if (view) {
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

CGPoint windowCenterOf(const UIView& view) {
    CGRect b = view.bounds();
    return view.convertPointToView({CGRectGetMidX(b), CGRectGetMidY(b)}, nullptr);
}

bool tap(const std::shared_ptr<UIView>& view, int taps, int fingers) {
    if (!view) return false;
    auto window = view->window();
    if (!window) return false;
    window->layoutIfNeeded();
    CGPoint p = windowCenterOf(*view);
    auto hit = window->hitTest(p, nullptr);
    bool reaches = hit && hit->isDescendantOfView(view.get());
    UITouchDispatcher::shared().tap(window, p, taps, fingers);
    window->layoutIfNeeded();
    return reaches;
}

void tapPoint(const std::shared_ptr<UIWindow>& window, CGPoint point, int taps, int fingers) {
    auto w = window ? window : UIWindow::keyWindow();
    if (w) w->layoutIfNeeded();
    UITouchDispatcher::shared().tap(w, point, taps, fingers);
    if (w) w->layoutIfNeeded();
}

bool typeText(std::string_view text) {
    if (!focusedInput()) return false;
    std::u16string u = UTF16::fromUTF8(text);
    for (std::size_t i = 0; i < u.size();) {
        std::size_t n = 1;
        UTF16::codePointAt(u, i, &n);
        std::string key = UTF16::toUTF8(std::u16string_view(u).substr(i, n));
        i += n;
        // The focus may move while typing (a delegate can end editing).
        auto* input = focusedInput();
        if (!input) return false;
        if (key == "\n") input->returnKeyPressed();
        else input->insertText(key);
    }
    return true;
}

bool typeInto(const std::shared_ptr<UIView>& view, std::string_view text) {
    tap(view);
    if (!focusedInput()) return false;
    return typeText(text);
}

bool deleteBackward(int count) {
    for (int i = 0; i < count; ++i) {
        auto* input = focusedInput();
        if (!input) return false;
        input->deleteBackward();
    }
    return true;
}

bool pasteText(std::string_view text, std::optional<NSRange> selection) {
    auto* input = focusedInput();
    if (!input) return false;
    if (selection) input->setSelectedRange(*selection);
    UIPasteboard::generalPasteboard()->setString(std::string(text));
    input->paste();
    return true;
}

bool pressReturn() {
    auto* input = focusedInput();
    if (!input) return false;
    input->returnKeyPressed();
    return true;
}

void scroll(const std::shared_ptr<UIScrollView>& scrollView, CGPoint delta) {
    if (!scrollView || !scrollView->window()) return;
    // Strokes of a finger within the view, each against the content; the first 10 points of a stroke only
    // start the drag.
    CGRect b = scrollView->bounds();
    const CGFloat reachX = std::max<CGFloat>(b.size.width - 50, 20), reachY = std::max<CGFloat>(b.size.height - 50, 20);
    CGPoint left = delta;
    for (int stroke = 0; stroke < 1000 && (left.x != 0 || left.y != 0); ++stroke) {
        CGPoint step{std::clamp(left.x, -reachX, reachX), std::clamp(left.y, -reachY, reachY)};
        left = {left.x - step.x, left.y - step.y};
        auto sign = [](CGFloat v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; };
        CGPoint lead{sign(step.x) * 10, sign(step.y) * 10};
        // Start on the side the finger moves away from.
        CGPoint start{CGRectGetMidX(b) + (step.x + lead.x) / 2, CGRectGetMidY(b) + (step.y + lead.y) / 2};
        CGPoint end{start.x - step.x - lead.x, start.y - step.y - lead.y};
        CGPoint from = scrollView->convertPointToView(start, nullptr), to = scrollView->convertPointToView(end, nullptr);
        CGPoint begun{from.x - lead.x, from.y - lead.y};
        auto& touches = UITouchDispatcher::shared();
        touches.send(scrollView->window(), {{0, from, UITouchPhase::Began}});
        touches.send(scrollView->window(), {{0, begun, UITouchPhase::Moved}});
        for (int i = 1; i <= 20; ++i)
            touches.send(scrollView->window(),
                         {{0, {begun.x + (to.x - begun.x) * i / 20, begun.y + (to.y - begun.y) * i / 20}, UITouchPhase::Moved}});
        touches.send(scrollView->window(), {{0, to, UITouchPhase::Ended}});
        scrollView->window()->layoutIfNeeded();
        b = scrollView->bounds();
    }
}

void drag(const std::shared_ptr<UIView>& view, CGPoint t, int steps) {
    if (!view || !view->window()) return;
    CGPoint c = windowCenterOf(*view);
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
    CGRect r = table->rectForRowAtIndexPath(row);
    if (CGRectIsEmpty(r)) return false;
    CGPoint from = table->convertPointToView({r.origin.x + r.size.width * 0.8f, CGRectGetMidY(r)}, nullptr);
    UITouchDispatcher::shared().drag(table->window(), from, {from.x - 120, from.y}, 12);
    table->layoutIfNeeded();
    if (!table->indexPathForDeleteConfirmation()) return false;
    if (!confirm) return true;
    auto cell = table->cellForRowAtIndexPath(row);
    auto button = cell ? cell->deleteConfirmationButton() : nullptr;
    if (!button) return false;
    tap(button);
    return true;
}

bool savePNG(UIView& view, const std::string& path, CGFloat scale) {
    auto image = UIViewRenderer::imageOfView(view, scale);
    auto png = UIImagePNGRepresentation(image);
    if (!png) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return static_cast<bool>(out);
}

}  // namespace zdtest
