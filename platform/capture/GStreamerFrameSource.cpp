// The camera through GStreamer: a pipeline (a V4L2 camera's, or one given) ending in conversion to
// native-endian xRGB frames of at most 1280 × 720 and an app sink whose frames arrive on GStreamer's
// streaming thread. Errors reach us through the bus's synchronous handler, so no GLib main loop runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "capture/AVCaptureDevice.h"
#include "capture/CameraMode.h"
#include "capture/CaptureFrameSource.h"
#include "capture/GStreamerLibrary.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

namespace {

constexpr const char* kSinkName = "zendarox-frames";
constexpr const char* kCameraName = "zendarox-camera";
// AVFoundation's code for a failure it has no better name for.
constexpr long kCameraFailed = -11800;

// Goes up when start() has stored its pipeline and down when stop() has released it; atomic, since
// sources on different threads share the one count.
std::atomic<std::size_t> livePipelines{0};

// start() appends this to whatever source text it has. The byte order is chosen so that four bytes
// read as one native 0xxxRRGGBB word, which lets imageFromXRGBFrame copy rows without reordering
// them. The size ranges only cap the picture: 640 × 480 passes unscaled, while 1920 × 1080 is
// brought down to fit.
std::string pipelineTail() {
    // xRGB words in memory order: B, G, R, x on a little-endian machine.
    const char* format = G_BYTE_ORDER == G_LITTLE_ENDIAN ? "BGRx" : "xRGB";
    // With one buffer and drop=true the sink replaces a waiting frame by a newer one, so a slow
    // receiver sees fresh pictures instead of holding up the camera. The sink also keeps no last
    // sample of its own.
    return std::string(" ! videoconvert ! videoscale ! video/x-raw,format=") + format +
           ",width=[1,1280],height=[1,720],pixel-aspect-ratio=1/1 ! appsink name=" + kSinkName +
           " max-buffers=1 drop=true enable-last-sample=false";
}

NSError cameraError(std::string description) {
    return NSError(std::string(AVFoundationErrorDomain), kCameraFailed, std::move(description));
}

}  // namespace

// The static is initialised once, under the language's lock for local statics, so the first
// outcome holds for the whole process: a failure is not tried again, and each later call reports
// the same reason. An empty optional means success.
bool ensureGStreamer(NSError* error) {
    static const std::optional<std::string> failure = []() -> std::optional<std::string> {
        // Must come before the first call through gst(): when a library did not open, the function
        // pointers in that table are not bound.
        if (const std::string& reason = gstreamerLoadFailure(); !reason.empty()) {
            ZDLogError("The camera cannot start: GStreamer does not open ({})", reason);
            return reason;
        }
        GError* e = nullptr;
        // Unlike gst_init, this form returns on failure instead of ending the process.
        if (!gst().gst_init_check(nullptr, nullptr, &e)) {
            std::string text = e ? e->message : "unknown error";
            g_clear_error(&e);
            return text;
        }
        // Idle worker threads end at once instead of waiting to be reused: a stopped camera leaves none.
        g_thread_pool_set_max_unused_threads(0);
        return std::nullopt;
    }();
    if (failure && error) *error = cameraError("GStreamer did not start: " + *failure);
    return !failure;
}

