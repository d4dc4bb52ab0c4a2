#include "capture/ZBarReaderView.h"

#include <algorithm>
#include <cmath>

#include "capture/AVCaptureDevice.h"
#include "capture/AVCaptureSession.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/NSTimer.h"
#include "graphics/CGContext.h"
#include "graphics/CGImage.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

namespace {

// The frame's pixels as shown (its orientation applied).
std::shared_ptr<const CGImage> uprightPixels(const UIImage& frame) {
    const auto& bitmap = frame.CGImage();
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
    static auto& queue = *new std::shared_ptr<DispatchQueue>(DispatchQueue::serial("barcode-reader"));
    return queue;
}

}  // namespace

ZBarReaderView::ZBarReaderView(std::shared_ptr<ZBarImageScanner> scanner) : scanner_(std::move(scanner)) {
    if (!scanner_) scanner_ = std::make_shared<ZBarImageScanner>();
    setBackgroundColor(UIColor::blackColor());
}

ZBarReaderView::~ZBarReaderView() {
    if (timer_) timer_->invalidate();
}

CGRect ZBarReaderView::uprightScanCrop() const {
    const CGRect c = scanCrop_;
    CGFloat x0 = std::clamp<CGFloat>(1 - (c.origin.y + c.size.height), 0, 1);
    CGFloat x1 = std::clamp<CGFloat>(1 - c.origin.y, 0, 1);
    CGFloat y0 = std::clamp<CGFloat>(c.origin.x, 0, 1);
    CGFloat y1 = std::clamp<CGFloat>(c.origin.x + c.size.width, 0, 1);
    return CGRectMake(x0, y0, std::max<CGFloat>(x1 - x0, 0), std::max<CGFloat>(y1 - y0, 0));
}

void ZBarReaderView::willRotateToInterfaceOrientation(UIInterfaceOrientation orientation, double) {
    orientation_ = orientation;
}

std::shared_ptr<AVCaptureDevice> ZBarReaderView::device() const {
    if (!device_) device_ = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    return device_;
}

void ZBarReaderView::start() {
    if (running_) return;
    running_ = true;
    ++generation_;
    if (!device() ||
        AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) != AVAuthorizationStatus::Authorized)
        return;
    cameraRunning_ = true;
    setNeedsDisplay();
    std::weak_ptr<ZBarReaderView> weak = std::static_pointer_cast<ZBarReaderView>(shared_from_this());
    std::size_t generation = generation_;
    // The camera comes up after the call, as a real one does.
    DispatchQueue::main()->async([weak, generation] {
        auto self = weak.lock();
        if (!self || !self->cameraRunning_ || self->generation_ != generation) return;
        if (auto d = self->readerDelegate()) d->readerViewDidStart(*self);
    });
    timer_ = NSTimer::scheduledTimerWithTimeInterval(kFrameInterval, true, [weak](NSTimer& timer) {
        if (auto self = weak.lock())
            self->tick();
        else
            timer.invalidate();
    });
}

void ZBarReaderView::stop() {
    if (!running_) return;
    running_ = false;
    cameraRunning_ = false;
    ++generation_;
    if (timer_) timer_->invalidate();
    timer_.reset();
    setNeedsDisplay();
}

void ZBarReaderView::tick() {
    if (!cameraRunning_ || decoding_) return;
    auto camera = device();
    auto frame = camera->currentFrame();
    camera->advanceFrame();
    auto pixels = uprightPixels(*frame);
    if (!pixels) return;
    CGRect crop = uprightScanCrop();
    CGRect region = CGRectMake(std::floor(crop.origin.x * pixels->width()), std::floor(crop.origin.y * pixels->height()),
                               std::ceil(crop.size.width * pixels->width()), std::ceil(crop.size.height * pixels->height()));
    auto part = pixels->croppedToRect(region);
    if (!part) return;
    decoding_ = true;
    std::weak_ptr<ZBarReaderView> weak = std::static_pointer_cast<ZBarReaderView>(shared_from_this());
    std::size_t generation = generation_;
    auto scanner = scanner_;
    decodeQueue()->async([weak, generation, scanner, part, frame] {
        std::vector<std::uint8_t> gray = part->copyGray();
        auto symbols = scanner->scan(gray.data(), part->width(), part->height());
        DispatchQueue::main()->async([weak, generation, symbols = std::move(symbols), frame]() mutable {
            if (auto self = weak.lock()) self->deliver(generation, std::move(symbols), frame);
        });
    });
}

void ZBarReaderView::deliver(std::size_t generation, std::vector<ZBarSymbol> symbols, std::shared_ptr<UIImage> frame) {
    decoding_ = false;
    // A read that finishes after a stop is dropped.
    if (generation != generation_ || !cameraRunning_ || symbols.empty()) return;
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
    context->clipToRect(b);
    context->drawImageOriented(AVCaptureVideoGravityRect(AVLayerVideoGravityResizeAspectFill, frame->size(), b),
                               *frame->CGImage(), frame->imageOrientation(), 1);
    context->restoreGState();
}
