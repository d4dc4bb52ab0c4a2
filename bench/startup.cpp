// The application program's start, seen from outside as a user's shell sees it: this program starts it (fork
// and exec), times it with its own clock and reads its memory in /proc. It starts in a returning user's home
// (500 cards in the store, the welcome pages passed, started once before), with the local back end beside it.
//
// BM_StartToFirstConsolePicture/<pages>: from the fork to the first picture of the screen that the console
//   front end writes (its ZENDAROX_SCREEN file appears). No display.
// BM_StartToFirstWindowFrame/<pages>: from the fork to the first frame with something drawn on it in the
//   application's window, on a private X server: the server's damage reports wake this program, which reads
//   the pixels back. The window starts as in a desktop session: with a session bus (a private dbus-daemon for
//   this X server) and a writable compose cache (XCOMPOSECACHE in this program's folder); ZD_BENCH_BARE_DESKTOP=1
//   starts it without either, where libdbus runs dbus-launch at every start and Xlib parses the locale's
//   compose table. (Xlib keeps no compose cache for root: run as root, the parse stays in the figure.)
// BM_ResidentMemoryAfterStart/<front end>/<pages>: the console front end after its first picture, or the
//   window after its first frame, left until the program is idle (its processor time still for half a second):
//   resident memory (VmRSS) and its peak so far (VmHWM).
// <pages>: "engine" leaves the web page engine to the application's own choice, "text" shows pages as text
//   (ZENDAROX_WEBVIEW=text). Every run also counts the time from the first picture to the program's end
//   after "quit" and the run's peak resident memory as the kernel reports it at the end (wait4).
// The engine and text starts of a front end alternate (engine-text, then text-engine, and so on), after one
// start that is not counted, so that a machine that grows busier or quieter weighs on both choices alike.
// Goals: the first picture and the first frame within 100 ms, with the engine no more than 1.15 times the same
// start with pages as text; at most 60 MB resident after the start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "BenchGoals.h"
#include "ScreenDamage.h"
#include "cards/CardSaving.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "support/BackendProcess.h"
#include "fakebluez/PrivateBus.h"
#include "xserver/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCards = 500;
constexpr double kStartTimeout = 30;
// Starts are noisy where other work shares the machine: the median of several stands for them.
constexpr int kStartRepetitions = 7;
constexpr int kMemoryRepetitions = 3;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The folders and the back end every start shares: a copy of the bundle pointing at the back end, and a
// returning user's home.
struct Setting {
    std::string base;
    std::string bundle;
    std::string home;
    // The home as the setting's last start left it; every measured start finds the home so again. Without it
    // each start would find the requests that the start before it left queued (it quits at its first picture,
    // with its requests still going), and later starts would measure a growing queue.
    std::string homeAtStart;
    std::unique_ptr<zdtest::BackendProcess> backend;
    std::string error;
};

void restoreHome(const Setting& setting) {
    if (setting.homeAtStart.empty()) return;
    fs::remove_all(setting.home);
    fs::copy(setting.homeAtStart, setting.home, fs::copy_options::recursive);
}

