// The card form in the desktop window on a private X server, typed into on the server's keyboard and pasted
// into from its clipboard, as a person does: the comment grows with its text, and the form scrolls with it so that
// the caret stays in sight.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CardEditTestSupport.h"
#include "ClipboardOwner.h"
#include "XKeyboard.h"
#include "cardedit/CardEditGenericViewController.h"
#include "display/DesktopWindow.h"
#include "foundation/UTF16.h"
#include "graphics/CGImage.h"
#include "testing/XvfbTest.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextView.h"
#include "uikit/UIWindow.h"

namespace {

class CardFormWindowTest : public zdtest::XvfbTest {
protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        registerValueTransformers();
        Reachability::setSimulatedReachable(false);
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
        clock = zdtest::installManualClock();
        managedObjectContext(NSThread::mainThread());
        registerCardEditScenes();
        DesktopWindow::Options options;
        options.title = kTitle;
        options.scale = 1;
        std::string why;
        desktop = DesktopWindow::open(options, &why);
        ASSERT_TRUE(desktop) << why;
    }
    void TearDown() override {
        window.reset();
        desktop.reset();
        XvfbTest::TearDown();
    }

    // Presses the keys on the server's keyboard, in the window (xdotool's key names).
    void press(const std::vector<std::string>& keys) { ASSERT_TRUE(xprobe::pressKeys(kTitle, keys)) << "xdotool failed"; }
    // Runs the window's loop until the form holds the comment.
    ::testing::AssertionResult commentIs(CardEditGenericViewController& form, const std::string& comment) {
        if (zdtest::runMainUntil(
                [&] {
                    desktop->processEvents();
                    return form.cardComment() == comment;
                }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the comment is \"" << form.cardComment().value_or("") << "\"";
    }

    static constexpr const char* kTitle = "Card form";
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<DesktopWindow> desktop;
    std::shared_ptr<UIWindow> window;
};

// The comment of a new card: a word typed, the caret taken to the text's start, 30 lines pasted from the desktop's
// clipboard and a letter typed there. The caret's rectangle lies inside what the form shows of its list (below the
// bar, above the keyboard's place) and the window shows the caret there.
TEST_F(CardFormWindowTest, ThirtyLinesPastedIntoTheCommentLeaveTheCaretInSight) {
    auto nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    window = zdtest::showController(nav);
    auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(
        UIStoryboard::storyboardWithName(EditingStoryboardName)->instantiateViewControllerWithIdentifier(CardEditSceneIdentifier));
    ASSERT_TRUE(form);
    nav->pushViewController(form, false);
    zdtest::advanceClock(*clock, 1, 0.05);
    zdtest::layout(nav->view());
    auto cell = form->tableView()->cellForRowAtIndexPath({2, 2});
    ASSERT_TRUE(cell);
    auto comment = std::dynamic_pointer_cast<UITextView>(cell->viewWithTag(120));
    ASSERT_TRUE(comment);
    ASSERT_TRUE(comment->becomeFirstResponder());
    // The window turns SDL's text input on for the comment, as it does long before a person types.
    desktop->processEvents();

    std::string thirty;
    for (int i = 1; i <= 30; ++i) thirty += "Строка " + std::to_string(i) + "\n";
    xprobe::ClipboardOwner clipboard(xvfb.display(), thirty);
    ASSERT_TRUE(clipboard.started());
    press({"k", "o", "n", "e", "c", "ctrl+Home", "ctrl+v", "x"});
    ASSERT_TRUE(commentIs(*form, thirty + "xkonec"));
    EXPECT_EQ(comment->selectedRange(), NSMakeRange(UTF16::length(thirty) + 1, 0));

    // As the window draws it.
    std::shared_ptr<const CGImage> frame;
    const std::uint64_t drawn = desktop->framesPresented();
    ASSERT_TRUE(zdtest::runMainUntil(
        [&] {
            desktop->processEvents();
            return desktop->framesPresented() > drawn && (frame = desktop->readPixels());
        }));
    auto table = form->tableView();
    const CGRect shown = table->convertRectToView(UIEdgeInsetsInsetRect(table->bounds(), table->contentInset()), nullptr);
    ASSERT_TRUE(comment->caretRect());
    const CGRect caret = comment->convertRectToView(*comment->caretRect(), nullptr);
    EXPECT_TRUE(CGRectContainsRect(shown, caret)) << "the caret at y " << caret.origin.y << " to " << CGRectGetMaxY(caret)
                                                  << ", the list shows y " << shown.origin.y << " to " << CGRectGetMaxY(shown);
    EXPECT_TRUE(CGRectContainsRect(window->bounds(), caret));
    // The caret's pixels in its tint, in the middle of its rectangle.
    CGFloat red = 0, green = 0, blue = 0, alpha = 0;
    comment->tintColor()->getRed(&red, &green, &blue, &alpha);
    const auto pixel = frame->pixelAt(static_cast<int>(caret.origin.x + 1), static_cast<int>(CGRectGetMidY(caret)));
    EXPECT_NEAR(pixel.r, red * 255, 24);
    EXPECT_NEAR(pixel.g, green * 255, 24);
    EXPECT_NEAR(pixel.b, blue * 255, 24);
}

}  // namespace
