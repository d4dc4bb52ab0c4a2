// The desktop window on a real (virtual) X server, where its frame lives in shared memory that the server reads
// at every frame: the server takes the frame's pages while the application launches, before the first frame,
// and that frame then shows on the server exactly as the renderer drew it. A window's start in a test starts no
// session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SampleScreen.h"
#include "XServerProbe.h"
#include "display/DesktopWindow.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewRenderer.h"

namespace {

class DesktopWindowOnXTest : public zdtest::XvfbTest {};

TEST_F(DesktopWindowOnXTest, TheServerTakesTheFramesPagesBeforeTheFirstFrameWhichShowsAsDrawn) {
    DesktopWindow::Options options;
    options.title = "Window on X";
    // One point a pixel: the whole window fits the server's screen, where its pixels can be read back.
    options.scale = 1;
    std::string why;
    auto window = DesktopWindow::open(options, &why);
    ASSERT_TRUE(window) << why;
    ASSERT_EQ(window->framesPresented(), 0u);

    // Nothing was drawn yet, and the server already holds (nearly) every page of the frame.
    const CGSize points = UIScreen::mainScreen()->bounds().size;
    const std::size_t frameBytes = static_cast<std::size_t>(points.width) * static_cast<std::size_t>(points.height) * 4;
    // Watched without running the main loop, which would present a frame.
    std::size_t held = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (held = xprobe::residentSharedMemory(xvfb.pid())) < frameBytes * 9 / 10 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(held, frameBytes * 9 / 10) << "the X server holds " << held << " bytes of a frame of " << frameBytes
                                         << " before the first frame";
    ASSERT_EQ(window->framesPresented(), 0u);

    // The first frame shows on the server as the renderer draws the screen: the look-ahead changed nothing.
    auto list = SampleCardList::make(20);
    auto shown = zdtest::showInWindow(list->root);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return window->framesPresented() > 0; }, 10));
    auto expected = UIViewRenderer::imageOfScreen(1)->CGImage();
    auto onServer = xprobe::windowNamed(xvfb.display(), options.title);
    ASSERT_TRUE(onServer) << "the window cannot be read on " << xvfb.display();
    ASSERT_EQ(onServer->width, expected->width());
    ASSERT_EQ(onServer->height, expected->height());
    std::size_t differing = 0;
    for (int y = 0; y < expected->height(); ++y)
        for (int x = 0; x < expected->width(); ++x) {
            auto p = expected->pixelAt(x, y);
            std::uint32_t rgb = (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
            if (onServer->rgb[static_cast<std::size_t>(y) * onServer->width + x] != rgb) ++differing;
        }
    EXPECT_EQ(differing, 0u);
    EXPECT_FALSE(Log::capturedContains("An X request failed"));
}

// A window's start in a test process starts no session bus, also where the environment names an empty one, which
// libdbus takes for none: SDL's X11 video would have it fork dbus-launch from the busy process, whose child can
// hang on a lock of the address sanitizer's allocator. The test above runs in a process of its own, with such an
// environment and a dbus-launch first on PATH that records being run.
TEST(DesktopWindowSessionBusTest, AWindowStartInATestStartsNoSessionBus) {
    namespace fs = std::filesystem;
    // libdbus runs its own when it is installed, and looks on PATH only when it is not.
    if (fs::exists("/usr/bin/dbus-launch")) GTEST_SKIP() << "dbus-launch is installed: one on PATH is not run";
    const auto launcher = zdtest::recordingProgramOnPath("dbus-launch");
    ::setenv("PATH", launcher.path.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
    // Nor is the user's own bus found in its usual place.
    ::unsetenv("XDG_RUNTIME_DIR");

    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DesktopWindowOnXTest.TheServerTakesTheFramesPagesBeforeTheFirstFrameWhichShowsAsDrawn";
    const std::string report = zdtest::makeTempFolder("report") + "/window.json";
    std::string output = "--gtest_output=json:" + report;
    char* arguments[] = {program.data(), filter.data(), output.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);
    // A start that hangs is what this guards against: it is ended and reported, not left to the run's time-out.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; (ended = ::waitpid(child, &status, WNOHANG)) == 0 && waited < 1200; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the window's start did not end within 120 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window's test failed";
    // The window's test ran to its end: neither skipped nor left out by the filter.
    std::ifstream in(report);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("\"name\": \"TheServerTakesTheFramesPagesBeforeTheFirstFrameWhichShowsAsDrawn\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"result\": \"COMPLETED\""), std::string::npos) << json;
    EXPECT_EQ(json.find("SKIPPED"), std::string::npos) << json;
    EXPECT_FALSE(fs::exists(launcher.record)) << "dbus-launch was run";
}

}  // namespace
