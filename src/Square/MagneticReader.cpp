#include "Square/MagneticReader.h"

#include <algorithm>

namespace {

// The free helpers of the single-precision arithmetic. On a tie the first argument wins.
inline float maxf(float a, float b) { return a >= b ? a : b; }
inline float minf(float a, float b) { return a <= b ? a : b; }
inline float absf(float a) { return a < 0 ? -a : a; }

// 0.2 as the single-precision constant the thresholds were tuned with, used in double arithmetic.
constexpr double kFifth = static_cast<double>(0.2f);

struct TrackFormat {
    const char* startSentinel;
    const char* endSentinel;
    std::size_t width;        // bits per character, parity included
    int offset;               // added to a character's data value
    std::size_t minDistance;  // start to end sentinel, at least one data character between them
};

// Track 2 (ABA numeric) first, then track 1 (IATA alphanumeric).
constexpr TrackFormat kFormats[] = {
    {"11010", "11111", 5, '0', 10},
    {"1010001", "1111100", 7, ' ', 14},
};

// The start of the first start sentinel and the first end sentinel at a whole number of characters after
// it; false when the format is not in the bits.
bool findTrack(const std::string& bits, const TrackFormat& format, std::size_t& start, std::size_t& end) {
    start = bits.find(format.startSentinel);
    if (start == std::string::npos) return false;
    end = bits.find(format.endSentinel, start);
    while (end != std::string::npos && (end - start) % format.width != 0)
        end = bits.find(format.endSentinel, end + 1);
    if (end == std::string::npos) return false;
    return end - start >= format.minDistance;
}

// The data bits of the character at `pos`, least significant first, and whether its parity is odd.
int characterValue(const std::string& bits, std::size_t pos, std::size_t width, bool& parityOK) {
    int value = 0;
    int ones = 0;
    for (std::size_t k = 0; k + 1 < width; ++k) {
        if (bits[pos + k] == '1') {
            value |= 1 << k;
            ++ones;
        }
    }
    if (bits[pos + width - 1] == '1') ++ones;
    parityOK = (ones % 2) == 1;
    return value;
}

}  // namespace

MagneticReader::MagneticReader() = default;

int MagneticReader::decode() {
    findPeaks();
    findBits();
    return findChars();
}

void MagneticReader::findPeaks() {
    const double zero = zeroLevel_;
    float upper = static_cast<float>(zero + noiseLevel_);
    float lower = static_cast<float>(zero - noiseLevel_);
    bool inPulse = false;
    float previous = 0;
    float pulse = 0;
    std::list<Peak> peaks;

    auto retuned = [zero](float value) { return static_cast<float>(zero + kFifth * (value - zero)); };

    const std::int32_t count = static_cast<std::int32_t>(data_.size());
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = data_[static_cast<std::size_t>(i)];
        if (!inPulse && x > upper && previous > x) {
            // A positive pulse peaked at the previous sample.
            inPulse = true;
            pulse = previous;
            peaks.push_back({i - 1, 0, previous});
            upper = maxf(upper, retuned(pulse));
        } else if (inPulse && pulse > upper && x > pulse) {
            // It rises again: a further peak; the earlier one goes in the same-side pass below.
            pulse = x;
            peaks.push_back({i, 0, x});
            upper = maxf(upper, retuned(pulse));
        } else if (!inPulse && x < lower && x > previous) {
            // A negative pulse bottomed at the previous sample.
            inPulse = true;
            pulse = previous;
            peaks.push_back({i - 1, 0, previous});
            lower = minf(lower, retuned(pulse));
        } else if (inPulse && pulse < lower && x < pulse) {
            // It falls further: the pulse's one peak moves.
            pulse = x;
            peaks.back() = {i, 0, x};
            lower = minf(lower, retuned(pulse));
        } else if (inPulse && lower < x && x < upper) {
            inPulse = false;
        }
        previous = x;
    }

    auto excursion = [zero](const Peak& p) { return absf(static_cast<float>(p.value - zero)); };

    // Small pulses between two larger ones are noise. The first and last peak stay.
    if (peaks.size() >= 2) {
        auto it = std::next(peaks.begin());
        while (it != peaks.end() && std::next(it) != peaks.end()) {
            const float mean = (excursion(*std::prev(it)) + excursion(*std::next(it))) / 2;
            if (kFifth * mean > excursion(*it))
                it = peaks.erase(it);
            else
                ++it;
        }
    }

    // Pulses alternate: a run on one side collapses into its largest (measured from 0), the later on a tie.
    if (peaks.size() >= 2) {
        auto it = peaks.begin();
        while (std::next(it) != peaks.end()) {
            auto next = std::next(it);
            if ((it->value - zero) * (next->value - zero) <= 0) {
                it = next;
                continue;
            }
            if (absf(it->value) > absf(next->value)) *next = *it;
            peaks.erase(it);
            it = next;
        }
    }

    if (peaks.size() >= 2) {
        auto prev = peaks.begin();
        for (auto it = std::next(prev); it != peaks.end(); prev = it++) it->distance = it->position - prev->position;
        // The first peak has no interval before it.
        peaks.pop_front();
    }
    peaks_ = std::move(peaks);
}

