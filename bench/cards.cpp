// Card covers: 100 distinct brand covers rendered cold (the brand picture decoded from the resource cache,
// drawn, encoded and written as PNG), then the same 100 served from their cache files. Sizes: the card list's
// cover (100 × 64 points) and the full card (306 × 150), at scale 2. Goals for the full card: 3 ms cold,
// 0.3 ms from its file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchGoals.h"
#include "cards/UIImage+CardContent.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIGraphics.h"
#include "util/NSURL+Resource.h"

namespace {

constexpr int kCovers = 100;

// A private sandbox, removed when the program ends.
struct Sandbox {
    std::string home;
    Sandbox() {
        char pattern[] = "/tmp/zd-bench-cards-XXXXXX";
        home = mkdtemp(pattern);
        NSFileManager::defaultManager().setHomeDirectory(home);
        UIGraphicsSetMainScreenScale(2);
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};
Sandbox& sandbox() {
    static Sandbox s;
    return s;
}

// A brand logo as the back end sends them (a PNG of flat colours with smooth edges), one per brand, left in
// the resource cache as a finished download would.
std::string brandPicture(int i) {
    const std::string url = "https://images.example.com/brands/" + std::to_string(i) + ".png";
    auto path = cachedResourcePath(*URLWithResourceString(url));
    if (NSFileManager::defaultManager().fileExistsAtPath(*path)) return url;
    const int w = 400, h = 200;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            double disc = std::clamp(70.5 - std::hypot(x - 120.0, y - 100.0), 0.0, 1.0);
            bool bar = x > 210 && x < 370 && y > 80 && y < 120;
            p[0] = static_cast<std::uint8_t>(i * 37 % 256);
            p[1] = static_cast<std::uint8_t>(i * 91 % 256);
            p[2] = 255;
            p[3] = static_cast<std::uint8_t>(bar ? 255 : 255 * disc);
        }
    auto logo = UIImage::imageWithCGImage(CGImage::createFromRGBA(w, h, rgba.data(), static_cast<std::size_t>(w) * 4));
    NSFileManager::defaultManager().writeAtomically(*path, *UIImagePNGRepresentation(logo));
    return url;
}

// What a brand's cover asks for: its picture filling the card on the brand's colour.
std::vector<CardContent> covers(CGSize size) {
    sandbox();
    std::vector<CardContent> out;
    for (int i = 0; i < kCovers; ++i) {
        CardContent c;
        c.setSize(size);
        c.setImageName(brandPicture(i));
        c.setContentMode(2);
        c.setBackgroundColor(UIColor::colorWithRed(i / 100.0f, 0.6f, 0.8f, 1));
        out.push_back(std::move(c));
    }
    return out;
}

void removeCacheFiles(const std::vector<CardContent>& contents) {
    for (const auto& c : contents) NSFileManager::defaultManager().removeItemAtPath(c.cachedPath());
}

void perCover(benchmark::State& state) {
    state.counters["per_cover"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCovers,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CoversCold(benchmark::State& state) {
    auto contents = covers(CGSizeMake(static_cast<CGFloat>(state.range(0)), static_cast<CGFloat>(state.range(1))));
    removeCacheFiles(contents);
    for (auto _ : state) {
        for (const auto& c : contents) benchmark::DoNotOptimize(UIImageWithCardContent(c));
        state.PauseTiming();
        removeCacheFiles(contents);
        state.ResumeTiming();
    }
    perCover(state);
}
BENCHMARK(BM_CoversCold)->Args({100, 64})->Args({306, 150})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoversCached(benchmark::State& state) {
    auto contents = covers(CGSizeMake(static_cast<CGFloat>(state.range(0)), static_cast<CGFloat>(state.range(1))));
    for (const auto& c : contents) UIImageWithCardContent(c);
    for (auto _ : state) {
        for (const auto& c : contents) benchmark::DoNotOptimize(UIImageWithCardContent(c));
    }
    perCover(state);
}
BENCHMARK(BM_CoversCached)->Args({100, 64})->Args({306, 150})->Unit(benchmark::kMillisecond)->UseRealTime();

// The loader's two questions before it queues a render.
void BM_CoverLoadedAndNetworkTests(benchmark::State& state) {
    auto contents = covers(CGSizeMake(100, 64));
    for (auto _ : state) {
        for (const auto& c : contents) {
            benchmark::DoNotOptimize(c.loaded());
            benchmark::DoNotOptimize(c.networkRequired());
        }
    }
    perCover(state);
}
BENCHMARK(BM_CoverLoadedAndNetworkTests)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchgoals::runWithGoals(argc, argv,
                                    {benchgoals::atMost("BM_CoversCold/306/150/real_time", 3e-3, "per_cover"),
                                     benchgoals::atMost("BM_CoversCached/306/150/real_time", 0.3e-3, "per_cover")});
}
