/*
 * Keeps the bottom insets of switched-on scroll views in step with the keyboard. Turning the
 * switch on registers with the default notification center, and the process-wide hierarchy
 * wrappers register or unregister the view when it gains or loses a superview. The will-show
 * handler turns the keyboard's end frame into a covered height and the will-hide handler goes back
 * to 0, both through one helper. The same wrappers route text views through the placeholder steps,
 * which run this code as their base.
 */
#include "ui/Categories/UIScrollView+KeyboardInsets.h"

#include <mutex>

#include "graphics/NSValue.h"
#include "ui/Categories/UITextView+Placeholder.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UITextView.h"

namespace {

constexpr std::string_view kKeyboardInsetsAdjustingKey = "zd.scrollView.adjustsContentForKeyboard";

// The cast yields the address of the most derived object, so the identity is the same whichever
// base class the reference names.
const void* observerIdentity(const UIScrollView& scrollView) { return dynamic_cast<const void*>(&scrollView); }

std::optional<double> duration(const NSNotification& notification) {
    auto it = notification.userInfo.find(UIKeyboardAnimationDurationUserInfoKey);
    if (it == notification.userInfo.end()) return std::nullopt;
    return it->second.asDouble();
}

// Only the bottom edges change. The value replaces the old bottom rather than adding to it, so
// repeated will-show notifications do not pile up.
void setBottomInsets(UIScrollView& scrollView, CGFloat bottom) {
    UIEdgeInsets content = scrollView.contentInset();
    content.bottom = bottom;
    scrollView.setContentInset(content);
    UIEdgeInsets indicators = scrollView.scrollIndicatorInsets();
    indicators.bottom = bottom;
    scrollView.setScrollIndicatorInsets(indicators);
}

// The scroll view's own steps around the platform's behaviour.
void scrollViewDidMoveToSuperview(UIScrollView& scrollView, const std::function<void()>& platform) {
    // The platform step comes first because the superview test below must see the outcome of the
    // move.
    platform();
    if (!scrollView.superviewPointer()) removeKeyboardObservers(scrollView);
    else if (adjustsContentForKeyboard(scrollView)) addKeyboardObservers(scrollView);
}

void scrollViewRemoveFromSuperview(UIScrollView& scrollView, const std::function<void()>& platform) {
    platform();
    removeKeyboardObservers(scrollView);
}

}  // namespace

void installScrollViewHierarchyHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A text view runs its own steps around the scroll view's (as an override would).
        UIScrollView::wrapDidMoveToSuperview([](UIScrollView& scrollView, const std::function<void()>& platform) {
            auto base = [&] { scrollViewDidMoveToSuperview(scrollView, platform); };
            if (auto* textView = dynamic_cast<UITextView*>(&scrollView)) textViewDidMoveToSuperview(*textView, base);
            else base();
        });
        UIScrollView::wrapRemoveFromSuperview([](UIScrollView& scrollView, const std::function<void()>& platform) {
            auto base = [&] { scrollViewRemoveFromSuperview(scrollView, platform); };
            if (auto* textView = dynamic_cast<UITextView*>(&scrollView)) textViewRemoveFromSuperview(*textView, base);
            else base();
        });
    });
}

bool adjustsContentForKeyboard(const UIScrollView& scrollView) {
    return scrollView.associated<bool>(kKeyboardInsetsAdjustingKey).value_or(false);
}

void setAdjustsContentForKeyboard(UIScrollView& scrollView, bool adjusts) {
    installScrollViewHierarchyHooks();
    scrollView.setAssociated<bool>(kKeyboardInsetsAdjustingKey, adjusts);
    if (adjusts) addKeyboardObservers(scrollView);
    else removeKeyboardObservers(scrollView);
}

void addKeyboardObservers(UIScrollView& scrollView) {
    auto self = std::static_pointer_cast<UIScrollView>(scrollView.weak_from_this().lock());
    if (!self) return;  // not a shared view (being made or destroyed): nothing can reach it later
    // Clearing first keeps one pair of registrations: turning the switch on and then adding the
    // view to a superview runs this twice, yet each notification calls its handler once.
    removeKeyboardObservers(scrollView);
    std::weak_ptr<UIScrollView> weak = self;
    auto& center = NSNotificationCenter::defaultCenter();
    // The closure holds the view weakly and so does not keep it alive; lock() does, for the length
    // of the call.
    center.addObserver(self, UIKeyboardWillShowNotification, [weak](const NSNotification& n) {
        if (auto view = weak.lock()) keyboardWillShow(*view, n);
    });
    center.addObserver(self, UIKeyboardWillHideNotification, [weak](const NSNotification& n) {
        if (auto view = weak.lock()) keyboardWillHide(*view, n);
    });
}

void removeKeyboardObservers(UIScrollView& scrollView) {
    auto& center = NSNotificationCenter::defaultCenter();
    center.removeObserver(observerIdentity(scrollView), UIKeyboardWillShowNotification);
    center.removeObserver(observerIdentity(scrollView), UIKeyboardWillHideNotification);
}

void keyboardWillShow(UIScrollView& scrollView, const NSNotification& notification) {
    if (notification.userInfo.empty()) return;
    auto frame = notification.userInfo.find(UIKeyboardFrameEndUserInfoKey);
    auto seconds = duration(notification);
    if (frame == notification.userInfo.end() || !seconds) return;
    auto boxed = frame->second.objectAs<NSValue>();
    if (!boxed || !boxed->holds<CGRect>()) return;

    // The frame is brought into the scroll view's own coordinates, where bounds start at the
    // scrolled offset. With bounds from y 100 to 500 and a converted keyboard from y 350 to 566,
    // the intersection runs from 350 to 500 and the bottom insets become 150.
    CGRect keyboard = scrollView.convertRectFromView(boxed->CGRectValue(), nullptr);
    CGRect covered = CGRectIntersection(keyboard, scrollView.bounds());
    if (CGRectIsNull(covered)) return;
    // The animation block runs within the call.
    UIView::animateWithDuration(*seconds, [&scrollView, height = covered.size.height] { setBottomInsets(scrollView, height); });
}

void keyboardWillHide(UIScrollView& scrollView, const NSNotification& notification) {
    if (notification.userInfo.empty()) return;
    auto seconds = duration(notification);
    if (!seconds) return;
    UIView::animateWithDuration(*seconds, [&scrollView] { setBottomInsets(scrollView, 0); });
}
