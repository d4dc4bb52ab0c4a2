// The application as a person uses it on a desktop: the program started in window mode on a private X
// server beside the local back end, the welcome pages swiped and the start button clicked with xdotool, and
// the card list seen in the window's pixels as the X server holds them. Quitting ends it cleanly, and so do the
// window's destruction and the loss of the X server.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a program to its end (at most timeoutSeconds); answers its standard output, and its exit status in
// *status (-1 when it had to be killed).
std::string runProgram(const std::vector<std::string>& arguments, int* status = nullptr, double timeoutSeconds = 30) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    auto start = Clock::now();
    while (::waitpid(pid, &st, WNOHANG) == 0) {
        if (secondsSince(start) > timeoutSeconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            st = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status) *status = st == -1 ? -1 : (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    return text;
}

// The application program, started with its own home and bundle, its standard input a pipe and its output
// in a log file.
class AppProcess {
public:
    AppProcess(std::vector<std::pair<std::string, std::string>> environment, std::string logPath)
        : logPath_(std::move(logPath)) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            for (auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execl(ZD_APP_BINARY, ZD_APP_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~AppProcess() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void send(const std::string& line) {
        std::string text = line + "\n";
        [[maybe_unused]] auto written = ::write(input_, text.data(), text.size());
    }
    // The exit status once the program ended within the time, else nullopt.
    std::optional<int> waitForExit(double timeoutSeconds) {
        auto start = Clock::now();
        int st = 0;
        while (secondsSince(start) < timeoutSeconds) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    std::string log() const {
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string logPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool exited_ = false;
};

// The welcome page: white above, the orange start button near the bottom once the last page shows.
bool showsStartButton(const WindowPixels& p) {
    // Left of the button's title.
    Pixel top = p.at(p.width / 2, 10), button = p.at(60, p.height - 57);
    return top.r > 240 && top.g > 240 && top.b > 240 && button.r > 200 && button.g > 100 && button.g < 200 && button.b < 60;
}

// The card list: the blue navigation bar across the top, and the tab bar along the bottom with the cards
// tab's dark icon in its left half (an alert over the list dims both, so the colours are compared, not fixed).
bool showsCardList(const WindowPixels& p) {
    Pixel bar = p.at(10, 20);
    bool blueBar = bar.b > bar.r + 40 && bar.g > bar.r + 30;
    for (int x = 10; x < p.width - 10 && blueBar; x += 25) {
        Pixel q = p.at(x, 4);
        blueBar = std::abs(q.r - bar.r) < 8 && std::abs(q.g - bar.g) < 8 && std::abs(q.b - bar.b) < 8;
    }
    Pixel tabBar = p.at(5, p.height - 10);
    int darkInTab = 0;
    for (int y = p.height - 45; y < p.height - 20; ++y)
        for (int x = 0; x < p.width / 2; ++x) {
            Pixel q = p.at(x, y);
            if (q.r + 60 < tabBar.r && q.g + 60 < tabBar.g) ++darkInTab;
        }
    return blueBar && tabBar.r > 100 && darkInTab > 20;
}

class WindowAppTest : public zdtest::XvfbTest {
protected:
    // The assembled bundle, its Info dictionary pointing at this test's back end.
    std::string bundleFor(const zdtest::TestBackend& backend) {
        // A copy: the application's file reading refuses symbolic links.
        std::string folder = zdtest::makeTempFolder("bundle");
        fs::copy(ZD_BUNDLE_DIR, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::ifstream in(fs::path(ZD_BUNDLE_DIR) / "Info.json");
        auto info = nlohmann::json::parse(in);
        info["ZDBackendURL"] = backend.origin();
        std::ofstream(fs::path(folder) / "Info.json") << info.dump(2);
        return folder;
    }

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
        return std::make_unique<AppProcess>(std::vector<std::pair<std::string, std::string>>{{"ZENDAROX_HOME", home},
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
    auto started = startApp(bundleFor(backend));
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
    auto welcome = waitForPixels(*window, showsStartButton, 60);
    ASSERT_TRUE(welcome) << "the start button did not show; the application's log:\n" << app.log();
    EXPECT_EQ(welcome->width, 375);
    EXPECT_EQ(welcome->height, 667);
    EXPECT_FALSE(showsCardList(*welcome));

    xdotool({"mousemove", "--window", id, std::to_string(welcome->width / 2), std::to_string(welcome->height - 57),
             "click", "1"});
    EXPECT_TRUE(waitForPixels(*window, showsCardList, 90)) << "the card list did not show; the application's log:\n"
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
    const std::string bundle = bundleFor(backend);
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
