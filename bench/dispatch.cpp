// Main-queue dispatch throughput and the cost of posting a notification.
#include <benchmark/benchmark.h>

#include "dispatch/DispatchQueue.h"
#include "dispatch/RunLoop.h"
#include "foundation/NSNotificationCenter.h"

// Times blocks queued on the main queue until the run loop has run them, and a notification posted
// to a mix of observers that listen for it and observers that do not.
static void MainQueueAsyncAndDrain(benchmark::State& state) {
    auto main = DispatchQueue::main();
    const int batch = static_cast<int>(state.range(0));
    std::int64_t ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) main->async([&ran] { ++ran; });
        RunLoop::main().drain();
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(MainQueueAsyncAndDrain)->Arg(1000);

struct Listener : NSObject {
    std::int64_t heard = 0;
    void onNote(const NSNotification&) { ++heard; }
};

static void NotificationPost(benchmark::State& state) {
    NSNotificationCenter center;
    std::vector<std::shared_ptr<Listener>> listeners;
    for (int i = 0; i < state.range(0); ++i) {
        listeners.push_back(std::make_shared<Listener>());
        // Odd indexes listen for the posted name and even ones for another, so half the observers
        // are passed over: 1 of 2 is meant to hear each post, or 10 of 20.
        center.addObserver(listeners.back(), i % 2 ? "CardsModifiedNotification" : "Other", &Listener::onNote);
    }
    for (auto _ : state) center.postNotificationName("CardsModifiedNotification");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NotificationPost)->Arg(2)->Arg(20);

BENCHMARK_MAIN();
