// Keyboard insets of scroll views, the text-view placeholder and the text-view handler closures.
#include <gtest/gtest.h>

#include "foundation/NSNotificationCenter.h"
#include "graphics/NSValue.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Categories/UITextView+Handlers.h"
#include "ui/Categories/UITextView+Placeholder.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIWindow.h"

namespace {

// Posts a keyboard notification with no sender object. An empty optional leaves its key out of the
// user info altogether, which is how the tests build a hide notification without a frame or a show
// notification without a duration.
void postKeyboard(std::string_view name, std::optional<CGRect> endFrame, std::optional<double> duration = 0.25) {
    ValueDictionary info;
    if (endFrame) info[std::string(UIKeyboardFrameEndUserInfoKey)] = Value(NSValue::valueWithCGRect(*endFrame));
    if (duration) info[std::string(UIKeyboardAnimationDurationUserInfoKey)] = Value(*duration);
    NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr, std::move(info));
}

// A 216-point keyboard at the bottom of the 375 × 667 screen.
constexpr CGRect kKeyboard{{0, 451}, {375, 216}};

// Members are initialised in declaration order: the clock is installed first, so the window and
// everything animated in it start on manual time, and root exists before the window shows it.
struct Screen : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<UIView> root = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
    std::shared_ptr<UIWindow> window = zdtest::showInWindow(root);
};

using KeyboardInsets = Screen;

TEST_F(KeyboardInsets, TheBottomInsetsFollowTheKeyboardOverTheVisibleArea) {
    // Reaches the bottom of the screen, with insets of its own.
    auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 100, 375, 567));
    scroll->setContentInset({10, 1, 50, 2});
    scroll->setScrollIndicatorInsets({10, 1, 50, 2});
    root->addSubview(scroll);
    // Nested inside it, ending 16 points into the keyboard's area.
    auto nested = std::make_shared<UIScrollView>(CGRectMake(0, 0, 375, 367));
    scroll->addSubview(nested);
    // Both views are already in the window here, so switching on has to take effect without
    // waiting for another move in the hierarchy.
    setAdjustsContentForKeyboard(*scroll, true);
    setAdjustsContentForKeyboard(*nested, true);
    EXPECT_TRUE(adjustsContentForKeyboard(*scroll));

    postKeyboard(UIKeyboardWillShowNotification, kKeyboard);
    // The view ends at 667 and the keyboard starts at 451, so the overlap is 216. It replaces the
    // bottom inset of 50 rather than adding to it, and the other three edges keep their values.
    EXPECT_EQ(scroll->contentInset(), (UIEdgeInsets{10, 1, 216, 2}));
    EXPECT_EQ(scroll->scrollIndicatorInsets(), (UIEdgeInsets{10, 1, 216, 2}));
    // The nested view starts at 100 on screen and is 367 high, so it ends at 467, and 467 - 451 =
    // 16. The overlap has to be worked out in screen terms, not from the view's frame in its
    // parent.
    EXPECT_EQ(nested->contentInset().bottom, 16);
    EXPECT_GT(UIView::runningAnimationCount(), 0u);  // over the keyboard's duration

    // Another keyboard type: the new overlap replaces the old one.
    postKeyboard(UIKeyboardWillShowNotification, CGRectMake(0, 407, 375, 260));
    // 667 - 407 = 260. Adding to the previous inset would give 476.
    EXPECT_EQ(scroll->contentInset().bottom, 260);

    // Gone: 0, not the inset the view had before.
    postKeyboard(UIKeyboardWillHideNotification, std::nullopt);
    EXPECT_EQ(scroll->contentInset(), (UIEdgeInsets{10, 1, 0, 2}));
    EXPECT_EQ(scroll->scrollIndicatorInsets(), (UIEdgeInsets{10, 1, 0, 2}));
    EXPECT_EQ(nested->contentInset().bottom, 0);

    // Notifications without what they need are ignored.
    postKeyboard(UIKeyboardWillShowNotification, std::nullopt);
    // This one has a frame but no duration. Had it been used, the inset checked next would be 216.
    postKeyboard(UIKeyboardWillShowNotification, kKeyboard, std::nullopt);
    EXPECT_EQ(scroll->contentInset().bottom, 0);
}

