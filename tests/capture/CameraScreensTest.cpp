// The camera screens on the GStreamer back end, through pipelines that show image files: the barcode
// capture screen scans symbols made by zint, a photo goes through the preview's cut-out with its pixels, a
// pipeline that fails takes each screen's failure path, and screens that come and go leave no pipeline or
// GStreamer thread behind.
#include <gtest/gtest.h>

#include <cmath>

#include "barcode/Barcode.h"
#include "barcode/BarcodeScenes.h"
#include "barcode/CameraCropView.h"
#include "barcode/CardBarcodeCaptureController.h"
#include "barcode/CardBarcodeController.h"
#include "barcode/CardCameraCaptureController.h"
#include "barcode/CardCameraController.h"
#include "barcode/CardCameraPreviewController.h"
#include "capture/AVCaptureDevice.h"
#include "capture/AVCaptureSession.h"
#include "capture/CaptureFrameSource.h"
#include "capture/UIImagePickerController.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

#include "FrameImages.h"
#include "PipelineSupport.h"

namespace {

using Result = CardBarcodeController::Result;

// Each test chooses its camera first and shows a screen afterwards. The window is kept here
// because it holds the screens, and closeScreens() takes them out of it.
class CameraScreens : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed size keeps the layout, and with it the place of the preview's window over the
        // photo, the same on every machine.
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
        folder = zdtest::makeTempFolder("screens");
        framePath = folder + "/frame.png";
        // Has to come before a test opens the photo flow, which is created from the barcode
        // storyboard by its scene identifier.
        registerBarcodeScenes();
    }
    // The camera sees whatever frame.png holds when it starts.
    void useFrameFile() { zdtest::useCamera("gst:" + zdtest::stillFileSource(framePath)); }

    // The callback keeps a reference to the caller's list, so that list must live as long as the
    // flow can finish.
    std::shared_ptr<CardBarcodeController> showScanner(std::vector<std::pair<Result, ValueDictionary>>& results) {
        auto flow = CardBarcodeController::make();
        flow->setOnFinishing([&results](Result r, const ValueDictionary& o) { results.emplace_back(r, o); });
        window = zdtest::showController(flow);
        // Runs the work that showing the screen has put on the main queue, so callers can look at
        // the camera's state at once.
        zdtest::drainMain();
        return flow;
    }
    std::shared_ptr<CardCameraController> showPhotoFlow(std::vector<std::optional<ValueDictionary>>& finished) {
        auto flow = std::dynamic_pointer_cast<CardCameraController>(
            UIStoryboard::storyboardWithName(kBarcodeStoryboardName)->instantiateViewControllerWithIdentifier(kCardCameraSceneIdentifier));
        EXPECT_TRUE(flow);
        flow->setCompletion([&finished](bool canceled, const std::optional<ValueDictionary>& options) {
            // Cancelling is stored as an empty entry. The size of the list tells how often the
            // flow finished, and the entry tells how.
            finished.push_back(canceled ? std::nullopt : options);
        });
        window = zdtest::showController(flow);
        zdtest::drainMain();
        return flow;
    }
    static std::shared_ptr<UIButton> button(const std::shared_ptr<UIViewController>& screen, NSInteger tag) {
        return std::dynamic_pointer_cast<UIButton>(screen->view()->viewWithTag(tag));
    }
    // Taking out the root controller makes the screens disappear, and draining runs what they
    // leave on the main queue. Tests may still hold pointers to the controllers, so the camera has
    // to stop on disappearing and not only on destruction.
    void closeScreens() {
        window->setRootViewController(nullptr);
        zdtest::drainMain();
    }

    std::string folder;
    std::string framePath;
    std::shared_ptr<UIWindow> window;
};

