// The choice of the camera back end from the environment, the V4L2 device probing behind it (permission
// as the open call answers it), and the camera mode a V4L2 camera is run in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "capture/AVCaptureDevice.h"
#include "capture/AVCaptureSession.h"
#include "capture/CameraMode.h"
#include "capture/CaptureBackend.h"
#include "foundation/Log.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"

#include "FrameImages.h"
#include "PipelineSupport.h"

namespace {

std::string writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

// The environment of one case, undone at the end.
class Environment {
public:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Opening files as someone else, for the permission cases: root opens anything.
class AsNobody {
public:
    AsNobody() : dropped_(geteuid() == 0) {
        if (dropped_) {
            EXPECT_EQ(seteuid(65534), 0);
        }
    }
    ~AsNobody() {
        if (dropped_) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }

private:
    bool dropped_;
};

// A file nobody but its owner may open.
std::string privateFile(const std::string& folder) {
    std::string path = writeFile(folder + "/video7", "");
    chmod(path.c_str(), 0);
    return path;
}

TEST(CaptureBackend, TheEnvironmentChoosesTheBackEndAndItsDevices) {
    auto folder = zdtest::makeTempFolder("backend");
    auto frame = folder + "/frame.png";
    ASSERT_TRUE(zdtest::writePNG(zdtest::coordinatePhoto(40, 30), frame));
    const std::string text = writeFile(folder + "/notes.txt", "not a camera");
    struct Case {
        std::optional<std::string> camera, frames, device;
        std::string backend;
        std::size_t devices;
        AVAuthorizationStatus status;
        bool torch;
        const char* logged;
    };
    const Case cases[] = {
        {"files", std::nullopt, std::nullopt, "files", 2, AVAuthorizationStatus::NotDetermined, true, nullptr},
        {"gst:videotestsrc", std::nullopt, std::nullopt, "gst", 1, AVAuthorizationStatus::Authorized, false, nullptr},
        // No camera at all: nothing to refuse, and no device.
        {"v4l2", std::nullopt, folder + "/video9", "v4l2", 0, AVAuthorizationStatus::Authorized, false, nullptr},
        {"v4l2", std::nullopt, text, "v4l2", 0, AVAuthorizationStatus::Authorized, false, nullptr},
        {"webcam", std::nullopt, std::nullopt, "files", 2, AVAuthorizationStatus::NotDetermined, true, "not v4l2, files or gst"},
        {std::nullopt, frame, std::nullopt, "files", 2, AVAuthorizationStatus::NotDetermined, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera.value_or("(unset)") + " " + c.device.value_or(""));
        Environment env;
        env.set("ZENDAROX_CAMERA", c.camera);
        env.set("ZENDAROX_CAMERA_FRAMES", c.frames);
        env.set("ZENDAROX_CAMERA_DEVICE", c.device);
        Log::clearCaptured();
        auto choice = chooseCaptureBackend();
        EXPECT_EQ(choice.name, c.backend);
        ASSERT_EQ(choice.devices.size(), c.devices);
        EXPECT_EQ(choice.status, c.status);
        if (c.devices) {
            EXPECT_EQ(choice.devices.front()->position(), AVCaptureDevicePosition::Back);
            EXPECT_EQ(choice.devices.front()->hasTorch(), c.torch);
            EXPECT_EQ(choice.devices.front()->hasFlash(), c.torch);
        }
        if (c.logged) {
            EXPECT_TRUE(Log::capturedContains(c.logged));
        }
        if (c.frames) {
            EXPECT_EQ(choice.devices.front()->currentFrame()->size(), CGSizeMake(40, 30));
        }
    }
}

TEST(CaptureBackend, WithoutAChoiceOrACameraTheStandInTakesOverWithOneLogLine) {
    if (!videoDevicePaths().empty()) GTEST_SKIP() << "this machine has a camera";
    Environment env;
    env.set("ZENDAROX_CAMERA", std::nullopt);
    env.set("ZENDAROX_CAMERA_FRAMES", std::nullopt);
    env.set("ZENDAROX_CAMERA_DEVICE", std::nullopt);
    Log::clearCaptured();
    auto choice = chooseCaptureBackend();
    EXPECT_EQ(choice.name, "files");
    std::size_t lines = 0;
    for (auto& line : Log::captured()) lines += line.message.find("No camera found") != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

TEST(CaptureBackend, ProbingTellsCamerasFromDeniedMissingAndOtherFiles) {
    auto folder = zdtest::makeTempFolder("probe");
    EXPECT_EQ(probeVideoDevice(folder + "/video3").access, VideoDeviceAccess::Missing);
    // A file opens, but does not answer as a video device.
    EXPECT_EQ(probeVideoDevice(writeFile(folder + "/video4", "x")).access, VideoDeviceAccess::NotACamera);
    auto locked = privateFile(folder);
    AsNobody nobody;
    EXPECT_EQ(probeVideoDevice(locked).access, VideoDeviceAccess::Denied);
}

TEST(CaptureBackend, VideoDevicesAreListedByNumber) {
    auto folder = zdtest::makeTempFolder("dev");
    for (const char* name : {"video10", "video2", "videox", "video", "vid1", "video0", "video1a"}) writeFile(folder + "/" + name, "");
    EXPECT_EQ(videoDevicePaths(folder),
              (std::vector<std::string>{folder + "/video0", folder + "/video2", folder + "/video10"}));
    EXPECT_TRUE(videoDevicePaths(folder + "/none").empty());
}

// A camera that may not be opened takes the denied path: the status, the access request's answer and the
// device input all say so, and the camera stays listed.
TEST(CaptureBackend, ACameraThatRefusesToOpenIsDenied) {
    auto device = privateFile(zdtest::makeTempFolder("denied"));
    zdtest::useCamera("v4l2");
    setenv("ZENDAROX_CAMERA_DEVICE", device.c_str(), 1);
    {
        AsNobody nobody;
        EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatus::Denied);
    }
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->uniqueID(), device);
    EXPECT_FALSE(camera->hasTorch());
    EXPECT_FALSE(camera->isTorchModeSupported(AVCaptureTorchMode::On));
    EXPECT_FALSE(camera->hasFlash());

