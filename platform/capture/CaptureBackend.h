#pragma once
// The choice of the camera back end, made once when the capture library is first used (see
// AVCaptureDevice.h), and the V4L2 device probing it rests on.
#include <memory>
#include <string>
#include <vector>

#include "capture/AVCaptureDevice.h"

struct CaptureBackendChoice {
    std::string name;  // "files", "v4l2" or "gst"
    std::vector<std::shared_ptr<AVCaptureDevice>> devices;
    AVAuthorizationStatus status = AVAuthorizationStatus::NotDetermined;
};
// From ZENDAROX_CAMERA, ZENDAROX_CAMERA_FRAMES and ZENDAROX_CAMERA_DEVICE.
CaptureBackendChoice chooseCaptureBackend();

// What opening a video device found.
enum class VideoDeviceAccess { Captures, Denied, NotACamera, Missing };
struct VideoDeviceProbe {
    VideoDeviceAccess access = VideoDeviceAccess::Missing;
    std::string name;  // the driver's card name, when it opened
};
VideoDeviceProbe probeVideoDevice(const std::string& path);
// The video<N> entries of a folder, by number.
std::vector<std::string> videoDevicePaths(const std::string& folder = "/dev");