namespace {

// The message, with the last line of the debug text, which names what was missing.
std::string describe(const GError* e, const gchar* debug) {
    // For the message "Failed" and the debug text "file.c(10): run ():\nno decoder" the result is
    // "Failed (no decoder)"; debug text without a line break is taken whole.
    std::string text = e && e->message ? e->message : "GStreamer error";
    if (debug && *debug) {
        std::string d = debug;
        auto nl = d.find_last_of('\n');
        text += " (" + (nl == std::string::npos ? d : d.substr(nl + 1)) + ")";
    }
    return text;
}

// The name of the element a message comes from.
std::string sourceName(GstMessage* message) {
    // The source is borrowed from the message, so it is not released here, and the name is copied
    // into the returned string.
    GstObject* source = GST_MESSAGE_SRC(message);
    return source && GST_OBJECT_NAME(source) ? GST_OBJECT_NAME(source) : "the pipeline";
}

// A JPEG decoder decodes data cut short without a word, filling the rest of the picture with grey. What
// reaches it last before the end of the stream must end with the end-of-image marker (FF D9), which entropy
// data cannot hold; some writers pad after it.
constexpr const char* kEndedKey = "zendarox-jpeg-ended";
// The marker must lie wholly within the last 32 bytes of a buffer, so up to 30 bytes of padding
// after it are accepted.
constexpr std::size_t kMarkerSearch = 32;

// Runs for each buffer and downstream event entering the decoder. A buffer overwrites the verdict
// kept on the pad, so at the end of the stream the verdict is that of the last buffer. The probe
// only looks: it returns OK in every case, and the data goes on unchanged.
GstPadProbeReturn watchJPEGInput(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const gsize size = gst().gst_buffer_get_size(buffer);
        // Keeps size - tail from wrapping below zero: a 10-byte buffer gives tail 10 and offset 0,
        // a 1000-byte one tail 32 and offset 968.
        const gsize tail = std::min<gsize>(size, kMarkerSearch);
        std::uint8_t bytes[kMarkerSearch];
        bool ended = false;
        if (gst().gst_buffer_extract(buffer, size - tail, bytes, tail) == tail)
            for (gsize i = 0; i + 1 < tail && !ended; ++i) ended = bytes[i] == 0xFF && bytes[i + 1] == 0xD9;
        // 1 means ended and 2 cut short. Zero is left out because a pad that has had no buffer
        // reads back as 0, and an empty stream must not be reported as cut.
        g_object_set_data(G_OBJECT(pad), kEndedKey, GINT_TO_POINTER(ended ? 1 : 2));
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info); event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pad), kEndedKey)) == 2) {
            // This hands over a reference of our own, possibly null, which has to last until the
            // name has been logged.
            GstElement* decoder = gst().gst_pad_get_parent_element(pad);
            ZDLogError("Camera pipeline: the JPEG data that reached {} is cut short (no end-of-image marker); its "
                       "picture is grey from where the data stops",
                       decoder ? GST_OBJECT_NAME(decoder) : "the decoder");
            if (decoder) gst().gst_object_unref(decoder);
        }
    }
    return GST_PAD_PROBE_OK;
}

// Compares the factory's name, since an element's own name varies (a second decoder may be
// "jpegdec1"). The factory is borrowed, whereas the pad comes with a reference that is given back;
// the probe stays, because the element keeps its pad.
void watchIfJPEGDecoder(GstElement* element) {
    GstElementFactory* factory = gst().gst_element_get_factory(element);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "jpegdec") != 0) return;
    if (GstPad* pad = gst().gst_element_get_static_pad(element, "sink")) {
        // Both kinds are needed: buffers set the verdict, and the end of the stream travels as a
        // downstream event.
        gst().gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &watchJPEGInput, nullptr, nullptr);
        gst().gst_object_unref(pad);
    }
}

void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) { watchIfJPEGDecoder(element); }

