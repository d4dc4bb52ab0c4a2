// A 1280 × 720 camera frame with an EAN-13 on a card, from the moment the pipeline's sink hands over its
// pixels to the scan result on the main queue: the conversion the sink does, the camera's hand-over to the
// barcode reader view, the crop and zbar on the reader's queue, and the trip back to the main thread.
// Goal: at most 50 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include "barcode/Barcode.h"
#include "capture/AVCaptureDevice.h"
#include "capture/CaptureFrameSource.h"
#include "capture/ZBarReaderView.h"
#include "dispatch/RunLoop.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

#include "FrameImages.h"

namespace {

// Frames are handed in by the benchmark, as the app sink hands them over on the streaming thread.
class HandFedSource final : public CaptureFrameSource {
public:
    bool start(Callbacks callbacks, NSError*) override {
        std::lock_guard lock(mutex_);
        callbacks_ = std::move(callbacks);
        if (callbacks_.started) callbacks_.started();
        return true;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        callbacks_ = {};
    }
    std::shared_ptr<UIImage> latestFrame(double) override {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    void feed(const CGImage& pixels) {
        auto image = imageFromXRGBFrame(reinterpret_cast<const std::uint8_t*>(pixels.pixels()), pixels.width(),
                                        pixels.height(), pixels.bytesPerRow());
        std::function<void(const std::shared_ptr<UIImage>&)> deliver;
        {
            std::lock_guard lock(mutex_);
            latest_ = image;
            deliver = callbacks_.frame;
        }
        if (deliver) deliver(image);
    }

private:
    std::mutex mutex_;
    Callbacks callbacks_;
    std::shared_ptr<UIImage> latest_;
};

struct Reads : ZBarReaderViewDelegate {
    std::size_t count = 0;
    std::string text;
    void readerViewDidReadSymbols(ZBarReaderView&, const ZBarSymbolSet& symbols, const std::shared_ptr<UIImage>&) override {
        ++count;
        text = symbols.begin()->data().value_or("");
    }
};

void BM_FrameToScanResult(benchmark::State& state) {
    setenv("ZENDAROX_CAMERA", "files", 1);
    auto symbol = Barcode::Find("barcode_EAN_13")->barcodeImage("4601234567893", CGSizeMake(240, 0));
    // The card, a little askew, in the middle of the camera's picture.
    auto picture = symbol ? zdtest::photographedFrame(symbol, CGSizeMake(1280, 720), 480, -0.04) : nullptr;
    auto frame = picture ? picture->CGImage() : nullptr;
    if (!frame) {
        state.SkipWithError("no frame");
        return;
    }
    auto source = std::make_shared<HandFedSource>();
    AVCaptureDevice::simulateDevices({std::make_shared<AVCaptureDevice>(
        AVCaptureDevice::Configuration{"bench", "Bench Camera", AVCaptureDevicePosition::Back, false, false}, source)});
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    auto reads = std::make_shared<Reads>();
    auto reader = std::make_shared<ZBarReaderView>(std::make_shared<ZBarImageScanner>());
    reader->setFrame(CGRectMake(0, 0, 320, 504));
    reader->setReaderDelegate(reads);
    // The capture screen's window on a 320 × 504 view.
    reader->setScanCrop(CGRectMake(80.0 / 504, 4.0 / 320, 304.0 / 504, 312.0 / 320));
    reader->start();
    for (auto _ : state) {
        std::size_t before = reads->count;
        source->feed(*frame);
        if (!RunLoop::main().runUntil([&] { return reads->count > before; }, 10)) {
            state.SkipWithError("no scan result");
            break;
        }
    }
    reader->stop();
    if (reads->text != "4601234567893") state.SkipWithError("the wrong text was read");
}

}  // namespace

BENCHMARK(BM_FrameToScanResult)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
