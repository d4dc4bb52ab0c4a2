// Decoding one second of 96 kHz audio holding a card swipe: the stripe decoder alone, the swipe decoder
// with its result dictionary, and the capture's segmentation in render cycles. "xRealTime" is how many
// seconds of audio are handled per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Square/MagneticReader.h"
#include "Square/ZDSquareSwipeDecoder.h"
#include "Square/ZDSquareSwipeReader.h"
#include "audio/StripeSynthesizer.h"

namespace {

constexpr std::size_t kSecond = 96000;

// A full track 1 (79 characters) swiped slowly enough to fill about one second, with noise.
std::vector<float> oneSecondSwipe() {
    const std::string data = "B4000001234567899^CLUB/MEMBER^2512101000000000000000000000000000000000000000";
    auto track = stripesynth::encodeTrack(data, stripesynth::Format::Alpha7);
    stripesynth::SwipeOptions o;
    o.samplesPerBit = 0.95 * kSecond / double(track.bits.size());
    o.endSamplesPerBit = o.samplesPerBit * 0.8;
    o.noise = 0.003;
    o.silenceBefore = 0.0;
    o.silenceAfter = 0.0;
    auto samples = stripesynth::synthesize(track.bits, o);
    samples.resize(kSecond, 0.0f);
    return samples;
}

void setRate(benchmark::State& state) {
    state.counters["xRealTime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MagneticReaderDecode(benchmark::State& state) {
    const auto samples = oneSecondSwipe();
    {
        MagneticReader check;
        check.setZeroLevel(0);
        check.setNoiseLevel(0.015);
        check.setData(samples);
        if (check.decode() != 0 || check.characters().size() != 79) {
            state.SkipWithError("the swipe does not decode");
            return;
        }
    }
    for (auto _ : state) {
        MagneticReader reader;
        reader.setZeroLevel(0);
        reader.setNoiseLevel(0.015);
        reader.setData(samples);
        benchmark::DoNotOptimize(reader.decode());
    }
    setRate(state);
}
BENCHMARK(BM_MagneticReaderDecode)->Unit(benchmark::kMicrosecond);

void BM_SwipeDecoder(benchmark::State& state) {
    const auto samples = oneSecondSwipe();
    ZDSquareSwipeDecoder decoder;
    decoder.setNoiseLevel(0.015f);
    for (auto _ : state) benchmark::DoNotOptimize(decoder.decodeWavData(samples.data(), static_cast<long>(samples.size())));
    setRate(state);
}
BENCHMARK(BM_SwipeDecoder)->Unit(benchmark::kMicrosecond);

struct Discard : ZDSquareSwipeReaderDelegate {
    long samples = 0;
    void squareSwipeReader(ZDSquareSwipeReader&, const float*, long length) override { samples += length; }
    void squareSwipeReader(ZDSquareSwipeReader&, const NSError&) override {}
};

void BM_Segmentation(benchmark::State& state) {
    const std::uint32_t cycle = static_cast<std::uint32_t>(state.range(0));
    // Idle noise to learn from, the swipe, and the quiet that ends it.
    std::vector<float> recording(40000, 0.0f);
    auto swipe = oneSecondSwipe();
    recording.insert(recording.end(), swipe.begin(), swipe.end());
    recording.resize(recording.size() + 6000, 0.0f);
    auto pcm = stripesynth::toPCM16(recording);
    auto reader = std::make_shared<ZDSquareSwipeReader>();
    auto sink = std::make_shared<Discard>();
    reader->setDelegate(sink);
    std::vector<std::int16_t> buffer(cycle);
    for (auto _ : state) {
        for (std::size_t i = 0; i + cycle <= pcm.size(); i += cycle) {
            std::copy(pcm.begin() + static_cast<long>(i), pcm.begin() + static_cast<long>(i + cycle), buffer.begin());
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = {1, cycle * 2, buffer.data()};
            reader->processAudioData(&list, cycle);
        }
    }
    state.counters["xRealTime"] =
        benchmark::Counter(double(pcm.size()) / kSecond, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["swiped"] = double(sink->samples) / double(state.iterations());
}
BENCHMARK(BM_Segmentation)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