// Every JPEG decoder of the pipeline, those that decodebin adds later included.
void watchJPEGDecoders(GstElement* pipeline) {
    // Walks the elements the parsed text already created, nested bins included; the signal
    // connected at the end covers later ones. start() calls this before the pipeline plays, so the
    // probes are in place before the first data.
    GstIterator* it = gst().gst_bin_iterate_recurse(reinterpret_cast<GstBin*>(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst().gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        watchIfJPEGDecoder(static_cast<GstElement*>(g_value_get_object(&item)));
        // Drops the reference to this element but keeps the value's type, ready for the next item.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst().gst_iterator_free(it);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
}

// The pipeline start for a V4L2 camera in its best mode.
std::optional<std::string> v4l2Pipeline(const std::string& path, NSError* error) {
    // A throwaway source opens the device just to ask for its modes, and is closed again before
    // the real pipeline is built. The returned text names the source but leaves out the device
    // path, which start() sets on the element of that name.
    GstElement* src = gst().gst_element_factory_make("v4l2src", nullptr);
    if (!src) {
        if (error) *error = cameraError("GStreamer has no V4L2 source (gstreamer1.0-plugins-good)");
        return std::nullopt;
    }
    // A new element has a floating reference; sinking it makes it ours, so that the unref below
    // frees the element.
    gst().gst_object_ref_sink(src);
    g_object_set(src, "device", path.c_str(), nullptr);
    std::vector<CameraMode> modes;
    // The device is opened on the way to READY. Before that, a caps query could tell only what the
    // plugin supports in general, not what this camera offers.
    bool opened = gst().gst_element_set_state(src, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    if (opened) {
        GstPad* pad = gst().gst_element_get_static_pad(src, "src");
        GstCaps* caps = gst().gst_pad_query_caps(pad, nullptr);
        gchar* text = gst().gst_caps_to_string(caps);
        modes = cameraModesFromCaps(text);
        g_free(text);
        gst().gst_mini_object_unref(GST_MINI_OBJECT_CAST(caps));
        gst().gst_object_unref(pad);
    }
    // An element must be back in NULL before its last reference goes. This also closes the device,
    // so that the pipeline's own source can open it. It is done on the failure path too.
    gst().gst_element_set_state(src, GST_STATE_NULL);
    gst().gst_object_unref(src);
    if (!opened) {
        if (error) *error = cameraError("The camera " + path + " does not open");
        return std::nullopt;
    }
    auto chosen = chooseCameraMode(modes);
    if (!chosen) {
        if (error) *error = cameraError("The camera " + path + " offers no picture format that can be read");
        return std::nullopt;
    }
    ZDLogInfo("Camera {}: {}", path, cameraModePipeline(*chosen));
    return std::string("v4l2src name=") + kCameraName + " ! " + cameraModePipeline(*chosen);
}

// start() and stop() build and tear down the pipeline; frames and bus messages come in on
// GStreamer's threads. mutex_ guards what the two sides share, and callbacks are called with it
// released, so that a callback may call latestFrame() without deadlock.
class PipelineFrameSource final : public CaptureFrameSource {
public:
    PipelineFrameSource(std::string description, std::string devicePath)
        : description_(std::move(description)), devicePath_(std::move(devicePath)) {}
    // GStreamer holds plain pointers to this object, so the pipeline has to be gone before the
    // members are.
    ~PipelineFrameSource() override { stop(); }

    bool start(Callbacks callbacks, NSError* error) override {
        // A second start() while a pipeline exists succeeds without touching it, and the callbacks
        // passed then are not taken.
        if (pipeline_) return true;
        if (!ensureGStreamer(error)) return false;
        std::string description = description_;
        if (!devicePath_.empty()) {
            auto camera = v4l2Pipeline(devicePath_, error);
            if (!camera) return false;
            description = *camera;
        }
        GError* parseError = nullptr;
        GstElement* pipeline = gst().gst_parse_launch((description + pipelineTail()).c_str(), &parseError);
        // gst_parse_launch can set an error and still return a partly built pipeline, so both are
        // checked and such a pipeline is released.
        if (parseError || !pipeline) {
            std::string text = parseError ? parseError->message : "no pipeline";
            g_clear_error(&parseError);
            if (pipeline) gst().gst_object_unref(pipeline);
            if (error) *error = cameraError("The camera pipeline \"" + description + "\" is not valid: " + text);
            return false;
        }
        if (!devicePath_.empty()) {
            // Set as a property, so that no path is ever parsed as pipeline text.
            GstElement* camera = gst().gst_bin_get_by_name(reinterpret_cast<GstBin*>(pipeline), kCameraName);
            g_object_set(camera, "device", devicePath_.c_str(), nullptr);
            gst().gst_object_unref(camera);
        }
        GstElement* sink = gst().gst_bin_get_by_name(reinterpret_cast<GstBin*>(pipeline), kSinkName);
        // Zeroed, so that the callbacks we do not use are null. The sink copies the struct, which
        // may therefore be a local.
        GstAppSinkCallbacks sinkCallbacks{};
        sinkCallbacks.new_sample = &PipelineFrameSource::onNewSample;
        gst().gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(sink), &sinkCallbacks, this, nullptr);
        gst().gst_object_unref(sink);
        GstBus* bus = gst().gst_element_get_bus(pipeline);
        // The handler runs on whichever thread posts the message. It is set before the state
        // change, so errors raised while starting are caught as well.
        gst().gst_bus_set_sync_handler(bus, &PipelineFrameSource::onBusMessage, this, nullptr);
        gst().gst_object_unref(bus);
        watchJPEGDecoders(pipeline);

        {
            // Reset before the pipeline plays, because a frame or an error may arrive while the
            // state change is still running. With delivering_ false, such an error is only stored,
            // for start() to return.
            std::lock_guard lock(mutex_);
            callbacks_ = std::move(callbacks);
            error_.reset();
            latest_.reset();
            delivering_ = false;
            startedSent_ = false;
            running_ = true;
            launched_ = description;
        }
        pipeline_ = pipeline;
        ++livePipelines;
        // May return before any frame has come, so success here means only that nothing has failed
        // yet; the started callback waits for the first picture.
        GstStateChangeReturn change = gst().gst_element_set_state(pipeline, GST_STATE_PLAYING);
        std::optional<NSError> failure;
        {
            // Looking at error_ and setting delivering_ under one lock gives every error a single
            // route: one stored before this point is returned by start(), a later one goes to the
            // failed callback. The bus's error is preferred, as it says more than the failed state
            // change.
            std::lock_guard lock(mutex_);
            if (error_)
                failure = *error_;
            else if (change == GST_STATE_CHANGE_FAILURE)
                failure = cameraError("The camera pipeline did not start");
            else
                delivering_ = true;
        }
        if (failure) {
            // Called with the lock released: stop() takes the mutex itself and waits for streaming
            // threads that may need it.
            stop();
            if (error) *error = *failure;
            return false;
        }
        return true;
    }

    void stop() override {
        if (!pipeline_) return;
        {
            // Errors that the teardown itself raises are no longer reported. The lock ends before
            // the state change, because a streaming thread may need it to finish, and waiting for
            // that thread while holding it would deadlock.
            std::lock_guard lock(mutex_);
            delivering_ = false;
        }
        // Joins the streaming threads: no callback runs once this has returned.
        gst().gst_element_set_state(pipeline_, GST_STATE_NULL);
        GstBus* bus = gst().gst_element_get_bus(pipeline_);
        gst().gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst().gst_object_unref(bus);
        gst().gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        --livePipelines;
        {
            // Only after the streaming threads are joined may callbacks_ be cleared, since
            // frameArrived() reads it without the lock.
            std::lock_guard lock(mutex_);
            callbacks_ = {};
            latest_.reset();
            running_ = false;
        }
        // Wakes a latestFrame() still waiting for a first picture, which then returns null instead
        // of sleeping out its time.
        frameCame_.notify_all();
    }

    // Waits only for a first picture: once there is one, it is returned at once, even after an
    // error. Null means that the time ran out, the pipeline failed or it is not running; a wait of
    // zero or less just looks.
    std::shared_ptr<UIImage> latestFrame(double waitSeconds) override {
        std::unique_lock lock(mutex_);
        if (!latest_ && running_ && waitSeconds > 0)
            frameCame_.wait_for(lock, std::chrono::duration<double>(waitSeconds),
                                [&] { return latest_ || error_ || !running_; });
        return latest_;
    }

private:
    // The pulled sample is ours to release, which is possible right after frameArrived() because
    // the image holds its own copy of the pixels. A null sample means that the sink has ended or
    // stopped.
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
        GstSample* sample = gst().gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_EOS;
        static_cast<PipelineFrameSource*>(data)->frameArrived(sample);
        gst().gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample));
        return GST_FLOW_OK;
    }

    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<PipelineFrameSource*>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* e = nullptr;
            gchar* debug = nullptr;
            // Hands out copies of the error and the debug text, both freed below once the text is
            // made.
            gst().gst_message_parse_error(message, &e, &debug);
            std::string text = describe(e, debug);
            g_clear_error(&e);
            g_free(debug);
            // The first error stops the camera; those after it often tell the cause (the decoder's after the
            // source's "Internal data stream error"), so each is written with where it came from.
            ZDLogError("Camera pipeline error from {}: {}", sourceName(message), text);
            self->failWith(cameraError(std::move(text)));
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError* e = nullptr;
            gchar* debug = nullptr;
            gst().gst_message_parse_warning(message, &e, &debug);
            ZDLogInfo("Camera pipeline warning from {}: {}", sourceName(message), describe(e, debug));
            g_clear_error(&e);
            g_free(debug);
            break;
        }
        case GST_MESSAGE_EOS: self->ended(); break;
        default: break;
        }
        // Nobody reads the bus.
        return GST_BUS_DROP;
    }

    // A frame that cannot be described, mapped or converted is skipped, and the stream goes on.
    // The plane's stride is passed along because rows may be padded beyond width × 4 bytes.
    void frameArrived(GstSample* sample) {
        GstCaps* caps = gst().gst_sample_get_caps(sample);
        GstBuffer* buffer = gst().gst_sample_get_buffer(sample);
        GstVideoInfo info;
        if (!caps || !buffer || !gst().gst_video_info_from_caps(&info, caps)) return;
        GstVideoFrame frame;
        if (!gst().gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return;
        auto image = imageFromXRGBFrame(static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                        GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                                        static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)));
        gst().gst_video_frame_unmap(&frame);
        if (!image) return;
        bool first;
        {
            // The flag is read and set in one step, so started is called once for each start(),
            // ahead of the first frame callback.
            std::lock_guard lock(mutex_);
            latest_ = image;
            first = !startedSent_;
            startedSent_ = true;
        }
        frameCame_.notify_all();
        // callbacks_ changes only while no streaming thread runs.
        if (first && callbacks_.started) callbacks_.started();
        if (callbacks_.frame) callbacks_.frame(image);
    }

    // The end of the stream is not an error: error_ stays empty and latest_ is kept, so
    // latestFrame() goes on returning the last picture.
    void ended() {
        std::string description;
        bool pictured;
        {
            std::lock_guard lock(mutex_);
            description = launched_;
            pictured = startedSent_;
        }
        if (pictured)
            ZDLogInfo("The camera pipeline has ended; its last picture stays");
        else
            ZDLogError("The camera pipeline \"{}\" ended before its first picture: nothing it gave decoded to one",
                       description);
    }

    // Keeps the first error until the next start(). Waiters are woken in any case, but the
    // callback is called only while delivering_ is set, that is, after start() has succeeded and
    // before stop() begins.
    void failWith(NSError error) {
        bool report;
        {
            std::lock_guard lock(mutex_);
            if (error_) return;
            error_ = error;
            report = delivering_;
        }
        frameCame_.notify_all();
        if (report && callbacks_.failed) callbacks_.failed(error);
    }

    // The factory functions fill one of these two and leave the other empty; a non-empty
    // devicePath_ takes the camera route, and description_ is then not used.
    const std::string description_;
    const std::string devicePath_;
    // Touched only by start() and stop(), which the device never runs at once.
    GstElement* pipeline_ = nullptr;

    std::mutex mutex_;
    std::condition_variable frameCame_;
    Callbacks callbacks_;
    std::shared_ptr<UIImage> latest_;
    std::optional<NSError> error_;
    bool delivering_ = false;  // started: failures go to the callback
    bool startedSent_ = false;
    bool running_ = false;
    std::string launched_;  // the pipeline's description, without our tail
};

}  // namespace

std::shared_ptr<CaptureFrameSource> makePipelineFrameSource(std::string description) {
    return std::make_shared<PipelineFrameSource>(std::move(description), std::string());
}

std::shared_ptr<CaptureFrameSource> makeV4L2FrameSource(std::string devicePath) {
    return std::make_shared<PipelineFrameSource>(std::string(), std::move(devicePath));
}

std::size_t livePipelineCount() { return livePipelines; }


// Returns null for no data, a size CGImage does not allow, or a stride shorter than a row. Padding
// is dropped row by row: with width 3 and stride 16, row 2 is read from byte 32 and written at
// pixel 6, 12 bytes long.
std::shared_ptr<UIImage> imageFromXRGBFrame(const std::uint8_t* data, int width, int height, std::size_t stride) {
    if (!data || !CGImage::dimensionsAllowed(width, height) || stride < static_cast<std::size_t>(width) * 4)
        return nullptr;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        std::memcpy(row, data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4);
        // The unused byte becomes opaque alpha.
        for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
    }
    return UIImage::imageWithCGImage(CGImage::create(width, height, std::move(pixels), false));
}
