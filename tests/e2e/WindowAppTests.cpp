// The application as a person uses it on a desktop: the program started in window mode on a private X
// server beside the local back end, the welcome pages swiped and the start button clicked with xdotool, and
// the card list seen in the window's pixels as the X server holds them. Quitting ends it cleanly, and so do the
// window's destruction and the loss of the X server, also once a web page was shown.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AppProgram.h"
#include "XWindowPixels.h"
#include "support/TestBackend.h"
#include "testing/TestSupport.h"
#include "testing/XvfbTest.h"

#ifndef ZD_APP_BINARY
#error "ZD_APP_BINARY must name the application's executable"
#endif
#ifndef ZD_BUNDLE_DIR
#error "ZD_BUNDLE_DIR must name the assembled application bundle"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::Clock;
using e2e::secondsSince;

using e2e::AppProcess;
using e2e::runProgram;

class WindowAppTest : public zdtest::XvfbTest {
protected:
    // The X window with that title, once it shows.
    std::optional<unsigned long> findWindow(const std::string& title, double timeoutSeconds) {
        auto start = Clock::now();
        while (secondsSince(start) < timeoutSeconds) {
            int status = 0;
            std::string found = runProgram({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &status);
            if (status == 0 && !found.empty()) return std::stoul(found);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::nullopt;
    }

    // Waits for the window to show what the predicate looks for; answers the last pixels seen.
    std::optional<WindowPixels> waitForPixels(unsigned long window, const std::function<bool(const WindowPixels&)>& shows,
                                              double timeoutSeconds) {
        auto start = Clock::now();
        std::optional<WindowPixels> last;
        while (secondsSince(start) < timeoutSeconds) {
            last = WindowPixels::capture(xvfb.display(), window);
            if (last && shows(*last)) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::nullopt;
    }

    // The application started in window mode on this test's X server beside the back end, with a home of its own
    // and the bundle; the variables of `more` set too, and those of `unset` removed. Answers its window once the
    // first welcome page is drawn (0, with a failure, when none showed).
    unsigned long startAppAndShowWindow(std::vector<std::pair<std::string, std::string>> more = {},
                                        std::vector<std::string> unset = {}) {
        std::string home = zdtest::makeTempFolder("home");
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::pair<std::string, std::string>> environment{
            {"ZENDAROX_HOME", home},
            {"ZENDAROX_BUNDLE", e2e::bundlePointingAt(ZD_BUNDLE_DIR, backend.origin())},
            {"ZENDAROX_FRONTEND", "window"},
            {"ZENDAROX_SCALE", "1"},
            {"ZENDAROX_CARRIER_COUNTRY", "RU"},
            {"DISPLAY", xvfb.display()}};
        environment.insert(environment.end(), more.begin(), more.end());
        app = std::make_unique<AppProcess>(ZD_APP_BINARY, std::move(environment),
                                           zdtest::makeTempFolder("app") + "/app.log", std::move(unset));
        EXPECT_TRUE(app->started());
        if (!app->started()) return 0;
        auto window = findWindow("Zendarox", 90);
        EXPECT_TRUE(window) << "no window showed; the application's log:\n" << app->log();
        if (!window) return 0;
        EXPECT_TRUE(waitForPixels(*window, [](const WindowPixels& p) { return p.at(p.width / 2, 10).r > 240; }, 60))
            << app->log();
        return *window;
    }

    void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        int status = 0;
        runProgram(arguments, &status);
        ASSERT_EQ(status, 0) << "xdotool failed";
    }
    void click(unsigned long window, e2e::ScreenPoint p) { click(window, p.x, p.y); }
    void click(unsigned long window, int x, int y) {
        xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
    }

    static void expectXdotool() {
        int status = 0;
        runProgram({"xdotool", "version"}, &status);
        ASSERT_EQ(status, 0) << "xdotool is not installed (scripts/install-deps installs it)";
    }

    // From the first welcome page to its last, which shows the start button: a swipe to the left.
    std::optional<WindowPixels> swipeToTheStartButton(unsigned long window) {
        const std::string id = std::to_string(window);
        std::vector<std::string> swipe{"mousemove", "--window", id, "320", "300", "mousedown", "1"};
        for (int x = 300; x >= 40; x -= 20) {
            for (auto a : {"mousemove", "--window"}) swipe.push_back(a);
            swipe.push_back(id);
            swipe.push_back(std::to_string(x));
            swipe.push_back("300");
        }
        swipe.push_back("mouseup");
        swipe.push_back("1");
        xdotool(swipe);
        return waitForPixels(window, e2e::showsStartButton, 60);
    }

    // From the first welcome page to the feedback page ("Write to us" in Settings), drawn by the web engine.
    void openTheFeedbackPage(unsigned long window) {
        ASSERT_TRUE(swipeToTheStartButton(window)) << app->log();
        click(window, e2e::kStartButton);
        // The card list comes with the regions prompt for the carrier's country, which is closed.
        ASSERT_TRUE(waitForPixels(window, [](const WindowPixels& p) { return e2e::showsCardList(p) && e2e::showsAlert(p); }, 90))
            << app->log();
        click(window, e2e::kRegionsPromptButton);
        ASSERT_TRUE(waitForPixels(window, [](const WindowPixels& p) { return e2e::showsCardList(p) && e2e::showsNoAlert(p); }, 30))
            << app->log();
        // A click while the closed prompt still fades is not taken: the Settings tab is clicked until its screen shows.
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                click(window, e2e::kSettingsTab);
                return waitForPixels(window, e2e::showsSettings, 5).has_value();
            },
            60))
            << app->log();
        click(window, e2e::kWriteToUsRow);
        ASSERT_TRUE(waitForPixels(window, e2e::showsFeedbackForm, 120)) << app->log();
    }

    zdtest::TestBackend backend;
    std::unique_ptr<AppProcess> app;
};

