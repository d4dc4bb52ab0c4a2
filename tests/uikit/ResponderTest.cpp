// The responder chain, the first responder and the keyboard that follows it.
#include <gtest/gtest.h>

#include "foundation/NSNotificationCenter.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "graphics/NSValue.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIScreen.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIWindow.h"

namespace {

// Keeps the keyboard notifications in the order they arrive. The tests clear entries between
// steps, so a whole-list comparison covers one step and also fails on an extra notification.
struct KeyboardLog : NSObject {
    struct Entry {
        std::string name;
        // CGRectNull when the notification carries no frame value.
        CGRect end;
        // -1 when the notification carries no number, so a missing duration can't pass for an
        // instant change.
        double duration;
    };
    std::vector<Entry> entries;
    static std::shared_ptr<KeyboardLog> observe() {
        auto log = std::make_shared<KeyboardLog>();
        for (auto name : {UIKeyboardWillShowNotification, UIKeyboardWillHideNotification, UIKeyboardDidShowNotification,
                          UIKeyboardDidHideNotification}) {
            // The log is registered as the observer, and the block holds it only weakly, so the
            // block by itself doesn't keep the log alive.
            std::weak_ptr<KeyboardLog> weak = log;
            NSNotificationCenter::defaultCenter().addObserver(log, name, [weak](const NSNotification& n) {
                auto l = weak.lock();
                auto frame = n.userInfo.at(std::string(UIKeyboardFrameEndUserInfoKey)).objectAs<NSValue>();
                l->entries.push_back({n.name, frame ? frame->CGRectValue() : CGRectNull,
                                      n.userInfo.at(std::string(UIKeyboardAnimationDurationUserInfoKey)).asDouble().value_or(-1)});
            });
        }
        return log;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : entries) out.push_back(e.name);
        return out;
    }
};

// Runs on a manual clock: the "will" notifications come with the focus change itself, the "did"
// ones only once the test moves the clock past the animation.
TEST(Responder, FocusMovesBetweenFieldsAndTheKeyboardFollows) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto a = std::make_shared<UITextField>(CGRectMake(10, 100, 200, 30));
    auto b = std::make_shared<UITextField>(CGRectMake(10, 150, 200, 30));
    b->setKeyboardType(UIKeyboardType::NumberPad);
    // Never added to root, so it has no window when it asks for the focus.
    auto loose = std::make_shared<UITextField>(CGRectMake(0, 0, 10, 10));
    root->addSubview(a);
    root->addSubview(b);
    auto window = zdtest::showInWindow(root);
    // Observing starts before the first focus change, so the log opens with that change.
    auto log = KeyboardLog::observe();
    const CGRect screen = UIScreen::mainScreen()->bounds();

    EXPECT_FALSE(loose->becomeFirstResponder());  // only inside a window
    ASSERT_TRUE(a->becomeFirstResponder());
    EXPECT_TRUE(a->isFirstResponder());
    EXPECT_EQ(UIResponder::currentFirstResponder(), a);
    ASSERT_EQ(log->names(), (std::vector<std::string>{std::string(UIKeyboardWillShowNotification)}));
    CGFloat tall = UIKeyboard::heightForKeyboardType(UIKeyboardType::Default);
    // The end frame spans the screen's width and rests on its bottom edge: on a screen 667 high, a
    // keyboard of 200 would start at y 467.
    EXPECT_EQ(log->entries[0].end, CGRectMake(0, screen.size.height - tall, screen.size.width, tall));
    EXPECT_EQ(log->entries[0].duration, UIKeyboard::kAnimationDuration);
    // Moves the clock by exactly the animation's length, so the "did show" must be due by its end
    // and no later.
    zdtest::advanceClock(*clock, UIKeyboard::kAnimationDuration);
    EXPECT_EQ(log->names().back(), UIKeyboardDidShowNotification);
    log->entries.clear();

    // Another field with a shorter keyboard: the focus moves, the keyboard stays and changes height.
    ASSERT_TRUE(b->becomeFirstResponder());
    EXPECT_FALSE(a->isFirstResponder());
    // A single "will show" and no "will hide" before it: passing the focus on directly must not
    // dismiss the keyboard in between.
    ASSERT_EQ(log->names(), (std::vector<std::string>{std::string(UIKeyboardWillShowNotification)}));
    EXPECT_EQ(log->entries[0].end.size.height, UIKeyboard::heightForKeyboardType(UIKeyboardType::NumberPad));
    log->entries.clear();

    // Ending editing in the tree takes the keyboard away.
    EXPECT_TRUE(root->endEditing(true));
    EXPECT_EQ(UIResponder::currentFirstResponder(), nullptr);
    // The clock hasn't moved since b took the focus, so no "did show" for b may appear in this
    // list.
    ASSERT_EQ(log->names(), (std::vector<std::string>{std::string(UIKeyboardWillHideNotification)}));
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    // The hidden keyboard's frame starts where the screen ends, just below the visible area.
    EXPECT_EQ(log->entries[0].end.origin.y, screen.size.height);
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(log->names().back(), UIKeyboardDidHideNotification);

    // A field leaving its window gives up the focus.
    ASSERT_TRUE(a->becomeFirstResponder());
    a->removeFromSuperview();
    EXPECT_FALSE(a->isFirstResponder());
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
}

