// The run command's console: commands reach the screen as taps, drags and typing, pictures are written,
// swipes reach a listening stripe reader, hardware cards come into range of a scanning central, and bad
// commands are answered without effect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <istream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "Square/ZDSquareCardReader.h"
#include "app/CommandConsole.h"
#include "audio/AVAudioSession.h"
#include "audio/AudioHardware.h"
#include "audio/AudioSampleSource.h"
#include "audio/StripeSynthesizer.h"
#include "bluetooth/CBCentralManager.h"
#include "foundation/Log.h"
#include "graphics/UIImage.h"
#include "Hardware/HWCardHardwareIdentifier.h"
#include "bluetooth/CBSimulator.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UITextField.h"
#include "uikit/UIWindow.h"

namespace {

class Recorder : public NSObject {
public:
    int taps = 0;
    void tapped() { ++taps; }
};

class CommandConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<UIView>();
        button = std::make_shared<UIButton>(CGRectMake(20, 100, 100, 40));
        button->addTarget(recorder, &Recorder::tapped, UIControlEventTouchUpInside);
        field = std::make_shared<UITextField>(CGRectMake(20, 200, 200, 30));
        root->addSubview(button);
        root->addSubview(field);
        window = zdtest::showInWindow(root);
        screen = zdtest::sandboxHome() + "/screen.png";
        console = std::make_shared<CommandConsole>(screen);
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<UIView> root;
    std::shared_ptr<UIButton> button;
    std::shared_ptr<UITextField> field;
    std::shared_ptr<UIWindow> window;
    std::string screen;
    std::shared_ptr<CommandConsole> console;
};

bool readerPlugged() {
    const auto& inputs = AVAudioSession::sharedInstance()->currentRoute()->inputs();
    return !inputs.empty() && inputs.front()->portType() == AVAudioSessionPortHeadsetMic;
}

// A card reader listening on the simulated input, which hands out recordings at once unless told otherwise,
// and the numbers it decoded.
class SwipeTest : public CommandConsoleTest {
protected:
    void SetUp() override {
        CommandConsoleTest::SetUp();
        AudioHardware::setPacing(AudioHardware::Pacing::AsFastAsPossible);
        AVAudioSession::sharedInstance()->simulateHeadsetPlugged(false);
        reader = ZDSquareCardReader::create();
        token = NSNotificationCenter::defaultCenter().addObserverForName(
            ZDSquareCardReaderDidSwipeCard, reader, nullptr, [this](const NSNotification& n) {
                std::lock_guard lock(mutex);
                auto it = n.userInfo.find(ZDSquareCardReaderNumberKey);
                numbers.push_back(it != n.userInfo.end() ? it->second.asString().value_or("") : "");
            });
        reader->start();
    }
    void TearDown() override {
        reader->stop();
        NSNotificationCenter::defaultCenter().removeObserver(token.get());
        AudioHardware::setInputSource(nullptr);
        AudioHardware::setPacing(AudioHardware::Pacing::RealTime);
    }
    // The numbers decoded once the recording was played out.
    std::vector<std::string> decoded() {
        EXPECT_TRUE(AudioHardware::waitUntilInputIdle(30));
        std::lock_guard lock(mutex);
        return std::exchange(numbers, {});
    }

    std::shared_ptr<ZDSquareCardReader> reader;
    std::shared_ptr<NSObject> token;
    std::mutex mutex;
    std::vector<std::string> numbers;
};

TEST_F(SwipeTest, ASwipePlugsTheReaderInAndIsDecoded) {
    using stripesynth::encodeTrack;
    using stripesynth::Format;
    // In real time, as the application runs: the reader is plugged in just before the swipe plays.
    AudioHardware::setPacing(AudioHardware::Pacing::RealTime);
    ASSERT_EQ(reader->state(), ZDSquareCardStateUnplugged);
    EXPECT_EQ(console->perform("swipe 7788001234567"), "ok the reader was plugged in");
    EXPECT_EQ(reader->state(), ZDSquareCardStatePlugged);
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        std::lock_guard lock(mutex);
        return !numbers.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::exchange(numbers, {}),
                  std::vector<std::string>{encodeTrack("7788001234567", Format::Numeric5).characters});
    }
    AudioHardware::setPacing(AudioHardware::Pacing::AsFastAsPossible);

    // Sentinels may be given; letters make it a track 1 stripe.
    EXPECT_EQ(console->perform("swipe ;7788001234567=2512?"), "ok");
    EXPECT_EQ(decoded(), std::vector<std::string>{encodeTrack("7788001234567=2512", Format::Numeric5).characters});
    EXPECT_EQ(console->perform("swipe B9876543210^CLUB^"), "ok");
    EXPECT_EQ(decoded(),
              std::vector<std::string>{encodeTrack("B9876543210^CLUB^", Format::Alpha7).characters});

    // A recording plays the same way.
    const std::string wav = zdtest::sandboxHome() + "/swipe.wav";
    stripesynth::writeWAV(wav, stripesynth::toPCM16(stripesynth::synthesize(
                                   encodeTrack("6001234567890", Format::Numeric5).bits, stripesynth::SwipeOptions{})));
    EXPECT_EQ(console->perform("swipe-file " + wav), "ok");
    EXPECT_EQ(decoded(), std::vector<std::string>{encodeTrack("6001234567890", Format::Numeric5).characters});

    // The stripe's text stays out of the log.
    EXPECT_FALSE(Log::capturedContains("7788001234567"));
    EXPECT_FALSE(Log::capturedContains("6001234567890"));
}

