/*
 * Drives a card reader with simulated audio hardware and checks the notifications it posts when
 * the headset state changes and when a card is swiped. Swipes enter at three depths: samples
 * handed straight to the swipe callback, audio cycles fed to the segmenting reader, and WAV
 * recordings played through the audio unit. A playback test creates the reader, observes it,
 * starts it and then plays, with the swipe notifications arriving on the audio thread. The audio
 * session and the hardware simulation are shared, so each test sets the plug state before it
 * creates a reader.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Square/ZDSquareCardReader.h"
#include "audio/StripeSynthesizer.h"
#include "audio/AVAudioSession.h"
#include "audio/AudioHardware.h"
#include "audio/AudioSampleSource.h"
#include "foundation/Log.h"
#include "foundation/NSErrorObject.h"
#include "testing/TestSupport.h"

namespace {

using stripesynth::Format;

// Collects the notifications of one name from one reader, on whatever thread they are posted.
class Observed {
public:
    // Registers in the constructor body, after the mutex and the vectors have been built, because
    // a notification may arrive on another thread as soon as the observer is in place. The
    // callback keeps this object's address, so the object must stay put; the mutex member already
    // rules out copying and moving.
    Observed(std::string_view name, const std::shared_ptr<ZDSquareCardReader>& reader) {
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(
            name, reader, nullptr, [this](const NSNotification& n) {
                std::lock_guard lock(mutex_);
                infos_.push_back(n.userInfo);
                // Pushed under the same lock as the dictionary, so entry i of both lists belongs
                // to the same notification.
                threads_.push_back(std::this_thread::get_id());
            });
    }
    // Unregisters before the members go away, since the callback writes to them.
    ~Observed() { NSNotificationCenter::defaultCenter().removeObserver(token_.get()); }
    // Returns a copy, which stays unchanged while further notifications arrive; a reference would
    // be read outside the lock.
    std::vector<ValueDictionary> infos() const {
        std::lock_guard lock(mutex_);
        return infos_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::size_t count() const { return infos().size(); }

private:
    std::shared_ptr<NSObject> token_;
    mutable std::mutex mutex_;
    std::vector<ValueDictionary> infos_;
    std::vector<std::thread::id> threads_;
};

// A missing key and a value that is no string both give an empty result, so the decode test also
// looks at count() to tell an absent key from an empty string.
std::string stringAt(const ValueDictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it != d.end() && it->second.isString() ? *it->second.stringPtr() : std::string();
}

std::optional<NSError> errorAt(const ValueDictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it != d.end() ? errorFromValue(it->second) : std::nullopt;
}

// Goes down one level: the decode test expects the general error outside and the specific cause
// here.
std::optional<NSError> underlying(const NSError& e) {
    auto it = e.userInfo.find(NSUnderlyingErrorKey);
    return it != e.userInfo.end() ? errorFromValue(it->second) : std::nullopt;
}

// Plays a recording through the simulated input as a WAV file and waits until every sample was handed out.
void play(const std::vector<std::int16_t>& samples, std::uint32_t framesPerCycle) {
    // The reader has to be started before this is called, because samples are handed out only
    // while an audio unit runs. The ASSERT macros need a function returning void, and a failure
    // leaves just this function; the calling test goes on.
    const std::string path = zdtest::makeTempFolder("wav") + "/swipe.wav";
    stripesynth::writeWAV(path, samples);
    NSError error;
    auto source = WAVFileSampleSource::open(path, &error);
    ASSERT_TRUE(source) << error.description();
    // Set before the source is installed, because the running unit may begin to read at once.
    AudioHardware::setFramesPerCycle(framesPerCycle);
    ASSERT_TRUE(AudioHardware::setInputSource(source));
    ASSERT_TRUE(AudioHardware::waitUntilInputIdle(120));
}

// Leaves the silences around the swipe at their defaults, unlike the decode test, which cuts them
// to 0.001: the quiet lead-in lets the reader learn the noise before the first pulse. An endSpb of
// 0 keeps the speed constant.
stripesynth::SwipeOptions options(double spb, double endSpb, bool reversed, double noise, double offset,
                                  std::uint32_t seed) {
    stripesynth::SwipeOptions o;
    o.samplesPerBit = spb;
    o.endSamplesPerBit = endSpb;
    o.reversed = reversed;
    o.noise = noise;
    o.dcOffset = offset;
    o.seed = seed;
    return o;
}

class CardReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Playing in real time would make each recording cost at least its half second of leading
        // silence.
        AudioHardware::setPacing(AudioHardware::Pacing::AsFastAsPossible);
        session = AVAudioSession::sharedInstance();
    }
    std::shared_ptr<AVAudioSession> session;
};

// ---- plugged state ----

TEST_F(CardReaderTest, FirstStartAnnouncesTheStateOnce) {
    // Each pass takes a fresh reader, whose state is still Unknown, so even the unplugged state
    // counts as a change.
    for (bool plugged : {true, false}) {
        session->simulateHeadsetPlugged(plugged);
        auto reader = ZDSquareCardReader::create();
        EXPECT_EQ(reader->state(), ZDSquareCardStateUnknown);
        Observed changes(ZDSquareCardReaderDidChangeState, reader);
        reader->start();
        EXPECT_EQ(changes.count(), 1u);
        // start() posts on the caller's thread before it returns, which is why the count can be
        // checked without waiting.
        EXPECT_EQ(changes.threads().at(0), std::this_thread::get_id());
        EXPECT_EQ(reader->state(), plugged ? ZDSquareCardStatePlugged : ZDSquareCardStateUnplugged);
        EXPECT_TRUE(Log::capturedContains(plugged ? "Square reader state: Plugged" : "Square reader state: Unplugged"));
        reader->stop();
        // The state outlives stop(), so this start finds nothing new to announce.
        reader->start();  // route unchanged
        EXPECT_EQ(changes.count(), 1u);
        reader->stop();
        EXPECT_EQ(reader->state(), plugged ? ZDSquareCardStatePlugged : ZDSquareCardStateUnplugged);
    }
}

// Walks one running reader through several routes. The count goes 1 after the start, 1 with
// another headset, 2 when the inputs vanish, 2 with the headset in second place and 3 once it is
// plugged in again.
TEST_F(CardReaderTest, RouteChangesRelearnNoiseAndFollowTheFirstInput) {
    session->simulateHeadsetPlugged(true);
    auto reader = ZDSquareCardReader::create();
    Observed changes(ZDSquareCardReaderDidChangeState, reader);
    reader->start();
    ASSERT_EQ(changes.count(), 1u);

    // Another route whose first input is still a headset microphone: nothing to announce.
    reader->swipeReader()->setNoiseThreshold(0.03f);
    session->simulateRouteChange(
        {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortHeadsetMic), "Other headset"),
         std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortBuiltInMic), "Mic")},
        {}, AVAudioSessionRouteChangeReasonOverride);
    EXPECT_EQ(changes.count(), 1u);
    // The threshold was set to 0.03 just before the change, so 0.2 and no measurements show that
    // learning starts over even though the plugged state stayed the same.
    EXPECT_FLOAT_EQ(reader->swipeReader()->noiseThreshold(), 0.2f);
    EXPECT_EQ(reader->swipeReader()->levelsMeasurementsCount(), 0u);

    // A route without inputs, then a headset microphone behind another input: unplugged both times.
    std::thread poster([&] { session->simulateRouteChange({}, {}, AVAudioSessionRouteChangeReasonOldDeviceUnavailable); });
    // Read before join(), because a joined std::thread reports the default id, which belongs to no
    // thread.
    const auto posterId = poster.get_id();
    poster.join();
    ASSERT_EQ(changes.count(), 2u);
    EXPECT_EQ(changes.threads().at(1), posterId);
    EXPECT_EQ(reader->state(), ZDSquareCardStateUnplugged);
    session->simulateRouteChange(
        {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortBuiltInMic), "Mic"),
         std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortHeadsetMic), "Headset")},
        {}, AVAudioSessionRouteChangeReasonNewDeviceAvailable);
    EXPECT_EQ(changes.count(), 2u);

    session->simulateHeadsetPlugged(true);
    EXPECT_EQ(changes.count(), 3u);
    EXPECT_EQ(reader->state(), ZDSquareCardStatePlugged);

    // A stopped reader no longer follows the route: unplugging now changes neither the count nor
    // the state.
    reader->stop();
    session->simulateHeadsetPlugged(false);
    EXPECT_EQ(changes.count(), 3u);
    EXPECT_EQ(reader->state(), ZDSquareCardStatePlugged);
}

// ---- the swipe path ----

struct DecodeCase {
    const char* name;
    std::string bits;
    std::string number;  // empty: no number key
    // Also the index into the descriptions in the test: 1 for no usable track, 2 for parity, 3 for
    // the LRC.
    long underlyingCode;  // 0: no error
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// The characters include both sentinels and the LRC, so 24 characters of data become 27.
const stripesynth::Track kTrack = stripesynth::encodeTrack("4000001234567899=2512101", Format::Numeric5);

// Toggles bits in a copy; the indices are not checked and must lie inside the string. After 20
// leading zeros, indices 20 to 24 hold the start sentinel and 25 to 29 the next character, low bit
// first and parity bit last.
std::string flipped(std::string bits, std::initializer_list<std::size_t> at) {
    for (auto i : at) bits[i] = bits[i] == '1' ? '0' : '1';
    return bits;
}

class CardReaderDecodeTest : public CardReaderTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(CardReaderDecodeTest, PostsCharactersBitsAndError) {
    const auto& c = GetParam();
    session->simulateHeadsetPlugged(true);
    auto reader = ZDSquareCardReader::create();
    // Picks up the plugged state without start(), so no audio runs and no state change is posted.
    reader->reloadStateWithNotification(false);
    Observed swipes(ZDSquareCardReaderDidSwipeCard, reader);
    stripesynth::SwipeOptions o;
    o.silenceBefore = o.silenceAfter = 0.001;
    auto samples = stripesynth::synthesize(c.bits, o);
    // Enters at the callback that normally receives a segmented swipe, so just the decoding and
    // the contents of the notification are under test.
    reader->squareSwipeReader(*reader->swipeReader(), samples.data(), static_cast<long>(samples.size()));

    ASSERT_EQ(swipes.count(), 1u);
    const auto info = swipes.infos()[0];
    EXPECT_EQ(stringAt(info, ZDSquareCardReaderNumberKey), c.number);
    // With nothing decoded the key is left out, not set to an empty string; the bits key follows
    // the same rule.
    EXPECT_EQ(info.count(ZDSquareCardReaderNumberKey), c.number.empty() ? 0u : 1u);
    const std::string bits = stringAt(info, ZDSquareCardReaderBitsKey);
    EXPECT_EQ(info.count(ZDSquareCardReaderBitsKey), bits.empty() ? 0u : 1u);
    auto error = errorAt(info, ZDSquareCardReaderErrorKey);
    if (c.underlyingCode == 0) {
        EXPECT_FALSE(error);
        // Number and bits alone: a good swipe carries no error key.
        EXPECT_EQ(info.size(), 2u);
        EXPECT_TRUE(Log::capturedContains("Reader read number of " + std::to_string(c.number.size()) + " characters"));
    } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "ZDSquareCardReaderErrorDomain");
        EXPECT_EQ(error->code, 1);
        EXPECT_EQ(error->localizedDescription(), "Decoding failure");
        auto cause = underlying(*error);
        ASSERT_TRUE(cause);
        EXPECT_EQ(cause->domain, "ZDSquareCardReaderErrorDomain");
        EXPECT_EQ(cause->code, c.underlyingCode);
        EXPECT_EQ(cause->userInfo.size(), 1u);
        // Indexed by the underlying code, so the order has to follow the codes. Index 0 only fills
        // the place of the case without an error.
        const char* descriptions[] = {"", "Corrupted bit stream", "Parity checking failed for some characters",
                                      "LRC checking failed"};
        EXPECT_EQ(cause->localizedDescription(), descriptions[c.underlyingCode]);
        EXPECT_TRUE(Log::capturedContains(std::string("Reader did fail 'Decoding failure' / '") +
                                          descriptions[c.underlyingCode] + "' with number of " +
                                          std::to_string(c.number.size()) + " characters"));
        // A failed decode learns the noise afresh.
        EXPECT_FLOAT_EQ(reader->swipeReader()->noiseThreshold(), 0.2f);
    }
    // Stripe data never reaches the log.
    for (const auto& e : Log::captured()) {
        EXPECT_EQ(e.message.find("4000001234567899"), std::string::npos) << e.message;
        // An empty string is found in every message, so a swipe without bits has to skip this
        // check.
        if (!bits.empty()) {
            EXPECT_EQ(e.message.find(bits.substr(0, 40)), std::string::npos) << e.message;
        }
    }
}

// The first data character, 4, is sent as 00100. Flipping index 29 gives 00101, whose even number
// of ones breaks the parity, so it shows as |; the LRC still fits because the data bits are
// intact. Flipping 25 and 29 gives 10101, a valid 5. The LRC computed from the data then changes
// by 4 ^ 5 = 1, and the last character shows that computed value.
INSTANTIATE_TEST_SUITE_P(
    CardReaderSwipes, CardReaderDecodeTest,
    ::testing::Values(
        DecodeCase{"Clean", kTrack.bits, kTrack.characters, 0},
        // The parity bit of the second data character (after 20 zeros and the start sentinel).
        DecodeCase{"Parity", flipped(kTrack.bits, {29}), ";|" + kTrack.characters.substr(2), 2},
        // A data bit and the parity bit of the first data character: parity holds, the LRC does not.
        DecodeCase{"LRC", flipped(kTrack.bits, {25, 29}),
                   ";5" + kTrack.characters.substr(2, kTrack.characters.size() - 3) +
                       static_cast<char>(kTrack.characters.back() ^ 1),
                   3},
        DecodeCase{"NoTrack", std::string(60, '0') + "1001" + std::string(40, '0'), "", 1},
        DecodeCase{"NoBits", "", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardReaderTest, SwipesOfTheWrongLengthAreNotAnnounced) {
    session->simulateHeadsetPlugged(true);
    auto reader = ZDSquareCardReader::create();
    reader->reloadStateWithNotification(false);
    Observed swipes(ZDSquareCardReaderDidSwipeCard, reader);
    auto& swipeReader = *reader->swipeReader();
    // Takes the samples by value, so mData points to a writable copy that lives until
    // processAudioData returns. One channel of 16-bit samples makes two bytes a frame.
    auto cycle = [&](std::vector<std::int16_t> s) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 1;
        list.mBuffers[0].mDataByteSize = static_cast<std::uint32_t>(s.size() * 2);
        list.mBuffers[0].mData = s.data();
        swipeReader.processAudioData(&list, static_cast<std::uint32_t>(s.size()));
    };
    cycle(std::vector<std::int16_t>(33000, 0));
    // 16384 is half of full scale (16384 / 32768 = 0.5) and so above the 0.2 threshold. The zeros
    // appended next bring the burst to an end after 100 samples.
    std::vector<std::int16_t> shortSwipe(100, 16384);
    shortSwipe.resize(100 + 4801, 0);
    cycle(shortSwipe);
    EXPECT_FLOAT_EQ(swipeReader.noiseThreshold(), 0.2f);  // learning restarted
    // Learning has begun again, so quiet samples must come before the next burst too.
    cycle(std::vector<std::int16_t>(33000, 0));
    // No silence follows this burst, so its length alone has to end it.
    cycle(std::vector<std::int16_t>(288000, 16384));
    EXPECT_EQ(swipes.count(), 0u);
    EXPECT_FLOAT_EQ(swipeReader.noiseThreshold(), 0.2f);
}

// ---- the whole chain: WAV file, audio unit, segmentation, decoder, notification ----

struct ChainCase {
    const char* name;
    std::string data;
    Format format;
    // Sizes such as 1 and 333 let the cycle edges fall anywhere within a pulse.
    std::uint32_t framesPerCycle;
    stripesynth::SwipeOptions first;
    stripesynth::SwipeOptions second;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class CardReaderChainTest : public CardReaderTest, public ::testing::WithParamInterface<ChainCase> {};

// Plays two swipes of one track in a single recording, so the reader has to be ready again after
// the first. In the cases below the second swipe is reversed and must still give the same
// characters.
TEST_P(CardReaderChainTest, DecodesEverySwipe) {
    const auto& c = GetParam();
    const auto track = stripesynth::encodeTrack(c.data, c.format);
    auto recording = stripesynth::toPCM16(stripesynth::synthesize(track.bits, c.first));
    stripesynth::append(recording, stripesynth::toPCM16(stripesynth::synthesize(track.bits, c.second)));

    session->simulateHeadsetPlugged(true);
    auto reader = ZDSquareCardReader::create();
    Observed swipes(ZDSquareCardReaderDidSwipeCard, reader);
    reader->start();
    play(recording, c.framesPerCycle);
    reader->stop();

    const auto infos = swipes.infos();
    ASSERT_EQ(infos.size(), 2u);
    for (const auto& info : infos) {
        EXPECT_EQ(stringAt(info, ZDSquareCardReaderNumberKey), track.characters);
        // The streamed part is evaluated only when the expectation fails, so the optional is
        // dereferenced only if it holds an error.
        EXPECT_FALSE(errorAt(info, ZDSquareCardReaderErrorKey)) << errorAt(info, ZDSquareCardReaderErrorKey)->description();
    }
    for (auto id : swipes.threads()) EXPECT_NE(id, std::this_thread::get_id());  // posted on the audio thread
}

// The cycle sizes run from 1 to 4096 frames because the result must not depend on how the
// recording is cut up. Speed, noise and offset vary over both formats, and each swipe has its own
// seed.
INSTANTIATE_TEST_SUITE_P(
    CardReaderChain, CardReaderChainTest,
    ::testing::Values(
        ChainCase{"Track2CycleOf1", "4000001234567899=2512101", Format::Numeric5, 1,
                  options(40, 0, false, 0, 0, 1), options(60, 0, true, 0, 0, 2)},
        ChainCase{"Track2CycleOf333", "4000001234567899=2512101", Format::Numeric5, 333,
                  options(30, 45, false, 0.003, 0.02, 3), options(45, 0, true, 0.003, 0.02, 4)},
        ChainCase{"Track2CycleOf1024Noisy", "6012345678901234=3001", Format::Numeric5, 1024,
                  options(50, 0, false, 0.01, -0.03, 5), options(35, 28, true, 0.01, -0.03, 6)},
        ChainCase{"Track1CycleOf4096", "B9876543210^CLUB^", Format::Alpha7, 4096,
                  options(40, 0, false, 0.005, 0.01, 7), options(30, 0, true, 0.005, 0.01, 8)},
        ChainCase{"Track1CycleOf1024Slow", "B9876543210^CLUB^", Format::Alpha7, 1024,
                  options(120, 90, false, 0.002, 0, 9), options(100, 0, true, 0.002, 0, 10)}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::int16_t> oneSwipe(std::uint32_t seed) {
    return stripesynth::toPCM16(stripesynth::synthesize(kTrack.bits, options(40, 0, false, 0.002, 0, seed)));
}

TEST_F(CardReaderTest, UnpluggingDropsSwipes) {
    session->simulateHeadsetPlugged(true);
    auto reader = ZDSquareCardReader::create();
    Observed swipes(ZDSquareCardReaderDidSwipeCard, reader);
    reader->start();
    session->simulateHeadsetPlugged(false);
    // The unit keeps running while unplugged: play still waits until the whole recording is
    // consumed. A missing notification therefore means that the swipe was dropped, not that it was
    // left unread.
    play(oneSwipe(1), 1024);
    EXPECT_EQ(swipes.count(), 0u);
    session->simulateHeadsetPlugged(true);
    // Plugging in again is enough, without another start(); the lead-in of this recording serves
    // to learn the noise afresh.
    play(oneSwipe(2), 1024);
    ASSERT_EQ(swipes.count(), 1u);
    EXPECT_EQ(stringAt(swipes.infos()[0], ZDSquareCardReaderNumberKey), kTrack.characters);
    reader->stop();
}

TEST_F(CardReaderTest, ALostCycleDropsTheSwipeUnderWay) {
    session->simulateHeadsetPlugged(true);
    auto reader = ZDSquareCardReader::create();
    Observed swipes(ZDSquareCardReaderDidSwipeCard, reader);
    reader->start();
    auto recording = oneSwipe(1);
    // Cycle 50 covers samples 51200 to 52223. The swipe starts in cycle 46, which covers 47104 to
    // 48127, and lasts over 8000 samples, so it runs past 55000 and the failed render falls well
    // inside it. The size check ensures that these samples still belong to the first recording.
    ASSERT_GT(recording.size(), 52u * 1024);
    stripesynth::append(recording, oneSwipe(2));
    // The first swipe starts at 0.5 s (cycle 46 of 1024 frames) and lasts over 8 000 samples.
    AudioHardware::failCall(AudioHardware::Call::Render, -1, 50);
    play(recording, 1024);
    reader->stop();
    // One result from two swipes: the interrupted one is given up, and the reader recovers in time
    // for the next.
    ASSERT_EQ(swipes.count(), 1u);
    EXPECT_EQ(stringAt(swipes.infos()[0], ZDSquareCardReaderNumberKey), kTrack.characters);
    EXPECT_TRUE(Log::capturedContains("Audio input cycle lost"));
}

TEST_F(CardReaderTest, ReleasedOnTheAudioThreadItStopsCleanly) {
    session->simulateHeadsetPlugged(true);
    auto reader = ZDSquareCardReader::create();
    std::mutex m;
    // Once the test resets its own pointer, this is its last strong reference, and the callback
    // drops it while the reader is announcing a swipe.
    std::shared_ptr<ZDSquareCardReader> held = reader;
    std::atomic<int> posts{0};
    // The null sender accepts posts from any reader. The callback refers to locals of this test,
    // so the token is removed before they go out of scope.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        ZDSquareCardReaderDidSwipeCard, nullptr, nullptr, [&](const NSNotification&) {
            ++posts;
            std::lock_guard lock(m);
            held.reset();  // the last holder lets go on the audio thread
        });
    reader->start();
    std::weak_ptr<ZDSquareCardReader> weak = reader;
    reader.reset();
    auto recording = oneSwipe(1);
    // The second swipe shows that nothing more is posted: had the unit gone on, posts would reach
    // 2.
    stripesynth::append(recording, oneSwipe(2));
    const std::string path = zdtest::makeTempFolder("wav") + "/swipe.wav";
    stripesynth::writeWAV(path, recording);
    // play() would not do here, since it expects the input to be used up and this recording is
    // abandoned halfway.
    AudioHardware::setInputSource(WAVFileSampleSource::open(path));
    // Polls for up to 500 times 10 ms, or 5 s, because the release happens on another thread.
    for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(weak.expired());
    // The unit stopped with its reader, so the rest of the recording stays unread.
    EXPECT_FALSE(AudioHardware::waitUntilInputIdle(0.3));
    EXPECT_EQ(posts.load(), 1);
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
}

}  // namespace
