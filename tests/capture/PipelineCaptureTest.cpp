// The camera through real GStreamer pipelines fed by image files and test sources: frames with their
// pixels, the size limit, streams shared and ended, stills from a running session, and pipelines that do
// not start or fail later, with the errors they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "capture/AVCaptureDevice.h"
#include "capture/AVCaptureSession.h"
#include "capture/CaptureFrameSource.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSErrorObject.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"

#include "FrameImages.h"
#include "PipelineSupport.h"

namespace {

// Runs pipeline descriptions behind a camera device and watches what comes out. pipelineCamera
// builds the device directly around a pipeline frame source, without the choice of a back end. A
// test passes the handlers of a Seen to startStream and holds the returned stream; the pipeline
// ends when the last stream is released, which livePipelineCount then shows as 0. The session
// tests put the same kind of camera behind an AVCaptureSession and fetch pictures with takeStill.
std::shared_ptr<AVCaptureDevice> pipelineCamera(const std::string& pipeline) {
    return std::make_shared<AVCaptureDevice>(
        AVCaptureDevice::Configuration{"pipeline", "Test Pipeline", AVCaptureDevicePosition::Back, false, false},
        makePipelineFrameSource(pipeline));
}

// What a stream's handlers saw, read on any thread.
struct Seen {
    // The counters are atomic so that a test can poll them without the lock. The frame and the
    // error are written under the mutex, because handlers may run on the camera's thread.
    std::atomic<int> started{0};
    std::atomic<int> frames{0};
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::shared_ptr<UIImage> frame;
    NSError error;

