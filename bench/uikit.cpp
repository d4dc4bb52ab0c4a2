// One frame of the sample card-list screen (a search bar, a table of 20 card rows with pictures and two
// labels each, an add button) at 375 × 667 points and scale 2: the layout pass, then drawing the whole tree
// into the screen's bitmap. Goal: under 8 ms, half a 60 Hz frame.
#include <benchmark/benchmark.h>

#include "BenchGoals.h"
#include "SampleScreen.h"
#include "foundation/NSBundle.h"
#include "graphics/CGContext.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace {

struct Screen {
    // The fonts the application maps its face names to come with its bundle.
    bool bundle = [] {
        NSBundle::setMainBundlePath(ZD_BENCH_BUNDLE_DIR);
        return true;
    }();
    std::shared_ptr<SampleCardList> list = SampleCardList::make();
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    Screen() {
        window->addSubview(list->root);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }
};

// A frame after the rows were reloaded: every visible cell is configured again (new texts to lay out)
// and laid out, then the screen is drawn.
void BM_SampleScreenReloadLayoutAndRender(benchmark::State& state) {
    Screen s;
    UIViewRenderer screen(2);
    for (auto _ : state) {
        s.list->tableView->reloadData();
        benchmark::DoNotOptimize(screen.renderFrame(*s.window));
    }
}
BENCHMARK(BM_SampleScreenReloadLayoutAndRender)->Unit(benchmark::kMillisecond);

// A frame of scrolling: the table moves 10 points, reusing cells as rows come and go.
void BM_SampleScreenScrollLayoutAndRender(benchmark::State& state) {
    Screen s;
    UIViewRenderer screen(2);
    auto table = s.list->tableView;
    CGFloat y = 0, max = table->contentSize().height - table->bounds().size.height;
    for (auto _ : state) {
        y = y + 10 > max ? 0 : y + 10;
        table->setContentOffset({0, y});
        benchmark::DoNotOptimize(screen.renderFrame(*s.window));
    }
}
BENCHMARK(BM_SampleScreenScrollLayoutAndRender)->Unit(benchmark::kMillisecond);

// The drawing alone, nothing to lay out.
void BM_SampleScreenRenderOnly(benchmark::State& state) {
    Screen s;
    UIViewRenderer screen(2);
    for (auto _ : state) benchmark::DoNotOptimize(screen.renderFrame(*s.window));
}
BENCHMARK(BM_SampleScreenRenderOnly)->Unit(benchmark::kMillisecond);

// A picture of the screen as a new image, as a screenshot makes (and a blur under a cover needs). Goal: 5 ms.
void BM_SampleScreenImage(benchmark::State& state) {
    Screen s;
    for (auto _ : state) benchmark::DoNotOptimize(UIViewRenderer::imageOfView(*s.window, 2));
}
BENCHMARK(BM_SampleScreenImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchgoals::runWithGoals(argc, argv, {benchgoals::atMost("BM_SampleScreenImage", 5e-3)});
}
