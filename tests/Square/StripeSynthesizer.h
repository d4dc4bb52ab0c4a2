#pragma once
// Test tool: writes the signal a stripe reader in the headset jack produces when a card is swiped. A track
// text becomes F2F-coded bits (sentinels, odd parity, LRC), the bits become flux reversals, and every
// reversal a pulse of alternating polarity, at a chosen (and possibly changing) speed, with noise, a DC
// offset and either swipe direction.
#include <cstdint>
#include <string>
#include <vector>

namespace stripesynth {

enum class Format { Numeric5, Alpha7 };  // track 2 (ABA), track 1 (IATA)

struct Track {
    std::string bits;        // leading zeros, the track, trailing zeros
    std::string characters;  // what a decoder reads: sentinels, data and the LRC character
};

// `data` is what stands between the sentinels. Characters outside the format's set are refused (abort).
Track encodeTrack(const std::string& data, Format format, int leadingZeros = 20, int trailingZeros = 20);

enum class PulseShape { Gaussian, Triangle };

struct SwipeOptions {
    double samplesPerBit = 40;     // at the first bit
    double endSamplesPerBit = 0;   // at the last bit (0: as at the first); the speed changes linearly
    double amplitude = 0.5;        // a pulse's height, full scale 1
    double pulseWidth = 0.08;      // a pulse's spread (Gaussian sigma, or triangle half-width / 3), in cells
    PulseShape shape = PulseShape::Gaussian;
    double noise = 0;              // standard deviation of white noise, full scale 1
    double dcOffset = 0;
    bool reversed = false;         // swiped the other way
    double silenceBefore = 0.5;    // seconds of idle signal before and after the swipe
    double silenceAfter = 0.2;
    std::uint32_t seed = 1;
};

// The whole recording, as floats (full scale 1, not clipped).
std::vector<float> synthesize(const std::string& bits, const SwipeOptions& options);
// 16-bit samples, clipped.
std::vector<std::int16_t> toPCM16(const std::vector<float>& samples);
// Appends b to a.
void append(std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b);
// A mono 16-bit WAV file at 96 kHz.
void writeWAV(const std::string& path, const std::vector<std::int16_t>& samples, int sampleRate = 96000);

}  // namespace stripesynth