TEST_F(WindowAppTest, TheWelcomePagesClickedThroughLeadToTheCardList) {
    expectXdotool();
    const unsigned long window = startAppAndShowWindow();
    ASSERT_FALSE(HasFailure());

    // The last welcome page shows the start button, which leads to the card list.
    auto welcome = swipeToTheStartButton(window);
    ASSERT_TRUE(welcome) << "the start button did not show; the application's log:\n" << app->log();
    EXPECT_EQ(welcome->width, 375);
    EXPECT_EQ(welcome->height, 667);
    EXPECT_FALSE(e2e::showsCardList(*welcome));
    click(window, welcome->width / 2, welcome->height - 57);
    EXPECT_TRUE(waitForPixels(window, e2e::showsCardList, 90)) << "the card list did not show; the application's log:\n"
                                                          << app->log();

    // Quitting runs the application's termination and ends the program cleanly (no sanitizer report).
    app->send("quit");
    auto exit = app->waitForExit(60);
    ASSERT_TRUE(exit) << "the application did not end; its log:\n" << app->log();
    EXPECT_EQ(*exit, 0) << app->log();
}

// Where no session bus runs nor is named, the application starts none: SDL's video start would have libdbus
// fork dbus-launch from the busy process to start one. A dbus-launch first on PATH records being run.
TEST_F(WindowAppTest, TheWindowStartsNoSessionBus) {
    // libdbus runs its own when it is installed, and looks on PATH only when it is not.
    if (fs::exists("/usr/bin/dbus-launch")) GTEST_SKIP() << "dbus-launch is installed: one on PATH is not run";
    expectXdotool();
    const auto launcher = zdtest::recordingProgramOnPath("dbus-launch");
    startAppAndShowWindow({{"PATH", launcher.path}}, {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
    ASSERT_FALSE(HasFailure());
    app->send("quit");
    auto exit = app->waitForExit(60);
    ASSERT_TRUE(exit) << app->log();
    EXPECT_EQ(*exit, 0) << app->log();
    EXPECT_FALSE(fs::exists(launcher.record)) << "dbus-launch was run";
}

// The window destroyed from outside (a window manager's kill, xdotool windowclose) and the X server going away
// end the application as closing the window does: its termination runs and the program ends cleanly, so that
// no copy of it is left running on the store without a window. So they do once a web page was shown, when the
// page engine holds a connection of its own to the same X server.
struct Ending {
    const char* name;
    bool afterFeedbackPage;
    bool destroyWindow;  // else the X server is killed
    const char* logged;  // the application's word on what happened
};

class WindowEndingTest : public WindowAppTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(WindowEndingTest, ADestroyedWindowOrALostDisplayEndsTheApplicationAsClosingItDoes) {
    const Ending& c = GetParam();
    expectXdotool();
    const unsigned long window = startAppAndShowWindow();
    ASSERT_FALSE(HasFailure());
    if (c.afterFeedbackPage) {
        openTheFeedbackPage(window);
        ASSERT_FALSE(HasFailure());
    }

    if (c.destroyWindow) xdotool({"windowclose", std::to_string(window)});
    else xvfb.stop();
    auto exit = app->waitForExit(60);
    ASSERT_TRUE(exit) << "the application went on without its window; its log:\n" << app->log();
    EXPECT_EQ(*exit, 0) << app->log();
    const std::string log = app->log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The application loop ended through the termination, not by a crash or Xlib's exit.
    EXPECT_NE(log.find("Stopped"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    WindowOrDisplayGone, WindowEndingTest,
    ::testing::Values(Ending{"WindowDestroyed", false, true, "The window was destroyed"},
                      Ending{"XvfbKilled", false, false, "The connection to the X server broke"},
                      Ending{"WindowDestroyedAfterTheFeedbackPage", true, true, "The window was destroyed"},
                      Ending{"XvfbKilledAfterTheFeedbackPage", true, false, "The connection to the X server broke"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
