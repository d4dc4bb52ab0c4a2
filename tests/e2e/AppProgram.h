#pragma once
// The application program run as a person runs it: started with its own home and bundle, its standard input a
// pipe for commands and its output in a log file; and what its screens look like in pixels.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "XWindowPixels.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

// Where the controls on the way to the feedback page are, in the screen's points: the same in the console
// (tap x y) and in the window (a click).
struct ScreenPoint {
    int x, y;
};
inline constexpr ScreenPoint kStartButton{187, 610};         // the last welcome page's start button
inline constexpr ScreenPoint kRegionsPromptButton{120, 381};  // closes the regions prompt over the card list
inline constexpr ScreenPoint kSettingsTab{313, 640};
inline constexpr ScreenPoint kWriteToUsRow{187, 380};  // Settings' last row, "Write to us"
inline std::string tapCommand(ScreenPoint p) { return "tap " + std::to_string(p.x) + " " + std::to_string(p.y); }
double secondsSince(Clock::time_point start);
// Polls the condition until it holds or the time is up; answers whether it held.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds);

// Runs a program to its end (at most timeoutSeconds); answers its standard output, and its exit status in
// *status (-1 when it had to be killed).
std::string runProgram(const std::vector<std::string>& arguments, int* status = nullptr, double timeoutSeconds = 30);

// A copy of the assembled bundle whose Info dictionary points at the back end at that origin (a copy: the
// application's file reading refuses symbolic links).
std::string bundlePointingAt(const std::string& bundleDir, const std::string& origin);

class AppProcess {
public:
    // The program with these variables set and those of `unset` removed from the environment it inherits.
    AppProcess(const std::string& binary, std::vector<std::pair<std::string, std::string>> environment, std::string logPath,
               std::vector<std::string> unset = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void send(const std::string& line);
    // The exit status once the program ended within the time, else nullopt.
    std::optional<int> waitForExit(double timeoutSeconds);
    std::string log() const;

private:
    std::string logPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool exited_ = false;
};

// The console's picture of the screen (a PNG file) at one pixel a point, as a window at scale 1 shows it;
// nullopt when it cannot be read.
std::optional<WindowPixels> screenPixels(const std::string& path);

// The welcome page: white above, the orange start button near the bottom once the last page shows.
bool showsStartButton(const WindowPixels& p);
// The card list: the blue navigation bar across the top, and the tab bar along the bottom with the cards
// tab's dark icon in its left half.
bool showsCardList(const WindowPixels& p);
// An alert in the middle of the screen (white) over the dimmed screen, and no alert.
bool showsAlert(const WindowPixels& p);
bool showsNoAlert(const WindowPixels& p);
// The settings screen: its grey background below the last row, where the card list is white.
bool showsSettings(const WindowPixels& p);
// The feedback page as the web engine drew it: the dark text of its author line below the navigation bar (while it
// loads, the screen shows only a spinner in its middle).
bool showsFeedbackForm(const WindowPixels& p);
// The middle of the feedback page's blue send button, wherever the lines above it have put it; none when the
// screen shows no such button.
std::optional<ScreenPoint> feedbackSendButton(const WindowPixels& p);

}  // namespace e2e
