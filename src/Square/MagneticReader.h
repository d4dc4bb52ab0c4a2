#pragma once
// MagneticReader: turns the audio samples of one card swipe into the bits and characters of one stripe track.
//
// A stripe is F2F (Aiken biphase) coded: every bit cell starts with a flux reversal and a 1 has another one
// in the middle of its cell; the read head turns each reversal into a pulse of alternating polarity. The
// reader finds the pulses (peaks), classifies the intervals between them as whole cells (0) or pairs of half
// cells (1), and looks in the bits for a 5-bit numeric or a 7-bit alphanumeric track with its sentinels,
// odd parity per character and the longitudinal redundancy check (LRC). Bits that hold no track are tried
// once more reversed, for a card swiped the other way.
//
// Single precision is used where the stripe format's thresholds were tuned with it; keep the types as they
// are. One instance is used by one thread at a time.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

class MagneticReader {
public:
    struct Peak {
        std::int32_t position = 0;  // sample index of the pulse's extreme
        std::int32_t distance = 0;  // samples since the previous peak
        float value = 0;            // sample value at the extreme
    };

    // Result codes of decode() and findChars().
    enum Result : int {
        ResultOK = 0,              // a track, every check passed
        ResultNoTrack = 1,         // no sentinel pair in either direction; no characters
        ResultParityFailed = 2,    // characters that failed parity read "|"
        ResultLRCFailed = 3,       // the LRC read (with good parity) differs from the computed one
    };

    MagneticReader();

    const std::vector<float>& data() const { return data_; }
    void setData(const std::vector<float>& data) { data_ = data; }
    void setData(std::vector<float>&& data) { data_ = std::move(data); }
    // The rest level of the signal and the starting half-width of the band around it in which nothing
    // counts as a pulse. Neither has a default: set both before decode().
    double zeroLevel() const { return zeroLevel_; }
    void setZeroLevel(double zeroLevel) { zeroLevel_ = zeroLevel; }
    double noiseLevel() const { return noiseLevel_; }
    void setNoiseLevel(double noiseLevel) { noiseLevel_ = noiseLevel; }

    const std::list<Peak>& peaks() const { return peaks_; }
    // "0" and "1" in the order they were read.
    const std::string& bits() const { return bits_; }
    // Start sentinel, data, end sentinel and the computed LRC character.
    const std::string& characters() const { return characters_; }

    // findPeaks(), findBits(), findChars(); answers the last one's result.
    int decode();
    void findPeaks();
    void findBits();
    // Decodes the reader's bits (reversed when they hold no track) into its characters.
    int findChars();
    // Decodes `bits` into `characters` (replaced); touches nothing of a reader.
    static int findChars(const std::string& bits, std::string& characters);

    // a × (1 − w) + b × w
    static double avg(double a, double b, double w) { return a * (1 - w) + b * w; }

private:
    std::vector<float> data_;
    double zeroLevel_ = 0;  // callers always set both; 0 only keeps an unset value defined
    double noiseLevel_ = 0;
    std::list<Peak> peaks_;
    std::string bits_;
    std::string characters_;
};
