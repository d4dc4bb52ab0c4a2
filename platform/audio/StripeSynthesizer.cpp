/*
 * Turns track text into the 16-bit samples of a swiped stripe. encodeTrack writes the text as bits
 * with parity and a check character, synthesize places a pulse at each flux reversal of those bits
 * and adds silence, offset and noise, and toPCM16 scales the result.
 * StripeSwipeSampleSource::create picks the format and runs the three in that order, while
 * writeWAV stores samples in a file through libsndfile.
 */
#include "audio/StripeSynthesizer.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "audio/SndfileLibrary.h"

namespace stripesynth {

namespace {

struct Layout {
    char start;
    char end;
    int dataBits;
    int offset;
};

// A character's value is its code minus offset: '5' is 5 in Numeric5, 'A' is 33 in Alpha7, and '?'
// is 15 in the first and 31 in the second.
Layout layout(Format f) { return f == Format::Numeric5 ? Layout{';', '?', 4, '0'} : Layout{'%', '?', 6, ' '}; }

// Writes the least significant bit first: value 5 in 4 bits gives 1010, and its two ones call for
// a parity bit of 1.
void appendCharacter(std::string& bits, int value, int dataBits) {
    int ones = 0;
    for (int k = 0; k < dataBits; ++k) {
        bool bit = (value >> k) & 1;
        ones += bit;
        bits += bit ? '1' : '0';
    }
    bits += ones % 2 == 0 ? '1' : '0';  // odd parity
}

}  // namespace

bool canEncode(const std::string& data, Format format) {
    const Layout l = layout(format);
    return std::all_of(data.begin(), data.end(), [&](char c) {
        int value = static_cast<unsigned char>(c) - l.offset;
        return value >= 0 && value < (1 << l.dataBits);
    });
}

// Aborts on a character the format cannot hold, so callers ask canEncode first. For the data 1 in
// Numeric5 the values 11, 1 and 15 combine by XOR to 5, and characters reads ;1?5.
Track encodeTrack(const std::string& data, Format format, int leadingZeros, int trailingZeros) {
    const Layout l = layout(format);
    const std::string text = std::string(1, l.start) + data + std::string(1, l.end);
    Track t;
    t.bits.assign(static_cast<std::size_t>(leadingZeros), '0');
    int lrc = 0;
    for (char c : text) {
        int value = static_cast<unsigned char>(c) - l.offset;
        if (value < 0 || value >= (1 << l.dataBits)) {
            std::fprintf(stderr, "stripesynth: '%c' cannot be written in this format\n", c);
            std::abort();
        }
        appendCharacter(t.bits, value, l.dataBits);
        lrc ^= value;
        t.characters += c;
    }
    // The check character's parity comes from its own value, not from the parity bits before it.
    appendCharacter(t.bits, lrc, l.dataBits);
    t.characters += static_cast<char>(lrc + l.offset);
    t.bits.append(static_cast<std::size_t>(trailingZeros), '0');
    return t;
}

std::vector<float> synthesize(const std::string& bits, const SwipeOptions& o) {
    const double rate = 96000.0;
    const double endSpb = o.endSamplesPerBit > 0 ? o.endSamplesPerBit : o.samplesPerBit;
    const std::size_t n = bits.size();

    // Flux reversals: one at every cell's start, one more in the middle of a 1, one closing the last cell.
    struct Reversal {
        double at;
        double cell;
    };
    std::vector<Reversal> reversals;
    double t = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The cell length changes evenly over the swipe: from 10 to 20 samples, three bits get 10,
        // 15 and 20. A single bit is handled apart to avoid dividing by zero.
        const double cell = n > 1 ? o.samplesPerBit + (endSpb - o.samplesPerBit) * double(i) / double(n - 1) : o.samplesPerBit;
        reversals.push_back({t, cell});
        // The bits 10 with cells of 10 samples give reversals at 0, 5, 10 and 20.
        if (bits[i] == '1') reversals.push_back({t + cell / 2, cell});
        t += cell;
    }
    reversals.push_back({t, endSpb});