    std::optional<bool> granted;
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [&](bool g) { granted = g; });
    ASSERT_TRUE(zdtest::runMainUntil([&] { return granted.has_value(); }));
    EXPECT_FALSE(*granted);
    NSError error;
    EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(camera, &error));
    EXPECT_EQ(error.domain, AVFoundationErrorDomain);
}

TEST(CameraMode, TheLargestSizeUpTo720pAtAbout30FramesIsRun) {
    struct Case {
        const char* caps;
        const char* pipeline;  // null: no usable mode
    };
    const Case cases[] = {
        // A common webcam: raw 720p is slow, its JPEG is not.
        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1; "
         "image/jpeg,width=1280,height=720,framerate={ (fraction)30/1, (fraction)15/1 }; "
         "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
         "image/jpeg,width=1280,height=720,framerate=30/1 ! jpegdec"},
        // Raw only: a smaller picture at 30 beats a larger one at 10.
        {"video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1; "
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1; "
         "video/x-raw,format=YUY2,width=640,height=480,framerate={ (fraction)30/1, (fraction)15/1 }",
         "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"},
        // Nothing at 30: the largest size at its best rate.
        {"video/x-raw,format=YUY2,width=640,height=480,framerate=15/1; video/x-raw,format=YUY2,width=1280,height=720,framerate={ (fraction)10/1, (fraction)5/1 }",
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1"},
        // PAL's 25 counts as about 30.
        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=25/1; video/x-raw,format=YUY2,width=320,height=240,framerate=30/1",
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=25/1"},
        // Stepwise sizes and a rate range: 720p at 30.
        {"video/x-raw,format=NV12,width=[ 160, 1920 ],height=[ 120, 1080 ],framerate=[ 1/1, 60/1 ]",
         "video/x-raw,format=NV12,width=1280,height=720,framerate=30/1"},
        // Only larger sizes: the smallest, scaled down later.
        {"image/jpeg,width=3840,height=2160,framerate=30/1; image/jpeg,width=1920,height=1080,framerate=30/1",
         "image/jpeg,width=1920,height=1080,framerate=30/1 ! jpegdec"},
        // Same size and rate: raw frames need no decoding.
        {"image/jpeg,width=800,height=600,framerate=30/1; video/x-raw,format=YUY2,width=800,height=600,framerate=30/1",
         "video/x-raw,format=YUY2,width=800,height=600,framerate=30/1"},
        {"video/x-raw,format=GRAY8,width=640,height=480", "video/x-raw,format=GRAY8,width=640,height=480"},
        // Compressed video and frames outside system memory cannot be read.
        {"video/x-h264,width=1280,height=720,framerate=30/1; video/x-raw(memory:DMABuf),format=NV12,width=640,height=480,framerate=30/1",
         nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        auto chosen = chooseCameraMode(cameraModesFromCaps(c.caps));
        if (!c.pipeline) {
            EXPECT_FALSE(chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        EXPECT_EQ(cameraModePipeline(*chosen), c.pipeline);
    }
}

}  // namespace