TEST_F(KeyboardInsets, AKeyboardThatCoversNothingLeavesTheInsetsUntilItGoes) {
    auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 375, 300));
    scroll->setContentInset({0, 0, 50, 0});
    root->addSubview(scroll);
    setAdjustsContentForKeyboard(*scroll, true);
    postKeyboard(UIKeyboardWillShowNotification, kKeyboard);
    // The view ends at 300, above the keyboard's top edge at 451. Without an overlap the inset is
    // not written at all, so the view's own 50 survives.
    EXPECT_EQ(scroll->contentInset().bottom, 50);
    postKeyboard(UIKeyboardWillHideNotification, std::nullopt);
    // Hiding writes 0 whether or not the keyboard ever covered the view, so the 50 is lost here.
    EXPECT_EQ(scroll->contentInset().bottom, 0);
}

TEST_F(KeyboardInsets, OnlySwitchedOnScrollViewsInAHierarchyReact) {
    auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 100, 375, 567));
    root->addSubview(scroll);
    // Zeroes the insets before posting, so a 216 left by an earlier call cannot pass for a
    // reaction to this one.
    auto reacts = [&] {
        scroll->setContentInset(UIEdgeInsetsZero);
        postKeyboard(UIKeyboardWillShowNotification, kKeyboard);
        return scroll->contentInset().bottom == 216;
    };
    EXPECT_FALSE(reacts());  // off by default

    setAdjustsContentForKeyboard(*scroll, true);
    // Switching on twice must not register twice; the count taken next is the baseline for the
    // re-adding below.
    setAdjustsContentForKeyboard(*scroll, true);
    std::size_t registered = NSNotificationCenter::defaultCenter().observerCount();
    root->addSubview(scroll);  // added again: still one registration
    EXPECT_EQ(NSNotificationCenter::defaultCenter().observerCount(), registered);
    EXPECT_TRUE(reacts());

    // Leaving the hierarchy stops the reaction but leaves the switch on, so adding the view again
    // is enough to resume.
    scroll->removeFromSuperview();
    EXPECT_FALSE(reacts());
    root->addSubview(scroll);
    EXPECT_TRUE(reacts());

    setAdjustsContentForKeyboard(*scroll, false);
    EXPECT_FALSE(reacts());
    setAdjustsContentForKeyboard(*scroll, true);
    EXPECT_TRUE(reacts());

    // A scroll view destroyed while registered (switched on outside any hierarchy) is never reached again.
    auto& center = NSNotificationCenter::defaultCenter();
    // Read while the first scroll view is still registered, so only the loose one changes the
    // count from here.
    std::size_t before = center.observerCount();
    auto loose = std::make_shared<UIScrollView>(CGRectMake(0, 0, 375, 667));
    setAdjustsContentForKeyboard(*loose, true);
    // One scroll view accounts for two observers, and switching on registers them even without a
    // superview.
    EXPECT_EQ(center.observerCount(), before + 2);
    loose.reset();
    postKeyboard(UIKeyboardWillShowNotification, kKeyboard);
    // The count is read after the post, so this holds whether the entries go when the view is
    // destroyed or when the notification is delivered.
    EXPECT_EQ(center.observerCount(), before);
}

TEST_F(KeyboardInsets, ATextViewFollowsTheRealKeyboardAndKeepsItsPlaceholder) {
    // The view reaches from 267 to 667, the bottom of the screen, so the overlap equals the full
    // keyboard height whatever that height is.
    auto textView = std::make_shared<UITextView>(CGRectMake(0, 267, 375, 400));
    setPlaceholder(*textView, "Notes");
    // Placeholder and keyboard insets are both switched on before the view is added, so the one
    // move into the hierarchy has to start both of them.
    setAdjustsContentForKeyboard(*textView, true);
    root->addSubview(textView);
    EXPECT_TRUE(isObservingPlaceholderProperties(*textView));
    EXPECT_EQ(placeholderLabel(*textView)->superview(), textView);

    // Typing brings up the real keyboard, which has to announce itself with a frame and a duration
    // for the inset to change.
    ASSERT_TRUE(zdtest::typeInto(textView, "a"));
    ASSERT_TRUE(UIKeyboard::shared().isVisible());
    CGFloat keyboardHeight = UIKeyboard::shared().frame().size.height;
    EXPECT_EQ(textView->contentInset().bottom, keyboardHeight);
    EXPECT_EQ(placeholderLabel(*textView)->superview(), nullptr);

    textView->resignFirstResponder();
    EXPECT_EQ(textView->contentInset().bottom, 0);
    textView->removeFromSuperview();
    EXPECT_FALSE(isObservingPlaceholderProperties(*textView));
}

using Placeholder = Screen;

