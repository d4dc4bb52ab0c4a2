// The desktop window on SDL's offscreen video driver, fed with SDL events as a desktop sends them: clicks,
// drags and the wheel become touches and scrolling, typed text reaches the focused field, the window shows
// the renderer's picture, frames come only when something changed, and closing the window terminates the
// application.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <cmath>
#include <functional>
#include <thread>

#include "SampleScreen.h"
#include "SdlCalls.h"
#include "display/DesktopWindow.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/SharedLibrary.h"
#include "graphics/CGImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UILabel.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace {

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        DesktopWindow::Options options;
        options.title = "Window test";
        options.scale = 2;
        options.videoDriver = "offscreen";
        std::string why;
        window = DesktopWindow::open(options, &why);
        ASSERT_TRUE(window) << why;
    }
    void TearDown() override { window.reset(); }

    // SDL's window coordinates of a point of the screen.
    int wx(CGFloat x) const {
        CGFloat points = UIScreen::mainScreen()->bounds().size.width;
        return static_cast<int>(std::lround(x * window->windowSize().width / points));
    }
    int wy(CGFloat y) const {
        CGFloat points = UIScreen::mainScreen()->bounds().size.height;
        return static_cast<int>(std::lround(y * window->windowSize().height / points));
    }

    static void push(SDL_Event e) { ASSERT_EQ(sdl().PushEvent(&e), 1) << sdl().GetError(); }
    void button(Uint32 type, CGPoint p) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = window->windowID();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = wx(p.x);
        e.button.y = wy(p.y);
        push(e);
    }
    void motion(CGPoint p) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window->windowID();
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.x = wx(p.x);
        e.motion.y = wy(p.y);
        push(e);
    }
    void click(CGPoint p) {
        button(SDL_MOUSEBUTTONDOWN, p);
        button(SDL_MOUSEBUTTONUP, p);
        handleInput();
    }
    void dragMouse(CGPoint from, CGPoint to, int steps = 15) {
        button(SDL_MOUSEBUTTONDOWN, from);
        for (int i = 1; i <= steps; ++i)
            motion({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        button(SDL_MOUSEBUTTONUP, to);
        handleInput();
    }
    // Notches of the wheel with the pointer at p: a positive turn goes away from the person.
    void wheel(CGPoint p, float notches) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = window->windowID();
        e.wheel.y = static_cast<Sint32>(notches);
        e.wheel.preciseY = notches;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        e.wheel.mouseX = wx(p.x);
        e.wheel.mouseY = wy(p.y);
        push(e);
        handleInput();
    }
    void text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window->windowID();
        std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
        push(e);
        handleInput();
    }
    void key(SDL_Scancode scancode, Uint16 modifiers = KMOD_NONE) {
        push(keyDown(window->windowID(), scancode, modifiers));
        handleInput();
    }
    // A key pressed and let go, with no text (a shortcut under a Latin layout, a caret key).
    void press(SDL_Scancode scancode, Uint16 modifiers = KMOD_NONE) {
        SDL_Event e = keyDown(window->windowID(), scancode, modifiers);
        push(e);
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        push(e);
        handleInput();
    }
    // What a person's input leads to on the main thread: the events, then the blocks they queued.
    void handleInput() {
        window->processEvents();
        zdtest::drainMain();
    }
    // Waits (real time) until the window has presented more than `count` frames.
    bool framesPass(std::uint64_t count) {
        return zdtest::runMainUntil([&] { return window->framesPresented() > count; });
    }
    // Frames presented over a stretch of real time in which the loop runs. The window is asked once more at
    // its end, however seldom a loaded machine ran the loop meanwhile: a frame due within the stretch (what
    // changed before it, a frame interval at most after the last frame) is then surely presented.
    std::uint64_t framesOver(double seconds) {
        std::uint64_t before = window->framesPresented();
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            window->processEvents();
            zdtest::drainMain();
            sleepFor(0.005);
        }
        window->processEvents();
        return window->framesPresented() - before;
    }

    std::unique_ptr<DesktopWindow> window;
};

TEST_F(DesktopWindowTest, TheWindowIsTheScreenTimesTheScale) {
    CGSize points = UIScreen::mainScreen()->bounds().size;
    EXPECT_EQ(window->windowSize().width, points.width * 2);
    EXPECT_EQ(window->windowSize().height, points.height * 2);
    EXPECT_EQ(window->pixelScale(), 2);
    EXPECT_EQ(UIScreen::mainScreen()->scale(), 2);
}

