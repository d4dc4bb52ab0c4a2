// The application as a person uses it on a desktop: the program started in window mode on a private X
// server beside the local back end, the welcome pages swiped and the start button clicked with xdotool, and
// the card list seen in the window's pixels as the X server holds them. Quitting ends it cleanly, and so do the
// window's destruction and the loss of the X server.
#include <chrono>
#include <filesystem>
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

    // The application started in window mode on this test's X server, with a home of its own and the bundle.
    std::unique_ptr<AppProcess> startApp(const std::string& bundle) {
        std::string home = zdtest::makeTempFolder("home");
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        return std::make_unique<AppProcess>(ZD_APP_BINARY,
                                            std::vector<std::pair<std::string, std::string>>{{"ZENDAROX_HOME", home},
                                                                                             {"ZENDAROX_BUNDLE", bundle},
                                                                                             {"ZENDAROX_FRONTEND", "window"},
                                                                                             {"ZENDAROX_SCALE", "1"},
                                                                                             {"DISPLAY", xvfb.display()}},
                                            zdtest::makeTempFolder("app") + "/app.log");
    }

    void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        int status = 0;
        runProgram(arguments, &status);
        ASSERT_EQ(status, 0) << "xdotool failed";
    }
};

TEST_F(WindowAppTest, TheWelcomePagesClickedThroughLeadToTheCardList) {
    int status = 0;
    runProgram({"xdotool", "version"}, &status);
    ASSERT_EQ(status, 0) << "xdotool is not installed (scripts/install-deps installs it)";

    zdtest::TestBackend backend;
    auto started = startApp(e2e::bundlePointingAt(ZD_BUNDLE_DIR, backend.origin()));
    auto& app = *started;
    ASSERT_TRUE(app.started());

    auto window = findWindow("Zendarox", 90);
    ASSERT_TRUE(window) << "no window showed; the application's log:\n" << app.log();
    std::string id = std::to_string(*window);

    // The first welcome page, drawn; a swipe to the left turns to the last one, which shows the start button.
    ASSERT_TRUE(waitForPixels(*window, [](const WindowPixels& p) { return p.at(p.width / 2, 10).r > 240; }, 60))
        << app.log();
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
    auto welcome = waitForPixels(*window, e2e::showsStartButton, 60);
    ASSERT_TRUE(welcome) << "the start button did not show; the application's log:\n" << app.log();
    EXPECT_EQ(welcome->width, 375);
    EXPECT_EQ(welcome->height, 667);
    EXPECT_FALSE(e2e::showsCardList(*welcome));

    xdotool({"mousemove", "--window", id, std::to_string(welcome->width / 2), std::to_string(welcome->height - 57),
             "click", "1"});
    EXPECT_TRUE(waitForPixels(*window, e2e::showsCardList, 90)) << "the card list did not show; the application's log:\n"
                                                           << app.log();

    // Quitting runs the application's termination and ends the program cleanly (no sanitizer report).
    app.send("quit");
    auto exit = app.waitForExit(60);
    ASSERT_TRUE(exit) << "the application did not end; its log:\n" << app.log();
    EXPECT_EQ(*exit, 0) << app.log();
}

// The window destroyed from outside (a window manager's kill, xdotool windowclose) and the X server going away
// end the application as closing the window does: its termination runs and the program ends cleanly, so that
// no copy of it is left running on the store without a window.
TEST_F(WindowAppTest, ADestroyedWindowOrALostDisplayEndsTheApplicationAsClosingItDoes) {
    int status = 0;
    runProgram({"xdotool", "version"}, &status);
    ASSERT_EQ(status, 0) << "xdotool is not installed (scripts/install-deps installs it)";
    zdtest::TestBackend backend;
    const std::string bundle = e2e::bundlePointingAt(ZD_BUNDLE_DIR, backend.origin());
    struct Case {
        const char* name;
        const char* logged;  // the application's word on what happened
    };
    const Case cases[] = {{"the window destroyed", "The window was destroyed"},
                          {"the X server gone", "The connection to the X server broke"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = startApp(bundle);
        auto& app = *started;
        ASSERT_TRUE(app.started());
        auto window = findWindow("Zendarox", 90);
        ASSERT_TRUE(window) << "no window showed; the application's log:\n" << app.log();
        ASSERT_TRUE(waitForPixels(*window, [](const WindowPixels& p) { return p.at(p.width / 2, 10).r > 240; }, 60))
            << app.log();

        if (std::string(c.name) == "the window destroyed") xdotool({"windowclose", std::to_string(*window)});
        else xvfb.stop();
        auto exit = app.waitForExit(60);
        ASSERT_TRUE(exit) << "the application went on without its window; its log:\n" << app.log();
        EXPECT_EQ(*exit, 0) << app.log();
        const std::string log = app.log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The application loop ended through the termination, not by a crash or Xlib's exit.
        EXPECT_NE(log.find("Stopped"), std::string::npos) << log;
    }
}

}  // namespace
