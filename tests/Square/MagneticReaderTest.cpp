/*
 * Checks how magnetic stripe samples are decoded, stage by stage: samples become alternating peaks
 * with distances, distances become bits, and bits become characters with a parity and LRC result.
 * The first tests run findChars, findPeaks and findBits on hand-made input; later ones run
 * decode() on synthesized swipes in both directions. A reader gets its zero level, noise level and
 * samples first, and findBits works on the peaks that findPeaks left behind. The last test checks
 * how the cost grows with the number of samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "Square/MagneticReader.h"
#include "Square/ZDSquareSwipeDecoder.h"
#include "audio/StripeSynthesizer.h"
#include "testing/CostGrowth.h"

namespace {

using stripesynth::Format;

// Lets the cases below show one character per group; the decoder sees the bits without gaps.
std::string joined(std::initializer_list<const char*> groups) {
    std::string s;
    for (auto g : groups) s += g;
    return s;
}

// ---- characters ----

struct CharsCase {
    const char* name;
    std::string bits;
    // 0 for a good track, 1 for none, 2 for a parity failure and 3 for an LRC failure. When both
    // checks fail, 3 wins, as in DataBitFlipped.
    int result;
    // Ends with the LRC computed from the data, not the one read from the stripe.
    std::string characters;
};

void PrintTo(const CharsCase& c, std::ostream* os) { *os << c.name; }

class FindCharsTest : public ::testing::TestWithParam<CharsCase> {};

TEST_P(FindCharsTest, DecodesTrack) {
    const auto& c = GetParam();
    // Starts non-empty so that the cases without a track show that findChars clears the string.
    std::string out = "left over";
    EXPECT_EQ(MagneticReader::findChars(c.bits, out), c.result);
    EXPECT_EQ(out, c.characters);
}

// In WorkedExample the values are 11, 1 and 15, low bit first and parity last, so the LRC is 11 ^
// 1 ^ 15 = 5. A character with bad parity shows as |, but its data bits still enter the LRC:
// ParityBitFlipped keeps the 1 and matches 5, while DataBitFlipped reads 3 and computes 11 ^ 3 ^
// 15 = 7. Bad parity in the LRC itself is not reported.
INSTANTIATE_TEST_SUITE_P(
    StripeTracks, FindCharsTest,
    ::testing::Values(
        CharsCase{"WorkedExample", joined({"0000", "11010", "10000", "11111", "10101", "0000"}), 0, ";1?5"},
        CharsCase{"ParityBitFlipped", joined({"0000", "11010", "10001", "11111", "10101", "0000"}), 2, ";|?5"},
        CharsCase{"DataBitFlipped", joined({"0000", "11010", "11000", "11111", "10101", "0000"}), 3, ";|?7"},
        CharsCase{"LRCWithBadParityIsNotCompared", joined({"0000", "11010", "10000", "11111", "10100", "0000"}), 0, ";1?5"},
        CharsCase{"WrongLRCWithGoodParity", joined({"0000", "11010", "10000", "11111", "01101", "0000"}), 3, ";1?5"},
        // Fewer bits than one character after the end sentinel: nothing is read past the end.
        CharsCase{"TruncatedLRC", joined({"11010", "10000", "11111", "011"}), 0, ";1?5"},
        CharsCase{"NoLRCBits", joined({"11010", "10000", "11111"}), 0, ";1?5"},
        // No data character between the sentinels.
        CharsCase{"SentinelsOnly", joined({"0000", "11010", "11111", "0000"}), 1, ""},
        CharsCase{"Empty", "", 1, ""},
        // "11111" straddling two characters is skipped; the aligned end sentinel is taken.
        CharsCase{"MisalignedEndSentinelSkipped", joined({"11010", "00111", "11001", "11111", "11010"}), 0, ";<3?;"},
        // Track 1: "%A?" with the LRC 5 ^ 33 ^ 31 = 59, "[".
        CharsCase{"SevenBitTrack", joined({"000", "1010001", "1000011", "1111100", "1101110", "000"}), 0, "%A?["}),
    [](const auto& info) { return std::string(info.param.name); });

// findChars is not told the format, so it has to recognise five-bit and seven-bit tracks from the
// bits alone.
TEST(MagneticReaderChars, EncodedTracksOfBothFormatsDecode) {
    for (auto [data, format] : {std::pair{std::string("4000001234567899=2512101"), Format::Numeric5},
                                std::pair{std::string("B9876543210^CLUB^"), Format::Alpha7}}) {
        auto track = stripesynth::encodeTrack(data, format);
        std::string out;
        EXPECT_EQ(MagneticReader::findChars(track.bits, out), 0) << data;
        EXPECT_EQ(out, track.characters);
    }
}

// ---- peaks and bits, from crafted samples ----

// Triangular pulses of three samples (0.6 a, a, 0.6 a) centred on the given positions.
std::vector<float> pulses(const std::vector<std::pair<int, float>>& at, std::size_t length) {
    // Positions must run from 1 to length - 2, because both neighbours are written without a
    // check. The pair {10, 0.5} puts 0.3, 0.5 and 0.3 at indices 9 to 11. Pulses that overlap
    // overwrite each other instead of adding up.
    std::vector<float> s(length, 0.0f);
    for (auto [pos, a] : at) {
        s[static_cast<std::size_t>(pos - 1)] = 0.6f * a;
        s[static_cast<std::size_t>(pos)] = a;
        s[static_cast<std::size_t>(pos + 1)] = 0.6f * a;
    }
    return s;
}

// Alternating pulses with the given intervals after a first one at 10.
std::vector<float> alternating(const std::vector<int>& intervals) {
    // Intervals of 40 and 20 give +0.5 at 10, -0.5 at 50 and +0.5 at 70.
    std::vector<std::pair<int, float>> at;
    int pos = 10;
    float a = 0.5f;
    at.push_back({pos, a});
    for (int d : intervals) {
        pos += d;
        a = -a;
        at.push_back({pos, a});
    }
    // The extra length leaves zeros after the last pulse, so that it too can end.
    return pulses(at, static_cast<std::size_t>(pos + 20));
}

// Fixes both levels by hand, so the peaks depend on the samples alone. The caller still has to run
// findPeaks or decode.
MagneticReader readerFor(std::vector<float> samples, double noise = 0.01) {
    MagneticReader r;
    r.setZeroLevel(0);
    r.setNoiseLevel(noise);
    r.setData(std::move(samples));
    return r;
}

std::vector<int> distances(const MagneticReader& r) {
    std::vector<int> d;
    for (auto& p : r.peaks()) d.push_back(p.distance);
    return d;
}

TEST(MagneticReaderPeaks, AlternatingPulsesGiveTheirIntervals) {
    auto r = readerFor(alternating({40, 40, 40, 41, 20, 21, 40}));
    r.findPeaks();
    EXPECT_EQ(distances(r), (std::vector<int>{40, 40, 40, 41, 20, 21, 40}));
    ASSERT_EQ(r.peaks().size(), 7u);
    // The pulse at 10 has no predecessor and serves only as the origin of the first distance, so
    // eight pulses give seven peaks.
    EXPECT_EQ(r.peaks().front().position, 50);
    EXPECT_FLOAT_EQ(r.peaks().front().value, -0.5f);
}

TEST(MagneticReaderPeaks, SmallPulseIsDroppedAndSameSidePeaksCollapseToTheLater) {
    // +0.5, a small -0.05 (seen: the lower threshold has not widened yet), +0.5, -0.5, +0.5.
    auto r = readerFor(pulses({{10, 0.5f}, {30, -0.05f}, {50, 0.5f}, {90, -0.5f}, {130, 0.5f}}, 160));
    r.findPeaks();
    ASSERT_EQ(r.peaks().size(), 2u);
    EXPECT_EQ(r.peaks().front().position, 90);
    EXPECT_EQ(r.peaks().front().distance, 40);  // measured from the later of the two equal peaks at 50
    EXPECT_EQ(r.peaks().back().position, 130);
}

TEST(MagneticReaderPeaks, SameSideRunKeepsTheLargest) {
    // Of the two positive pulses the 0.5 at 40 wins over the 0.3 at 60, so the distances are 40 -
    // 10 = 30 and 100 - 40 = 60. Keeping the later one would give 50 and 40.
    auto r = readerFor(pulses({{10, -0.5f}, {40, 0.5f}, {60, 0.3f}, {100, -0.5f}, {140, 0.5f}}, 170));
    r.findPeaks();
    EXPECT_EQ(distances(r), (std::vector<int>{30, 60, 40}));
}

TEST(MagneticReaderPeaks, ValuesOnAThresholdAreNotBeyondIt) {
    // The noise band is ±0.1. A positive pulse, one sample `gap` and at once a negative pulse, then a
    // positive one: the negative pulse counts only when the pulse before it ended, which takes a sample
    // strictly inside the band.
    for (auto [gap, expectedPeaks] : {std::pair{0.1f, 1u}, std::pair{0.05f, 2u}, std::pair{-0.1f, 1u}}) {
        // Index 8 is the one sample between the pulses at 5 to 7 and 9 to 11, so its value alone
        // decides whether the first pulse ends in time. The third pulse stands clear, after zeros
        // from 12 to 19.
        std::vector<float> s(40, 0.0f);
        s[5] = 0.3f, s[6] = 0.5f, s[7] = 0.3f;
        s[8] = gap;
        s[9] = -0.3f, s[10] = -0.5f, s[11] = -0.3f;
        s[20] = 0.3f, s[21] = 0.5f, s[22] = 0.3f;
        auto r = readerFor(s, 0.1);
        r.findPeaks();
        EXPECT_EQ(r.peaks().size(), expectedPeaks) << "gap " << gap;
    }
    // A pulse that only reaches the threshold is none.
    auto flat = readerFor(std::vector<float>{0, 0.1f, 0.1f, 0.1f, 0, -0.1f, -0.1f, 0}, 0.1);
    flat.findPeaks();
    EXPECT_TRUE(flat.peaks().empty());
}

struct BitsCase {
    const char* name;
    std::vector<int> intervals;
    std::string bits;
};

void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.name; }

class FindBitsTest : public ::testing::TestWithParam<BitsCase> {};

TEST_P(FindBitsTest, RecoversBits) {
    auto r = readerFor(alternating(GetParam().intervals));
    r.findPeaks();
    r.findBits();
    EXPECT_EQ(r.bits(), GetParam().bits);
}

// The first three intervals set the cell length and give no bits. After that a whole cell is a 0
// and two half cells are a 1: 41 gives 0, 20 with 21 gives 1, and 40 gives 0. In the odd case the
// period moves by three tenths of the difference, 40 + 0.3 * (60 - 40) = 46, which leaves 52 only
// 6 away instead of 12.
INSTANTIATE_TEST_SUITE_P(
    StripeCells, FindBitsTest,
    ::testing::Values(BitsCase{"WholeAndHalfCells", {40, 40, 40, 41, 20, 21, 40}, "010"},
                      // 20 is a half cell, 40 after it is not: no bit, and 40 then counts by itself.
                      BitsCase{"LoneHalfCell", {40, 40, 40, 20, 40, 40}, "00"},
                      // 60 is neither but moves the period to 46, within reach of 52.
                      BitsCase{"OddIntervalMovesThePeriod", {40, 40, 40, 60, 52}, "0"},
                      BitsCase{"OnlyCalibration", {40, 40, 40}, ""},
                      BitsCase{"TwoPeaks", {40}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MagneticReaderDecode, TooFewPeaksOrNoSamplesGiveNoTrack) {
    // These inputs have at most two distances, fewer than the three that calibration uses up.
    for (auto samples : {std::vector<float>{}, alternating({}), alternating({40}), alternating({40, 40})}) {
        auto r = readerFor(samples);
        EXPECT_EQ(r.decode(), MagneticReader::ResultNoTrack);
        EXPECT_TRUE(r.bits().empty());
        EXPECT_TRUE(r.characters().empty());
    }
}

// ---- whole swipes ----

struct SwipeCase {
    const char* name;
    std::string data;
    Format format;
    stripesynth::SwipeOptions options;
};

// An endSpb of 0 keeps the speed constant. The silences can be short because the test sets the
// levels itself and nothing has to be learned from them.
stripesynth::SwipeOptions swipe(double spb, double endSpb = 0, double noise = 0, double offset = 0,
                                stripesynth::PulseShape shape = stripesynth::PulseShape::Gaussian) {
    stripesynth::SwipeOptions o;
    o.samplesPerBit = spb;
    o.endSamplesPerBit = endSpb;
    o.noise = noise;
    o.dcOffset = offset;
    o.shape = shape;
    o.silenceBefore = 0.001;
    o.silenceAfter = 0.001;
    return o;
}

void PrintTo(const SwipeCase& c, std::ostream* os) { *os << c.name; }

class SwipeDecodeTest : public ::testing::TestWithParam<SwipeCase> {};

TEST_P(SwipeDecodeTest, BothDirectionsGiveTheTrack) {
    const auto& c = GetParam();
    auto track = stripesynth::encodeTrack(c.data, c.format);
    // Cut from the first 1 to the last, because calibration uses up some of the outer zeros and
    // the number read back differs from the number encoded.
    const std::string core = track.bits.substr(track.bits.find('1'), track.bits.rfind('1') - track.bits.find('1') + 1);
    for (bool reversed : {false, true}) {
        auto o = c.options;
        o.reversed = reversed;
        MagneticReader r;
        r.setZeroLevel(o.dcOffset);
        // The band is five times the noise, so a noise of 0.01 gives 0.05; without noise the lower
        // limit of 0.01 applies.
        r.setNoiseLevel(std::max(0.01, 5 * o.noise));
        r.setData(stripesynth::synthesize(track.bits, o));
        EXPECT_EQ(r.decode(), 0) << (reversed ? "reversed" : "forward");
        EXPECT_EQ(r.characters(), track.characters) << (reversed ? "reversed" : "forward");
        // The bits stay in the order they were read; a reversed swipe decodes on the second attempt.
        std::string read = r.bits();
        std::string ignored;
        // Forward bits must give a track at once and reversed bits none. The data of a new case
        // must therefore not happen to look like a track when read from the other end.
        EXPECT_EQ(MagneticReader::findChars(read, ignored) == 1, reversed);
        if (reversed) std::reverse(read.begin(), read.end());
        EXPECT_NE(read.find(core), std::string::npos) << (reversed ? "reversed" : "forward");
    }
}

INSTANTIATE_TEST_SUITE_P(
    StripeSwipes, SwipeDecodeTest,
    ::testing::Values(
        SwipeCase{"Track2Steady", "4000001234567899=2512101", Format::Numeric5, swipe(40)},
        SwipeCase{"Track2Slow", "4000001234567899=2512101", Format::Numeric5, swipe(160)},
        SwipeCase{"Track2Fast", "4000001234567899=2512101", Format::Numeric5, swipe(14)},
        SwipeCase{"Track2Accelerating", "4000001234567899=2512101", Format::Numeric5, swipe(60, 30)},
        SwipeCase{"Track2NoisyWithOffset", "4000001234567899=2512101", Format::Numeric5, swipe(40, 50, 0.01, 0.2)},
        SwipeCase{"Track2Triangles", "4000001234567899=2512101", Format::Numeric5,
                  swipe(40, 0, 0, 0, stripesynth::PulseShape::Triangle)},
        SwipeCase{"Track1Steady", "B9876543210^CLUB^", Format::Alpha7, swipe(40)},
        SwipeCase{"Track1Decelerating", "B9876543210^CLUB^", Format::Alpha7, swipe(25, 55)},
        SwipeCase{"Track1NoisyWithOffset", "B9876543210^CLUB^", Format::Alpha7,
                  swipe(40, 0, 0.01, -0.1)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(MagneticReaderDecode, ATrackFoundForwardIsNotTriedReversed) {
    // Forward the bits hold a track with a parity error; reversed they would hold a clean one.
    const std::string bad = "11010100011111110101";
    // This is ;1?5, and bad is the same track with the parity bit of the 1 flipped. Turned round
    // and placed last, it is what a reading from the far end would meet first. decode() reverses
    // the bits only when it finds no track, so the parity failure stands.
    std::string good = "11010100001111110101";
    std::reverse(good.begin(), good.end());
    const std::string bits = std::string(20, '0') + bad + std::string(10, '0') + good + std::string(20, '0');
    stripesynth::SwipeOptions o;
    o.silenceBefore = o.silenceAfter = 0.001;
    MagneticReader r;
    r.setZeroLevel(0);
    r.setNoiseLevel(0.01);
    r.setData(stripesynth::synthesize(bits, o));
    EXPECT_EQ(r.decode(), MagneticReader::ResultParityFailed);
    EXPECT_EQ(r.characters(), ";|?5");
}

// decode() has to start from empty peaks, bits and characters and leave the samples as they were;
// otherwise the second run would add to the first or read different input.
TEST(MagneticReaderDecode, DecodingTwiceGivesTheSameResult) {
    auto track = stripesynth::encodeTrack("12345=67890", Format::Numeric5);
    stripesynth::SwipeOptions o;
    o.silenceBefore = o.silenceAfter = 0.001;
    MagneticReader r;
    r.setZeroLevel(0);
    r.setNoiseLevel(0.01);
    r.setData(stripesynth::synthesize(track.bits, o));
    ASSERT_EQ(r.decode(), 0);
    const auto bits = r.bits();
    const auto peaks = r.peaks().size();
    EXPECT_EQ(r.decode(), 0);
    EXPECT_EQ(r.bits(), bits);
    EXPECT_EQ(r.peaks().size(), peaks);
    EXPECT_EQ(r.characters(), track.characters);
}

// A swipe is at most three seconds of samples; decoding costs about its length whatever it holds: noise,
// which is all peaks, and a tone, which is all edges.
TEST(MagneticReaderDecode, DecodingCostsAboutTheSwipesLength) {
    // Takes a sample function and returns a factory that builds n samples and hands back a closure
    // that only decodes, which keeps the preparation out of the decoding step. Each run uses a new
    // decoder, so no state carries over.
    auto decoding = [](std::function<float(std::size_t)> sample) {
        return [sample](std::size_t n) -> std::function<void()> {
            std::vector<float> samples(n);
            for (std::size_t i = 0; i < n; ++i) samples[i] = sample(i);
            return [samples] {
                ZDSquareSwipeDecoder decoder;
                decoder.setNoiseLevel(0.015f);
                decoder.decodeWavData(samples.data(), static_cast<long>(samples.size()));
            };
        };
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("noise", decoding([](std::size_t i) {
        // A multiplicative hash serves as noise, so a given index has the same value in each run;
        // the unsigned product wraps by definition. Index 1 gives 2654435761 >> 8 = 10368889,
        // which is 889 modulo 2000 and becomes 0.889 - 1 = -0.111. The values lie between -1 and
        // 0.999.
        const std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u;
        return static_cast<float>((x >> 8) % 2000) / 1000.0f - 1.0f;
    }), 12000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("tone", decoding([](std::size_t i) {
        // A step of 0.7 radians makes a period of about nine samples, so the tone passes through
        // the noise band of 0.015 on either side of zero twice in each period.
        return 0.5f * std::sin(static_cast<float>(i) * 0.7f);
    }), 12000));
}

}  // namespace