    // The handlers hold a pointer to this object, not a copy, so they are valid only as long as it
    // lives.
    AVCaptureDevice::StreamHandlers handlers() {
        return {[this] { ++started; },
                [this](const std::shared_ptr<UIImage>& f) {
                    std::lock_guard lock(mutex);
                    frame = f;
                    // Counted after the frame is stored and still under the lock, so whoever sees
                    // the new count also finds a frame.
                    ++frames;
                },
                [this](const NSError& e) {
                    std::lock_guard lock(mutex);
                    error = e;
                    ++failures;
                }};
    }
    // Compares with at least, since more frames may arrive between two looks at the counter.
    // Returns false when the time runs out.
    bool waitFor(std::atomic<int>& counter, int count, double seconds = 10) {
        return zdtest::runMainUntil([&] { return counter >= count; }, seconds);
    }
};

class PipelineCapture : public ::testing::Test {
protected:
    void SetUp() override { folder = zdtest::makeTempFolder("pipeline"); }
    std::string picture(const std::shared_ptr<UIImage>& image, const std::string& name = "frame.png") {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(zdtest::writePNG(image, path));
        return path;
    }
    std::string folder;
};

TEST_F(PipelineCapture, FramesArriveWithTheFilesPixelsOnTheCamerasThread) {
    // At 321 pixels an RGB row takes 963 bytes, not a multiple of 4, so a mix-up over padded rows
    // would shift the pixels. The width also passes 256, where the blue channel starts to count.
    auto photo = zdtest::coordinatePhoto(321, 200);
    auto camera = pipelineCamera(zdtest::stillFileSource(picture(photo)));
    Seen seen;
    std::atomic<bool> onMain{false};
    auto handlers = seen.handlers();
    // A copy of the original handler, taken before the replacement, so the wrapper below passes
    // frames on to it and does not call itself.
    auto frame = handlers.frame;
    handlers.frame = [&, frame](const std::shared_ptr<UIImage>& f) {
        // Only ever set to true, so a single frame on the main queue is enough to fail the check.
        if (DispatchQueue::current() == DispatchQueue::main()) onMain = true;
        frame(f);
    };
    NSError error;
    auto stream = camera->startStream(handlers, &error);
    ASSERT_TRUE(stream) << error.localizedDescription();
    EXPECT_TRUE(camera->isStreaming());
    EXPECT_EQ(livePipelineCount(), 1u);
    ASSERT_TRUE(seen.waitFor(seen.frames, 3));
    EXPECT_EQ(seen.started, 1);
    EXPECT_FALSE(onMain);

    auto latest = camera->currentFrame();
    ASSERT_EQ(latest->size(), CGSizeMake(321, 200));
    EXPECT_EQ(latest->imageOrientation(), UIImageOrientation::Up);
    // The four corners, then both sides of the point where red wraps: (255, 100) is red 255, blue
    // 0, and (256, 101) is red 0, blue 16. PNG loses nothing, so the colours must match exactly.
    for (auto [x, y] : {std::pair{0, 0}, {320, 0}, {0, 199}, {320, 199}, {255, 100}, {256, 101}})
        EXPECT_EQ(latest->CGImage()->pixelAt(x, y), photo->CGImage()->pixelAt(x, y)) << x << "," << y;

    // Releasing the only stream must stop the camera before reset returns, as the checks below do
    // not wait.
    stream.reset();
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_EQ(livePipelineCount(), 0u);
    int frames = seen.frames;
    // The condition never holds, so this runs the main queue for the full 0.3 seconds, and a frame
    // delivered after the stop would change the count.
    zdtest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(seen.frames, frames);
    EXPECT_TRUE(zdtest::gstreamerThreadsEnd());
}

TEST_F(PipelineCapture, LargerPicturesComeDownTo720pInTheirProportions) {
    struct Case {
        const char* source;
        CGSize frame;
    };
    // The tighter side sets the scale: 1920 x 1080 shrinks by 2/3 to 1280 x 720, and 1000 x 1500
    // by 720/1500 = 0.48 to 480 x 720. A 640 x 480 picture already fits and is not enlarged.
    const Case cases[] = {
        {"videotestsrc ! video/x-raw,width=1920,height=1080", CGSizeMake(1280, 720)},
        {"videotestsrc ! video/x-raw,width=1000,height=1500", CGSizeMake(480, 720)},
        {"videotestsrc ! video/x-raw,width=640,height=480", CGSizeMake(640, 480)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto camera = pipelineCamera(c.source);
        Seen seen;
        auto stream = camera->startStream(seen.handlers());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(seen.waitFor(seen.frames, 1));
        EXPECT_EQ(camera->currentFrame()->size(), c.frame);
    }
}

TEST_F(PipelineCapture, StreamsShareTheCameraWhichStopsWithTheLast) {
    // A live source delivers at its frame rate rather than as fast as it can.
    auto camera = pipelineCamera("videotestsrc is-live=true");
    Seen first, second;
    auto a = camera->startStream(first.handlers());
    ASSERT_TRUE(a);
    ASSERT_TRUE(first.waitFor(first.frames, 1));
    // A stream joining a camera that delivers hears at once that it has started.
    auto b = camera->startStream(second.handlers());
    ASSERT_TRUE(b);
    // Checked without waiting, so the started handler must have run inside startStream.
    EXPECT_EQ(second.started, 1);
    EXPECT_EQ(livePipelineCount(), 1u);
    ASSERT_TRUE(second.waitFor(second.frames, 2));
    a.reset();
    EXPECT_TRUE(camera->isStreaming());
    int frames = second.frames;
    // Asks for two frames beyond the count read after the first stream ended, so one frame already
    // on its way is not enough to pass.
    ASSERT_TRUE(second.waitFor(second.frames, frames + 2));
    b.reset();
    EXPECT_EQ(livePipelineCount(), 0u);
    EXPECT_EQ(first.failures + second.failures, 0);
}

TEST_F(PipelineCapture, APipelineThatCannotStartSaysWhy) {
    struct Case {
        std::string pipeline;
        std::string mentions;
    };
    // A file that is not there, an element that does not exist, and a pipeline that already ends
    // in a sink, which leaves no output to take frames from.
    const Case cases[] = {
        {"filesrc location=" + folder + "/missing.png ! decodebin ! imagefreeze", "missing.png"},
        {"nosuchelement ! imagefreeze", "is not valid"},
        {"videotestsrc ! fakesink", "is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipeline);
        auto camera = pipelineCamera(c.pipeline);
        Seen seen;
        Log::clearCaptured();
        NSError error;
        EXPECT_FALSE(camera->startStream(seen.handlers(), &error));
        EXPECT_EQ(error.domain, AVFoundationErrorDomain);
        EXPECT_NE(error.localizedDescription().find(c.mentions), std::string::npos) << error.localizedDescription();
        EXPECT_TRUE(Log::capturedContains("did not start"));
        EXPECT_FALSE(camera->isStreaming());
        EXPECT_EQ(livePipelineCount(), 0u);
        // A failed start is told through the null stream and the error alone; no handler is
        // called.
        EXPECT_EQ(seen.started + seen.failures, 0);
    }
}

// GStreamer's three libraries are opened when a camera first starts. Without any one of them no camera
// starts: each start fails with an error that says so, as a pipeline that cannot start does, and the log
// says why once.
class PipelineCaptureWithoutGStreamer : public PipelineCapture, public ::testing::WithParamInterface<int> {};

TEST_P(PipelineCaptureWithoutGStreamer, NoCameraStartsAndEachStartSaysWhy) {
    std::string names[] = {"libgstreamer-1.0.so.0", "libgstapp-1.0.so.0", "libgstvideo-1.0.so.0"};
    // The parameter is part of the name, so each instance looks for its own library in the log.
    const std::string missing = "libgst-not-installed-" + std::to_string(GetParam()) + ".so.0";
    // Replaces one name and keeps the other two, so each run lacks exactly one library.
    names[GetParam()] = missing;
    setGStreamerLibraryNamesForTesting(names[0], names[1], names[2]);
    Log::clearCaptured();
    // The second start must give the same error to its caller without adding a second line to the
    // log.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto camera = pipelineCamera("videotestsrc");
        Seen seen;
        NSError error;
        EXPECT_FALSE(camera->startStream(seen.handlers(), &error));
        EXPECT_EQ(error.domain, AVFoundationErrorDomain);
        EXPECT_NE(error.localizedDescription().find("GStreamer did not start"), std::string::npos)
            << error.localizedDescription();
        EXPECT_FALSE(camera->isStreaming());
        EXPECT_EQ(seen.started + seen.failures, 0);
    }
    EXPECT_EQ(livePipelineCount(), 0u);
    const auto entries = Log::captured();
    // Counts the matching entries, because a plain search of the log could not tell one line from
    // two.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const Log::Entry& e) {
                                return e.level == LogLevel::Error && e.message.find(missing) != std::string::npos &&
                                       e.message.find("GStreamer does not open") != std::string::npos;
                            }),
              1);
}

