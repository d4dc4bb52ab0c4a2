#pragma once
// Sources of 16-bit mono samples for the simulated audio input: a sound file (read with libsndfile, first
// channel when it has several), a generated signal, or silence.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSError.h"

inline constexpr std::string_view AudioSampleSourceErrorDomain = "AudioSampleSourceErrorDomain";

class AudioSampleSource {
public:
    virtual ~AudioSampleSource();
    virtual double sampleRate() const = 0;
    // Writes up to `frames` samples and answers how many it wrote; fewer than asked only at the end, and 0
    // from then on.
    virtual std::size_t read(std::int16_t* out, std::size_t frames) = 0;
};

class WAVFileSampleSource final : public AudioSampleSource {
public:
    // Opens a sound file; null (and the reason in `error` when given) when it cannot be read.
    static std::shared_ptr<WAVFileSampleSource> open(const std::string& path, NSError* error = nullptr);
    ~WAVFileSampleSource() override;

    double sampleRate() const override { return rate_; }
    std::size_t read(std::int16_t* out, std::size_t frames) override;
    int channels() const { return channels_; }
    std::int64_t frames() const { return frames_; }

private:
    struct Handle;
    WAVFileSampleSource(std::unique_ptr<Handle> handle, double rate, int channels, std::int64_t frames);

    std::unique_ptr<Handle> handle_;
    double rate_;
    int channels_;
    std::int64_t frames_;
    bool ended_ = false;
    std::vector<std::int16_t> interleaved_;
};

class GeneratedSampleSource final : public AudioSampleSource {
public:
    // Sample n of the signal. With a length the source ends after that many samples, otherwise never.
    using Generator = std::function<std::int16_t(std::uint64_t n)>;
    GeneratedSampleSource(Generator generator, std::optional<std::uint64_t> length, double sampleRate = 96000.0);
    // A signal given as its samples.
    explicit GeneratedSampleSource(std::vector<std::int16_t> samples, double sampleRate = 96000.0);

    double sampleRate() const override { return rate_; }
    std::size_t read(std::int16_t* out, std::size_t frames) override;

private:
    Generator generator_;
    std::optional<std::uint64_t> length_;
    double rate_;
    std::uint64_t position_ = 0;
};

class SilenceSampleSource final : public AudioSampleSource {
public:
    explicit SilenceSampleSource(std::optional<std::uint64_t> length = std::nullopt, double sampleRate = 96000.0);
    double sampleRate() const override { return rate_; }
    std::size_t read(std::int16_t* out, std::size_t frames) override;

private:
    std::optional<std::uint64_t> length_;
    double rate_;
    std::uint64_t position_ = 0;
};