TEST_F(Placeholder, TheLabelSitsWhereTheFirstLineStarts) {
    auto textView = std::make_shared<UITextView>(CGRectMake(0, 0, 300, 120));
    root->addSubview(textView);
    setPlaceholder(*textView, "Comment");
    auto label = placeholderLabel(*textView);
    ASSERT_EQ(label->superview(), textView);
    EXPECT_EQ(textView->subviews().front(), label);  // behind everything else
    EXPECT_EQ(label->text(), "Comment");
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_FALSE(label->isUserInteractionEnabled());
    // The height depends on the font, so it is only required to be positive and then reused in the
    // expected frames.
    CGFloat height = label->frame().size.height;
    EXPECT_GT(height, 0);
    // With the default insets the label starts after the line padding of 5 and the top inset of 8,
    // and is 300 - 5 = 295 wide.
    EXPECT_EQ(label->frame(), CGRectMake(5, 8, 295, height));

    // The left inset counts twice in the width, the padding once.
    textView->setTextContainerInset({8, 10, 8, 0});
    // x is 10 + 5 = 15, and the width is 300 - 2 × 10 - 5 = 275.
    EXPECT_EQ(label->frame(), CGRectMake(15, 8, 275, height));
    textView->setFont(UIFont::systemFontOfSize(30));
    EXPECT_EQ(label->font(), textView->font());
    EXPECT_GT(label->frame().size.height, height);
    textView->setFrame(CGRectMake(0, 0, 200, 120));
    // The left inset of 10 still applies: 200 - 20 - 5 = 175.
    EXPECT_EQ(label->frame().size.width, 175);
}

TEST_F(Placeholder, AnyCharacterHidesIt) {
    auto textView = std::make_shared<UITextView>(CGRectMake(0, 0, 300, 120));
    root->addSubview(textView);
    setPlaceholder(*textView, "Comment");
    auto label = placeholderLabel(*textView);

    // A single space counts as text; the content is not trimmed before deciding.
    textView->setText(" ");
    EXPECT_EQ(label->superview(), nullptr);
    textView->setText("");
    EXPECT_EQ(label->superview(), textView);

    // Typing changes the text by another route than setText, and the label has to follow both.
    ASSERT_TRUE(zdtest::typeInto(textView, "x"));
    EXPECT_EQ(label->superview(), nullptr);
    ASSERT_TRUE(zdtest::deleteBackward());
    EXPECT_EQ(label->superview(), textView);
}

TEST_F(Placeholder, TheColourIsTheTextFieldPlaceholdersUnlessSet) {
    auto plain = std::make_shared<UITextView>();
    setPlaceholder(*plain, "Hint");
    auto field = std::make_shared<UITextField>();
    // Gives the field a placeholder before its colour is read, so there is something for the
    // colour to belong to.
    field->setPlaceholder(" ");
    EXPECT_EQ(placeholderColor(*plain), field->placeholderColor());

    auto red = std::make_shared<UITextView>();
    // The colour is set before there is any placeholder, so it has to be remembered and not
    // overwritten when the placeholder arrives.
    setPlaceholderColor(*red, UIColor::redColor());
    setPlaceholder(*red, "Hint");
    EXPECT_EQ(placeholderColor(*red), UIColor::redColor());
    setAttributedPlaceholder(*red, std::make_shared<NSAttributedString>("Styled"));
    EXPECT_EQ(attributedPlaceholder(*red)->string(), "Styled");
}

TEST_F(Placeholder, ObservationLastsWhileTheTextViewIsInAHierarchy) {
    auto textView = std::make_shared<UITextView>(CGRectMake(0, 0, 300, 120));
    setPlaceholder(*textView, "Comment");
    // Setting a placeholder alone starts no observation; that waits for a superview.
    EXPECT_FALSE(isObservingPlaceholderProperties(*textView));
    auto& center = NSNotificationCenter::defaultCenter();
    std::size_t before = center.observerCount();

    root->addSubview(textView);
    auto second = std::make_shared<UIView>(CGRectMake(0, 0, 375, 300));
    root->addSubview(second);
    second->addSubview(textView);  // moved without being removed first
    EXPECT_TRUE(isObservingPlaceholderProperties(*textView));
    // Moving straight to another parent must not observe again on top of the first time: a second
    // round would give 14 here and two notification observers below.
    EXPECT_EQ(textView->observationCount(), 7u);
    EXPECT_EQ(center.observerCount(), before + 1);

    textView->removeFromSuperview();
    EXPECT_FALSE(isObservingPlaceholderProperties(*textView));
    EXPECT_EQ(textView->observationCount(), 0u);
    EXPECT_EQ(center.observerCount(), before);
    // Out of the hierarchy the label no longer follows the text.
    textView->setText("typed");
    // The label was showing when observation stopped, so it stays in place although the text is no
    // longer empty.
    EXPECT_EQ(placeholderLabel(*textView)->superview(), textView);

    // A text view already in a hierarchy when it first gets a placeholder follows its text at once.
    auto late = std::make_shared<UITextView>(CGRectMake(0, 0, 300, 120));
    root->addSubview(late);
    setPlaceholder(*late, "Later");
    late->setText("x");
    EXPECT_EQ(placeholderLabel(*late)->superview(), nullptr);
}

