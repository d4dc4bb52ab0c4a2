// The barcode reader view on the camera stand-in: frames that show a barcode are decoded inside the scan
// crop only, PDF417 through zxing-cpp, and nothing is read without camera access or after a stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "barcode/Barcode.h"
#include "capture/AVCaptureDevice.h"
#include "capture/ZBarReaderView.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"

#include "FrameImages.h"

namespace {

struct Recorder : ZBarReaderViewDelegate {
    int starts = 0;
    std::vector<std::vector<ZBarSymbol>> reads;
    std::shared_ptr<UIImage> lastImage;
    void readerViewDidStart(ZBarReaderView&) override { ++starts; }
    void readerViewDidReadSymbols(ZBarReaderView&, const ZBarSymbolSet& symbols, const std::shared_ptr<UIImage>& image) override {
        reads.emplace_back(symbols.begin(), symbols.end());
        lastImage = image;
    }
};

// The upright rectangle (x right, y down, normalised) as the sensor's crop.
CGRect sensorCrop(CGRect upright) {
    return CGRectMake(upright.origin.y, 1 - upright.origin.x - upright.size.width, upright.size.height, upright.size.width);
}

class ReaderView : public ::testing::Test {
protected:
    void SetUp() override {
        AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
        camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
        reader = std::make_shared<ZBarReaderView>(std::make_shared<ZBarImageScanner>());
        reader->setFrame(CGRectMake(0, 0, 320, 504));
        reader->setReaderDelegate(recorder);
    }
    void showBarcode(std::string_view name, const std::string& text, CGPoint offset = CGPointZero) {
        auto symbol = Barcode::Find(name)->barcodeImage(text, CGSizeMake(240, 0));
        ASSERT_TRUE(symbol);
        frame = zdtest::photographedFrame(symbol, CGSizeMake(320, 504), 200, 0.05, offset);
        camera->simulateFrames({frame});
    }
    // Lets the reader look at a few frames (the bound only keeps a camera that stops from holding the test).
    void watchFrames(std::size_t count) {
        std::size_t until = camera->frameReads() + count;
        ASSERT_TRUE(zdtest::runMainUntil([&] { return camera->frameReads() >= until; }));
        zdtest::drainMain();
    }

    std::shared_ptr<AVCaptureDevice> camera;
    std::shared_ptr<ZBarReaderView> reader;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<UIImage> frame;
};

TEST_F(ReaderView, ReadsThePhotographedBarcodeAfterTheCameraStarted) {
    showBarcode("barcode_EAN_13", "4601234567893");
    reader->start();
    EXPECT_EQ(recorder->starts, 0);  // the camera comes up after the call
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder->reads.empty(); }));
    EXPECT_EQ(recorder->starts, 1);
    ASSERT_EQ(recorder->reads.front().size(), 1u);
    EXPECT_EQ(recorder->reads.front()[0].type(), static_cast<int>(ZBarSymbolType::EAN13));
    EXPECT_EQ(recorder->reads.front()[0].data(), "4601234567893");
    EXPECT_EQ(recorder->lastImage, frame);
}

TEST_F(ReaderView, DecodesOnlyInsideTheScanCrop) {
    // The barcode in the upper part of the frame, the crop over the lower half.
    showBarcode("barcode_EAN_13", "4601234567893", CGPointMake(0, -150));
    reader->setScanCrop(sensorCrop(CGRectMake(0, 0.5, 1, 0.5)));
    EXPECT_EQ(reader->uprightScanCrop(), CGRectMake(0, 0.5, 1, 0.5));
    reader->start();
    watchFrames(5);
    EXPECT_TRUE(recorder->reads.empty());

    reader->setScanCrop(sensorCrop(CGRectMake(0, 0, 1, 0.5)));
    EXPECT_EQ(reader->uprightScanCrop(), CGRectMake(0, 0, 1, 0.5));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder->reads.empty(); }));
    EXPECT_EQ(recorder->reads.front()[0].data(), "4601234567893");
}

