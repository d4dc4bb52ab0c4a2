/*
 * Runs the camera for a view and reads barcodes from its frames. start() makes a tap and opens a
 * stream whose handlers hold it. A frame goes from the stream's handler to a serial queue, which
 * turns it upright, crops it, greys it and scans it, and then to the main queue, where deliver()
 * tells the delegate. stop() and a camera failure let go of tap and stream, and blocks still
 * queued notice by comparing their tap with tap_. Painting is separate: drawRect() asks the camera
 * for its current frame.
 */
#include "capture/ZBarReaderView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "capture/AVCaptureDevice.h"
#include "capture/AVCaptureSession.h"
#include "dispatch/DispatchQueue.h"
#include "graphics/CGContext.h"
#include "graphics/CGImage.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

namespace {

// The frame's pixels as shown (its orientation applied).
std::shared_ptr<const CGImage> uprightPixels(const UIImage& frame) {
    const auto& bitmap = frame.CGImage();
    // An upright frame's own bitmap is handed on without redrawing. A missing bitmap leaves here
    // as null, which scanFrame() treats as a frame without symbols.
    if (!bitmap || frame.imageOrientation() == UIImageOrientation::Up) return bitmap;
    CGSize size = frame.size();
    CGFloat scale = frame.scale() > 0 ? frame.scale() : 1;
    auto context = CGContext::createImageContext(size, true, scale);
    if (!context) return nullptr;
    context->drawImageOriented(CGRectMake(0, 0, size.width, size.height), *bitmap, frame.imageOrientation(), 1);
    return context->makeImage();
}

// Never freed: a decode may still be running on it while the process exits.
std::shared_ptr<DispatchQueue> decodeQueue() {
    // One serial queue serves all views, so two taps that share a scanner, as after a quick stop()
    // and start(), do not scan with it at the same time.
    static auto& queue = *new std::shared_ptr<DispatchQueue>(DispatchQueue::serial("barcode-reader"));
    return queue;
}

}  // namespace

// Its address marks one start: a callback whose tap is no longer tap_ belongs to a run that has
// ended. Handlers and queued blocks keep it alive, possibly for longer than the view.
struct ZBarReaderView::FrameTap {
    std::weak_ptr<ZBarReaderView> view;
    std::shared_ptr<ZBarImageScanner> scanner;
    // Set while a frame is on its way through the scanner.
    std::atomic<bool> decoding{false};
    std::mutex mutex;
    CGRect uprightCrop;  // under mutex: the main thread changes it while frames come
};

ZBarReaderView::ZBarReaderView(std::shared_ptr<ZBarImageScanner> scanner) : scanner_(std::move(scanner)) {
    if (!scanner_) scanner_ = std::make_shared<ZBarImageScanner>();
    setBackgroundColor(UIColor::blackColor());
}

ZBarReaderView::~ZBarReaderView() = default;  // the stream ends, and with it the camera

void ZBarReaderView::setScanCrop(CGRect crop) {
    scanCrop_ = crop;
    if (tap_) {
        // A decode that has already copied the crop finishes with the old one; the next frame
        // takes the new one.
        std::lock_guard lock(tap_->mutex);
        tap_->uprightCrop = uprightScanCrop();
    }
}

CGRect ZBarReaderView::uprightScanCrop() const {
    const CGRect c = scanCrop_;
    // A quarter turn: upright x is 1 minus sensor y, and upright y is sensor x. The crop (0.25,
    // 0.125, 0.5, 0.25) gives x0 = 1 - 0.375 = 0.625, x1 = 0.875, y0 = 0.25 and y1 = 0.75, so the
    // result is (0.625, 0.25, 0.25, 0.5).
    CGFloat x0 = std::clamp<CGFloat>(1 - (c.origin.y + c.size.height), 0, 1);
    CGFloat x1 = std::clamp<CGFloat>(1 - c.origin.y, 0, 1);
    CGFloat y0 = std::clamp<CGFloat>(c.origin.x, 0, 1);
    CGFloat y1 = std::clamp<CGFloat>(c.origin.x + c.size.width, 0, 1);
    // A crop wholly outside the frame has both ends clamped to the same edge and so gets size
    // zero; the max covers a crop given with a negative size.
    return CGRectMake(x0, y0, std::max<CGFloat>(x1 - x0, 0), std::max<CGFloat>(y1 - y0, 0));
}

void ZBarReaderView::willRotateToInterfaceOrientation(UIInterfaceOrientation orientation, double) {
    orientation_ = orientation;
}

std::shared_ptr<AVCaptureDevice> ZBarReaderView::device() const {
    // Only a camera that was found is remembered; while there is none, each call asks again.
    if (!device_) device_ = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    return device_;
}

