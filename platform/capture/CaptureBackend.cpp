/*
 * Decides which capture devices exist and with what authorization status, from environment
 * variables first and from the video devices found second. An explicit ZENDAROX_CAMERA wins, then
 * a list of frame files, then a probed camera, with the image-file cameras as the last resort.
 * Probing opens a device just long enough to query it and closes it again, so the frame source
 * made afterwards starts from the path alone.
 */
#include "capture/CaptureBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "capture/CaptureFrameSource.h"
#include "foundation/Log.h"

namespace {

// An unset variable and an empty one look the same to the callers.
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::vector<std::string> splitPaths(const std::string& all) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // The bound includes the size so that the last piece is handled too; start then moves past the
    // end and stops the loop. Empty pieces are dropped: "a::b:" gives a and b.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) paths.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

CaptureBackendChoice standIn() {
    auto back = std::make_shared<AVCaptureDevice>(AVCaptureDevice::Configuration{
        "camera-back", "Back Camera", AVCaptureDevicePosition::Back, true, true});
    auto front = std::make_shared<AVCaptureDevice>(AVCaptureDevice::Configuration{
        "camera-front", "Front Camera", AVCaptureDevicePosition::Front, false, false});
    auto files = splitPaths(environment("ZENDAROX_CAMERA_FRAMES"));
    // Only the back camera gets the files.
    if (!files.empty()) back->simulateFrameFiles(files);
    return {"files", {back, front}, AVAuthorizationStatus::NotDetermined};
}

// A camera faces the user, but the screens ask for the back camera: it is reported at the back.
std::shared_ptr<AVCaptureDevice> webcam(const std::string& path, const std::string& name) {
    return std::make_shared<AVCaptureDevice>(
        AVCaptureDevice::Configuration{path, name.empty() ? path : name, AVCaptureDevicePosition::Back, false, false},
        makeV4L2FrameSource(path));
}

struct FoundCamera {
    std::string path;
    VideoDeviceProbe probe;
};

// The first device that captures; else the first one that refused to open, whose denial the screens then
// report; else none.
std::optional<FoundCamera> findCamera() {
    std::vector<std::string> paths;
    // A device named in the environment replaces the scan, so no other device is tried when it
    // fails.
    if (std::string device = environment("ZENDAROX_CAMERA_DEVICE"); !device.empty())
        paths.push_back(device);
    else
        paths = videoDevicePaths();
    std::optional<FoundCamera> denied;
    for (const auto& path : paths) {
        auto probe = probeVideoDevice(path);
        // A capturing device wins even when an earlier one was denied.
        if (probe.access == VideoDeviceAccess::Captures) return FoundCamera{path, probe};
        if (probe.access == VideoDeviceAccess::Denied && !denied) denied = FoundCamera{path, probe};
    }
    return denied;
}

CaptureBackendChoice v4l2(const std::optional<FoundCamera>& camera) {
    // Nothing to open is nothing to refuse: the screens then show their no-camera behaviour.
    if (!camera) return {"v4l2", {}, AVAuthorizationStatus::Authorized};
    bool opens = camera->probe.access == VideoDeviceAccess::Captures;
    if (!opens) ZDLogError("The camera {} may not be opened: access is denied", camera->path);
    // A denied camera is still listed as a device, with the Denied status beside it.
    return {"v4l2", {webcam(camera->path, camera->probe.name)},
            opens ? AVAuthorizationStatus::Authorized : AVAuthorizationStatus::Denied};
}

}  // namespace

VideoDeviceProbe probeVideoDevice(const std::string& path) {
    VideoDeviceProbe probe;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Every open error other than a permission error counts as Missing, and findCamera()
        // passes over it.
        probe.access = errno == EACCES || errno == EPERM ? VideoDeviceAccess::Denied : VideoDeviceAccess::Missing;
        return probe;
    }
    v4l2_capability cap{};
    int r;
    // A signal can interrupt the call, which says nothing about the device, so it is repeated.
    do {
        r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    if (r < 0) {
        probe.access = VideoDeviceAccess::NotACamera;
        return probe;
    }
    // One piece of hardware may expose several nodes. device_caps describes the node opened here,
    // while capabilities covers the whole device, so the former is used whenever the driver fills
    // it in.
    std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    const bool captures = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
    probe.access = captures ? VideoDeviceAccess::Captures : VideoDeviceAccess::NotACamera;
    // The card name is a fixed-size array, so its length is bounded in case no terminator is
    // found.
    probe.name.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    return probe;
}

// A folder that cannot be opened gives an empty list.
std::vector<std::string> videoDevicePaths(const std::string& folder) {
    std::vector<std::pair<unsigned long, std::string>> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
            std::string number = name.substr(5);
            // At most six digits are accepted, which keeps std::stoul within range; a name such as
            // "video0a" is skipped.
            if (number.size() > 6 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            found.emplace_back(std::stoul(number), folder + "/" + name);
        }
        ::closedir(dir);
    }
    // Sorting by the number puts video2 before video10, which sorting by name would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(std::move(f.second));
    return paths;
}

CaptureBackendChoice chooseCaptureBackend() {
    const std::string choice = environment("ZENDAROX_CAMERA");
    if (choice == "files") return standIn();
    // Asking for v4l2 explicitly never falls back to image files: without a camera the device list
    // is empty.
    if (choice == "v4l2") return v4l2(findCamera());
    // Matches only at the start of the text; "gst:videotestsrc" hands "videotestsrc" to the
    // pipeline source.
    if (choice.rfind("gst:", 0) == 0) {
        auto device = std::make_shared<AVCaptureDevice>(
            AVCaptureDevice::Configuration{"gstreamer-pipeline", "GStreamer Pipeline", AVCaptureDevicePosition::Back,
                                           false, false},
            makePipelineFrameSource(choice.substr(4)));
        return {"gst", {device}, AVAuthorizationStatus::Authorized};
    }
    if (!choice.empty()) {
        ZDLogError("ZENDAROX_CAMERA is \"{}\", not v4l2, files or gst:<pipeline>: the camera sees image files", choice);
        return standIn();
    }
    // Given frame files take precedence over a connected camera, and no device is opened to find
    // out.
    if (!environment("ZENDAROX_CAMERA_FRAMES").empty()) return standIn();
    // A camera that denied access counts as found too, so its denial is reported instead of being
    // hidden by the image files.
    if (auto camera = findCamera()) return v4l2(camera);
    ZDLogInfo("No camera found: the camera sees image files (ZENDAROX_CAMERA_FRAMES)");
    return standIn();
}
