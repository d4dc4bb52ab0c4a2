#pragma once
// The signal a stripe reader in the headset jack produces when a card is swiped, for tests and for feeding
// the simulated audio input by hand. A track text becomes F2F-coded bits (sentinels, odd parity, LRC), the
// bits become flux reversals, and every reversal a pulse of alternating polarity, at a chosen (and possibly
// changing) speed, with noise, a DC offset and either swipe direction.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioSampleSource.h"

namespace stripesynth {

enum class Format { Numeric5, Alpha7 };  // track 2 (ABA), track 1 (IATA)

struct Track {
    std::string bits;        // leading zeros, the track, trailing zeros
    std::string characters;  // what a decoder reads: sentinels, data and the LRC character
};

// Whether every character of `data` can be written in the format (sentinels and LRC are added).
bool canEncode(const std::string& data, Format format);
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

// One swipe of a card through the reader, at the simulated input's rate: a moment of quiet, the swipe, and
// the end of the source.
class StripeSwipeSampleSource final : public AudioSampleSource {
public:
    // The track text with or without its sentinels ("1234=5678" or ";1234=5678?"): a track 2 stripe when
    // it only holds digits and the track 2 signs, a track 1 stripe otherwise. Null (and the reason in
    // `error` when given) when it is empty or holds characters neither track can.
    static std::shared_ptr<StripeSwipeSampleSource> create(const std::string& trackText, NSError* error = nullptr,
                                                           const stripesynth::SwipeOptions& options = {});

    double sampleRate() const override { return samples_.sampleRate(); }
    std::size_t read(std::int16_t* out, std::size_t frames) override { return samples_.read(out, frames); }

private:
    explicit StripeSwipeSampleSource(std::vector<std::int16_t> samples) : samples_(std::move(samples)) {}
    GeneratedSampleSource samples_;
};
