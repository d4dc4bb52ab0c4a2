// The run command's console: commands reach the screen as taps, drags and typing, pictures are written, and
// bad commands are answered without effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/CommandConsole.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UITextField.h"
#include "uikit/UIWindow.h"

namespace {

class Recorder : public NSObject {
public:
    int taps = 0;
    void tapped() { ++taps; }
};

class CommandConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<UIView>();
        button = std::make_shared<UIButton>(CGRectMake(20, 100, 100, 40));
        button->addTarget(recorder, &Recorder::tapped, UIControlEventTouchUpInside);
        field = std::make_shared<UITextField>(CGRectMake(20, 200, 200, 30));
        root->addSubview(button);
        root->addSubview(field);
        window = zdtest::showInWindow(root);
        screen = zdtest::sandboxHome() + "/screen.png";
        console = std::make_shared<CommandConsole>(screen);
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<UIView> root;
    std::shared_ptr<UIButton> button;
    std::shared_ptr<UITextField> field;
    std::shared_ptr<UIWindow> window;
    std::string screen;
    std::shared_ptr<CommandConsole> console;
};

TEST_F(CommandConsoleTest, TapsAndTypingReachTheScreenAndEachCommandRedrawsIt) {
    EXPECT_EQ(console->perform("tap 70 120"), "ok");
    EXPECT_EQ(recorder->taps, 1);
    EXPECT_EQ(console->perform("tap 300 600"), "ok");
    EXPECT_EQ(recorder->taps, 1);
    zdtest::drainMain();
    ASSERT_TRUE(std::filesystem::exists(screen));
    auto picture = UIImage::imageWithContentsOfFile(screen);
    ASSERT_TRUE(picture);
    EXPECT_GE(picture->size().width, window->bounds().size.width);

    EXPECT_EQ(console->perform("type Мир"), "error: nothing takes text");
    console->perform("tap 60 215");
    EXPECT_EQ(console->perform("type Мир 42"), "ok");
    EXPECT_EQ(console->perform("delete 2"), "ok");
    EXPECT_EQ(field->text(), "Мир ");
}

TEST_F(CommandConsoleTest, BadCommandsAreAnsweredAndChangeNothing) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"", "ok"},
        {"tap 10", "error: tap takes X Y"},
        {"drag 1 2 3", "error: drag takes X1 Y1 X2 Y2"},
        {"shot", "error: shot takes a file name"},
        {"shot /no/such/folder/x.png", "error: could not write /no/such/folder/x.png"},
        {"push", "error: push takes an offer identifier"},
        {"fly away", "error: unknown command 'fly'"},
    };
    for (const auto& c : cases) EXPECT_EQ(console->perform(c.line), c.answer) << c.line;
    EXPECT_EQ(recorder->taps, 0);
    std::string shot = zdtest::sandboxHome() + "/shot.png";
    EXPECT_EQ(console->perform("shot " + shot), "ok " + shot);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
