/*
 * Delivers 16-bit mono samples in blocks, taken from a sound file through libsndfile, computed by
 * a function of the sample index, or all zero. Each source keeps its own place between calls to
 * read(), so successive blocks join without a gap. A file source finds its end by a short read,
 * while the other two work it out from an optional length and the position reached. Nothing here
 * takes a lock, so calls on one source must not overlap.
 */
#include "audio/AudioSampleSource.h"

#include <algorithm>
#include <cstring>

#include "audio/SndfileLibrary.h"

AudioSampleSource::~AudioSampleSource() = default;

// Owns the open file together with the function table needed to close it, so each early return in
// open() after a successful sf_open also closes the file.
struct WAVFileSampleSource::Handle {
    const SndfileLibrary* api = nullptr;
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file) api->sf_close(file);
    }
};

std::shared_ptr<WAVFileSampleSource> WAVFileSampleSource::open(const std::string& path, NSError* error) {
    const SndfileLibrary* api = sndfileLibrary();
    if (!api) {
        if (error)
            *error = NSError(std::string(AudioSampleSourceErrorDomain), 1,
                             "Cannot read the sound file " + path + ": libsndfile cannot be opened");
        return nullptr;
    }
    SF_INFO info;
    // libsndfile expects the format field to be zero when it opens a file for reading, except for
    // raw data.
    std::memset(&info, 0, sizeof info);
    auto handle = std::make_unique<Handle>();
    handle->api = api;
    handle->file = api->sf_open(path.c_str(), SFM_READ, &info);
    if (!handle->file) {
        // With no file handle to ask, sf_strerror takes null and describes the failed open.
        if (error)
            *error = NSError(std::string(AudioSampleSourceErrorDomain), 1,
                             "Cannot read the sound file " + path + ": " + api->sf_strerror(nullptr));
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate <= 0) {
        if (error)
            *error = NSError(std::string(AudioSampleSourceErrorDomain), 2, "The sound file " + path + " holds no audio");
        return nullptr;
    }
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<WAVFileSampleSource>(
        new WAVFileSampleSource(std::move(handle), info.samplerate, info.channels, info.frames));
}

WAVFileSampleSource::WAVFileSampleSource(std::unique_ptr<Handle> handle, double rate, int channels,
                                         std::int64_t frames)
    : handle_(std::move(handle)), rate_(rate), channels_(channels), frames_(frames) {}

// Defined here because destroying the unique_ptr needs the complete Handle type, which the header
// only declares.
WAVFileSampleSource::~WAVFileSampleSource() = default;

std::size_t WAVFileSampleSource::read(std::int16_t* out, std::size_t frames) {
    if (ended_ || frames == 0) return 0;
    std::size_t got = 0;
    if (channels_ == 1) {
        got = static_cast<std::size_t>(handle_->api->sf_readf_short(handle_->file, out, static_cast<sf_count_t>(frames)));
    } else {
        // Several channels: the first one is the microphone.
        interleaved_.resize(frames * static_cast<std::size_t>(channels_));
        got = static_cast<std::size_t>(
            handle_->api->sf_readf_short(handle_->file, interleaved_.data(), static_cast<sf_count_t>(frames)));
        // Frames lie interleaved, so channel one of frame i is at i * channels: in stereo, out[3]
        // comes from interleaved_[6].
        for (std::size_t i = 0; i < got; ++i) out[i] = interleaved_[i * static_cast<std::size_t>(channels_)];
    }
    // A short read is the end, also when it comes from a read error: the source never resumes.
    if (got < frames) ended_ = true;
    return got;
}

GeneratedSampleSource::GeneratedSampleSource(Generator generator, std::optional<std::uint64_t> length,
                                             double sampleRate)
    : generator_(std::move(generator)), length_(length), rate_(sampleRate) {}

// The length is taken in the initialiser list, before the body moves the samples away.
GeneratedSampleSource::GeneratedSampleSource(std::vector<std::int16_t> samples, double sampleRate)
    : length_(samples.size()), rate_(sampleRate) {
    // Held by shared_ptr so that copying the generator does not copy the samples. The index is not
    // checked there; read() keeps it below the length.
    auto shared = std::make_shared<std::vector<std::int16_t>>(std::move(samples));
    generator_ = [shared](std::uint64_t n) { return (*shared)[n]; };
}

std::size_t GeneratedSampleSource::read(std::int16_t* out, std::size_t frames) {
    std::size_t n = frames;
    // The position never passes the length, so the unsigned subtraction cannot wrap. With length
    // 10, position 8 and 4 frames asked, 2 are written; the next call writes 0.
    if (length_) n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, *length_ - position_));
    for (std::size_t i = 0; i < n; ++i) out[i] = generator_(position_ + i);
    position_ += n;
    return n;
}

SilenceSampleSource::SilenceSampleSource(std::optional<std::uint64_t> length, double sampleRate)
    : length_(length), rate_(sampleRate) {}

std::size_t SilenceSampleSource::read(std::int16_t* out, std::size_t frames) {
    std::size_t n = frames;
    // Same limit as for a generated signal; without a length, every request is filled completely.
    if (length_) n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, *length_ - position_));
    std::fill(out, out + n, std::int16_t{0});
    position_ += n;
    return n;
}