// The values are indexes into the array of library names in the test.
INSTANTIATE_TEST_SUITE_P(EachLibrary, PipelineCaptureWithoutGStreamer, ::testing::Values(0, 1, 2));

TEST_F(PipelineCapture, AFileThatGivesABadPictureOrNoneSaysWhatFailed) {
    auto photo = zdtest::blockPhoto(320, 240, 40);
    auto png = UIImagePNGRepresentation(photo);
    auto jpeg = UIImageJPEGRepresentation(photo, 0.9);
    ASSERT_TRUE(png && jpeg);
    NSData damagedPNG = *png;  // the first picture data, its checksum no longer right
    for (std::size_t i = 60; i < 90; ++i) damagedPNG[i] ^= 0x5A;
    struct Case {
        const char* name;
        NSData bytes;
        std::string logged;
        bool pictured;  // a picture still comes
    };
    // The 40 bytes of cut.png cover the signature and the header chunk, 33 bytes together, and
    // only 7 bytes of the next chunk, so no picture data is left. Half a JPEG still decodes in
    // part, so cut.jpg gives a picture as well as a log line.
    const Case cases[] = {
        {"cut.png", NSData(png->begin(), png->begin() + 40), "ended before its first picture", false},
        {"header.jpg", NSData(jpeg->begin(), jpeg->begin() + 100), "ended before its first picture", false},
        {"damaged.png", damagedPNG, "Camera pipeline error from pngdec", false},
        {"cut.jpg", NSData(jpeg->begin(), jpeg->begin() + static_cast<long>(jpeg->size() / 2)),
         "the JPEG data that reached jpegdec", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(path, c.bytes));
        Log::clearCaptured();
        auto camera = pipelineCamera(zdtest::stillFileSource(path));
        Seen seen;
        // The result is not checked, since a bad file may fail during the start or after it. The
        // log line is awaited instead, and resetting an empty stream does nothing.
        auto stream = camera->startStream(seen.handlers());
        EXPECT_TRUE(zdtest::runMainUntil([&] { return Log::capturedContains(c.logged); }));
        if (c.pictured) {
            EXPECT_TRUE(seen.waitFor(seen.frames, 1));
        } else {
            EXPECT_EQ(seen.frames, 0);
        }
        // Must stay out of the log for every case, also for cut.jpg, which did give a picture.
        EXPECT_FALSE(Log::capturedContains("its last picture stays"));
        stream.reset();
        EXPECT_EQ(livePipelineCount(), 0u);
    }
}