TEST_F(CameraScreens, TheCaptureScreenScansSymbolsOnTheCamerasPicture) {
    struct Case {
        const char* name;
        std::string text;
        CGFloat width;
    };
    // The name serves twice: to find the encoder of the symbol and as the type that the scanner
    // must report.
    const Case cases[] = {
        {"barcode_EAN_13", "4601234567893", 480},
        {"barcode_CODE_128", "ZX-2048-77", 480},
        {"barcode_QR_CODE", "https://example.org/card/2048", 340},
    };
    // The file does not exist yet. It is read when a pipeline starts, so every round can write its
    // own picture before it shows the screen.
    useFrameFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto symbol = Barcode::Find(std::string_view(c.name))->barcodeImage(c.text, CGSizeMake(240, 0));
        ASSERT_TRUE(symbol);
        // A webcam's picture: the card in the middle of a 1280 × 720 frame.
        ASSERT_TRUE(zdtest::writePNG(zdtest::photographedFrame(symbol, CGSizeMake(1280, 720), c.width, -0.04), framePath));
        std::vector<std::pair<Result, ValueDictionary>> results;
        auto flow = showScanner(results);
        auto screen = std::dynamic_pointer_cast<CardBarcodeCaptureController>(flow->viewControllers().front());
        ASSERT_TRUE(screen->readerView()->isCameraRunning());
        // No button is touched: the scan alone must finish the flow.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !results.empty(); }));
        EXPECT_EQ(results[0].first, Result::Scanned);
        EXPECT_EQ(results[0].second.at("barcodeType"), Value(std::string(c.name)));
        EXPECT_EQ(results[0].second.at("barcodeText"), Value(c.text));
        // A webcam has no torch: no button that pretends.
        EXPECT_TRUE(screen->flashModeButton()->isHidden());
        closeScreens();
        // The flow and the screen are still held by this round, so the count shows that closing
        // the screen was enough to end the pipeline.
        EXPECT_EQ(livePipelineCount(), 0u);
    }
}

// The photo's pixels under the preview's window come out in their places, as with the stand-in, through
// the pipeline, the JPEG still and the cut-out.
TEST_F(CameraScreens, APhotoOfTheCamerasPictureIsCutOutWithItsPixels) {
    // The blocks make the 1280 × 720 photo a grid of 16 by 9, in which a shifted or scaled cut-out
    // shows up as wrong colours.
    constexpr int kBlock = 80;
    useFrameFile();
    ASSERT_TRUE(zdtest::writePNG(zdtest::blockPhoto(1280, 720, kBlock), framePath));
    std::vector<std::optional<ValueDictionary>> finished;
    auto flow = showPhotoFlow(finished);
    auto capture = std::dynamic_pointer_cast<CardCameraCaptureController>(flow->viewControllers().front());
    ASSERT_TRUE(capture->captureSession()->isRunning());
    // The flash button of a camera without a flash changes nothing.
    ASSERT_TRUE(zdtest::tap(capture->flashModeButton()));
    EXPECT_EQ(capture->flashMode(), AVCaptureFlashMode::Off);

    ASSERT_TRUE(zdtest::tap(button(capture, CardCameraCaptureController::kTakePhotoButtonTag)));
    // The preview is pushed on top of the capture screen once the photo has arrived, so two
    // controllers mean that it is there.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return flow->viewControllers().size() == 2; }));
    auto preview = std::dynamic_pointer_cast<CardCameraPreviewController>(flow->topViewController());
    ASSERT_TRUE(preview);
    auto photo = preview->mediaInfo()->at(std::string(UIImagePickerControllerOriginalImage)).objectAs<UIImage>();
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), CGSizeMake(1280, 720));
    // The capture screen lies under the preview now and must give up the camera, though not
    // necessarily at once, hence the wait.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return livePipelineCount() == 0; }));

    // The crop window is read from the views further down, so they need their final frames before
    // zooming and finishing.
    zdtest::layout(flow->view());
    // At half zoom one photo pixel is one pixel of the cut-out.
    preview->scrollView()->setZoomScale(0.5);
    preview->finishButtonTouched();
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0]);
    auto edited = finished[0]->at(std::string(UIImagePickerControllerEditedImage)).objectAs<UIImage>();
    ASSERT_TRUE(edited);
    CGRect window = preview->contentView()->convertRectFrom(preview->cropView()->windowRect(), preview->cropView());
    // Subtracting 1280 and 720 turns a point of the content view into one of the photo. With the
    // window at x = 1500, left is 220, and column 5 of the cut-out is compared with column 225 of
    // the photo. The 1e-3 takes up rounding noise: 1500.0004 still gives 1500 and not 1501.
    const int left = int(std::ceil(window.origin.x - 1e-3)) - 1280, top = int(std::ceil(window.origin.y - 1e-3)) - 720;
    const auto bitmap = edited->CGImage();
    int checked = 0;
    // Checks a sample of the pixels. The steps 23 and 31 have no factor in common with 80, so the
    // samples fall on different places within the blocks.
    for (int y = 5; y < bitmap->height(); y += 23) {
        for (int x = 5; x < bitmap->width(); x += 31) {
            // Both can lie outside the photo when the window reaches past its edge, and such
            // pixels are skipped. Inside, offsets 6 to 73 of a block count: column 225 has offset
            // 65 and is compared, column 163 has offset 3 and is not.
            int px = left + x, py = top + y;
            // JPEG blurs the block edges: only the blocks' insides are compared.
            if (px < 0 || py < 0 || px >= 1280 || py >= 720 || px % kBlock < 6 || px % kBlock > kBlock - 7 ||
                py % kBlock < 6 || py % kBlock > kBlock - 7)
                continue;
            auto p = bitmap->pixelAt(x, y), expected = zdtest::blockPhotoColour(px, py, kBlock);
            // The tolerance of 8 levels allows for what JPEG changes inside a block.
            EXPECT_NEAR(p.r, expected.r, 8) << x << "," << y;
            EXPECT_NEAR(p.g, expected.g, 8) << x << "," << y;
            EXPECT_NEAR(p.b, expected.b, 8) << x << "," << y;
            ++checked;
        }
    }
    // Without this, a window that lies off the photo would skip every pixel and the test would
    // pass with nothing compared.
    EXPECT_GT(checked, 100);
}

