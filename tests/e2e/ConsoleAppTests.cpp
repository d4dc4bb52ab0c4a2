// The application program as `make run` runs it without a display: driven through its console, its screen in
// a PNG file, beside the local back end. The web page engine starts with the first page shown and not before:
// until then, seen from outside in /proc, the program has no child process, no GTK thread and none of
// WebKit's or GTK's libraries mapped. The feedback page, reached from Settings through "Write to us", then
// works: what is typed into its form is posted to the back end. Nor are the libraries of the window, the camera,
// barcode reading and drawing, phone numbers and the stripe reader's sound mapped before a screen needs them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "AppProgram.h"
#include "support/TestBackend.h"
#include "testing/ProcessProbe.h"
#include "testing/TestSupport.h"

#ifndef ZD_APP_BINARY
#error "ZD_APP_BINARY must name the application's executable"
#endif
#ifndef ZD_BUNDLE_DIR
#error "ZD_BUNDLE_DIR must name the assembled application bundle"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::waitUntil;

// What of the web engine runs in the process: its child processes, the GTK thread and GLib's threads, and the
// engine's libraries mapped; "" when nothing does.
std::string engineTraces(pid_t pid) {
    std::set<std::string> traces;
    for (pid_t child : zdtest::childProcesses(pid)) traces.insert("child " + zdtest::processName(child));
    for (const auto& name : zdtest::threadNames(pid))
        if (name == "gtk-main" || name == "gmain" || name == "gdbus") traces.insert("thread " + name);
    for (const char* library : {"zendarox-webkit", "libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3"})
        for (const auto& file : zdtest::mappedFiles(pid, library)) traces.insert("mapped " + file);
    std::string text;
    for (const auto& trace : traces) text += trace + "; ";
    return text;
}

// The libraries the first screens do not use that the process has mapped; "" when none.
std::string librariesOpenedEarly(pid_t pid) {
    std::string text;
    for (const char* library : {"libSDL2", "libgstreamer-1.0", "libzbar", "zendarox-zxing", "libZXing", "libzint",
                                "zendarox-phonenumber", "libphonenumber", "libprotobuf", "libasound", "libsndfile",
                                "zendarox-bluez", "libsdbus-c++", "libsystemd", "libxml2"})
        for (const auto& file : zdtest::mappedFiles(pid, library)) text += "mapped " + file + "; ";
    return text;
}

// The feedback texts the back end stored.
std::vector<std::string> storedFeedback(const std::string& dataDir) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + "/backend.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text FROM feedbacks ORDER BY id", -1, &q, nullptr) == SQLITE_OK)
            while (sqlite3_step(q) == SQLITE_ROW) texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return texts;
}

class ConsoleAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = zdtest::makeTempFolder("home");
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        screen = zdtest::makeTempFolder("screen") + "/screen.png";
        app = std::make_unique<e2e::AppProcess>(
            ZD_APP_BINARY,
            std::vector<std::pair<std::string, std::string>>{{"ZENDAROX_HOME", home},
                                                             {"ZENDAROX_BUNDLE", e2e::bundlePointingAt(ZD_BUNDLE_DIR, backend.origin())},
                                                             {"ZENDAROX_SCREEN", screen},
                                                             {"ZENDAROX_CARRIER_COUNTRY", "RU"}},
            zdtest::makeTempFolder("app") + "/app.log",
            std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "ZENDAROX_FRONTEND", "ZENDAROX_WEBVIEW"});
        ASSERT_TRUE(app->started());
    }

    // The console's answers so far ("ok ..." or "error: ..."), one a line of its output.
    std::vector<std::string> answers() const {
        std::vector<std::string> found;
        std::istringstream lines(app->log());
        for (std::string line; std::getline(lines, line);)
            if (line == "ok" || line.rfind("ok ", 0) == 0 || line.rfind("error: ", 0) == 0) found.push_back(line);
        return found;
    }
    // Sends a command and waits for its answer; answers it ("" when none came).
    std::string command(const std::string& line) {
        const std::size_t before = answers().size();
        app->send(line);
        if (!waitUntil([&] { return answers().size() > before; }, 60)) return "";
        return answers()[before];
    }
    // Waits until the screen shows what the predicate looks for.
    bool waitForScreen(const std::function<bool(const WindowPixels&)>& shows, double timeoutSeconds) {
        const std::string shot = fs::path(screen).replace_filename("shot.png").string();
        return waitUntil(
            [&] {
                if (command("shot " + shot).rfind("ok", 0) != 0) return false;
                auto pixels = e2e::screenPixels(shot);
                return pixels && shows(*pixels);
            },
            timeoutSeconds);
    }

    zdtest::TestBackend backend;
    std::string home, screen;
    std::unique_ptr<e2e::AppProcess> app;
};