TEST_F(PipelineCapture, APipelineFailingLaterReportsOnceAndStaysFailedUntilItsStreamsEnd) {
    auto camera = pipelineCamera(zdtest::failingSource());
    Seen seen;
    auto stream = camera->startStream(seen.handlers());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(seen.waitFor(seen.failures, 1));
    // Read once the failure is in; at least one frame must have come before it.
    int frames = seen.frames;
    EXPECT_GE(frames, 1);
    // Leaves time for a second failure report or a further frame, either of which would change the
    // counts.
    zdtest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(seen.failures, 1);
    EXPECT_EQ(seen.frames, frames);
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.error.domain, AVFoundationErrorDomain);
        EXPECT_FALSE(seen.error.localizedDescription().empty());
    }
    // A failed camera is not joined; once its streams end it may be started again.
    Seen late;
    NSError error;
    EXPECT_FALSE(camera->startStream(late.handlers(), &error));
    // The refused start hands back the error that the first stream's failure handler received.
    EXPECT_EQ(error, seen.error);
    // Releases the failed camera's only stream; until then a new start is refused.
    stream.reset();
    EXPECT_EQ(livePipelineCount(), 0u);
    stream = camera->startStream(late.handlers());
    ASSERT_TRUE(stream);
    EXPECT_TRUE(late.waitFor(late.failures, 1));
}

struct Still {
    std::optional<NSData> data;
    std::optional<NSError> error;
};

// Fetches one still through the output's first connection, so the output must already be joined to
// an input in a session. Data and error are set together on the main queue, so a filled optional
// means the capture is finished. After a timeout the still is empty, with neither data nor error.
Still takeStill(const std::shared_ptr<AVCaptureStillImageOutput>& output) {
    auto result = std::make_shared<std::optional<Still>>();
    output->captureStillImageAsynchronouslyFromConnection(output->connections().front(), [result](auto data, auto error) {
        DispatchQueue::main()->async([result, data, error] { *result = Still{data, error}; });
    });
    EXPECT_TRUE(zdtest::runMainUntil([&] { return result->has_value(); }));
    return result->value_or(Still{});
}

