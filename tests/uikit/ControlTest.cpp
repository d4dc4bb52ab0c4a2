// Controls: the order of control events, targets and blocks, states, and the small controls.
#include <gtest/gtest.h>

#include "graphics/UIGraphics.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIPageControl.h"
#include "uikit/UISwitch.h"
#include "uikit/UITouchDispatcher.h"
#include "uikit/UIWindow.h"

namespace {

// Gives the control one handler per listed event, each appending a short name to a shared vector,
// and stores that vector under "log" for events() to read. The handlers share ownership of it.
// Each call makes a new vector, so calling removeHandlers and then this again starts an empty log.
void recordEvents(UIControl& control) {
    static const std::pair<UIControlEvents, const char*> names[] = {
        {UIControlEventTouchDown, "down"},         {UIControlEventTouchDownRepeat, "downRepeat"},
        {UIControlEventTouchDragInside, "dragIn"}, {UIControlEventTouchDragOutside, "dragOut"},
        {UIControlEventTouchDragEnter, "enter"},   {UIControlEventTouchDragExit, "exit"},
        {UIControlEventTouchUpInside, "upInside"}, {UIControlEventTouchUpOutside, "upOutside"},
        {UIControlEventTouchCancel, "cancel"},     {UIControlEventValueChanged, "valueChanged"},
    };
    auto log = std::make_shared<std::vector<std::string>>();
    // The init-capture copies the name into a string the handler owns; a C++17 lambda cannot
    // capture a structured binding directly.
    for (auto& [event, name] : names)
        control.addHandler(event, [log, n = std::string(name)](UIControl&) { log->push_back(n); });
    control.setAssociated("log", log);
}
// The first star reaches the stored shared pointer, the second the vector, which is returned as a
// copy that later events do not change. recordEvents must have run on the control before.
std::vector<std::string> events(UIControl& control) { return **control.associated<std::shared_ptr<std::vector<std::string>>>("log"); }

// Has one action without an argument and one taking the sender, so a test can tell that both forms
// of addTarget were called.
struct Screen : NSObject {
    int touches = 0;
    std::string lastSender;
    void buttonTouched() { ++touches; }
    // Dereferences the title, so the button must have one before the event is sent.
    void buttonTouchedBy(UIButton& sender) { lastSender = *sender.currentTitle(); }
};

TEST(Control, ATapSendsDownThenUpInsideAndADragOutEndsOutside) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto button = std::make_shared<UIButton>(CGRectMake(100, 100, 80, 40));
    root->addSubview(button);
    auto window = zdtest::showInWindow(root);
    recordEvents(*button);

    EXPECT_TRUE(zdtest::tap(button));
    EXPECT_EQ(events(*button), (std::vector<std::string>{"down", "upInside"}));
    EXPECT_FALSE(button->isHighlighted());

    // Dragged far away and lifted: the finger left, so it ends outside.
    button->removeHandlers();
    recordEvents(*button);
    // Starts at the button's centre and ends at y 400, far below its bottom edge at 140.
    UITouchDispatcher::shared().drag(window, {140, 120}, {140, 400}, 4);
    auto e = events(*button);
    // Stops the test before front() and back() could read an empty vector. Only the first event,
    // the last one and the exit are fixed; the number of drag events between them is left open.
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e.front(), "down");
    EXPECT_NE(std::find(e.begin(), e.end(), "exit"), e.end());
    EXPECT_EQ(e.back(), "upOutside");

    // A second tap in quick succession is a repeat.
    button->removeHandlers();
    recordEvents(*button);
    zdtest::tap(button, 2);
    // The second touch sends downRepeat in addition to down, not instead of it, which makes five
    // entries for two taps.
    EXPECT_EQ(events(*button), (std::vector<std::string>{"down", "upInside", "down", "downRepeat", "upInside"}));
}