// The stripe reader's input (a sound card, else the simulated one) is looked for when a swipe first needs it, not
// while the first screen is made; the swipe then reaches the reader all the same.
TEST_F(ConsoleAppTest, TheStripeReadersInputIsLookedForWhenASwipeFirstNeedsIt) {
    ASSERT_TRUE(waitUntil([&] { return app->log().find("The screen is drawn into") != std::string::npos; }, 90))
        << app->log();
    EXPECT_EQ(app->log().find("Audio input:"), std::string::npos) << app->log();

    EXPECT_EQ(command("swipe 7788001234567").rfind("ok", 0), 0u) << app->log();
    EXPECT_NE(app->log().find("Audio input:"), std::string::npos) << app->log();
    EXPECT_EQ(command("quit"), "ok");
    EXPECT_TRUE(app->waitForExit(60)) << app->log();
}

// A display named but not answering: the window, which opens while the application launches, turns out not to
// open. By default the console then draws the screen; a window forced by the variable ends the program with
// status 1 and why.
TEST(UnansweredDisplayTest, TheConsoleDrawsTheScreenOrAForcedWindowEndsTheProgram) {
    zdtest::TestBackend backend;
    // A display number no X server of this machine uses.
    int number = 900;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const struct {
        const char* frontEnd;  // null: unset
        const char* says;
        int status;
    } cases[] = {{nullptr, "no display answers (", 0}, {"window", "The window cannot open: ", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frontEnd ? c.frontEnd : "by default");
        const std::string home = zdtest::makeTempFolder("home");
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        const std::string screen = zdtest::makeTempFolder("screen") + "/screen.png";
        std::vector<std::pair<std::string, std::string>> environment{
            {"ZENDAROX_HOME", home},
            {"ZENDAROX_BUNDLE", e2e::bundlePointingAt(ZD_BUNDLE_DIR, backend.origin())},
            {"ZENDAROX_SCREEN", screen},
            {"DISPLAY", ":" + std::to_string(number)}};
        if (c.frontEnd) environment.emplace_back("ZENDAROX_FRONTEND", c.frontEnd);
        e2e::AppProcess app(ZD_APP_BINARY, environment, zdtest::makeTempFolder("app") + "/app.log",
                            {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "ZENDAROX_FRONTEND", "ZENDAROX_WEBVIEW"});
        ASSERT_TRUE(app.started());
        if (c.status == 0) {
            ASSERT_TRUE(waitUntil([&] { return app.log().find("The screen is drawn into") != std::string::npos; }, 90))
                << app.log();
            EXPECT_TRUE(waitUntil([&] { return fs::exists(screen); }, 30)) << app.log();
            app.send("quit");
        }
        auto exit = app.waitForExit(60);
        ASSERT_TRUE(exit) << app.log();
        EXPECT_EQ(*exit, c.status) << app.log();
        EXPECT_NE(app.log().find(c.says), std::string::npos) << app.log();
    }
}

// A loopback listener that takes each connection and never answers it, until it goes.
class UnansweringServer {
public:
    UnansweringServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener_, 16) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::lock_guard lock(mutex_);
                taken_.push_back(fd);
            }
        });
    }
    ~UnansweringServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        for (int fd : taken_) ::close(fd);
    }
    int port() const { return port_; }
    std::size_t taken() const {
        std::lock_guard lock(mutex_);
        return taken_.size();
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> taken_;
};

