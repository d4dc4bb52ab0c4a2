// The camera stand-in: access requests and their answers, the torch and flash under the configuration lock,
// still pictures taken through a running session, and the live picture's pace for a screen front end.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "capture/AVCaptureDevice.h"
#include "capture/AVCaptureSession.h"
#include "capture/ZBarImageScanner.h"
#include "capture/ZBarReaderView.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "foundation/NSFileManager.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"
#include "uikit/UIDisplayChanges.h"
#include "uikit/UIView.h"

#include "FrameImages.h"

namespace {

std::shared_ptr<AVCaptureDevice> backCamera() { return AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo); }

TEST(CaptureDevice, AccessRequestWaitsForTheUserAndKeepsTheAnswer) {
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatus::NotDetermined);
    // With no answer set, the request stays pending until answerPendingAccessRequests is called
    // below.
    AVCaptureDevice::simulateAccessAnswer(std::nullopt);
    std::atomic<int> answers{0};
    std::atomic<bool> granted{false};
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [&](bool g) {
        // The answer is stored before the counter goes up, so a test that sees the new count also
        // reads the matching answer.
        granted = g;
        ++answers;
    });
    // Gives an answer that came too early the chance to arrive, so the zero below means that the
    // handler was really held back.
    zdtest::drainMain();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatus::NotDetermined);

    AVCaptureDevice::answerPendingAccessRequests(false);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return answers == 1; }));
    EXPECT_FALSE(granted);
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatus::Denied);

    // Once decided, a request answers the status without asking again.
    AVCaptureDevice::simulateAccessAnswer(true);
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [&](bool g) {
        granted = g;
        ++answers;
    });
    // The simulated answer is now true, but the status was already decided as Denied, so the
    // handler must hear false again.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return answers == 2; }));
    EXPECT_FALSE(granted);
    // Both calls count as requests, also the second one, which was answered from the status.
    EXPECT_EQ(AVCaptureDevice::accessRequestCount(), 2u);
}

TEST(CaptureDevice, TorchAndFlashChangeOnlyUnderTheLock) {
    auto camera = backCamera();
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->position(), AVCaptureDevicePosition::Back);
    // No lock is held yet, so this change must throw; the same call under the lock goes through
    // below.
    EXPECT_THROW(camera->setTorchMode(AVCaptureTorchMode::On), NSException);
    ASSERT_TRUE(camera->lockForConfiguration());
    camera->setTorchMode(AVCaptureTorchMode::Auto);
    camera->setFlashMode(AVCaptureFlashMode::On);
    camera->unlockForConfiguration();
    EXPECT_EQ(camera->torchMode(), AVCaptureTorchMode::Auto);
    EXPECT_EQ(camera->flashMode(), AVCaptureFlashMode::On);

    // Set after the unlock above, so the refusal comes from the simulated failure and not from a
    // lock still held.
    camera->simulateLockFailure(true);
    NSError error;
    EXPECT_FALSE(camera->lockForConfiguration(&error));
    EXPECT_EQ(error.domain, AVFoundationErrorDomain);
    EXPECT_FALSE(error.localizedDescription().empty());

    // The front camera has neither torch nor flash.
    std::shared_ptr<AVCaptureDevice> front;
    // front stays null if no listed device faces front, which the assertion after the loop turns
    // into a failure.
    for (auto& d : AVCaptureDevice::devices())
        if (d->position() == AVCaptureDevicePosition::Front) front = d;
    ASSERT_TRUE(front);
    EXPECT_FALSE(front->isTorchModeSupported(AVCaptureTorchMode::On));
    // The lock is taken first, so the exception below can only come from the missing flash and not
    // from a missing lock.
    ASSERT_TRUE(front->lockForConfiguration());
    EXPECT_THROW(front->setFlashMode(AVCaptureFlashMode::On), NSException);
}