TEST_F(ReaderView, ReadsPDF417ThroughTheSecondReaderUnlessSwitchedOff) {
    showBarcode("barcode_PDF_417", "Loyalty 2048");
    reader->start();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder->reads.empty(); }));
    EXPECT_EQ(recorder->reads.front()[0].type(), ZBarSymbologyPDF417);
    EXPECT_EQ(recorder->reads.front()[0].data(), "Loyalty 2048");

    reader->stop();
    recorder->reads.clear();
    reader->scanner()->setSymbology(ZBarSymbologyPDF417, ZBarConfigEnable, 0);
    reader->start();
    watchFrames(4);
    EXPECT_TRUE(recorder->reads.empty());
}

TEST_F(ReaderView, WithoutCameraAccessNothingRunsOrIsRead) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Denied);
    showBarcode("barcode_EAN_13", "4601234567893");
    reader->start();
    EXPECT_TRUE(reader->isRunning());
    EXPECT_FALSE(reader->isCameraRunning());
    zdtest::runMainUntil([] { return false; }, 0.5);
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_TRUE(recorder->reads.empty());
    EXPECT_EQ(camera->frameReads(), 0u);
}

TEST_F(ReaderView, StopEndsDecoding) {
    showBarcode("barcode_EAN_13", "4601234567893");
    reader->start();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder->reads.empty(); }));
    reader->stop();
    std::size_t reads = recorder->reads.size(), frames = camera->frameReads();
    zdtest::runMainUntil([] { return false; }, 0.5);
    EXPECT_EQ(recorder->reads.size(), reads);
    EXPECT_EQ(camera->frameReads(), frames);
}

// zbar is opened by the first scanner, zxing-cpp's reader (a module of the bundle) by the first picture in
// which zbar finds nothing. Each one missing takes away what it reads, once said in the log, and the
// reader keeps running on the other.
int errorLinesMentioning(std::string_view text) {
    const auto entries = Log::captured();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const Log::Entry& e) {
        return e.level == LogLevel::Error && e.message.find(text) != std::string::npos;
    }));
}

class ReaderViewWithoutZBar : public ReaderView {
protected:
    void SetUp() override {
        setZBarLibraryNamesForTesting({"libzbar-not-installed.so.0"});
        Log::clearCaptured();
        ReaderView::SetUp();
    }
};

TEST_F(ReaderViewWithoutZBar, OnlyPDF417IsReadAndTheLogSaysWhy) {
    EXPECT_EQ(reader->scanner()->setSymbology(static_cast<int>(ZBarSymbolType::EAN13), ZBarConfigEnable, 1), 1);
    showBarcode("barcode_EAN_13", "4601234567893");
    reader->start();
    watchFrames(4);
    EXPECT_TRUE(recorder->reads.empty());

    showBarcode("barcode_PDF_417", "Loyalty 2048");
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder->reads.empty(); }));
    EXPECT_EQ(recorder->reads.front()[0].type(), ZBarSymbologyPDF417);
    EXPECT_EQ(recorder->reads.front()[0].data(), "Loyalty 2048");
    EXPECT_EQ(errorLinesMentioning("libzbar-not-installed.so.0"), 1);
}

TEST_F(ReaderView, WithoutTheSecondReaderNoPDF417IsReadAndTheLogSaysWhy) {
    showBarcode("barcode_PDF_417", "Loyalty 2048");
    NSBundle::setMainBundlePath(zdtest::makeTempFolder("bundle-without-modules"));
    Log::clearCaptured();
    reader->start();
    // Said by the decoding thread once zbar has found nothing in the first picture; the bound only keeps a
    // reader that never says it from holding the test for ever.
    ASSERT_TRUE(zdtest::runMainUntil([] { return errorLinesMentioning("zendarox-zxing.so") > 0; }));
    watchFrames(4);
    EXPECT_TRUE(recorder->reads.empty());
    EXPECT_EQ(errorLinesMentioning("zendarox-zxing.so"), 1);

    showBarcode("barcode_EAN_13", "4601234567893");
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder->reads.empty(); }));
    EXPECT_EQ(recorder->reads.front()[0].data(), "4601234567893");
    EXPECT_EQ(errorLinesMentioning("zendarox-zxing.so"), 1);
}

}  // namespace