TEST(Control, TargetsAreHeldWeaklyAndBlocksCanAllBeRemoved) {
    auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 10, 10));
    button->setTitle("Save", UIControlStateNormal);
    auto screen = std::make_shared<Screen>();
    button->addTarget(screen, &Screen::buttonTouched, UIControlEventTouchUpInside);
    button->addTarget(screen, &Screen::buttonTouchedBy, UIControlEventTouchUpInside);
    int blocks = 0;
    // One handler is registered for two events joined in a mask. Sending one of them must run it
    // exactly once.
    button->addHandler(UIControlEventTouchUpInside | UIControlEventEditingChanged, [&](UIControl&) { ++blocks; });
    // The same object was added with two actions but is listed once.
    EXPECT_EQ(button->allTargets(), std::vector<const void*>{screen.get()});
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(screen->touches, 1);
    EXPECT_EQ(screen->lastSender, "Save");
    EXPECT_EQ(blocks, 1);

    // Clears the blocks only: the next send leaves blocks at 1, while touches rises from 1 to 2.
    button->removeHandlers();
    EXPECT_EQ(button->handlerCount(), 0u);
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(screen->touches, 2);  // targets stay

    // The weak pointer watches the object without owning it. After the reset it can expire only if
    // the button holds no strong reference.
    std::weak_ptr<Screen> weak = screen;
    screen.reset();
    EXPECT_TRUE(weak.expired());  // the control did not keep its target
    // Sending after the target is gone must be harmless, and the dead target must no longer be
    // listed.
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(button->allTargets().empty());
}

TEST(Control, RecognisedGesturesCancelTouchesUnlessToldNotTo) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto button = std::make_shared<UIButton>(CGRectMake(100, 100, 80, 40));
    root->addSubview(button);
    auto window = zdtest::showInWindow(root);
    int taps = 0;
    auto tapRecognizer = std::make_shared<UITapGestureRecognizer>();
    tapRecognizer->addHandler([&](UIGestureRecognizer&) { ++taps; });
    // The recogniser sits on the parent view, yet it takes part in touches that land on the button
    // inside it.
    root->addGestureRecognizer(tapRecognizer);
    recordEvents(*button);

    zdtest::tap(button);
    EXPECT_EQ(taps, 1);
    // The button gets its touch down first. Once the tap is recognised the touch is cancelled, so
    // upInside never comes.
    EXPECT_EQ(events(*button), (std::vector<std::string>{"down", "cancel"}));

    button->removeHandlers();
    recordEvents(*button);
    tapRecognizer->setCancelsTouchesInView(false);
    // Puts a second between the taps, so the next one is not a repeat and the log holds no
    // downRepeat.
    zdtest::advanceClock(*clock, 1);
    zdtest::tap(button);
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(events(*button), (std::vector<std::string>{"down", "upInside"}));
}

TEST(Control, ButtonsShowTheirStatesValues) {
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setFrame(CGRectMake(0, 0, 200, 44));
    button->setTitle("Normal", UIControlStateNormal);
    button->setTitle("Chosen", UIControlStateSelected);
    button->setTitleColor(UIColor::redColor(), UIControlStateHighlighted);
    EXPECT_EQ(button->titleLabel()->text(), "Normal");
    EXPECT_EQ(button->currentTitleColor(), UIColor::whiteColor());
    button->setSelected(true);
    EXPECT_EQ(button->titleLabel()->text(), "Chosen");
    button->setSelected(false);
    // Each value falls back by itself: the highlighted state has its own colour but no title, so
    // red is used with "Normal".
    button->setHighlighted(true);
    EXPECT_EQ(button->titleLabel()->text(), "Normal");  // falls back to the normal state's title
    EXPECT_EQ(button->titleLabel()->textColor(), UIColor::redColor());
    button->setHighlighted(false);

    // Image and title side by side, centred as one group; content insets and title insets move them.
    UIGraphicsBeginImageContextWithOptions({20, 20}, false, 1);
    // Nothing was drawn, so this is an empty image of 20 by 20 points; only its size matters. It
    // has to be taken before the context is ended.
    auto icon = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    button->setImage(icon, UIControlStateNormal);
    // The frames read below are valid only after layout, so it is forced here and again after the
    // insets change.
    button->layoutIfNeeded();
    CGRect img = button->imageView()->frame(), title = button->titleLabel()->frame();
    EXPECT_EQ(img.size, CGSizeMake(20, 20));
    EXPECT_EQ(CGRectGetMaxX(img), title.origin.x);
    // The button is 200 wide, so the middle of the pair belongs at 100; half a point is allowed
    // for rounding.
    EXPECT_NEAR((img.origin.x + CGRectGetMaxX(title)) / 2, 100, 0.5);
    EXPECT_NEAR(CGRectGetMidY(img), 22, 0.01);
    button->setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Left);
    button->setContentEdgeInsets(UIEdgeInsetsMake(0, 10, 0, 0));
    button->setTitleEdgeInsets(UIEdgeInsetsMake(0, 4, 0, 0));
    button->layoutIfNeeded();
    EXPECT_EQ(button->imageView()->frame().origin.x, 10);
    // The content inset of 10, the image width of 20 and the title inset of 4 give 34.
    EXPECT_EQ(button->titleLabel()->frame().origin.x, 34);
    CGSize fit = button->sizeThatFits(CGSizeZero);
    // The fitting width counts the content inset and the image, but not the title inset of 4.
    EXPECT_EQ(fit.width, 10 + 20 + button->titleLabel()->sizeThatFits(CGSizeZero).width);
}