TEST_F(PipelineCapture, ARunningSessionTakesStillsOfTheLatestFrameTurnedToItsConnection) {
    // Large blocks of one colour survive lossy compression far better than the single-pixel steps
    // of coordinatePhoto.
    auto photo = zdtest::blockPhoto(320, 240, 40);
    auto camera = pipelineCamera(zdtest::stillFileSource(picture(photo)));
    auto session = std::make_shared<AVCaptureSession>();
    auto output = std::make_shared<AVCaptureStillImageOutput>();
    session->addOutput(output);
    session->addInput(std::make_shared<AVCaptureDeviceInput>(camera));
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    EXPECT_TRUE(camera->isStreaming());

    // Taken at once: the still waits for the camera's first picture.
    Still still = takeStill(output);
    ASSERT_TRUE(still.data);
    auto picture = UIImage::imageWithData(*still.data);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->size(), CGSizeMake(320, 240));
    // Each point is the centre of a 40-pixel block: (180, 140) lies 20 pixels into block (4, 3).
    // Colours blur mainly at block edges, and the margin of 6 covers what is left.
    for (auto [x, y] : {std::pair{20, 20}, {300, 20}, {180, 140}, {60, 220}}) {
        auto p = picture->CGImage()->pixelAt(x, y), expected = zdtest::blockPhotoColour(x, y, 40);
        EXPECT_NEAR(p.r, expected.r, 6) << x << "," << y;
        EXPECT_NEAR(p.g, expected.g, 6) << x << "," << y;
        EXPECT_NEAR(p.b, expected.b, 6) << x << "," << y;
    }
    output->connections().front()->setVideoOrientation(AVCaptureVideoOrientation::LandscapeLeft);
    auto turned = takeStill(output);
    ASSERT_TRUE(turned.data);
    // The first still kept the frame's 320 x 240, so the swapped sides show that the connection's
    // orientation was applied.
    EXPECT_EQ(UIImage::imageWithData(*turned.data)->size(), CGSizeMake(240, 320));

    session->stopRunning();
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_EQ(livePipelineCount(), 0u);
    // The connection outlives the stop, so the capture can still be asked for, but it must end in
    // an error.
    EXPECT_TRUE(takeStill(output).error);
}

TEST_F(PipelineCapture, ASessionWhoseCameraFailsStopsAndPostsTheError) {
    struct Case {
        std::string pipeline;
        // Whether the session runs right after startRunning. A missing file fails during the
        // start, the failing source only later, and both must end in the same state.
        bool startsFirst;
    };
    const Case cases[] = {
        {"filesrc location=" + folder + "/missing.png ! decodebin ! imagefreeze", false},
        {zdtest::failingSource(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipeline);
        auto camera = pipelineCamera(c.pipeline);
        auto session = std::make_shared<AVCaptureSession>();
        auto output = std::make_shared<AVCaptureStillImageOutput>();
        session->addOutput(output);
        session->addInput(std::make_shared<AVCaptureDeviceInput>(camera));
        std::vector<NSError> posted;
        auto token = NSNotificationCenter::defaultCenter().addObserverForName(
            AVCaptureSessionRuntimeErrorNotification, session, nullptr, [&](const NSNotification& n) {
                EXPECT_EQ(n.object, session);
                // The error travels as a value in the notification's userInfo and is turned back
                // here; at throws if the key is absent.
                if (auto e = errorFromValue(n.userInfo.at(std::string(AVCaptureSessionErrorKey)))) posted.push_back(*e);
            });
        session->startRunning();
        EXPECT_EQ(session->isRunning(), c.startsFirst);
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !posted.empty(); }));
        EXPECT_FALSE(session->isRunning());
        EXPECT_EQ(posted.front().domain, AVFoundationErrorDomain);
        EXPECT_FALSE(camera->isStreaming());
        EXPECT_EQ(livePipelineCount(), 0u);
        EXPECT_TRUE(takeStill(output).error);
        // Lets a second notification arrive, if one was queued, before the count is checked.
        zdtest::drainMain();
        EXPECT_EQ(posted.size(), 1u);
        // The observer refers to posted, which ends with this pass of the loop, so it is removed
        // first.
        NSNotificationCenter::defaultCenter().removeObserver(token.get());
    }
}

}  // namespace
