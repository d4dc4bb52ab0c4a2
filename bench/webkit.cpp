// The web view's page engine, as a program without a display meets it.
//
// BM_FirstWebPageShown: in a fresh process whose engine was chosen at start but not started, from a web view's
// loadRequest to the first picture of the finished page in the view: the module loaded, the private X server
// and GTK started, the page processes spawned, the page loaded, laid out and drawn. Each iteration is a new
// process (this program again, with --first-page), which measures itself. Goal: a second or less.
//
// BM_NextWebPageShown: the same for a page shown after that, in a new view (the engine already runs): the time
// a screen with a web page takes to show it once any page was shown. Goal: 150 ms or less.
//
// The page is a small form like the feedback page's, from a plain HTTP server in this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchGoals.h"
#include "TestServers.h"
#include "dispatch/RunLoop.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kFirstPageGoal = 1.0;
constexpr double kNextPageGoal = 0.150;

const char* kPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><meta name='viewport' content='width=device-width'>"
    "<style>body{font:16px sans-serif;margin:16px}textarea{width:100%;height:120px}</style></head><body>"
    "<h1>Feedback</h1><p id='author'>Device user</p><form method='post'><textarea name='text'></textarea>"
    "<button type='submit'>Send</button></form></body></html>";

std::string pageReply() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(std::strlen(kPage)) +
           "\r\nConnection: close\r\n\r\n" + kPage;
}

// Loads the page in a new view of a new window and waits until the view shows the finished page's picture;
// answers the seconds that took, or a negative number when it did not show within the time.
double showPage(const std::string& url) {
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    auto web = std::make_shared<UIWebView>(CGRectMake(0, 64, 375, 603));
    window->addSubview(web);
    window->makeKeyAndVisible();
    RunLoop::main().drain();
    const auto start = Clock::now();
    web->loadRequest(NSURLRequest(NSURL::URLWithString(url)));
    // The picture taken once the load finished is the page as shown.
    std::shared_ptr<const CGImage> atFinish;
    bool finished = false;
    bool shown = RunLoop::main().runUntil(
        [&] {
            if (!finished && !web->isLoading()) {
                finished = true;
                atFinish = web->pagePicture();
            }
            return finished && web->usesEngine() && web->pagePicture() && web->pagePicture() != atFinish;
        },
        60);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!shown || web->loads().empty() || web->loads().back().error) return -1;
    return seconds;
}

// A program without a display, its engine chosen at start as the application's is, and its own sandbox.
void startLikeTheApplication(const std::string& home) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("ZENDAROX_WEBVIEW");
    ::setenv("ZENDAROX_HOME", home.c_str(), 1);
    NSBundle::setMainBundlePath(ZD_BENCH_BUNDLE_DIR);
    webkit::installWebViewEngineIfAvailable();
}

// The child's side of BM_FirstWebPageShown: prints the seconds the first page took.
int firstPageChild(const std::string& url, const std::string& home) {
    startLikeTheApplication(home);
    const double seconds = showPage(url);
    std::printf("%.6f\n", seconds);
    std::fflush(stdout);
    // Ends at once: the engine's thread and its X server go with the process.
    ::_exit(seconds < 0 ? 1 : 0);
}

std::string selfPath() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).string();
}

// Runs this program with --first-page; answers what it printed as seconds, negative when it failed.
double firstPageInChild(const std::string& url, const std::string& home) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    const std::string self = selfPath();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(self.c_str(), self.c_str(), "--first-page", url.c_str(), home.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
    return std::atof(text.c_str());
}

std::string freshHome() {
    std::string folder = (fs::temp_directory_path() / "zd-bench-webkit-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return {};
    return folder;
}

void BM_FirstWebPageShown(benchmark::State& state) {
    zdtest::RawHTTPServer server;
    server.setReply(pageReply());
    for (auto _ : state) {
        const std::string home = freshHome();
        const double seconds = firstPageInChild(server.baseURL() + "/feedback", home);
        std::error_code error;
        fs::remove_all(home, error);
        if (seconds < 0) {
            state.SkipWithError("the first page was not shown (no Xvfb, or the engine did not start)");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_FirstWebPageShown)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NextWebPageShown(benchmark::State& state) {
    zdtest::RawHTTPServer server;
    server.setReply(pageReply());
    const std::string home = freshHome();
    startLikeTheApplication(home);
    // The first page starts the engine.
    if (showPage(server.baseURL() + "/feedback") < 0) {
        state.SkipWithError("the first page was not shown (no Xvfb, or the engine did not start)");
        return;
    }
    for (auto _ : state) {
        const double seconds = showPage(server.baseURL() + "/feedback");
        if (seconds < 0) {
            state.SkipWithError("a page was not shown");
            break;
        }
        state.SetIterationTime(seconds);
    }
    webkit::stopWebViewEngine();
    std::error_code error;
    fs::remove_all(home, error);
}
BENCHMARK(BM_NextWebPageShown)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--first-page") == 0) return firstPageChild(argv[2], argv[3]);
    return benchgoals::runWithGoals(argc, argv,
                                    {benchgoals::atMost("BM_FirstWebPageShown/iterations:5/manual_time", kFirstPageGoal),
                                     benchgoals::atMost("BM_NextWebPageShown/iterations:20/manual_time", kNextPageGoal)});
}