TEST(Control, DisabledControlsPassTouchesOnAndSwitchesAndPageControlsChangeValue) {
    auto clock = zdtest::installManualClock();
    struct Catcher : UIView {
        int ended = 0;
        using UIView::UIView;
        // Counts touches that reach the root view, which shows where a touch on a disabled control
        // goes.
        void touchesEnded(const UITouchSet&, UIEvent*) override { ++ended; }
    };
    auto root = std::make_shared<Catcher>();
    auto button = std::make_shared<UIButton>(CGRectMake(100, 100, 80, 40));
    auto toggle = std::make_shared<UISwitch>(CGRectMake(100, 200, 0, 0));
    auto pages = std::make_shared<UIPageControl>(CGRectMake(0, 300, 375, 37));
    pages->setNumberOfPages(3);
    // The list type is spelled out because the three pointers have different types and a plain
    // braced list could not deduce a common one.
    for (auto v : std::initializer_list<std::shared_ptr<UIView>>{button, toggle, pages}) root->addSubview(v);
    auto window = zdtest::showInWindow(root);
    recordEvents(*button);
    recordEvents(*toggle);
    recordEvents(*pages);

    button->setEnabled(false);
    zdtest::tap(button);
    EXPECT_TRUE(events(*button).empty());
    EXPECT_EQ(root->ended, 1);

    // The switch was created with a zero size and takes its own fixed one.
    EXPECT_EQ(toggle->frame().size, CGSizeMake(51, 31));
    zdtest::tap(toggle);
    EXPECT_TRUE(toggle->isOn());
    // The value changes before upInside is sent, so an upInside handler already sees the new
    // state.
    EXPECT_EQ(events(*toggle), (std::vector<std::string>{"down", "valueChanged", "upInside"}));
    toggle->setOn(false);  // in code: no event
    EXPECT_EQ(events(*toggle).size(), 3u);

    // A tap right of the current dot goes one page on; left of it one back (not below the first).
    zdtest::tapPoint(window, {300, 318});
    EXPECT_EQ(pages->currentPage(), 1);
    zdtest::advanceClock(*clock, 1);
    zdtest::tapPoint(window, {20, 318});
    EXPECT_EQ(pages->currentPage(), 0);
    zdtest::advanceClock(*clock, 1);
    zdtest::tapPoint(window, {20, 318});
    EXPECT_EQ(pages->currentPage(), 0);
    auto e = events(*pages);
    // Three taps give two changes: the last one, on the first page, changes nothing and sends no
    // event.
    EXPECT_EQ(std::count(e.begin(), e.end(), "valueChanged"), 2);
    pages->setCurrentPage(7);
    // With three pages the last index is 2, so 7 is clamped to it.
    EXPECT_EQ(pages->currentPage(), 2);
}

}  // namespace