TEST_F(SwipeTest, RefusedSwipesNeitherPlugTheReaderInNorPlay) {
    const std::string slow = zdtest::sandboxHome() + "/slow.wav";
    stripesynth::writeWAV(slow, std::vector<std::int16_t>(4410, 0), 44100);
    struct Case {
        std::string line;
        std::string answer;  // its beginning
    };
    const Case cases[] = {
        {"swipe", "error: swipe takes a track text"},
        {"swipe ;?", "error: The track text is empty"},
        {"swipe club card", "error: The track text holds characters a stripe cannot hold"},
        {"swipe 12?34", "error: The track text holds characters a stripe cannot hold"},
        {"swipe-file", "error: swipe-file takes a sound file"},
        {"swipe-file /no/such/swipe.wav", "error: Cannot read the sound file /no/such/swipe.wav"},
        {"swipe-file " + slow, "error: the recording runs at 44100 Hz, the reader at 96000 Hz"},
    };
    for (const auto& c : cases) {
        auto answer = console->perform(c.line);
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.line << ": " << answer;
    }
    EXPECT_FALSE(readerPlugged());
    EXPECT_FALSE(AudioHardware::inputSource());
}

// Records the names of the devices a central discovers.
class Scanner : public CBCentralManagerDelegate {
public:
    void centralManagerDidUpdateState(CBCentralManager&) override {}
    void centralManagerDidDiscoverPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                             const ValueDictionary& advertisement, int) override {
        std::lock_guard lock(mutex);
        names.push_back(advertisement.at(std::string(CBAdvertisementDataLocalNameKey)).asString().value_or("?"));
    }
    std::vector<std::string> found() {
        std::lock_guard lock(mutex);
        return names;
    }
    std::mutex mutex;
    std::vector<std::string> names;
};

TEST_F(CommandConsoleTest, HardwareCardsComeIntoRangeOfAScanningCentral) {
    auto scanner = std::make_shared<Scanner>();
    auto central = CBCentralManager::create(scanner, DispatchQueue::main());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return central->state() == CBManagerStatePoweredOn; }));
    central->scanForPeripheralsWithServices(std::nullopt);

    // Unnamed cards get valid identifiers of the partner, each its own.
    auto first = console->perform("hardware-card");
    auto second = console->perform("hardware-card");
    ASSERT_EQ(first.substr(0, 6), "ok 77-");
    ASSERT_EQ(second.substr(0, 6), "ok 77-");
    EXPECT_NE(first, second);
    EXPECT_EQ(console->perform("hardware-card Kitchen card"), "ok Kitchen card");
    const std::vector<std::string> expected{first.substr(3), second.substr(3), "Kitchen card"};
    EXPECT_TRUE(zdtest::runMainUntil([&] { return scanner->found().size() == 3; }));
    EXPECT_EQ(scanner->found(), expected);
    for (auto& name : {first.substr(3), second.substr(3)})
        EXPECT_TRUE(HWCardHardwareIdentifier::cardHardwareIdentifierWithString(name)) << name;

    // The console's end takes its cards out of range.
    console.reset();
    EXPECT_TRUE(CBSimulator::shared().peripherals().empty());
}

TEST_F(CommandConsoleTest, TapsAndTypingReachTheScreenAndEachCommandRedrawsIt) {
    EXPECT_EQ(console->perform("tap 70 120"), "ok");
    EXPECT_EQ(recorder->taps, 1);
    EXPECT_EQ(console->perform("tap 300 600"), "ok");
    EXPECT_EQ(recorder->taps, 1);
    zdtest::drainMain();
    ASSERT_TRUE(std::filesystem::exists(screen));
    auto picture = UIImage::imageWithContentsOfFile(screen);
    ASSERT_TRUE(picture);
    EXPECT_GE(picture->size().width, window->bounds().size.width);

    EXPECT_EQ(console->perform("type Мир"), "error: nothing takes text");
    console->perform("tap 60 215");
    EXPECT_EQ(console->perform("type Мир 42"), "ok");
    EXPECT_EQ(console->perform("delete 2"), "ok");
    EXPECT_EQ(field->text(), "Мир ");
}

