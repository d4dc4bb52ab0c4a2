// The desktop window on a real (virtual) X server, where its frame lives in shared memory that the server reads
// at every frame: the server takes the frame's pages while the application launches, before the first frame,
// and that frame then shows on the server exactly as the renderer drew it. A window's start in a test starts no
// session bus. A display that does not take the window's first try still gets the window at the second, and one
// that never answers is named in the log with the X11 driver's error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ClipboardOwner.h"
#include "SampleScreen.h"
#include "SdlCalls.h"
#include "XServerProbe.h"
#include "display/DesktopWindow.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"
#include "uikit/UITextField.h"
#include "uikit/UIViewRenderer.h"

namespace {

class DesktopWindowOnXTest : public zdtest::XvfbTest {};

// A display number that no X server has, nor takes while the test runs: its lock file is held as X servers hold
// theirs (Xvfb picks a free number by them). Its server can be made to appear: the display's socket then leads to
// another server's.
class UnusedDisplay {
public:
    UnusedDisplay() {
        for (int n = 400; n < 1000 && number_ < 0; ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0) continue;
            char pid[16];
            const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
            ::close(fd);
            struct stat existing {};
            if (!written || ::stat(socketPath(n).c_str(), &existing) == 0) {
                ::unlink(lock.c_str());
                continue;
            }
            number_ = n;
            lock_ = lock;
        }
    }
    ~UnusedDisplay() {
        if (!link_.empty()) ::unlink(link_.c_str());
        if (!lock_.empty()) ::unlink(lock_.c_str());
    }
    bool reserved() const { return number_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }
    // The socket the display's clients look for after its abstract one.
    static std::string socketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
    // From now on the display's clients reach the server of the other display (":M").
    bool appearAs(const std::string& serverDisplay) {
        link_ = socketPath(number_);
        return ::symlink(socketPath(std::stoi(serverDisplay.substr(1))).c_str(), link_.c_str()) == 0;
    }

private:
    int number_ = -1;
    std::string lock_, link_;
};

// The display's first client, taken at the display's abstract socket (where X clients look first): while that
// client waits for the server's greeting the server appears, then the client's connection is dropped. Later
// clients find no abstract socket and go to the display's socket file, which leads to the server.
class FirstClientWatch {
public:
    FirstClientWatch(UnusedDisplay& display, std::string serverDisplay) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = display.name();
        const std::string path = UnusedDisplay::socketPath(std::stoi(name.substr(1)));
        std::memcpy(address.sun_path + 1, path.data(), path.size());  // abstract: a leading zero byte
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        listening_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::listen(listener_, 4) == 0;
        if (!listening_) return;
        thread_ = std::thread([this, &display, serverDisplay] {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            appeared_ = display.appearAs(serverDisplay);
            ::close(listener_);
            listener_ = -1;
            ::close(client);
            firstTried_ = true;
        });
    }
    ~FirstClientWatch() {
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // ends a wait that no client came to
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    bool listening() const { return listening_; }
    bool firstTried() const { return firstTried_; }
    bool appeared() const { return appeared_; }

private:
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> firstTried_{false}, appeared_{false};
    std::thread thread_;
};

// Window opened on the display the environment names, at the scale of one point a pixel.
std::unique_ptr<DesktopWindow> openWindow(std::string* why) {
    DesktopWindow::Options options;
    options.title = "Window on X";
    options.scale = 1;
    return DesktopWindow::open(options, why);
}

// The X server that is not yet there at the window's first try is there at its second: the window opens on it,
// through SDL's X11 driver (asked for by name: left to choose, SDL takes its off-screen video after X11 fails).
TEST_F(DesktopWindowOnXTest, ADisplayNotThereAtTheFirstTryGetsTheWindowAtTheSecond) {
    UnusedDisplay display;
    ASSERT_TRUE(display.reserved()) << "no free display number";
    FirstClientWatch watch(display, xvfb.display());
    ASSERT_TRUE(watch.listening());
    ::setenv("DISPLAY", display.name().c_str(), 1);

    std::string why;
    auto window = openWindow(&why);
    EXPECT_TRUE(watch.firstTried());
    EXPECT_TRUE(watch.appeared());
    ASSERT_TRUE(window) << why;
    EXPECT_TRUE(Log::capturedContains("on SDL's x11 video"));
    // The first try's failure is in the log, with the X11 driver's own error.
    EXPECT_TRUE(Log::capturedContains("SDL's video does not start on its x11 driver: x11 not available (DISPLAY=" +
                                      display.name()));
    EXPECT_TRUE(Log::capturedContains("it is tried again in 1 s"));
    EXPECT_TRUE(Log::capturedContains("SDL's video started at the second try"));

    // The window is the server's: its first frame shows there.
    auto list = SampleCardList::make(3);
    auto shown = zdtest::showInWindow(list->root);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return window->framesPresented() > 0; }));
    EXPECT_TRUE(xprobe::windowNamed(xvfb.display(), "Window on X"));
}

