#pragma once
// What shows a capture device its pictures: the image-file stand-in, or a GStreamer pipeline (a V4L2
// camera, or any pipeline description). Used inside the capture library and by its tests; GStreamer's
// headers stay in the capture library's own source files.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSError.h"

class UIImage;

class CaptureFrameSource {
public:
    struct Callbacks {
        // The camera delivers: once per start, from start() itself or from the camera's thread.
        std::function<void()> started;
        // Each frame, on the camera's thread; it must return quickly.
        std::function<void(const std::shared_ptr<UIImage>&)> frame;
        // The camera stopped on an error after a successful start: at most once per start, any thread.
        std::function<void(const NSError&)> failed;
    };
    virtual ~CaptureFrameSource() = default;

    // Starts the camera; false, with the error filled in, when it cannot start. The callbacks run until
    // stop() has returned, never after.
    virtual bool start(Callbacks callbacks, NSError* error) = 0;
    // Stops the camera and ends its threads. Never called from one of its callbacks.
    virtual void stop() = 0;
    // The latest frame; a started camera that has not delivered yet is waited for up to `waitSeconds`.
    // Null when there is none.
    virtual std::shared_ptr<UIImage> latestFrame(double waitSeconds) = 0;

    // The stand-in's frame sequence; a real camera moves on by itself and ignores these.
    virtual void advance() {}
    virtual void setFrames(std::vector<std::shared_ptr<UIImage>> /*frames*/) {}
};

// What a camera without a picture shows: a plain dark picture of a phone camera's proportions.
std::shared_ptr<UIImage> darkCameraFrame();

// The stand-in: a picture sequence shown one frame every kSimulatedFrameInterval seconds on the clock (a
// plain dark picture when it has none). The last frame stays.
inline constexpr double kSimulatedFrameInterval = 0.1;
std::shared_ptr<CaptureFrameSource> makeSimulatedFrameSource();

// Opens GStreamer's libraries and initialises it, once (not before a camera first starts); false, with the
// error filled in, when it cannot.
bool ensureGStreamer(NSError* error);
// Tests name other libraries before GStreamer is first opened, to see a machine that lacks it.
void setGStreamerLibraryNamesForTesting(std::string core, std::string app, std::string video);

// A pipeline in gst-launch syntax, which the source ends with its own conversion to the frame format and
// its own sink.
std::shared_ptr<CaptureFrameSource> makePipelineFrameSource(std::string description);
// A V4L2 camera: the pipeline is made at each start for the device's best mode.
std::shared_ptr<CaptureFrameSource> makeV4L2FrameSource(std::string devicePath);
// How many pipelines exist now (started and not yet stopped).
std::size_t livePipelineCount();

// A frame as the pipeline's sink hands it over: rows of native-endian 32-bit words 0xXXRRGGBB (the top
// byte unused), `stride` bytes apart. Null for a size a picture cannot have.
std::shared_ptr<UIImage> imageFromXRGBFrame(const std::uint8_t* data, int width, int height, std::size_t stride);