TEST_F(CameraScreens, APipelineThatFailsTakesEachScreensFailurePath) {
    // frame.png shows a few times, then the pipeline fails; later frame.png is gone and it fails at the start.
    zdtest::useCamera("gst:" + zdtest::failingAfter(zdtest::stillFileSource(framePath)));
    ASSERT_TRUE(zdtest::writePNG(zdtest::coordinatePhoto(64, 48), framePath));
    // The order matters: the second round deletes the picture and nothing writes it again.
    for (bool failsAtStart : {false, true}) {
        SCOPED_TRACE(failsAtStart);
        if (failsAtStart) std::remove(framePath.c_str());
        // Each round looks for its own message, so what the round before has logged must go.
        Log::clearCaptured();

        std::vector<std::pair<Result, ValueDictionary>> results;
        auto flow = showScanner(results);
        auto screen = std::dynamic_pointer_cast<CardBarcodeCaptureController>(flow->viewControllers().front());
        // The reader counts as running once its screen is shown, even when the pipeline does not
        // start. Only isCameraRunning() follows the camera.
        EXPECT_TRUE(screen->readerView()->isRunning());
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !screen->readerView()->isCameraRunning(); }));
        EXPECT_TRUE(Log::capturedContains(failsAtStart ? "did not start" : "stopped"));
        EXPECT_EQ(livePipelineCount(), 0u);
        // The ways out still work.
        ASSERT_TRUE(zdtest::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem()));
        // Exactly one result, the cancelling: neither the picture nor the failure may have
        // finished the flow before the tap.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].first, Result::Cancelled);
        closeScreens();

        std::vector<std::optional<ValueDictionary>> finished;
        auto photoFlow = showPhotoFlow(finished);
        auto capture = std::dynamic_pointer_cast<CardCameraCaptureController>(photoFlow->viewControllers().front());
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !capture->captureSession()->isRunning(); }));
        ASSERT_TRUE(zdtest::tap(button(capture, CardCameraCaptureController::kTakePhotoButtonTag)));
        // The attempt is counted even though the session has stopped, which shows that the tap
        // reached the output.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return capture->stillImageOutput()->captureCount() == 1; }));
        // Leaves 0.3 seconds for a preview that must not open. The flow then still has the capture
        // screen alone.
        zdtest::runMainUntil([] { return false; }, 0.3);
        EXPECT_EQ(photoFlow->viewControllers().size(), 1u);
        ASSERT_TRUE(zdtest::tap(button(capture, CardCameraCaptureController::kCancelButtonTag)));
        ASSERT_EQ(finished.size(), 1u);
        // An empty entry stands for cancelled, so the user can leave the screen after the failure.
        EXPECT_FALSE(finished[0]);
        closeScreens();
        EXPECT_EQ(livePipelineCount(), 0u);
    }
}

