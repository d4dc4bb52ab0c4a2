/*
 * Starts programs as child processes and recognises screens by sampling pixels. A long-running
 * child takes commands through a pipe on its standard input and sends both output streams to one
 * log file, so a caller sends a line, then polls the log or a new picture until a deadline.
 * Pictures are first reduced to a grid 375 points wide; the recognisers read fixed points and
 * count coloured pixels on that grid, in the same coordinates that taps use.
 */
#include "AppProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "foundation/NSFileManager.h"
#include "graphics/PNGFile.h"
#include "testing/TestSupport.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;
}  // namespace

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    const auto start = Clock::now();
    while (secondsSince(start) < timeoutSeconds) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline: a condition that came true during the final sleep still
    // counts, and a timeout of zero still tests once.
    return condition();
}

std::string runProgram(const std::vector<std::string>& arguments, int* status, double timeoutSeconds) {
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
    // The pipe is drained before the wait, because a child blocked on a full pipe would not exit.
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
    // Exit code 3 gives 3, a program that could not be executed gives 127, and death by any signal
    // gives -1.
    if (status) *status = st == -1 ? -1 : (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    return text;
}

std::string bundlePointingAt(const std::string& bundleDir, const std::string& origin) {
    std::string folder = zdtest::makeTempFolder("bundle");
    // Without a symlink option the copy follows links, so linked files arrive as regular ones.
    // Info.json is then read from the source bundle and rewritten only in the copy.
    fs::copy(bundleDir, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ifstream in(fs::path(bundleDir) / "Info.json");
    auto info = nlohmann::json::parse(in);
    info["ZDBackendURL"] = origin;
    std::ofstream(fs::path(folder) / "Info.json") << info.dump(2);
    return folder;
}

AppProcess::AppProcess(const std::string& binary, std::vector<std::pair<std::string, std::string>> environment,
                       std::string logPath, std::vector<std::string> unset)
    : logPath_(std::move(logPath)) {
    int in[2];
    // On failure pid_ and input_ keep -1, so started() answers false and the destructor does
    // nothing. Close-on-exec keeps the pipe's own descriptors out of the new program; the dup2
    // copies below survive.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (::getppid() != parent) ::_exit(127);
        // Removal comes first, so a name in both lists ends up with its given value.
        for (auto& name : unset) ::unsetenv(name.c_str());
        for (auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
}

AppProcess::~AppProcess() {
    if (input_ >= 0) ::close(input_);
    // Once waitForExit has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void AppProcess::send(const std::string& line) {
    std::string text = line + "\n";
    [[maybe_unused]] auto written = ::write(input_, text.data(), text.size());
}

std::optional<int> AppProcess::waitForExit(double timeoutSeconds) {
    auto start = Clock::now();
    int st = 0;
    while (secondsSince(start) < timeoutSeconds) {
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            // Death by a signal is reported the shell's way: SIGKILL (9) gives 137.
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string AppProcess::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<WindowPixels> screenPixels(const std::string& path) {
    constexpr int kScreenWidth = 375;  // points
    auto bytes = NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes) return std::nullopt;
    auto image = pngfile::read(bytes->data(), bytes->size());
    if (!image || image->width() < kScreenWidth) return std::nullopt;
    // Whole-number scale: a picture 750 by 1334 gives scale 2 and a 375 by 667 result, where point
    // (10, 20) is pixel (20, 40). The width check above keeps the scale at 1 or more.
    const int scale = image->width() / kScreenWidth;
    WindowPixels p;
    p.width = kScreenWidth;
    p.height = image->height() / scale;
    p.pixels.reserve(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            auto q = image->pixelAt(x * scale, y * scale);
            p.pixels.push_back({q.r, q.g, q.b});
        }
    return p;
}

bool showsStartButton(const WindowPixels& p) {
    // Left of the button's title.
    Pixel top = p.at(p.width / 2, 10), button = p.at(60, p.height - 57);
    return top.r > 240 && top.g > 240 && top.b > 240 && button.r > 200 && button.g > 100 && button.g < 200 && button.b < 60;
}

// An alert over the list dims both bars, so the colours are compared, not fixed.
bool showsCardList(const WindowPixels& p) {
    Pixel bar = p.at(10, 20);
    bool blueBar = bar.b > bar.r + 40 && bar.g > bar.r + 30;
    // Samples every 25 points along row 4 must stay within 7 levels of the bar's colour per
    // channel; the first mismatch ends the loop.
    for (int x = 10; x < p.width - 10 && blueBar; x += 25) {
        Pixel q = p.at(x, 4);
        blueBar = std::abs(q.r - bar.r) < 8 && std::abs(q.g - bar.g) < 8 && std::abs(q.b - bar.b) < 8;
    }
    Pixel tabBar = p.at(5, p.height - 10);
    int darkInTab = 0;
    for (int y = p.height - 45; y < p.height - 20; ++y)
        for (int x = 0; x < p.width / 2; ++x) {
            Pixel q = p.at(x, y);
            // Dark means more than 60 levels below the tab bar's own red and green, so an icon
            // still counts when both are dimmed.
            if (q.r + 60 < tabBar.r && q.g + 60 < tabBar.g) ++darkInTab;
        }
    return blueBar && tabBar.r > 100 && darkInTab > 20;
}

bool showsAlert(const WindowPixels& p) {
    const Pixel box = p.at(187, 290), beside = p.at(20, 290);
    return box.r > 240 && box.g > 240 && box.b > 240 && beside.r < 200 && beside.g < 200 && beside.b < 200;
}

// Not the negation of showsAlert: a dimmed screen without its white box satisfies neither.
bool showsNoAlert(const WindowPixels& p) {
    const Pixel beside = p.at(20, 290);
    return beside.r > 200 && beside.g > 200 && beside.b > 200;
}

bool showsSettings(const WindowPixels& p) {
    const Pixel q = p.at(187, 450);
    // The upper bound on red excludes pure white (255), and blue must exceed red by at least 3,
    // which excludes neutral grey.
    return q.r > 225 && q.r < 245 && q.b > q.r + 2;
}

bool showsFeedbackForm(const WindowPixels& p) {
    int dark = 0;
    for (int y = 102; y < 120; ++y)
        for (int x = 16; x < 100; ++x) {
            Pixel q = p.at(x, y);
            if (q.r < 120 && q.g < 120 && q.b < 120) ++dark;
        }
    return dark > 30;
}

std::optional<ScreenPoint> feedbackSendButton(const WindowPixels& p) {
    // The button's rows: blue across most of the width (the navigation bar at the top is left out).
    int top = -1, bottom = -1;
    for (int y = 100; y < p.height; ++y) {
        int blue = 0;
        for (int x = 0; x < p.width; ++x) {
            const Pixel q = p.at(x, y);
            if (q.r < 60 && q.g > 90 && q.g < 160 && q.b > 200) ++blue;
        }
        // At width 375 a row needs 188 blue pixels. The first row that falls short after the band
        // began ends the search, so only the topmost band is considered.
        if (blue > p.width / 2) {
            if (top < 0) top = y;
            bottom = y;
        } else if (top >= 0) {
            break;
        }
    }
    // A band needs at least 21 rows, which rejects thin blue lines. Rows 400 to 443 would give the
    // point (187, 421).
    if (top < 0 || bottom - top < 20) return std::nullopt;
    return ScreenPoint{p.width / 2, (top + bottom) / 2};
}

}  // namespace e2e