// A quit while a load waits on the back end stops the load, and what waits for it hears that it failed, before the
// program ends: here the back end takes each connection and never answers it.
TEST(ConsoleAppEndTest, AQuitWhileALoadWaitsOnTheBackEndStopsTheLoadBeforeTheProgramEnds) {
    UnansweringServer server;
    ASSERT_GT(server.port(), 0);
    const std::string home = zdtest::makeTempFolder("home");
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
    e2e::AppProcess app(ZD_APP_BINARY,
                        {{"ZENDAROX_HOME", home},
                         {"ZENDAROX_BUNDLE", e2e::bundlePointingAt(ZD_BUNDLE_DIR, origin)},
                         {"ZENDAROX_SCREEN", zdtest::makeTempFolder("screen") + "/screen.png"}},
                        zdtest::makeTempFolder("app") + "/app.log",
                        {"DISPLAY", "WAYLAND_DISPLAY", "ZENDAROX_FRONTEND", "ZENDAROX_WEBVIEW"});
    ASSERT_TRUE(app.started());
    // Only so that a program that never starts its loads does not hold the test for ever.
    ASSERT_TRUE(waitUntil([&] { return server.taken() > 0; }, 300)) << app.log();
    const std::size_t quitAt = app.log().size();
    app.send("quit");
    const auto exit = app.waitForExit(300);
    ASSERT_TRUE(exit) << app.log();
    EXPECT_EQ(*exit, 0) << app.log();
    const std::string log = app.log();
    const std::size_t failed = log.find("Failed request: url: " + origin, quitAt);
    const std::size_t stopped = log.find("Stopped", quitAt);
    EXPECT_NE(failed, std::string::npos) << log.substr(quitAt);
    EXPECT_NE(stopped, std::string::npos) << log.substr(quitAt);
    EXPECT_LT(failed, stopped) << log.substr(quitAt);
    EXPECT_EQ(log.find("still wait at the process's end"), std::string::npos) << log.substr(quitAt);
}

// The command names of the README's list of console commands: each line's left column ("background |
// foreground" names two) and the commands quoted in the descriptions (`return`, `delete [N]`, ...).
std::set<std::string> readmeCommands() {
    std::ifstream in(std::string(ZD_SOURCE_DIR) + "/README.md");
    std::set<std::string> names;
    auto addFirstWord = [&](const std::string& text) {
        std::istringstream words(text);
        std::string word;
        if (words >> word) names.insert(word);
    };
    bool inList = false;
    for (std::string line; std::getline(in, line);) {
        if (!inList && line.rfind("    tap X Y", 0) != 0) continue;
        if (line.empty()) break;
        inList = true;
        if (line.size() > 4 && line[4] != ' ') {
            const std::string left = line.substr(4, line.find("  ", 4) - 4);
            for (std::size_t start = 0; start != std::string::npos;) {
                const std::size_t bar = left.find(" | ", start);
                addFirstWord(left.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
                start = bar == std::string::npos ? bar : bar + 3;
            }
        }
        for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            addFirstWord(line.substr(open + 1, close - open - 1));
            open = close;
        }
    }
    return names;
}

// The list of commands the program prints when it starts names what its console takes: every command of the
// README, each of which the console knows.
TEST_F(ConsoleAppTest, TheCommandListItPrintsNamesEveryCommandTheConsoleTakes) {
    const std::string prefix = "Commands: ";
    ASSERT_TRUE(waitUntil([&] { return app->log().find(prefix) != std::string::npos; }, 90)) << app->log();
    const std::string log = app->log();
    const std::size_t at = log.find(prefix) + prefix.size();
    const std::string list = log.substr(at, log.find('\n', at) - at);
    std::set<std::string> printed;
    for (std::size_t start = 0; start != std::string::npos;) {
        const std::size_t bar = list.find(" | ", start);
        printed.insert(list.substr(start, list.find(' ', start) - start));
        start = bar == std::string::npos ? bar : bar + 3;
    }
    const auto documented = readmeCommands();
    EXPECT_GE(documented.size(), 19u) << ::testing::PrintToString(documented);
    EXPECT_EQ(printed, documented) << list;
    for (const auto& name : printed) {
        if (name == "quit") continue;
        const std::string answer = command(name);
        EXPECT_FALSE(answer.empty()) << name;
        EXPECT_EQ(answer.find("unknown command"), std::string::npos) << name << ": " << answer;
    }
    EXPECT_EQ(command("quit"), "ok");
    EXPECT_TRUE(app->waitForExit(60)) << app->log();
}