// A screen that was the text view's delegate before closures were set.
struct NotesScreen : NSObject, UITextViewDelegate {
    // Records the calls in order. The should-change method leaves no entry, so refused characters
    // do not show up here.
    std::vector<std::string> heard;
    void textViewDidChange(UITextView&) override { heard.push_back("didChange"); }
    bool textViewShouldEndEditing(UITextView&) override {
        heard.push_back("shouldEnd");
        // Refusing lets the test tell who answered: editing can end only if a closure overrides
        // this.
        return false;
    }
    bool textViewShouldChangeTextInRange(UITextView&, NSRange, const std::string& text) override {
        return text != "!";
    }
};

using HandlerClosures = Screen;

TEST_F(HandlerClosures, ClosuresRunFirstAndThePreviousDelegateStillHears) {
    auto textView = std::make_shared<UITextView>(CGRectMake(0, 0, 300, 120));
    root->addSubview(textView);
    auto screen = std::make_shared<NotesScreen>();
    // The delegate has to be set before the first closure, which takes its place and remembers it.
    textView->setDelegate(screen);

    std::vector<std::string> events;
    setDidChangeBlock(*textView, [&](UITextView& v) { events.push_back("closure " + v.text()); });
    EXPECT_EQ(textView->delegate(), UITextViewHandlerDelegate());
    EXPECT_EQ(previousTextViewDelegate(*textView), screen);
    setDidBeginEditingBlock(*textView, [&](UITextView&) { events.push_back("began"); });
    // By now the handler is itself the delegate. Remembering again would store the handler as its
    // own predecessor and lose the screen.
    EXPECT_EQ(previousTextViewDelegate(*textView), screen);  // remembered once

    ASSERT_TRUE(zdtest::typeInto(textView, "a!"));
    EXPECT_EQ(textView->text(), "a");  // the screen still refuses "!"
    // Only "a" reaches the did-change closure: "!" is refused beforehand, so the text does not
    // change a second time.
    EXPECT_EQ(events, (std::vector<std::string>{"began", "closure a"}));
    EXPECT_EQ(screen->heard, std::vector<std::string>{"didChange"});

    // Without a should-end closure the screen answers; with one, the closure does.
    EXPECT_FALSE(textView->resignFirstResponder());
    setShouldEndEditingBlock(*textView, [](UITextView&) { return true; });
    EXPECT_TRUE(textView->resignFirstResponder());
    EXPECT_EQ(screen->heard.back(), "shouldEnd");
    // The entries are "didChange" and one "shouldEnd" from the first attempt. The closure's answer
    // replaces the screen's, so the second attempt adds none.
    EXPECT_EQ(screen->heard.size(), 2u);

    // A should-begin closure answering false keeps the view from editing.
    setShouldBegindEditingBlock(*textView, [](UITextView&) { return false; });
    EXPECT_FALSE(textView->becomeFirstResponder());
    // A null closure clears the setting, which is needed for the view to accept focus again
    // further down.
    setShouldBegindEditingBlock(*textView, nullptr);
    EXPECT_FALSE(shouldBegindEditingBlock(*textView));

    // Once the screen is gone it counts as none.
    screen.reset();
    // The previous delegate is not kept alive by the text view, and reads as null once its last
    // owner lets go.
    EXPECT_EQ(previousTextViewDelegate(*textView), nullptr);
    EXPECT_TRUE(textView->becomeFirstResponder());
    EXPECT_TRUE(zdtest::typeText("b"));
    // The text was still "a", so typing gives "ab", and the closures go on working with no
    // previous delegate to pass to.
    EXPECT_EQ(events.back(), "closure ab");
}

}  // namespace
