#pragma once
// A remote input/output unit that records what its input callback renders, for the tests of the audio
// input.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/AudioToolbox.h"

AudioStreamBasicDescription format16();

// What the input callback saw.
struct Capture {
    AudioUnit unit = nullptr;
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    std::vector<std::uint32_t> frames;
    std::vector<double> sampleTimes;
    std::vector<std::thread::id> threads;
    std::vector<OSStatus> renders;
    std::function<void(Capture&)> onCycle;

    std::size_t sampleCount() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

// A remote-IO unit set up for recording into `capture`.
AudioUnit makeRecordingUnit(Capture& capture);