void MagneticReader::findBits() {
    std::string bits;
    if (peaks_.size() >= 2) {
        double period = 0;
        double n = 0;
        for (auto it = peaks_.begin(); it != peaks_.end(); ++it) {
            const double d = it->distance;
            if (n < 3) {
                // The first intervals are taken to be whole cells: they set the period.
                period = period + d / 3;
            } else if (absf(static_cast<float>(d - period)) <= 0.25 * period) {
                period = avg(period, d, 0.3);
                bits += '0';
            } else if (absf(static_cast<float>(2 * d - period)) <= 0.25 * period) {
                period = avg(period, 2 * d, 0.3);
                auto next = std::next(it);
                if (next != peaks_.end()) {
                    const double d2 = next->distance;
                    if (absf(static_cast<float>(2 * d2 - period)) <= 0.25 * period) {
                        period = avg(period, 2 * d2, 0.3);
                        bits += '1';
                        it = next;
                        n = n + 1;
                    }
                }
            } else {
                // Neither: no bit, but the period still follows the interval.
                period = avg(period, d, 0.3);
            }
            n = n + 1;
        }
    }
    bits_ = std::move(bits);
}

int MagneticReader::findChars() {
    std::string bits = bits_;
    int result = findChars(bits, characters_);
    if (result == ResultNoTrack) {
        std::reverse(bits.begin(), bits.end());
        result = findChars(bits, characters_);
    }
    return result;
}

int MagneticReader::findChars(const std::string& bits, std::string& characters) {
    characters.clear();
    const TrackFormat* format = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    for (const auto& f : kFormats) {
        if (findTrack(bits, f, start, end)) {
            format = &f;
            break;
        }
    }
    if (!format) return ResultNoTrack;

    const std::size_t width = format->width;
    int result = ResultOK;
    int lrc = 0;
    for (std::size_t pos = start; pos <= end; pos += width) {
        bool parityOK;
        const int value = characterValue(bits, pos, width, parityOK);
        lrc ^= value;
        if (parityOK) {
            characters += static_cast<char>(value + format->offset);
        } else {
            characters += '|';
            result = ResultParityFailed;
        }
    }

    // The stripe's LRC character follows the end sentinel; it is judged only when it is whole and its own
    // parity is right.
    const std::size_t lrcPos = end + width;
    if (lrcPos + width <= bits.size()) {
        bool parityOK;
        const int read = characterValue(bits, lrcPos, width, parityOK);
        if (parityOK && read != lrc) result = ResultLRCFailed;
    }
    characters += static_cast<char>(lrc + format->offset);
    return result;
}