// Fills the home as a returning user leaves it, in a child process so that this one keeps no store open.
bool addReturningUsersCards(const std::string& home, const std::string& bundle) {
    pid_t pid = ::fork();
    if (pid == 0) {
        NSFileManager::defaultManager().setHomeDirectory(home);
        NSBundle::setMainBundlePath(bundle);
        Log::setLevel(LogLevel::Error);
        registerValueTransformers();
        auto context = managedObjectContext(NSThread::currentThread());
        auto brands = fetchObjects(context, ZDBrand::entityName);
        if (brands.empty()) ::_exit(2);
        for (int i = 0; i < kCards; ++i) {
            std::string n = std::to_string(i);
            auto card = insertNewCard(context, {{"name", Value("Card " + n)},
                                                {"barcodeType", Value("barcode_EAN13")},
                                                {"barcodeText", Value(std::to_string(4600000000000LL + i))},
                                                {"printedText", Value(std::to_string(4600000000000LL + i))},
                                                {"searchTerms", Value("Card " + n)}});
            if (!card) ::_exit(3);
            card->setOrder(i);
            card->setBrand(std::dynamic_pointer_cast<ZDBrand>(brands[static_cast<std::size_t>(i) % brands.size()]));
        }
        if (!saveContext(context)) ::_exit(4);
        UserDefaults::sharedDefaults()->setWelcomePassed(true);
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A value in kB of /proc/PID/status ("VmRSS:"), 0 when unknown.
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// Processor time (user and system, every thread) of a process so far, in clock ticks; -1 when unknown.
long processorTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    // Fields 3 to 13 precede utime (14) and stime (15).
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return ticks;
}

// One run of the application program: started with its standard input a pipe, its output discarded.
class AppRun {
public:
    AppRun(const Setting& setting, const std::vector<std::pair<std::string, std::string>>& environment,
           const std::string& display) {
        restoreHome(setting);
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        const pid_t parent = ::getpid();
        start_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::unsetenv("WAYLAND_DISPLAY");
            if (display.empty()) ::unsetenv("DISPLAY");
            else ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("ZENDAROX_HOME", setting.home.c_str(), 1);
            ::setenv("ZENDAROX_BUNDLE", setting.bundle.c_str(), 1);
            for (auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            ::dup2(in[0], STDIN_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl(ZD_APP_BINARY, ZD_APP_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~AppRun() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !ended_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    double secondsSinceStart() const { return secondsSince(start_); }

    // Asks the program to quit and waits for its end: the seconds it took, and its peak resident memory in
    // KiB; nullopt when it did not end cleanly within the time.
    std::optional<std::pair<double, long>> quit(double timeoutSeconds = 20) {
        auto asked = Clock::now();
        static const char kQuit[] = "quit\n";
        [[maybe_unused]] auto written = ::write(input_, kQuit, sizeof kQuit - 1);
        int status = 0;
        rusage usage{};
        while (secondsSince(asked) < timeoutSeconds) {
            if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                ended_ = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
                return std::make_pair(secondsSince(asked), usage.ru_maxrss);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

private:
    Clock::time_point start_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
};

// Watches a folder for a file moved into place under that name (the console writes its picture aside and
// renames it).
class FileWatch {
public:
    FileWatch(const std::string& folder, std::string name) : name_(std::move(name)) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool waitForFile(double timeoutSeconds) {
        auto start = Clock::now();
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            double left = timeoutSeconds - secondsSince(start);
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len && name_ == event->name) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_ = -1;
    std::string name_;
};

// The environment of a run for the pages' choice.
std::vector<std::pair<std::string, std::string>> environmentFor(bool text, const std::string& frontEnd,
                                                                const std::string& screen) {
    std::vector<std::pair<std::string, std::string>> environment{{"ZENDAROX_FRONTEND", frontEnd}};
    if (!screen.empty()) environment.emplace_back("ZENDAROX_SCREEN", screen);
    if (text) environment.emplace_back("ZENDAROX_WEBVIEW", "text");
    return environment;
}

// A console start up to its first picture; the seconds it took, and the run still going in *run.
std::optional<double> startConsole(const Setting& setting, bool text, std::unique_ptr<AppRun>& run) {
    std::string folder = setting.base + "/screens";
    fs::remove_all(folder);
    fs::create_directory(folder);
    FileWatch watch(folder, "screen.png");
    run = std::make_unique<AppRun>(setting, environmentFor(text, "console", folder + "/screen.png"), "");
    if (!watch.waitForFile(kStartTimeout)) return std::nullopt;
    return run->secondsSinceStart();
}

Setting& setting() {
    static Setting* s = [] {
        auto* s = new Setting;
        Log::setLevel(LogLevel::Error);
        s->base = zdtest::makeTemporaryFolder(fs::temp_directory_path().string(), "zd-bench-startup");
        zdtest::BackendOptions options;
        options.binary = ZD_BACKEND_BINARY;
        options.certsDir = ZD_DEV_CERTS_DIR;
        options.dataDir = s->base + "/backend";
        options.quiet = true;
        s->backend = std::make_unique<zdtest::BackendProcess>(options);
        try {
            s->backend->start();
        } catch (const std::exception& e) {
            s->error = std::string("the back end does not start: ") + e.what();
            return s;
        }
        s->bundle = s->base + "/bundle";
        fs::copy(ZD_BENCH_BUNDLE_DIR, s->bundle, fs::copy_options::recursive);
        {
            std::ifstream in(fs::path(ZD_BENCH_BUNDLE_DIR) / "Info.json");
            auto info = nlohmann::json::parse(in);
            info["ZDBackendURL"] = "https://127.0.0.1:" + std::to_string(s->backend->port());
            std::ofstream(s->bundle + "/Info.json") << info.dump(2);
        }
        s->home = s->base + "/home";
        fs::create_directory(s->home);
        fs::permissions(s->home, fs::perms::owner_all, fs::perm_options::replace);
        // The first start makes the store, the brands and the settings; the cards come after it, and one
        // more start leaves the home as every later start finds it.
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<AppRun> run;
            if (!startConsole(*s, true, run) || !run->quit()) {
                s->error = "the application does not start and quit";
                return s;
            }
            if (i == 0 && !addReturningUsersCards(s->home, s->bundle)) {
                s->error = "the cards cannot be stored";
                return s;
            }
        }
        s->homeAtStart = s->base + "/home-at-start";
        fs::copy(s->home, s->homeAtStart, fs::copy_options::recursive);
        std::atexit([] {
            setting().backend->stop();
            if (std::getenv("ZD_BENCH_KEEP")) { std::fprintf(stderr, "kept %s\n", setting().base.c_str()); return; }
            std::error_code ignored;
            fs::remove_all(setting().base, ignored);
        });
        return s;
    }();
    return *s;
}

// One measured start: the seconds to the first picture and how the program quit (nullopt when it did not
// quit cleanly).
struct StartSample {
    double seconds = 0;
    std::optional<std::pair<double, long>> quit;
};

// The starts of one front end, engine and text alternating; what went wrong when a start failed.
struct StartSeries {
    std::vector<StartSample> samples[2];  // [text]
    std::size_t reported[2] = {0, 0};
    std::string error;
};

// Runs the series once for a front end: `start` makes one start with pages as text or not, and answers the
// seconds to its first picture, or nullopt with why in *error.
StartSeries measureAlternately(
    const std::function<std::optional<double>(bool text, std::unique_ptr<AppRun>& run, std::string* error)>& start) {
    StartSeries series;
    auto once = [&](bool text, StartSample* sample) {
        std::unique_ptr<AppRun> run;
        auto seconds = start(text, run, &series.error);
        if (!seconds) return false;
        if (sample) {
            sample->seconds = *seconds;
            sample->quit = run->quit();
        } else if (!run->quit()) {
            series.error = "the application did not quit cleanly";
            return false;
        }
        return true;
    };
    if (!once(false, nullptr)) return series;
    for (int i = 0; i < kStartRepetitions; ++i) {
        const bool engineFirst = i % 2 == 0;
        for (bool text : {!engineFirst, engineFirst}) {
            StartSample sample;
            if (!once(text, &sample)) return series;
            series.samples[text].push_back(sample);
        }
    }
    return series;
}

// Reports the series' next start of that choice as this repetition's figure.
void reportNext(benchmark::State& state, StartSeries& series, bool text) {
    if (!series.error.empty()) return state.SkipWithError(series.error.c_str());
    for (auto _ : state) {
        std::size_t& next = series.reported[text];
        if (next >= series.samples[text].size()) return state.SkipWithError("more repetitions than measured starts");
        const StartSample& sample = series.samples[text][next++];
        state.SetIterationTime(sample.seconds);
        if (!sample.quit) return state.SkipWithError("the application did not quit cleanly");
        state.counters["quit_ms"] = sample.quit->first * 1e3;
        state.counters["peak_MB"] = double(sample.quit->second) / 1024;
    }
}

void reportQuit(benchmark::State& state, AppRun& run) {
    auto quit = run.quit();
    if (!quit) {
        state.SkipWithError("the application did not quit cleanly");
        return;
    }
    state.counters["quit_ms"] = quit->first * 1e3;
    state.counters["peak_MB"] = double(quit->second) / 1024;
}

void BM_StartToFirstConsolePicture(benchmark::State& state, bool text) {
    auto& s = setting();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    static StartSeries series = measureAlternately([&s](bool text, std::unique_ptr<AppRun>& run, std::string* error) {
        auto seconds = startConsole(s, text, run);
        if (!seconds) *error = "no picture was drawn";
        return seconds;
    });
    reportNext(state, series, text);
}

xserver::XvfbServer& xvfb() {
    static auto* server = [] {
        auto* x = new xserver::XvfbServer;
        x->start();
        return x;
    }();
    return *server;
}

// What a desktop session gives the application beside its X server: a session bus, and a folder where Xlib
// keeps the compiled compose table from one start to the next. Empty, with why in *error, when the bus does not
// start; empty without an error when ZD_BENCH_BARE_DESKTOP asks for neither.
std::vector<std::pair<std::string, std::string>> desktopSession(std::string* error) {
    struct Session {
        std::unique_ptr<zdtest::PrivateBus> bus;
        std::string composeCache;
        std::string error;
    };
    static auto* session = [] {
        auto* s = new Session;
        std::string folder = setting().base + "/desktop-session";
        try {
            fs::create_directories(folder);
            s->bus = std::make_unique<zdtest::PrivateBus>(folder);
        } catch (const std::exception& e) {
            s->error = std::string("no session bus: ") + e.what();
            return s;
        }
        // Xlib takes a cache folder only when it is its user's and no one else may write to it.
        s->composeCache = folder + "/compose-cache";
        fs::create_directory(s->composeCache);
        fs::permissions(s->composeCache, fs::perms::owner_all, fs::perm_options::replace);
        return s;
    }();
    const char* bare = std::getenv("ZD_BENCH_BARE_DESKTOP");
    if (bare && *bare && std::string(bare) != "0") return {};
    if (!session->error.empty()) {
        *error = session->error;
        return {};
    }
    return {{"DBUS_SESSION_BUS_ADDRESS", session->bus->address()}, {"XCOMPOSECACHE", session->composeCache}};
}

// The environment of a window run: the pages' choice and the desktop session; false, with why in *error, when
// the session cannot be made.
bool windowEnvironment(bool text, std::vector<std::pair<std::string, std::string>>* environment, std::string* error) {
    *environment = environmentFor(text, "window", "");
    auto session = desktopSession(error);
    if (!error->empty()) return false;
    environment->insert(environment->end(), session.begin(), session.end());
    return true;
}

void BM_StartToFirstWindowFrame(benchmark::State& state, bool text) {
    auto& s = setting();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    auto& x = xvfb();
    if (!x.running()) return state.SkipWithError(("no X server: " + x.error()).c_str());
    static StartSeries series = measureAlternately([&s, &x](bool text, std::unique_ptr<AppRun>& run, std::string* error) {
        std::optional<double> seconds;
        ScreenDamage screen(x.display());
        if (!screen.ready()) {
            *error = "the X server reports no damage";
            return seconds;
        }
        std::vector<std::pair<std::string, std::string>> environment;
        if (!windowEnvironment(text, &environment, error)) return seconds;
        run = std::make_unique<AppRun>(s, environment, x.display());
        if (!screen.waitForDrawnFrame(kStartTimeout)) *error = "no frame was drawn";
        else seconds = run->secondsSinceStart();
        return seconds;
    });
    reportNext(state, series, text);
}

// Waits until the process has taken no processor time for half a second (at most 20 s); the seconds waited.
double waitUntilIdle(AppRun& run) {
    long ticks = processorTicks(run.pid());
    auto still = Clock::now(), start = Clock::now();
    while (secondsSince(still) < 0.5 && secondsSince(start) < 20 && run.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        long now = processorTicks(run.pid());
        if (now != ticks) {
            ticks = now;
            still = Clock::now();
        }
    }
    return secondsSince(start);
}

void reportMemory(benchmark::State& state, AppRun& run) {
    state.SetIterationTime(waitUntilIdle(run));
    state.counters["rss_MB"] = double(statusKiB(run.pid(), "VmRSS")) / 1024;
    state.counters["hwm_MB"] = double(statusKiB(run.pid(), "VmHWM")) / 1024;
    reportQuit(state, run);
}

void BM_ResidentMemoryAfterStart(benchmark::State& state, bool text, bool window) {
    auto& s = setting();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    for (auto _ : state) {
        if (window) {
            auto& x = xvfb();
            if (!x.running()) return state.SkipWithError(("no X server: " + x.error()).c_str());
            ScreenDamage screen(x.display());
            if (!screen.ready()) return state.SkipWithError("the X server reports no damage");
            std::vector<std::pair<std::string, std::string>> environment;
            std::string error;
            if (!windowEnvironment(text, &environment, &error)) return state.SkipWithError(error.c_str());
            AppRun run(s, environment, x.display());
            if (!screen.waitForDrawnFrame(kStartTimeout)) return state.SkipWithError("no frame was drawn");
            reportMemory(state, run);
        } else {
            std::unique_ptr<AppRun> run;
            if (!startConsole(s, text, run)) return state.SkipWithError("no picture was drawn");
            reportMemory(state, *run);
        }
    }
}

void registerAll() {
    for (bool text : {false, true}) {
        std::string pages = text ? "/text" : "/engine";
        benchmark::RegisterBenchmark(("BM_StartToFirstConsolePicture" + pages).c_str(), BM_StartToFirstConsolePicture, text)
            ->Iterations(1)->Repetitions(kStartRepetitions)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_StartToFirstWindowFrame" + pages).c_str(), BM_StartToFirstWindowFrame, text)
            ->Iterations(1)->Repetitions(kStartRepetitions)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    for (bool window : {false, true})
        for (bool text : {false, true}) {
            std::string name = std::string("BM_ResidentMemoryAfterStart/") + (window ? "window" : "console") +
                               (text ? "/text" : "/engine");
            benchmark::RegisterBenchmark(name.c_str(), BM_ResidentMemoryAfterStart, text, window)
                ->Iterations(1)->Repetitions(kMemoryRepetitions)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

// The name a run's median goes by.
std::string medianOf(const std::string& name, int repetitions) {
    return name + "/iterations:1/repeats:" + std::to_string(repetitions) + "/manual_time";
}

int main(int argc, char** argv) {
    registerAll();
    using namespace benchgoals;
    return runWithGoals(argc, argv,
                        {atMost(medianOf("BM_StartToFirstConsolePicture/engine", kStartRepetitions), 0.100),
                         atMost(medianOf("BM_StartToFirstConsolePicture/text", kStartRepetitions), 0.100),
                         realRatioTo(medianOf("BM_StartToFirstConsolePicture/engine", kStartRepetitions),
                                     medianOf("BM_StartToFirstConsolePicture/text", kStartRepetitions), 1.15),
                         atMost(medianOf("BM_StartToFirstWindowFrame/engine", kStartRepetitions), 0.100),
                         atMost(medianOf("BM_StartToFirstWindowFrame/text", kStartRepetitions), 0.100),
                         realRatioTo(medianOf("BM_StartToFirstWindowFrame/engine", kStartRepetitions),
                                     medianOf("BM_StartToFirstWindowFrame/text", kStartRepetitions), 1.15),
                         counterAtMost(medianOf("BM_ResidentMemoryAfterStart/console/engine", kMemoryRepetitions), "rss_MB", 60, "MB"),
                         counterAtMost(medianOf("BM_ResidentMemoryAfterStart/console/text", kMemoryRepetitions), "rss_MB", 60, "MB"),
                         counterAtMost(medianOf("BM_ResidentMemoryAfterStart/window/engine", kMemoryRepetitions), "rss_MB", 60, "MB"),
                         counterAtMost(medianOf("BM_ResidentMemoryAfterStart/window/text", kMemoryRepetitions), "rss_MB", 60, "MB")});
}