TEST_F(DesktopWindowTest, AClickIsATapThatFiresTheButtonUnderIt) {
    auto root = std::make_shared<UIView>();
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(100, 100, 120, 44));
    button->setTitle("Add", UIControlStateNormal);
    int fired = 0;
    button->addHandler(UIControlEventTouchUpInside, [&](UIControl&) { ++fired; });
    root->addSubview(button);
    auto shown = zdtest::showInWindow(root);

    click({20, 600});
    EXPECT_EQ(fired, 0);
    click({160, 122});
    EXPECT_EQ(fired, 1);
    // Pressed on the button, let go far from it: no action, as with a finger.
    dragMouse({160, 122}, {160, 500});
    EXPECT_EQ(fired, 1);
}

TEST_F(DesktopWindowTest, DragAndWheelScrollTheTableUnderThePointer) {
    auto list = SampleCardList::make(40);
    auto shown = zdtest::showInWindow(list->root);
    auto table = list->tableView;
    CGPoint middle = zdtest::windowCenterOf(*table);
    ASSERT_EQ(table->contentOffset().y, 0);

    // The content follows the mouse once it moved far enough to start a drag.
    dragMouse({middle.x, middle.y + 150}, {middle.x, middle.y - 150});
    CGFloat dragged = table->contentOffset().y;
    EXPECT_GT(dragged, 250);
    EXPECT_LE(dragged, 300);
    EXPECT_FALSE(table->isDragging());

    // Two notches towards the person show what lies further down; back up stops at the top.
    wheel(middle, -2);
    EXPECT_FLOAT_EQ(table->contentOffset().y, dragged + 80);
    wheel(middle, 100);
    EXPECT_EQ(table->contentOffset().y, 0);
    // Over the search bar, outside the table, nothing scrolls.
    wheel(zdtest::windowCenterOf(*list->searchBar), -2);
    EXPECT_EQ(table->contentOffset().y, 0);
}