void ZBarReaderView::start() {
    if (running_) return;
    // Set before the checks, so a view without a camera or access counts as running too. A further
    // start() then returns at once; stop() must come first for another try.
    running_ = true;
    if (!device() ||
        AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) != AVAuthorizationStatus::Authorized)
        return;
    auto tap = std::make_shared<FrameTap>();
    // shared_from_this() needs the view to be owned by a shared_ptr already, so start() cannot be
    // called from a constructor.
    tap->view = std::static_pointer_cast<ZBarReaderView>(shared_from_this());
    tap->scanner = scanner_;
    tap->uprightCrop = uprightScanCrop();
    AVCaptureDevice::StreamHandlers handlers;
    // The camera comes up after the call, as a real one does.
    handlers.started = [tap] {
        DispatchQueue::main()->async([tap] {
            auto self = tap->view.lock();
            if (!self || self->tap_ != tap) return;
            if (auto d = self->readerDelegate()) d->readerViewDidStart(*self);
        });
    };
    handlers.frame = [tap](const std::shared_ptr<UIImage>& frame) { scanFrame(tap, frame); };
    handlers.failed = [tap](const NSError&) {
        DispatchQueue::main()->async([tap] {
            if (auto self = tap->view.lock()) self->cameraFailed(tap);
        });
    };
    // Stored before the stream opens, because the main-queue callbacks act only if their tap
    // equals tap_.
    tap_ = tap;
    stream_ = device()->startStream(std::move(handlers));
    if (!stream_) {
        // Already logged by the camera; the view stays black.
        tap_.reset();
        return;
    }
    cameraRunning_ = true;
    setNeedsDisplay();
}

double ZBarReaderView::clockFrameInterval() const { return cameraRunning_ ? kCameraFrameInterval : 0; }

void ZBarReaderView::stop() {
    if (!running_) return;
    running_ = false;
    cameraRunning_ = false;
    // With tap_ empty, start notices and results still waiting on the main queue no longer match
    // and are dropped.
    tap_.reset();
    stream_.reset();
    setNeedsDisplay();
}

void ZBarReaderView::cameraFailed(const std::shared_ptr<FrameTap>& tap) {
    if (tap != tap_) return;
    // running_ stays true: the view still counts as started, and only stop() followed by start()
    // opens the camera again.
    cameraRunning_ = false;
    tap_.reset();
    stream_.reset();
    setNeedsDisplay();
}

void ZBarReaderView::scanFrame(const std::shared_ptr<FrameTap>& tap, const std::shared_ptr<UIImage>& frame) {
    // One frame at a time: the others are dropped.
    if (!frame || tap->decoding.exchange(true)) return;
    decodeQueue()->async([tap, frame] {
        CGRect crop;
        {
            std::lock_guard lock(tap->mutex);
            crop = tap->uprightCrop;
        }
        // Stays empty when there are no pixels to scan. The empty list still goes to the main
        // queue, because the decoding flag is cleared there; without that, this tap would drop all
        // later frames.
        std::vector<ZBarSymbol> symbols;
        auto pixels = uprightPixels(*frame);
        // Origin rounds down and size rounds up to whole pixels: on a width of 101, x 0.25 and
        // width 0.3 become 25 and 31.
        CGRect region = pixels ? CGRectMake(std::floor(crop.origin.x * pixels->width()), std::floor(crop.origin.y * pixels->height()),
                                            std::ceil(crop.size.width * pixels->width()), std::ceil(crop.size.height * pixels->height()))
                               : CGRectZero;
        if (auto part = pixels ? pixels->croppedToRect(region) : nullptr) {
            std::vector<std::uint8_t> gray = part->copyGray();
            symbols = tap->scanner->scan(gray.data(), part->width(), part->height());
        }
        DispatchQueue::main()->async([tap, symbols = std::move(symbols), frame]() mutable {
            if (auto self = tap->view.lock())
                self->deliver(tap, std::move(symbols), frame);
            else
                tap->decoding = false;
        });
    });
}

void ZBarReaderView::deliver(const std::shared_ptr<FrameTap>& tap, std::vector<ZBarSymbol> symbols,
                             std::shared_ptr<UIImage> frame) {
    // Cleared before the checks, so that a dropped read frees the scanner too, and before the
    // delegate call, so that the next frame can be scanned meanwhile.
    tap->decoding = false;
    // A read that finishes after a stop is dropped.
    if (tap != tap_ || !cameraRunning_ || symbols.empty()) return;
    ZBarSymbolSet set(std::move(symbols));
    if (auto d = readerDelegate()) d->readerViewDidReadSymbols(*this, set, frame);
}

void ZBarReaderView::drawRect(CGRect rect) {
    UIView::drawRect(rect);
    if (!cameraRunning_) return;
    auto camera = device();
    if (!camera) return;
    auto frame = camera->currentFrame();
    auto context = UIGraphicsGetCurrentContext();
    if (!context || !frame->CGImage()) return;
    CGRect b = bounds();
    context->saveGState();
    // Aspect fill covers the whole view and usually overhangs it on one axis; the clip keeps that
    // overhang off neighbouring views.
    context->clipToRect(b);
    context->drawImageOriented(AVCaptureVideoGravityRect(AVLayerVideoGravityResizeAspectFill, frame->size(), b),
                               *frame->CGImage(), frame->imageOrientation(), 1);
    context->restoreGState();
}