TEST_F(CameraScreens, WithoutAnyCameraTheScreensShowNoPictureAndTheirButtonsWork) {
    zdtest::useCamera("v4l2");
    // Points to a path in the new temporary folder where nothing was created, so no device is
    // found whatever the machine has.
    setenv("ZENDAROX_CAMERA_DEVICE", (folder + "/video0").c_str(), 1);
    EXPECT_TRUE(AVCaptureDevice::devices().empty());
    // A missing camera is not a refused permission, and the screens must not mix up the two.
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatus::Authorized);

    std::vector<std::pair<Result, ValueDictionary>> results;
    auto flow = showScanner(results);
    auto screen = std::dynamic_pointer_cast<CardBarcodeCaptureController>(flow->viewControllers().front());
    EXPECT_TRUE(screen->readerView()->isRunning());
    EXPECT_FALSE(screen->readerView()->isCameraRunning());
    EXPECT_FALSE(screen->captureDevice());
    EXPECT_TRUE(screen->flashModeButton()->isHidden());
    // The last view of the footer is the button for entering the code by hand, and its result is
    // RequiredManual.
    ASSERT_TRUE(zdtest::tap(std::dynamic_pointer_cast<UIButton>(screen->footerView()->subviews().back())));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, Result::RequiredManual);
    closeScreens();

    Log::clearCaptured();
    std::vector<std::optional<ValueDictionary>> finished;
    auto photoFlow = showPhotoFlow(finished);
    auto capture = std::dynamic_pointer_cast<CardCameraCaptureController>(photoFlow->viewControllers().front());
    // Opening the photo screen logs this when it finds no device, and the session then stays
    // without an input.
    EXPECT_TRUE(Log::capturedContains("No device input for specified position found"));
    EXPECT_FALSE(capture->captureInput());
    ASSERT_TRUE(zdtest::tap(button(capture, CardCameraCaptureController::kCancelButtonTag)));
    EXPECT_EQ(finished.size(), 1u);
}

TEST_F(CameraScreens, ScreensComingAndGoingLeaveNoPipelineOrThreadBehind) {
    // A live test source delivers pictures without end and needs no file, so each round closes a
    // pipeline that is still at work.
    zdtest::useCamera("gst:videotestsrc is-live=true ! video/x-raw,width=1280,height=720");
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    // The result lists are local to a round. That works because closeScreens() ends the flow
    // before they go out of scope.
    auto showAndClose = [&](int i) {
        std::vector<std::pair<Result, ValueDictionary>> results;
        std::vector<std::optional<ValueDictionary>> finished;
        // Even rounds show the scanner and odd ones the photo flow, so the two take turns on the
        // same camera.
        if (i % 2 == 0)
            showScanner(results);
        else
            showPhotoFlow(finished);
        EXPECT_TRUE(camera->isStreaming()) << i;
        // One pipeline and not two: the screen before must have let go of its own.
        EXPECT_EQ(livePipelineCount(), 1u) << i;
        // Pictures come.
        EXPECT_TRUE(zdtest::runMainUntil([&] { return camera->frameForStill(0) != nullptr; })) << i;
        closeScreens();
        EXPECT_FALSE(camera->isStreaming()) << i;
        EXPECT_EQ(livePipelineCount(), 0u) << i;
    };
    // The first rounds start what stays for the process (the scanner's queue).
    showAndClose(0);
    showAndClose(1);
    // Threads of the first two rounds may still be ending. Counted in, they would make the number
    // to compare with too high.
    ASSERT_TRUE(zdtest::gstreamerThreadsEnd());
    const std::size_t threads = zdtest::threadNames().size();
    // Ten more rounds, five of each screen. A single thread left behind per round would raise the
    // count by ten, which cannot be taken for chance.
    for (int i = 2; i < 12; ++i) showAndClose(i);
    EXPECT_TRUE(zdtest::gstreamerThreadsEnd()) << ::testing::PrintToString(zdtest::gstreamerThreads());
    // Compares all threads of the process, so it also catches one that does not belong to
    // GStreamer. The names are printed to tell which one stayed.
    EXPECT_EQ(zdtest::threadNames().size(), threads) << ::testing::PrintToString(zdtest::threadNames());
}

}  // namespace