TEST_F(ConsoleAppTest, TheWebEngineStartsWithTheFirstPageShownAndTheFeedbackPageWorks) {
    const pid_t pid = app->pid();
    ASSERT_TRUE(waitUntil([&] { return app->log().find("The screen is drawn into") != std::string::npos; }, 90))
        << app->log();
    EXPECT_EQ(engineTraces(pid), "") << "at start";
    EXPECT_EQ(librariesOpenedEarly(pid), "") << "at start";

    // Through the welcome pages to the card list, and its regions prompt closed.
    ASSERT_EQ(command("drag 320 300 40 300"), "ok") << app->log();
    ASSERT_TRUE(waitForScreen(e2e::showsStartButton, 60)) << app->log();
    ASSERT_EQ(command(e2e::tapCommand(e2e::kStartButton)), "ok");
    ASSERT_TRUE(waitForScreen([](const WindowPixels& p) { return e2e::showsCardList(p) && e2e::showsAlert(p); }, 90))
        << app->log();
    ASSERT_EQ(command(e2e::tapCommand(e2e::kRegionsPromptButton)), "ok");
    ASSERT_TRUE(waitForScreen([](const WindowPixels& p) { return e2e::showsCardList(p) && e2e::showsNoAlert(p); }, 30));
    EXPECT_EQ(engineTraces(pid), "") << "on the card list";
    EXPECT_EQ(librariesOpenedEarly(pid), "") << "on the card list";

    // Settings, then "Write to us": the feedback page. A tap while the closed prompt still fades is not taken:
    // the Settings tab is tapped until its screen shows.
    ASSERT_TRUE(waitUntil([&] { return command(e2e::tapCommand(e2e::kSettingsTab)) == "ok" && waitForScreen(e2e::showsSettings, 5); }, 60))
        << app->log();
    ASSERT_EQ(command("shot " + fs::path(screen).replace_filename("settings.png").string()).rfind("ok", 0), 0u);
    EXPECT_EQ(engineTraces(pid), "") << "in Settings";
    ASSERT_EQ(command(e2e::tapCommand(e2e::kWriteToUsRow)), "ok");
    ASSERT_TRUE(waitForScreen(e2e::showsFeedbackForm, 120)) << engineTraces(pid) << "\n" << app->log();
    const std::string running = engineTraces(pid);
    EXPECT_NE(running.find("thread gtk-main"), std::string::npos) << running;
    EXPECT_NE(running.find("child Xvfb"), std::string::npos) << running;
    EXPECT_NE(running.find("libwebkit2gtk"), std::string::npos) << running;

    // The page works: a text typed into its form and sent is stored by the back end.
    ASSERT_EQ(command("tap 187 228"), "ok");
    // The field takes the keyboard once the page has had the tap.
    ASSERT_TRUE(waitUntil([&] { return command("type The list is slow") == "ok"; }, 30)) << app->log();
    // The send button's place depends on the lines above and below the field: it is read off the screen.
    std::optional<e2e::ScreenPoint> send;
    ASSERT_TRUE(waitForScreen([&](const WindowPixels& p) { return (send = e2e::feedbackSendButton(p)).has_value(); }, 30))
        << app->log();
    ASSERT_EQ(command(e2e::tapCommand(*send)), "ok");
    EXPECT_TRUE(waitUntil([&] { return !storedFeedback(backend.dataDir()).empty(); }, 60)) << app->log();
    EXPECT_EQ(storedFeedback(backend.dataDir()), std::vector<std::string>({"The list is slow"}));

    EXPECT_EQ(command("quit"), "ok");
    auto exit = app->waitForExit(60);
    ASSERT_TRUE(exit) << "the application did not end; its log:\n" << app->log();
    EXPECT_EQ(*exit, 0) << app->log();
}

}  // namespace