TEST_F(CommandConsoleTest, TheCaretKeysMoveWhereTypingGoesAndDeleteForwardRemovesTheCharacterAfterIt) {
    EXPECT_EQ(console->perform("left"), "error: nothing takes text");
    console->perform("tap 60 215");
    const struct {
        const char* line;
        const char* text;
        NSUInteger caret;
    } steps[] = {
        {"type 2024", "2024", 4},
        {"left 2", "2024", 2},
        {"type -", "20-24", 3},
        {"home", "20-24", 0},
        {"type №", "№20-24", 1},
        {"right", "№20-24", 2},
        {"delete-forward", "№2-24", 2},
        {"delete-forward 9", "№2", 2},
        {"left", "№2", 1},
        {"delete", "2", 0},
        {"end", "2", 1},
        {"type 😀", "2😀", 3},
        {"left", "2😀", 1},
        {"right 5", "2😀", 3},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(console->perform(step.line), "ok") << step.line;
        EXPECT_EQ(field->text(), step.text) << step.line;
        EXPECT_EQ(field->selectedRange(), NSMakeRange(step.caret, 0)) << step.line;
    }
}

TEST_F(CommandConsoleTest, BadCommandsAreAnsweredAndChangeNothing) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"", "ok"},
        {"tap 10", "error: tap takes X Y"},
        {"drag 1 2 3", "error: drag takes X1 Y1 X2 Y2"},
        {"shot", "error: shot takes a file name"},
        {"shot /no/such/folder/x.png", "error: could not write /no/such/folder/x.png"},
        {"push", "error: push takes an offer identifier"},
        {"fly away", "error: unknown command 'fly'"},
    };
    for (const auto& c : cases) EXPECT_EQ(console->perform(c.line), c.answer) << c.line;
    EXPECT_EQ(recorder->taps, 0);
    std::string shot = zdtest::sandboxHome() + "/shot.png";
    EXPECT_EQ(console->perform("shot " + shot), "ok " + shot);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

// Standard input is read a line at a time: a line past the limit is answered with an error without being
// run or held whole, and the lines after it run.
TEST_F(CommandConsoleTest, ALineLongerThanTheLimitIsRefusedAndTheNextOneRuns) {
    const std::string shot = zdtest::sandboxHome() + "/after.png";
    // Read on the console's own thread to its end: it outlives the test.
    static auto* input = new std::istringstream("tap 60 120" + std::string(64 * 1024, ' ') + "\ntap 60 120\nshot " +
                                                shot + "\n");
    ::testing::internal::CaptureStdout();
    console->startReading(*input);
    const bool done = zdtest::runMainUntil([&] { return std::filesystem::exists(shot); });
    const std::string answers = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(recorder->taps, 1);
    EXPECT_EQ(answers.substr(0, answers.find('\n')), "error: a line takes at most 65536 bytes");
}

// Lines as many as asked for, each "name N"; before it hands out a line it notes how many of the lines before it
// had not been answered yet.
class LineSource : public std::streambuf {
public:
    LineSource(std::size_t lines, const std::atomic<std::size_t>& answered) : lines_(lines), answered_(answered) {}
    std::size_t handedOut() const { return handedOut_.load(); }
    // The most lines unanswered when a line was read (read by the console's thread, then asked once it is done).
    std::size_t mostUnansweredAtARead() const { return mostUnanswered_.load(); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const std::size_t next = handedOut_.load();
        if (next == lines_) return traits_type::eof();
        const std::size_t unanswered = next - answered_.load();
        if (unanswered > mostUnanswered_.load()) mostUnanswered_ = unanswered;
        line_ = "name " + std::to_string(next) + "\n";
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        handedOut_ = next + 1;
        return traits_type::to_int_type(*gptr());
    }

private:
    const std::size_t lines_;
    const std::atomic<std::size_t>& answered_;
    std::string line_;
    std::atomic<std::size_t> handedOut_{0}, mostUnanswered_{0};
};

// Counts the lines written to it.
class AnswerCount : public std::streambuf {
public:
    std::atomic<std::size_t> lines{0};
    std::string last;

protected:
    int_type overflow(int_type c) override {
        if (c == '\n') {
            ++lines;
            text_.swap(last);
            text_.clear();
        } else if (c != traits_type::eof()) {
            text_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

private:
    std::string text_;
};

// Standard input written faster than the main thread runs it stays unread: the console's thread reads a line only
// while fewer than kMaximumWaitingLines lines wait to be run, and every line is answered in the end, in order.
TEST_F(CommandConsoleTest, NoMoreLinesAreReadWhileTheMostThatMayWaitForTheMainThreadWait) {
    const std::size_t most = CommandConsole::kMaximumWaitingLines;
    const std::size_t total = 4 * most;
    // Read on the console's own thread: they outlive the test.
    static auto* answerCount = new AnswerCount;
    static auto* answers = new std::ostream(answerCount);
    static auto* source = new LineSource(total, answerCount->lines);
    static auto* input = new std::istream(source);
    auto quiet = std::make_shared<CommandConsole>("");
    quiet->startReading(*input, *answers);

    // The main thread runs nothing until the console has read as far as it may.
    for (int i = 0; i < 3000 && source->handedOut() < most; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(source->handedOut(), most);
    EXPECT_EQ(answerCount->lines.load(), 0u);

    ASSERT_TRUE(zdtest::runMainUntil([&] { return answerCount->lines.load() == total; }));
    EXPECT_EQ(source->mostUnansweredAtARead(), most - 1);
    EXPECT_EQ(source->handedOut(), total);
    EXPECT_EQ(answerCount->last, "error: unknown command 'name'");
}

}  // namespace
