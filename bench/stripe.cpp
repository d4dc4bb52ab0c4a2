// Decoding one second of 96 kHz audio holding a card swipe: the stripe decoder alone, the swipe decoder
// with its result dictionary, and the capture's segmentation in render cycles; and the whole card reader on
// the ALSA input, capturing a recording of swipes from ALSA's file device. "xRealTime" is how many seconds
// of audio are handled per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "Square/MagneticReader.h"
#include "Square/ZDSquareCardReader.h"
#include "Square/ZDSquareSwipeDecoder.h"
#include "Square/ZDSquareSwipeReader.h"
#include "audio/AudioHardware.h"
#include "audio/StripeSynthesizer.h"
#include "foundation/Log.h"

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

// A folder of its own for the raw recording and the ALSA configuration that makes it a capture device.
std::string scratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/zd-bench-stripe-XXXXXX";
    return mkdtemp(folder.data()) ? folder : std::string();
}

void BM_CardReaderOnALSAFileDevice(benchmark::State& state) {
    Log::Configuration quiet;
    quiet.console = false;
    quiet.systemLog = false;
    quiet.level = LogLevel::Error;
    Log::configure(quiet);

    // Eight track 2 swipes both ways at several speeds, each after half a second of quiet: about seven
    // seconds of audio.
    constexpr int kSwipes = 8;
    const auto track = stripesynth::encodeTrack("4000001234567899=2512101", stripesynth::Format::Numeric5);
    std::vector<std::int16_t> recording;
    for (int i = 0; i < kSwipes; ++i) {
        stripesynth::SwipeOptions o;
        o.samplesPerBit = 60 + 10 * i;
        o.reversed = i % 2 == 1;
        o.noise = 0.002;  // louder noise alone sets off swipes
        o.seed = static_cast<std::uint32_t>(i + 1);
        stripesynth::append(recording, stripesynth::toPCM16(stripesynth::synthesize(track.bits, o)));
    }
    const std::string folder = scratchFolder();
    if (folder.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    {
        std::ofstream raw(folder + "/swipes.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(recording.data()), static_cast<std::streamsize>(recording.size() * 2));
        std::ofstream conf(folder + "/asound.conf");
        conf << "</usr/share/alsa/alsa.conf>\n"
             << "pcm.zdbench { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" << folder
             << "/swipes.raw\"; format \"raw\" }\n";
    }
    setenv("ALSA_CONFIG_PATH", (folder + "/asound.conf").c_str(), 1);
    setenv("ZENDAROX_AUDIO_DEVICE", "zdbench", 1);
    AudioHardware::useInput(AudioHardware::Input::ALSA);

    auto reader = ZDSquareCardReader::create();
    std::atomic<int> read{0};
    std::atomic<int> wrong{0};
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        ZDSquareCardReaderDidSwipeCard, reader, nullptr, [&](const NSNotification& n) {
            auto it = n.userInfo.find(ZDSquareCardReaderNumberKey);
            if (it == n.userInfo.end() || it->second.asString() != track.characters) ++wrong;
            ++read;
        });
    for (auto _ : state) {
        read = 0;
        reader->start();  // the file device starts at the beginning of the file each time it opens
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read < kSwipes && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        reader->stop();
        if (read < kSwipes) {
            state.SkipWithError("not every swipe was read");
            break;
        }
    }
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
    AudioHardware::useInput(AudioHardware::Input::Simulated);
    if (wrong > 0) state.SkipWithError("a swipe read wrong");
    std::remove((folder + "/swipes.raw").c_str());
    std::remove((folder + "/asound.conf").c_str());
    std::remove(folder.c_str());
    state.counters["xRealTime"] =
        benchmark::Counter(double(recording.size()) / kSecond, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CardReaderOnALSAFileDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
