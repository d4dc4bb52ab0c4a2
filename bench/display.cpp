// The desktop window front end.
//
// BM_ClickOnRowToPushedFrame: from a mouse click on a row of the sample card list (SDL events on the offscreen
// driver) to the first presented frame of the screen the row pushes, at scale 2: the touch through the
// dispatcher, the table's selection, the navigation push, the layout and drawing into the window's texture
// and the present. Goal: 16 ms or less, one 60 Hz frame.
//
// BM_IdleApplicationProcessorTime: the application program itself with its window open on a private X server
// (Xvfb) beside the local back end, left alone once started: the processor time it takes over 10 s, as a
// share of one core (the counter cpu_percent). Goal: under 1 %.
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "SampleScreen.h"
#include "display/DesktopWindow.h"
#include "dispatch/RunLoop.h"
#include "foundation/NSBundle.h"
#include "support/BackendProcess.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWindow.h"
#include "xserver/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The card list's rows push a card screen: its picture large, its name and comment below.
class RowsPushCards : public UITableViewDelegate {
public:
    std::weak_ptr<SampleCardList> list;
    std::weak_ptr<UINavigationController> navigation;

    CGFloat tableViewHeightForRowAtIndexPath(UITableView&, const NSIndexPath&) override { return 88; }
    void tableViewDidSelectRowAtIndexPath(UITableView& table, const NSIndexPath& row) override {
        auto l = list.lock();
        auto n = navigation.lock();
        if (!l || !n) return;
        table.deselectRowAtIndexPath(row, false);
        const auto& card = l->cards[static_cast<std::size_t>(row.row)];
        auto screen = std::make_shared<UIViewController>();
        auto view = screen->view();
        view->setBackgroundColor(UIColor::whiteColor());
        auto cover = std::make_shared<UIImageView>(CGRectMake(20, 80, 335, 210));
        cover->setImage(card.cover);
        cover->setContentMode(UIViewContentMode::ScaleAspectFit);
        auto name = std::make_shared<UILabel>(CGRectMake(20, 310, 335, 30));
        name->setText(card.name);
        auto comment = std::make_shared<UILabel>(CGRectMake(20, 350, 335, 20));
        comment->setText(card.comment);
        for (auto& v : std::vector<std::shared_ptr<UIView>>{cover, name, comment}) view->addSubview(v);
        screen->setTitle(card.name);
        n->pushViewController(screen, true);
    }
};

void pushButton(Uint32 type, std::uint32_t windowID, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = windowID;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

void BM_ClickOnRowToPushedFrame(benchmark::State& state) {
    NSBundle::setMainBundlePath(ZD_BENCH_BUNDLE_DIR);
    DesktopWindow::Options options;
    options.scale = 2;
    options.videoDriver = "offscreen";
    std::string why;
    auto window = DesktopWindow::open(options, &why);
    if (!window) {
        state.SkipWithError(("no window: " + why).c_str());
        return;
    }
    auto list = SampleCardList::make(40);
    auto root = std::make_shared<UIViewController>();
    root->setView(list->root);
    auto navigation = std::make_shared<UINavigationController>(root);
    auto delegate = std::make_shared<RowsPushCards>();
    delegate->list = list;
    delegate->navigation = navigation;
    list->tableView->setDelegate(delegate);
    auto shown = std::make_shared<UIWindow>();
    shown->setRootViewController(navigation);
    shown->makeKeyAndVisible();

    // The third visible row's middle, in window coordinates.
    auto settle = [&] {
        for (int i = 0; i < 200 && (RunLoop::main().drain() > 0 || UIView::runningAnimationCount() > 0); ++i)
            window->processEvents();
        window->processEvents();
    };
    settle();
    CGRect row = list->tableView->convertRectToView(CGRectMake(0, 2 * 88, 375, 88), nullptr);
    CGFloat toWindow = window->windowSize().width / 375;
    int x = static_cast<int>(CGRectGetMidX(row) * toWindow), y = static_cast<int>(CGRectGetMidY(row) * toWindow);

    for (auto _ : state) {
        state.PauseTiming();
        navigation->popToRootViewControllerAnimated(false);
        settle();
        // A click comes long after the last frame: the frame pacing does not hold this one back.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::uint64_t frames = window->framesPresented();
        state.ResumeTiming();

        pushButton(SDL_MOUSEBUTTONDOWN, window->windowID(), x, y);
        pushButton(SDL_MOUSEBUTTONUP, window->windowID(), x, y);
        for (int i = 0; i < 100000; ++i) {
            window->processEvents();
            RunLoop::main().drain();
            if (navigation->topViewController() != root && window->framesPresented() > frames) break;
        }
    }
    if (navigation->topViewController() == root) state.SkipWithError("the click pushed no screen");
}
BENCHMARK(BM_ClickOnRowToPushedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Processor time (user and system) of a process so far, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields 3 to 13 precede utime (14) and stime (15).
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

pid_t startApplication(const std::vector<std::pair<std::string, std::string>>& environment) {
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        for (auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        // No console input: the program only shows its window.
        ::freopen("/dev/null", "r", stdin);
        ::freopen("/dev/null", "w", stdout);
        ::execl(ZD_APP_BINARY, ZD_APP_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void BM_IdleApplicationProcessorTime(benchmark::State& state) {
    xserver::XvfbServer xvfb;
    if (!xvfb.start()) {
        state.SkipWithError(xvfb.error().c_str());
        return;
    }
    std::string base = zdtest::makeTemporaryFolder(fs::temp_directory_path().string(), "zd-bench-display");
    zdtest::BackendOptions backendOptions;
    backendOptions.binary = ZD_BACKEND_BINARY;
    backendOptions.certsDir = ZD_DEV_CERTS_DIR;
    backendOptions.dataDir = base + "/backend";
    backendOptions.quiet = true;
    zdtest::BackendProcess backend(backendOptions);
    backend.start();
    // The bundle, its Info dictionary pointing at this back end.
    std::string bundle = base + "/bundle";
    fs::copy(ZD_BENCH_BUNDLE_DIR, bundle, fs::copy_options::recursive);
    {
        std::ifstream in(fs::path(ZD_BENCH_BUNDLE_DIR) / "Info.json");
        auto info = nlohmann::json::parse(in);
        info["ZDBackendURL"] = "https://127.0.0.1:" + std::to_string(backend.port());
        std::ofstream(bundle + "/Info.json") << info.dump(2);
    }
    fs::create_directory(base + "/home");
    fs::permissions(base + "/home", fs::perms::owner_all, fs::perm_options::replace);

    pid_t app = startApplication({{"ZENDAROX_HOME", base + "/home"},
                                  {"ZENDAROX_BUNDLE", bundle},
                                  {"ZENDAROX_FRONTEND", "window"},
                                  {"DISPLAY", xvfb.display()}});
    // Started, laid out, first synchronisation over: what is left is an application nobody touches.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    double share = 0;
    for (auto _ : state) {
        double before = processorSeconds(app);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double elapsed = secondsSince(start);
        double used = processorSeconds(app) - before;
        state.SetIterationTime(elapsed);
        share = before < 0 ? -1 : used / elapsed * 100;
    }
    state.counters["cpu_percent"] = share;
    int status = 0;
    if (::waitpid(app, &status, WNOHANG) == app) state.SkipWithError("the application ended early");
    ::kill(app, SIGTERM);
    ::waitpid(app, &status, 0);
    backend.stop();
    fs::remove_all(base);
}
BENCHMARK(BM_IdleApplicationProcessorTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