// A display that never answers: the window does not open, and what the X11 driver said, with the display it
// tried, is in the log for each try and in the reason.
TEST(DesktopWindowStartTest, ADisplayThatNeverAnswersIsNamedWithTheX11Error) {
    UnusedDisplay display;
    ASSERT_TRUE(display.reserved()) << "no free display number";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");

    const auto started = std::chrono::steady_clock::now();
    std::string why;
    auto window = openWindow(&why);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(window);
    const std::string failure = "SDL's video does not start on its x11 driver: x11 not available (DISPLAY=" +
                                display.name() + ": the connection to the X server fails";
    EXPECT_EQ(why.rfind(failure, 0), 0u) << why;
    // Tried twice, the second time after the wait.
    std::size_t logged = 0;
    for (const auto& entry : Log::captured())
        if (entry.level == LogLevel::Error && entry.message.rfind(failure, 0) == 0) ++logged;
    EXPECT_EQ(logged, 2u);
    EXPECT_TRUE(Log::capturedContains("it is tried again in 1 s"));
    EXPECT_GE(took, 1.0);
}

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
    ASSERT_TRUE(zdtest::runMainUntil([&] { return window->framesPresented() > 0; }));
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

// A text on the desktop's clipboard past the paste's limit is not pasted, nor is the application's own copy, and
// the log says why, whether the clipboard's owner sends it whole (SDL reads it) or in parts, as owners send a
// text longer than the server's largest request (SDL reads none of it). A text sent whole within the limit is
// pasted; one within the limit sent in parts (as some owners do past a smaller size) is logged as unread.
TEST_F(DesktopWindowOnXTest, AClipboardPastThePastesLimitIsLoggedWhetherItComesWholeOrInParts) {
    std::string why;
    auto window = openWindow(&why);
    ASSERT_TRUE(window) << why;
    auto root = std::make_shared<UIView>();
    auto field = std::make_shared<UITextField>(CGRectMake(20, 200, 335, 44));
    root->addSubview(field);
    auto shown = zdtest::showInWindow(root);
    ASSERT_TRUE(field->becomeFirstResponder());

    constexpr std::size_t kLimit = UIPasteboard::kMaximumPastedBytes;
    const std::string pastLimit = " bytes is not pasted: a paste takes at most " + std::to_string(kLimit);
    const struct {
        const char* name;
        std::size_t bytes, wholeUpTo;
        bool pasted;
        std::string logged;
    } cases[] = {
        {"a short text, whole", 40, SIZE_MAX, true, ""},
        {"past the limit, whole", kLimit + 1, SIZE_MAX, false,
         "The clipboard's text of " + std::to_string(kLimit + 1) + pastLimit},
        {"17 MiB, in parts", std::size_t(17) << 20, SIZE_MAX, false,
         "The clipboard's text of at least " + std::to_string(std::size_t(17) << 20) + pastLimit},
        {"256 MiB, in parts", std::size_t(256) << 20, SIZE_MAX, false,
         "The clipboard's text of at least " + std::to_string(std::size_t(256) << 20) + pastLimit},
        {"within the limit, in parts", 100'000, 64 * 1024, false,
         "The clipboard's text of at least 100000 bytes is not pasted: it comes in parts, which the window does not "
         "read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The application copies (the window puts it on the desktop's clipboard), then another program does.
        UIPasteboard::generalPasteboard()->setString("copied");
        window->processEvents();
        xprobe::ClipboardOwner owner(xvfb.display(), c.bytes, c.wholeUpTo);
        ASSERT_TRUE(owner.started());
        field->setText("");
        Log::clearCaptured();
        SDL_Event ctrlV = keyDown(window->windowID(), SDL_SCANCODE_V, KMOD_LCTRL);
        ASSERT_EQ(sdl().PushEvent(&ctrlV), 1) << sdl().GetError();
        window->processEvents();
        zdtest::drainMain();
        EXPECT_GE(owner.answered(), 1u);
        EXPECT_EQ(field->text(), c.pasted ? std::string(c.bytes, 'y') : "");
        if (!c.logged.empty()) EXPECT_TRUE(Log::capturedContains(c.logged)) << "no line: " << c.logged;
        else EXPECT_FALSE(Log::capturedContains("is not pasted"));
    }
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
    const std::string report = zdtest::makeTempFolder("report") + "/window.xml";
    std::string output = "--gtest_output=xml:" + report;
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
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("name=\"TheServerTakesTheFramesPagesBeforeTheFirstFrameWhichShowsAsDrawn\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("result=\"completed\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("result=\"skipped\""), std::string::npos) << xml;
    EXPECT_FALSE(fs::exists(launcher.record)) << "dbus-launch was run";
}

}  // namespace