TEST_F(DesktopWindowTest, KeysTypeIntoTheFieldThatHasTheFocus) {
    auto root = std::make_shared<UIView>();
    auto field = std::make_shared<UITextField>(CGRectMake(20, 200, 335, 44));
    root->addSubview(field);
    auto shown = zdtest::showInWindow(root);
    int willShow = 0;
    auto observer = NSNotificationCenter::defaultCenter().addObserverForName(
        UIKeyboardWillShowNotification, nullptr, nullptr, [&](const NSNotification&) { ++willShow; });

    // Nothing has the focus yet: typing goes nowhere, and SDL composes no text.
    text("lost");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(sdl().IsTextInputActive());

    click({100, 222});
    ASSERT_TRUE(field->isFirstResponder());
    EXPECT_EQ(willShow, 1);
    EXPECT_TRUE(sdl().IsTextInputActive());

    const struct {
        const char* name;
        std::function<void()> input;
        const char* expected;
    } cases[] = {
        {"Latin", [this] { text("Hello"); }, "Hello"},
        {"Cyrillic", [this] { text("Привет, мир"); }, "Привет, мир"},
        {"Backspace deletes the character before the caret",
         [this] {
             text("Кот");
             key(SDL_SCANCODE_BACKSPACE);
         },
         "Ко"},
        {"Ctrl+V pastes the desktop's clipboard",
         [this] {
             ASSERT_EQ(sdl().SetClipboardText("4600 1234"), 0);
             text("№ ");
             key(SDL_SCANCODE_V, KMOD_LCTRL);
         },
         "№ 4600 1234"},
        {"with the desktop's clipboard empty, Ctrl+V pastes what the application copied",
         [this] {
             ASSERT_EQ(sdl().SetClipboardText(""), 0);
             UIPasteboard::generalPasteboard()->setString("copied");
             key(SDL_SCANCODE_V, KMOD_RCTRL);
         },
         "copied"},
        {"V without Ctrl pastes nothing", [this] { key(SDL_SCANCODE_V); }, ""},
        {"a letter's key with Ctrl types nothing, whatever letter the layout gives it",
         [this] {
             key(SDL_SCANCODE_A, KMOD_LCTRL);
             text("ф");
         },
         ""},
        {"a letter's key with the left Alt or with Super types nothing",
         [this] {
             key(SDL_SCANCODE_F, KMOD_LALT);
             text("f");
             key(SDL_SCANCODE_G, KMOD_LGUI);
             text("g");
             key(SDL_SCANCODE_H, KMOD_RGUI);
             text("h");
         },
         ""},
        {"Ctrl+A and Ctrl+X cut all onto the desktop's clipboard, and Ctrl+V pastes it back twice",
         [this, &field] {
             text("4600 1234");
             press(SDL_SCANCODE_A, KMOD_LCTRL);
             press(SDL_SCANCODE_X, KMOD_LCTRL);
             EXPECT_EQ(field->text(), "");
             EXPECT_EQ(clipboardText(), "4600 1234");
             press(SDL_SCANCODE_V, KMOD_LCTRL);
             press(SDL_SCANCODE_V, KMOD_RCTRL);
         },
         "4600 12344600 1234"},
        {"Ctrl+C copies the selection onto the desktop's clipboard and typing after End goes on",
         [this] {
             text("Кот");
             press(SDL_SCANCODE_A, KMOD_LCTRL);
             press(SDL_SCANCODE_C, KMOD_LCTRL);
             EXPECT_EQ(clipboardText(), "Кот");
             press(SDL_SCANCODE_END);
             text("!");
         },
         "Кот!"},
        {"a character typed with AltGr, which some systems report with Ctrl, is typed",
         [this] {
             key(SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_RALT);
             text("@");
             key(SDL_SCANCODE_E, KMOD_MODE);
             text("€");
         },
         "@€"},
        {"a clipboard past the paste's limit pastes nothing and leaves what the application copied before",
         [this] {
             // The application's copy goes onto the desktop's clipboard; another program copies after it.
             UIPasteboard::generalPasteboard()->setString("copied");
             handleInput();
             ASSERT_EQ(sdl().SetClipboardText(std::string(UIPasteboard::kMaximumPastedBytes + 1, 'x').c_str()), 0);
             key(SDL_SCANCODE_V, KMOD_LCTRL);
             EXPECT_TRUE(UIPasteboard::generalPasteboard()->string() == std::optional<std::string>("copied"));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->setText("");
        c.input();
        EXPECT_EQ(field->text(), c.expected);
    }
    NSNotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(DesktopWindowTest, CaretKeysMoveTheInsertionPointAndDeleteRemovesTheCharacterAfterIt) {
    auto root = std::make_shared<UIView>();
    auto field = std::make_shared<UITextField>(CGRectMake(20, 200, 335, 44));
    root->addSubview(field);
    auto shown = zdtest::showInWindow(root);
    click({100, 222});
    ASSERT_TRUE(field->isFirstResponder());

    const struct {
        const char* name;
        std::function<void()> input;
        const char* expected;
        NSUInteger caret;
    } cases[] = {
        {"Left, then typing inserts before the last letter",
         [this] {
             text("Кот");
             key(SDL_SCANCODE_LEFT);
             text("и");
         },
         "Коит", 3},
        {"Left, Left, Right",
         [this] {
             text("abcd");
             key(SDL_SCANCODE_LEFT);
             key(SDL_SCANCODE_LEFT);
             key(SDL_SCANCODE_RIGHT);
             text("-");
         },
         "abc-d", 4},
        {"Home and End",
         [this] {
             text("123");
             key(SDL_SCANCODE_HOME);
             text("(");
             key(SDL_SCANCODE_END);
             text(")");
         },
         "(123)", 5},
        {"Delete removes the emoji after the caret",
         [this] {
             text("a👍b");
             key(SDL_SCANCODE_HOME);
             key(SDL_SCANCODE_RIGHT);
             key(SDL_SCANCODE_DELETE);
         },
         "ab", 1},
        {"Backspace and Ctrl+V act at the caret",
         [this] {
             ASSERT_EQ(sdl().SetClipboardText("45"), 0);
             text("1236");
             key(SDL_SCANCODE_LEFT);
             key(SDL_SCANCODE_BACKSPACE);
             key(SDL_SCANCODE_V, KMOD_LCTRL);
         },
         "12456", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->setText("");
        c.input();
        EXPECT_EQ(field->text(), c.expected);
        EXPECT_EQ(field->selectedRange(), NSMakeRange(c.caret, 0));
    }
}

// In text of several lines Up and Down move the caret a line, keeping to its place across.
TEST_F(DesktopWindowTest, UpAndDownMoveTheCaretALineInATextView) {
    auto root = std::make_shared<UIView>();
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 200, 335, 200));
    root->addSubview(notes);
    auto shown = zdtest::showInWindow(root);
    click({100, 250});
    ASSERT_TRUE(notes->isFirstResponder());
    text("ab");
    press(SDL_SCANCODE_RETURN);
    text("ab");
    press(SDL_SCANCODE_UP);
    text("!");
    EXPECT_EQ(notes->text(), "ab!\nab");
    press(SDL_SCANCODE_DOWN);
    text("?");
    EXPECT_EQ(notes->text(), "ab!\nab?");
}

class ReturnResigns : public UITextFieldDelegate {
public:
    int returns = 0;
    bool textFieldShouldReturn(UITextField& field) override {
        ++returns;
        field.resignFirstResponder();
        return false;
    }
};

TEST_F(DesktopWindowTest, ReturnGoesToTheDelegateAndTheKeyboardLeavesWithTheFocus) {
    auto root = std::make_shared<UIView>();
    auto field = std::make_shared<UITextField>(CGRectMake(20, 200, 335, 44));
    auto delegate = std::make_shared<ReturnResigns>();
    field->setDelegate(delegate);
    root->addSubview(field);
    auto shown = zdtest::showInWindow(root);
    int willHide = 0;
    auto observer = NSNotificationCenter::defaultCenter().addObserverForName(
        UIKeyboardWillHideNotification, nullptr, nullptr, [&](const NSNotification&) { ++willHide; });

    click({100, 222});
    ASSERT_TRUE(sdl().IsTextInputActive());
    key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(delegate->returns, 1);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(willHide, 1);
    EXPECT_FALSE(sdl().IsTextInputActive());
    NSNotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(DesktopWindowTest, TheWindowShowsTheRenderersPictureOfTheScreen) {
    auto list = SampleCardList::make(20);
    auto shown = zdtest::showInWindow(list->root);
    ASSERT_TRUE(framesPass(0));
    auto pixels = window->readPixels();
    ASSERT_TRUE(pixels);
    auto expected = UIViewRenderer::imageOfScreen(2)->CGImage();
    ASSERT_EQ(pixels->width(), expected->width());
    ASSERT_EQ(pixels->height(), expected->height());
    std::size_t differing = 0;
    for (int y = 0; y < pixels->height(); ++y)
        for (int x = 0; x < pixels->width(); ++x)
            if (pixels->pixelAt(x, y) != expected->pixelAt(x, y)) ++differing;
    EXPECT_EQ(differing, 0u);

    // A change shows in the next frame.
    list->addButton->setBackgroundColor(UIColor::redColor());
    std::uint64_t frames = window->framesPresented();
    ASSERT_TRUE(framesPass(frames));
    CGPoint c = zdtest::windowCenterOf(*list->addButton);
    EXPECT_EQ(window->readPixels()->pixelAt(static_cast<int>(c.x * 2), static_cast<int>(c.y * 2)),
              (CGImage::RGBA{255, 0, 0, 255}));
}

TEST_F(DesktopWindowTest, FramesComeOnlyWhenSomethingChanged) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto label = std::make_shared<UILabel>(CGRectMake(20, 100, 300, 40));
    label->setText("Idle");
    auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
    spinner->setCenter({187, 400});
    root->addSubview(label);
    root->addSubview(spinner);
    auto shown = zdtest::showInWindow(root);
    ASSERT_TRUE(framesPass(0));
    framesOver(0.05);  // whatever the first frame's layout left to draw

    // Ten seconds of the application's time pass with nothing to show, and real time for a few frames too.
    std::uint64_t before = window->framesPresented();
    for (int i = 0; i < 100; ++i) {
        clock->advance(0.1);
        window->processEvents();
        zdtest::drainMain();
    }
    EXPECT_EQ(framesOver(0.1), 0u);
    EXPECT_EQ(window->framesPresented(), before);

    // One change, one frame.
    label->setText("Changed");
    EXPECT_TRUE(framesPass(before));
    EXPECT_EQ(framesOver(0.1), 0u);
    EXPECT_EQ(window->framesPresented(), before + 1);

    // A spinning indicator looks different as time goes on: frames keep coming until it stops.
    spinner->startAnimating();
    EXPECT_TRUE(framesPass(window->framesPresented() + 3));
    spinner->stopAnimating();
    framesOver(0.05);
    EXPECT_EQ(framesOver(0.2), 0u);

    // So does a view animation, until its time on the clock is over.
    UIView::animateWithDuration(0.3, [&] { label->setAlpha(0.5f); });
    EXPECT_TRUE(framesPass(window->framesPresented() + 3));
    zdtest::advanceClock(*clock, 0.3);
    framesOver(0.05);
    EXPECT_EQ(framesOver(0.1), 0u);
}

class RecordingDelegate : public UIApplicationDelegate {
public:
    bool terminated = false;
    void applicationWillTerminate(UIApplication&) override { terminated = true; }
};

class DesktopWindowCloseTest : public DesktopWindowTest, public ::testing::WithParamInterface<Uint32> {};

TEST_P(DesktopWindowCloseTest, ClosingTheWindowTerminatesTheApplication) {
    auto application = UIApplication::sharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>();
    application->launch(delegate);
    zdtest::drainMain();
    ASSERT_FALSE(application->isTerminated());

    SDL_Event e{};
    e.type = GetParam();
    if (e.type == SDL_WINDOWEVENT) {
        e.window.windowID = window->windowID();
        e.window.event = SDL_WINDOWEVENT_CLOSE;
    }
    push(e);
    EXPECT_TRUE(zdtest::runMainUntil([&] { return delegate->terminated; }));
    EXPECT_TRUE(application->isTerminated());
}

INSTANTIATE_TEST_SUITE_P(WindowCloseOrQuit, DesktopWindowCloseTest, ::testing::Values(SDL_WINDOWEVENT, SDL_QUIT));

TEST(FrontEndChoiceTest, TheVariableForcesTheConsoleAndNoDisplayFallsBackToIt) {
    ::setenv("ZENDAROX_FRONTEND", "console", 1);
    auto forced = chooseFrontEnd();
    EXPECT_EQ(forced.frontEnd, FrontEnd::Console);
    EXPECT_FALSE(forced.window);

    ::unsetenv("ZENDAROX_FRONTEND");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    auto none = chooseFrontEnd();
    EXPECT_EQ(none.frontEnd, FrontEnd::Console);
    EXPECT_NE(none.note.find("no display"), std::string::npos) << none.note;

    // Forced to a window that cannot open: the window choice without a window, and the reason.
    ::setenv("ZENDAROX_FRONTEND", "window", 1);
    DesktopWindow::Options missing;
    missing.videoDriver = "no-such-driver";
    auto failed = chooseFrontEnd(missing);
    EXPECT_EQ(failed.frontEnd, FrontEnd::Window);
    EXPECT_FALSE(failed.window);
    EXPECT_FALSE(failed.note.empty());

    DesktopWindow::Options offscreen;
    offscreen.videoDriver = "offscreen";
    auto opened = chooseFrontEnd(offscreen);
    EXPECT_EQ(opened.frontEnd, FrontEnd::Window);
    EXPECT_TRUE(opened.window);
    ::unsetenv("ZENDAROX_FRONTEND");
}

// The window opens on a thread of its own while the main thread launches the application: the screen has the
// window's scale from the start, so that what the launch prepares suits the window; a window that turns out not
// to open leaves the console chosen, with why, and the scale as it was.
TEST(FrontEndChoiceTest, TheWindowOpensBesideTheLaunchAndAFailureLeavesTheScaleAsItWas) {
    ::unsetenv("ZENDAROX_FRONTEND");
    auto screen = UIScreen::mainScreen();
    const struct {
        const char* driver;
        bool opens;
    } cases[] = {{"offscreen", true}, {"no-such-driver", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        const CGFloat before = screen->scale();
        DesktopWindow::Options options;
        options.videoDriver = c.driver;
        options.scale = before == 3 ? 1 : 3;
        auto choosing = beginChoosingFrontEnd(options);
        ASSERT_TRUE(choosing.windowPending());
        EXPECT_EQ(screen->scale(), options.scale);
        auto choice = choosing.finish();
        EXPECT_FALSE(choosing.windowPending());
        if (c.opens) {
            EXPECT_EQ(choice.frontEnd, FrontEnd::Window);
            ASSERT_TRUE(choice.window) << choice.note;
            EXPECT_EQ(choice.window->pixelScale(), options.scale);
            EXPECT_EQ(screen->scale(), options.scale);
        } else {
            EXPECT_EQ(choice.frontEnd, FrontEnd::Console);
            EXPECT_FALSE(choice.window);
            EXPECT_NE(choice.note.find("no display answers (SDL's video does not start"), std::string::npos)
                << choice.note;
            EXPECT_EQ(screen->scale(), before);
        }
    }
}

// Whether the process maps SDL's library.
bool sdlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libSDL2") != std::string::npos) return true;
    return false;
}

// Runs a check in a process of its own, where SDL was never opened; the check answers what went wrong.
void inFreshProcess(const std::function<std::string()>& check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string problem = check();
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

DesktopWindow::Options offscreenOptions() {
    DesktopWindow::Options options;
    options.videoDriver = "offscreen";
    return options;
}

TEST(DesktopWindowLibraryTest, SdlIsOpenedWithTheFirstWindowNotAtTheStart) {
    inFreshProcess([]() -> std::string {
        if (sdlMapped()) return "SDL is mapped before any window was asked for";
        ::unsetenv("ZENDAROX_FRONTEND");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("SDL_VIDEODRIVER");
        if (chooseFrontEnd().frontEnd != FrontEnd::Console || sdlMapped())
            return "choosing the console without a display opened SDL";
        std::string why;
        auto window = DesktopWindow::open(offscreenOptions(), &why);
        if (!window) return "no window: " + why;
        if (!sdlMapped()) return "a window is open without SDL mapped";
        return "";
    });
}

TEST(DesktopWindowLibraryTest, WithoutSdlsLibraryTheWindowDoesNotOpenAndSaysWhy) {
    inFreshProcess([]() -> std::string {
        DesktopWindow::setSDLLibraryNames({"libSDL2-missing.so.0"});
        const struct {
            const char* name;
            const char* frontEndVariable;  // null: unset
            FrontEnd frontEnd;
            const char* noteStart;
        } cases[] = {
            {"forced", "window", FrontEnd::Window, "The window cannot open: SDL's library does not open: "},
            {"by default", nullptr, FrontEnd::Console, "no display answers (SDL's library does not open: "},
        };
        for (const auto& c : cases) {
            if (c.frontEndVariable) ::setenv("ZENDAROX_FRONTEND", c.frontEndVariable, 1);
            else ::unsetenv("ZENDAROX_FRONTEND");
            auto choice = chooseFrontEnd(offscreenOptions());
            if (choice.window || choice.frontEnd != c.frontEnd) return std::string(c.name) + ": a window was chosen";
            if (choice.note.rfind(c.noteStart, 0) != 0 || choice.note.find("libSDL2-missing.so.0") == std::string::npos)
                return std::string(c.name) + ": the note does not say why: " + choice.note;
        }
        ::unsetenv("ZENDAROX_FRONTEND");
        if (sdlMapped()) return "SDL is mapped after the failed openings";
        // The library is looked for again at the next window.
        DesktopWindow::setSDLLibraryNames({"libSDL2-missing.so.0", "libSDL2-2.0.so.0"});
        std::string why;
        if (!DesktopWindow::open(offscreenOptions(), &why)) return "no window once SDL's library is there: " + why;
        return "";
    });
}

// The window's frame is drawn where the window shows it from: no second frame (a texture) is kept beside it. What
// the heap holds is counted, byte for byte, not the process's resident memory: that also holds the pages of what
// other threads allocated and freed meanwhile (the address sanitizer keeps freed blocks for a while), some hundreds
// of kilobytes to megabytes from one run to the next.
TEST(DesktopWindowMemoryTest, TheWindowHoldsOneCopyOfItsFrame) {
    // SDL's video started and the screen drawn once beforehand, so that what grows is the window's frame memory.
    ASSERT_TRUE(sdl().InitSubSystem);
    sdl().SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(sdl().InitSubSystem(SDL_INIT_VIDEO), 0) << sdl().GetError();
    auto list = SampleCardList::make(20);
    auto shown = zdtest::showInWindow(list->root);
    auto drawn = UIViewRenderer::imageOfScreen(2)->CGImage();
    const std::size_t frameBytes = std::size_t(drawn->width()) * drawn->height() * 4;
    const std::size_t before = zdtest::liveHeapBytes();

    DesktopWindow::Options options = offscreenOptions();
    options.scale = 2;
    std::string why;
    auto window = DesktopWindow::open(options, &why);
    ASSERT_TRUE(window) << why;
    ASSERT_TRUE(zdtest::runMainUntil([&] { return window->framesPresented() > 0; }));
    const std::size_t after = zdtest::liveHeapBytes();
    ASSERT_GT(after, before);
    const std::size_t grown = after - before;
    // One frame and the window's small state; a second frame would double it.
    EXPECT_GE(grown, frameBytes / 2);
    EXPECT_LT(grown, frameBytes * 3 / 2) << "the window grew by " << grown << " bytes for a frame of " << frameBytes;
    window.reset();
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