TEST(CaptureDevice, AFrameFileThatGivesNoPictureIsLoggedWithWhy) {
    auto folder = zdtest::makeTempFolder("frames");
    auto photo = zdtest::coordinatePhoto(64, 48);
    auto png = UIImagePNGRepresentation(photo);
    auto jpeg = UIImageJPEGRepresentation(photo, 0.9);
    ASSERT_TRUE(png && jpeg);
    NSData damagedPNG = *png;
    // Flips bits in bytes 60 to 89 only. The 8-byte signature at the start stays whole, so the
    // file still counts as a PNG and must be reported as damaged, not as some other kind of file.
    for (std::size_t i = 60; i < 90; ++i) damagedPNG[i] ^= 0x5A;
    struct Case {
        const char* name;
        // An empty optional leaves the path unwritten, which differs from a file that exists but
        // holds no picture.
        std::optional<NSData> bytes;  // none: no file
        const char* why;
    };
    const Case cases[] = {
        {"damaged.png", damagedPNG, "its PNG data is damaged or cut short"},
        {"cut.jpg", NSData(jpeg->begin(), jpeg->begin() + static_cast<long>(jpeg->size() / 2)),
         "its JPEG data is damaged or cut short"},
        {"notes.png", NSData{'h', 'e', 'l', 'l', 'o'}, "it is no PNG, JPEG or GIF picture"},
        {"missing.png", std::nullopt, "there is no such file"},
    };
    auto camera = backCamera();
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name;
        if (c.bytes) {
            ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(path, *c.bytes));
        }
        Log::clearCaptured();
        // The result is the number of files that gave a picture, so a single bad file gives 0.
        EXPECT_EQ(camera->simulateFrameFiles({path}), 0u) << c.name;
        EXPECT_TRUE(Log::capturedContains("Camera frame file " + path + " gives no picture: " + c.why)) << c.name;
    }
}

TEST(CaptureDevice, FramesComeFromFilesInOrderAndTheLastOneStays) {
    auto folder = zdtest::makeTempFolder("frames");
    auto first = zdtest::coordinatePhoto(40, 30), second = zdtest::coordinatePhoto(20, 10);
    // Returns the path so that a file can be written right inside the list of frame files.
    auto write = [&](const std::shared_ptr<UIImage>& image, const std::string& name) {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(zdtest::writePNG(image, path));
        return path;
    };
    auto camera = backCamera();
    // Three paths give 2, because the missing file is skipped without ending the list.
    EXPECT_EQ(camera->simulateFrameFiles({write(first, "a.png"), folder + "/missing.png", write(second, "b.png")}), 2u);
    EXPECT_EQ(camera->currentFrame()->size().width, 40);
    camera->advanceFrame();
    // One step leads from a.png straight to b.png, so the missing file leaves no empty frame
    // between them.
    EXPECT_EQ(camera->currentFrame()->size().width, 20);
    camera->advanceFrame();
    EXPECT_EQ(camera->currentFrame()->size().width, 20);
}

struct DeviceStill {
    std::optional<NSData> data;
    std::optional<NSError> error;
    // Kept apart from data and error so that the wait also ends when a capture hands over neither.
    bool done = false;
};

// Waits on the main queue for one capture and returns its result. The handler shares ownership of
// the result, so an answer that comes after the wait has given up still writes to live memory. A
// timeout records a failure and returns a still with neither data nor error.
DeviceStill takeDeviceStill(const std::shared_ptr<AVCaptureStillImageOutput>& output,
                            const std::shared_ptr<AVCaptureConnection>& connection) {
    auto still = std::make_shared<DeviceStill>();
    output->captureStillImageAsynchronouslyFromConnection(connection, [still](auto data, auto error) {
        // Handed to the main thread so that the test reads it there.
        auto d = std::move(data);
        auto e = std::move(error);
        DispatchQueue::main()->async([still, d, e] {
            still->data = d;
            still->error = e;
            still->done = true;
        });
    });
    EXPECT_TRUE(zdtest::runMainUntil([&] { return still->done; }));
    return *still;
}