    // More than the widest reach of a pulse, which is 5 spreads, so the first and last pulses are
    // not cut off.
    const double margin = 6 * o.pulseWidth * std::max(o.samplesPerBit, endSpb) + 2;
    const std::size_t swipeLength = static_cast<std::size_t>(std::ceil(t + 2 * margin));
    std::vector<float> swipe(swipeLength, 0.0f);
    double sign = 1;
    for (const auto& r : reversals) {
        const double centre = r.at + margin;
        const double spread = o.pulseWidth * r.cell;
        const double reach = o.shape == PulseShape::Gaussian ? 5 * spread : 3 * spread;
        const long from = std::max(0L, static_cast<long>(std::floor(centre - reach)));
        const long to = std::min(static_cast<long>(swipeLength) - 1, static_cast<long>(std::ceil(centre + reach)));
        for (long i = from; i <= to; ++i) {
            const double d = (double(i) - centre);
            double v;
            if (o.shape == PulseShape::Gaussian)
                v = std::exp(-d * d / (2 * spread * spread));
            else
                v = std::max(0.0, 1 - std::fabs(d) / reach);
            swipe[static_cast<std::size_t>(i)] += static_cast<float>(sign * o.amplitude * v);
        }
        // Successive reversals have opposite polarity; where their pulses overlap, the values add
        // up.
        sign = -sign;
    }
    // Done before the silence is added, so silenceBefore still comes first.
    if (o.reversed) std::reverse(swipe.begin(), swipe.end());

    const std::size_t before = static_cast<std::size_t>(o.silenceBefore * rate);
    const std::size_t after = static_cast<std::size_t>(o.silenceAfter * rate);
    std::vector<float> out(before + swipe.size() + after, 0.0f);
    std::copy(swipe.begin(), swipe.end(), out.begin() + static_cast<long>(before));
    std::mt19937 random(o.seed);
    // The distribution requires a positive deviation; with noise off, the 1.0 satisfies it and
    // nothing is drawn.
    std::normal_distribution<double> gauss(0.0, o.noise > 0 ? o.noise : 1.0);
    for (auto& x : out) {
        x += static_cast<float>(o.dcOffset);
        if (o.noise > 0) x += static_cast<float>(gauss(random));
    }
    return out;
}

std::vector<std::int16_t> toPCM16(const std::vector<float>& samples) {
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Full scale is 32768, so 0.5 becomes 16384. 1.0 would not fit and is clamped to 32767
        // before the cast.
        double v = std::round(double(samples[i]) * 32768.0);
        out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

void append(std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

// Aborts when libsndfile or the file cannot be opened. The samples are mono, so the frame count
// equals the sample count.
void writeWAV(const std::string& path, const std::vector<std::int16_t>& samples, int sampleRate) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const SndfileLibrary* api = sndfileLibrary();
    SNDFILE* f = api ? api->sf_open(path.c_str(), SFM_WRITE, &info) : nullptr;
    if (!f) {
        std::fprintf(stderr, "stripesynth: cannot write %s: %s\n", path.c_str(),
                     api ? api->sf_strerror(nullptr) : "libsndfile cannot be opened");
        std::abort();
    }
    api->sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    api->sf_close(f);
}

}  // namespace stripesynth

std::shared_ptr<StripeSwipeSampleSource> StripeSwipeSampleSource::create(const std::string& trackText, NSError* error,
                                                                         const stripesynth::SwipeOptions& options) {
    using stripesynth::Format;
    // The reasons never quote the text: it may be a card's number.
    auto refuse = [error](long code, std::string reason) -> std::shared_ptr<StripeSwipeSampleSource> {
        if (error) *error = NSError(std::string(AudioSampleSourceErrorDomain), code, std::move(reason));
        return nullptr;
    };
    std::string data = trackText;
    // The sentinels are dropped only as a pair, since encodeTrack adds its own: ;123? becomes 123.
    if (data.size() >= 2 && (data.front() == ';' || data.front() == '%') && data.back() == '?')
        data = data.substr(1, data.size() - 2);
    // canEncode accepts an empty string, so a text of sentinels alone has to be refused here.
    if (data.empty()) return refuse(3, "The track text is empty");
    // A sentinel inside the data would end the track early or start another one.
    auto fits = [&data](Format format, char start) {
        return stripesynth::canEncode(data, format) && data.find(start) == std::string::npos &&
               data.find('?') == std::string::npos;
    };
    std::optional<Format> format;
    // Numeric5 goes first, so plain digits take 5 bits each. An 'A' needs Alpha7, and a lower-case
    // 'a', with value 65, fits neither.
    if (fits(Format::Numeric5, ';')) format = Format::Numeric5;
    else if (fits(Format::Alpha7, '%')) format = Format::Alpha7;
    if (!format) return refuse(4, "The track text holds characters a stripe cannot hold");
    // Does not reach the abort in encodeTrack, because fits has already run canEncode for this
    // format.
    auto track = stripesynth::encodeTrack(data, *format);
    auto samples = stripesynth::toPCM16(stripesynth::synthesize(track.bits, options));
    return std::shared_ptr<StripeSwipeSampleSource>(new StripeSwipeSampleSource(std::move(samples)));
}