// The delegate's refusal blocks both a rival field and a polite endEditing(false);
// endEditing(true) overrides it.
TEST(Responder, AFieldThatRefusesToEndKeepsTheFocusUnlessForced) {
    struct Stubborn : UITextFieldDelegate {
        bool textFieldShouldEndEditing(UITextField&) override { return false; }
    };
    auto root = std::make_shared<UIView>();
    auto a = std::make_shared<UITextField>(CGRectMake(0, 0, 100, 30));
    auto b = std::make_shared<UITextField>(CGRectMake(0, 40, 100, 30));
    root->addSubview(a);
    root->addSubview(b);
    auto window = zdtest::showInWindow(root);
    // Held in a local, so the delegate lives through the test whether or not the field owns it.
    auto stubborn = std::make_shared<Stubborn>();
    a->setDelegate(stubborn);
    ASSERT_TRUE(a->becomeFirstResponder());
    // b can take the focus only after a gives it up, so a's refusal makes b's request fail and
    // leaves a as it was.
    EXPECT_FALSE(b->becomeFirstResponder());
    EXPECT_TRUE(a->isFirstResponder());
    EXPECT_FALSE(root->endEditing(false));
    EXPECT_TRUE(a->isFirstResponder());
    EXPECT_TRUE(root->endEditing(true));
    EXPECT_FALSE(a->isFirstResponder());
    // Forcing ends the editing session too, not just the first responder status.
    EXPECT_FALSE(a->isEditing());
}

TEST(Responder, ChainRunsFromViewsThroughTheirControllerToTheWindow) {
    // Stands between a view and that view's superview: its next responder is whatever superview
    // the test hands it.
    struct Controller : UIResponder {
        std::shared_ptr<UIView> superviewOfView;
        std::shared_ptr<UIResponder> nextResponder() const override { return superviewOfView; }
    };
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
    auto screenView = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto button = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    window->addSubview(screenView);
    screenView->addSubview(button);
    auto controller = std::make_shared<Controller>();
    controller->superviewOfView = window;
    // With a view delegate set, the view's next responder is the delegate instead of its
    // superview. The controller must then lead on to the window, or the chain would stop there.
    screenView->setViewDelegate(controller);
    EXPECT_EQ(button->nextResponder(), screenView);
    EXPECT_EQ(screenView->nextResponder(), controller);
    EXPECT_EQ(controller->nextResponder(), window);
    EXPECT_EQ(window->nextResponder(), nullptr);

    // A named action is performed by the first responder in the chain that has it.
    std::vector<std::string> calls;
    // The action captures calls and button by reference, so it may run only while this test's
    // locals exist.
    controller->registerAction("cardsHintControllerShouldInsertCard:", [&](const std::shared_ptr<NSObject>& sender) {
        calls.push_back(sender == button ? "from the button" : "from elsewhere");
    });
    EXPECT_EQ(button->targetForAction("cardsHintControllerShouldInsertCard:", button), controller);
    // With no target given, the search climbs from the sender: button and screenView lack the
    // action, controller has it. The button also arrives as the sender argument.
    auto action = UITargetAction::named(nullptr, "cardsHintControllerShouldInsertCard:");
    EXPECT_TRUE(action.send(*button, nullptr));
    EXPECT_EQ(calls, std::vector<std::string>{"from the button"});
    // A name that nobody in the chain has registered makes send return false.
    EXPECT_FALSE(UITargetAction::named(nullptr, "unknown:").send(*button, nullptr));
}

// Focus and keyboard are separate here: a read-only text view can be first responder while the
// keyboard stays away.
TEST(Responder, TextViewsTakeTheKeyboardOnlyWhenEditable) {
    auto root = std::make_shared<UIView>();
    auto notes = std::make_shared<UITextView>(CGRectMake(0, 0, 200, 100));
    root->addSubview(notes);
    auto window = zdtest::showInWindow(root);
    notes->setEditable(false);
    ASSERT_TRUE(notes->becomeFirstResponder());  // selectable
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    // Gives up the focus first, so the tap below has to win it afresh with the view now editable.
    notes->resignFirstResponder();
    notes->setEditable(true);
    EXPECT_TRUE(zdtest::tap(notes));
    EXPECT_TRUE(notes->isFirstResponder());
    EXPECT_TRUE(UIKeyboard::shared().isVisible());
}

}  // namespace