TEST(CaptureSession, StillPicturesNeedARunningSessionAndFollowTheConnectionsOrientation) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    auto camera = backCamera();
    // Taller than wide, so a quarter turn shows as swapped sides: 60 x 90 becomes 90 x 60.
    camera->simulateFrames({zdtest::coordinatePhoto(60, 90)});
    auto session = std::make_shared<AVCaptureSession>();
    auto output = std::make_shared<AVCaptureStillImageOutput>();
    session->addOutput(output);
    session->beginConfiguration();
    auto input = AVCaptureDeviceInput::deviceInputWithDevice(camera);
    ASSERT_TRUE(input);
    session->addInput(input);
    EXPECT_TRUE(output->connections().empty());  // applied at the commit
    session->commitConfiguration();
    ASSERT_EQ(output->connections().size(), 1u);
    auto connection = output->connections().front();
    EXPECT_EQ(connection->inputPorts().front()->mediaType(), AVMediaTypeVideo);

    // The connection exists but the session has not been started, so the capture must end in an
    // error and no data.
    DeviceStill idle = takeDeviceStill(output, connection);
    EXPECT_TRUE(idle.error);
    EXPECT_FALSE(idle.data);

    session->startRunning();
    DeviceStill portrait = takeDeviceStill(output, connection);
    ASSERT_TRUE(portrait.data);
    auto picture = UIImage::imageWithData(*portrait.data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), CGSizeMake(60, 90));

    connection->setVideoOrientation(AVCaptureVideoOrientation::LandscapeRight);
    auto turned = UIImage::imageWithData(*takeDeviceStill(output, connection).data);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->size(), CGSizeMake(90, 60));

    // The session is still running here, so the error can only come from the simulated failure.
    camera->simulateCaptureFailure(true);
    EXPECT_TRUE(takeDeviceStill(output, connection).error);
}

// A screen front end redraws a live camera picture at the camera's pace, and only while the camera runs.
TEST(CaptureSession, ALivePreviewAsksForFramesOnlyWhileItsCameraRuns) {
    // Without access deviceInputWithDevice returns no input, and the session would have no camera
    // to run.
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    auto camera = backCamera();
    auto session = std::make_shared<AVCaptureSession>();
    session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(camera));
    auto screen = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    auto preview = std::make_shared<AVCaptureVideoPreviewLayer>(session);
    screen->layer()->insertSublayer(preview, 0);
    auto reader = std::make_shared<ZBarReaderView>(std::make_shared<ZBarImageScanner>());
    screen->addSubview(reader);
    // An interval of 0 means that no timed redraw is wanted: both the preview and the reader are
    // on the screen, but no camera runs.
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*screen), 0);

    // Read before the start, so the comparison below shows that starting the session counts as a
    // display change.
    auto before = UIDisplayChanges::generation();
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    EXPECT_NE(UIDisplayChanges::generation(), before);
    EXPECT_DOUBLE_EQ(UIDisplayChanges::clockFrameInterval(*screen), kCameraFrameInterval);
    // The session keeps running here, so hiding the layer alone must bring the interval back to 0.
    preview->setHidden(true);
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*screen), 0);
    // Shown again before the stop, so the next 0 comes from the stopped session and not from the
    // hidden layer.
    preview->setHidden(false);
    session->stopRunning();
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*screen), 0);

    // The session has stopped, so the interval now comes from the reader's own camera.
    reader->start();
    ASSERT_TRUE(reader->isCameraRunning());
    EXPECT_DOUBLE_EQ(UIDisplayChanges::clockFrameInterval(*screen), kCameraFrameInterval);
    reader->stop();
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*screen), 0);
}

TEST(CaptureSession, NoDeviceInputWithoutCameraAccess) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Denied);
    NSError error;
    EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(backCamera(), &error));
    EXPECT_EQ(error.domain, AVFoundationErrorDomain);
}

}  // namespace
