// The card-photo flow's capture screen from its storyboard: the session and the live picture, the flash
// cycle, cancel, a photo handed to the preview (and a failed one), retake, and the camera's absence.
#include <gtest/gtest.h>

#include "barcode/BarcodeScenes.h"
#include "barcode/CameraCropView.h"
#include "barcode/CardCameraCaptureController.h"
#include "barcode/CardCameraController.h"
#include "barcode/CardCameraPreviewController.h"
#include "capture/UIImagePickerController.h"
#include "clients/TagManager.h"
#include "foundation/NSLocale.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "settings/UserLocaleManager.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

#include "../capture/FrameImages.h"

namespace {

// One call of the flow's completion, kept as it arrived.
struct Completion {
    bool canceled;
    std::optional<ValueDictionary> options;
};

// SetUp only prepares the surroundings. Each test calls open() itself, so that it can first choose
// the simulated devices, the frames or the language that the screens will meet.
class PhotoFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected rectangles and pixel positions below are worked out for this screen size.
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
        AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
        registerBarcodeScenes();
    }
    void open(const std::string& title = "Лицевая сторона") {
        flow = std::dynamic_pointer_cast<CardCameraController>(
            UIStoryboard::storyboardWithName(kBarcodeStoryboardName)->instantiateViewControllerWithIdentifier(kCardCameraSceneIdentifier));
        ASSERT_TRUE(flow);
        // Title and completion are set before the flow is shown, so the capture screen has both
        // from its first appearance.
        flow->setTitle(title);
        // Calls are appended, not overwritten, so a test can tell one report from two.
        flow->setCompletion([this](bool canceled, const std::optional<ValueDictionary>& options) {
            completions.push_back({canceled, options});
        });
        window = zdtest::showController(flow);
        capture = std::dynamic_pointer_cast<CardCameraCaptureController>(flow->viewControllers().front());
        ASSERT_TRUE(capture);
    }
    // Searches the capture screen's view only, so it needs open() first and can't reach the
    // preview's buttons. A tag that is missing or belongs to another kind of view gives null.
    std::shared_ptr<UIButton> button(NSInteger tag) const {
        return std::dynamic_pointer_cast<UIButton>(capture->view()->viewWithTag(tag));
    }

    std::shared_ptr<CardCameraController> flow;
    std::shared_ptr<CardCameraCaptureController> capture;
    std::shared_ptr<UIWindow> window;
    std::vector<Completion> completions;
};

TEST_F(PhotoFlow, LoadsWithTheLivePictureUnderTheScreenAndTheFlowsTitle) {
    open();
    EXPECT_EQ(capture->titleLabel()->text(), "Лицевая сторона");
    EXPECT_TRUE(capture->captureSession()->isRunning());
    EXPECT_EQ(capture->captureSession()->sessionPreset(), AVCaptureSessionPresetPhoto);
    EXPECT_EQ(capture->stillImageOutput()->outputSettings().at(std::string(AVVideoCodecKey)),
              Value(std::string(AVVideoCodecJPEG)));
    EXPECT_EQ(capture->captureInput()->device()->position(), AVCaptureDevicePosition::Back);
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(capture->view()->layer()->sublayers().empty());
    // The first sublayer is drawn lowest, which puts the live picture beneath the crop window and
    // the buttons.
    EXPECT_EQ(capture->view()->layer()->sublayers().front(), capture->previewLayer());
    EXPECT_EQ(capture->previewLayer()->videoGravity(), AVLayerVideoGravityResizeAspectFill);
    EXPECT_EQ(capture->previewLayer()->frame(), capture->view()->bounds());
    // The 280 by 175 window is centred on the screen: (320 - 280) / 2 = 20 and (568 - 175) / 2 =
    // 196.5.
    EXPECT_EQ(capture->cropView()->windowRect(), CGRectMake(20, 196.5, 280, 175));
    EXPECT_EQ(capture->flashMode(), AVCaptureFlashMode::Off);
    EXPECT_EQ(capture->flashModeButton()->titleForState(UIControlStateNormal), "Выкл.");
    EXPECT_TRUE(flow->prefersStatusBarHidden());
    EXPECT_TRUE(flow->modalPresentationCapturesStatusBarAppearance());
    EXPECT_EQ(TagManager::instance().dataLayer().pushed().back().at("screen"), Value("Фотографирование карты"));

    // The live picture keeps covering the view.
    capture->view()->setFrame(CGRectMake(0, 0, 568, 320));
    // The layout hook is called directly, so the check doesn't depend on when a layout pass runs.
    // The layer has to take its frame from the view here, since it is a plain sublayer that
    // doesn't follow the view's size by itself.
    capture->viewWillLayoutSubviews();
    EXPECT_EQ(capture->previewLayer()->frame(), CGRectMake(0, 0, 568, 320));
}

TEST_F(PhotoFlow, TheFlashButtonCyclesAutoOnOff) {
    open();
    auto flash = capture->flashModeButton();
    // The screen starts at Off, so the first tap gives Auto and the third is back where it began.
    // Auto shares its image and white title with Off; only the words tell the two apart.
    const std::tuple<AVCaptureFlashMode, const char*, const char*, std::shared_ptr<UIColor>> steps[] = {
        {AVCaptureFlashMode::Auto, "Авто", "camera-flash-off", UIColor::colorWithRed(1, 1, 1, 1)},
        {AVCaptureFlashMode::On, "Вкл.", "camera-flash-on", UIColor::colorWithRed(1.0, 0.9, 0.3, 1.0)},
        {AVCaptureFlashMode::Off, "Выкл.", "camera-flash-off", UIColor::colorWithRed(1, 1, 1, 1)},
    };
    for (const auto& [mode, title, image, colour] : steps) {
        ASSERT_TRUE(zdtest::tap(flash));
        // Read from the device and not from the screen, which shows that the tap reached the
        // camera.
        EXPECT_EQ(capture->captureInput()->device()->flashMode(), mode);
        EXPECT_EQ(flash->titleForState(UIControlStateNormal), title);
        EXPECT_EQ(flash->imageForState(UIControlStateNormal), UIImage::imageNamed(image));
        EXPECT_EQ(flash->titleColorForState(UIControlStateNormal)->CGColor(), colour->CGColor());
    }
    // A lock that fails leaves mode and look as they were.
    capture->captureInput()->device()->simulateLockFailure(true);
    // Emptied so that the message looked for below can only come from this tap.
    Log::clearCaptured();
    ASSERT_TRUE(zdtest::tap(flash));
    // The loop ended at Off, so a tap that had worked would have given Auto.
    EXPECT_EQ(capture->flashMode(), AVCaptureFlashMode::Off);
    EXPECT_EQ(flash->titleForState(UIControlStateNormal), "Выкл.");
    EXPECT_TRUE(Log::capturedContains("Failed to set flash mode"));
}

// Cancel does no more than call the completion, with no options. The screen stays on top and its
// session keeps running until whoever set the completion takes the flow away.
TEST_F(PhotoFlow, CancelReportsOnceAndLeavesTheClosingToTheOwner) {
    open();
    ASSERT_TRUE(zdtest::tap(button(CardCameraCaptureController::kCancelButtonTag)));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].canceled);
    EXPECT_FALSE(completions[0].options);
    EXPECT_EQ(flow->topViewController(), capture);
    EXPECT_TRUE(capture->captureSession()->isRunning());
}

TEST_F(PhotoFlow, APhotoGoesToOnePreviewAndRetakeComesBackToTheLivePicture) {
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    // The size of this frame is what identifies the photo on the preview further down.
    camera->simulateFrames({zdtest::coordinatePhoto(480, 640)});
    open();
    // Moves the flash off its starting mode, so that the check after the retake can tell a kept
    // mode from a reset one.
    ASSERT_TRUE(zdtest::tap(capture->flashModeButton()));  // Auto
    ASSERT_TRUE(zdtest::tap(button(CardCameraCaptureController::kTakePhotoButtonTag)));
    // The photo arrives after the tap has returned, so the main loop must run before the preview
    // can be pushed.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return flow->viewControllers().size() == 2; }));
    // The condition never holds, so this simply runs the main loop for 0.2 seconds. A second
    // preview pushed by mistake would turn up in that time and fail the count below.
    zdtest::runMainUntil([] { return false; }, 0.2);
    ASSERT_EQ(flow->viewControllers().size(), 2u);
    auto preview = std::dynamic_pointer_cast<CardCameraPreviewController>(flow->topViewController());
    ASSERT_TRUE(preview);
    // The preview gets the whole photo under the picker's original-image key, 480 by 640 and not
    // yet cut to the crop window.
    auto photo = preview->mediaInfo()->at(std::string(UIImagePickerControllerOriginalImage)).objectAs<UIImage>();
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), CGSizeMake(480, 640));
    // Once the push has ended the capture screen is off the display and its session stops.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return !capture->captureSession()->isRunning(); }));

    // The retake button lives in the preview's view, where button() doesn't look.
    ASSERT_TRUE(zdtest::tap(std::dynamic_pointer_cast<UIButton>(
        preview->view()->viewWithTag(CardCameraPreviewController::kRetakeButtonTag))));
    EXPECT_EQ(flow->topViewController(), capture);
    // Checked with no wait: the session has to be running again as soon as the tap returns.
    EXPECT_TRUE(capture->captureSession()->isRunning());
    EXPECT_EQ(capture->flashMode(), AVCaptureFlashMode::Auto);
    // A retake is neither a cancel nor a result, so the owner hears nothing of it.
    EXPECT_TRUE(completions.empty());
}

TEST_F(PhotoFlow, AFailedCaptureStaysOnTheCaptureScreen) {
    open();
    // Comes after open(), because the device is reached through the input that the opened screen
    // holds.
    capture->captureInput()->device()->simulateCaptureFailure(true);
    ASSERT_TRUE(zdtest::tap(button(CardCameraCaptureController::kTakePhotoButtonTag)));
    // A failed attempt is counted too, so the counter shows that the tap really started a capture.
    // Without this wait the test could pass merely because nothing had happened yet.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return capture->stillImageOutput()->captureCount() == 1; }));
    // Leaves time for the failure to be handled and for a mistaken push to appear.
    zdtest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(flow->viewControllers().size(), 1u);
}

// Follows the capture counter through three stages: the failed attempt makes it 1, three quick
// taps add only one more, and the photo after the retake makes it 3.
TEST_F(PhotoFlow, QuickTapsTakeOnePhotoUntilItFailsOrTheScreenComesBack) {
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    camera->simulateFrames({zdtest::coordinatePhoto(480, 640)});
    open();
    auto take = button(CardCameraCaptureController::kTakePhotoButtonTag);
    auto output = capture->stillImageOutput();

    // A failed capture frees the button at once.
    capture->captureInput()->device()->simulateCaptureFailure(true);
    ASSERT_TRUE(zdtest::tap(take));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return output->captureCount() == 1; }));
    // Lets the failure get back to the screen. Until it does, the button is still held and the
    // taps below could be ignored.
    zdtest::runMainUntil([] { return false; }, 0.2);
    capture->captureInput()->device()->simulateCaptureFailure(false);

    // Taps while the photo is on its way are ignored: one capture, one preview.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(zdtest::tap(take));
    // At least two and not exactly two, so that a surplus preview ends the wait and is then caught
    // by the exact count below.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return flow->viewControllers().size() >= 2; }));
    zdtest::runMainUntil([] { return false; }, 0.3);
    // One failed capture and one from the three taps.
    EXPECT_EQ(output->captureCount(), 2u);
    EXPECT_EQ(flow->viewControllers().size(), 2u);

    // Back on the capture screen, the next photo can be taken.
    auto preview = std::dynamic_pointer_cast<CardCameraPreviewController>(flow->topViewController());
    ASSERT_TRUE(preview);
    ASSERT_TRUE(zdtest::tap(std::dynamic_pointer_cast<UIButton>(
        preview->view()->viewWithTag(CardCameraPreviewController::kRetakeButtonTag))));
    ASSERT_EQ(flow->topViewController(), capture);
    // Tapped straight after the return, so the button must already be free once the capture screen
    // is on top again.
    ASSERT_TRUE(zdtest::tap(take));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return flow->viewControllers().size() == 2; }));
    EXPECT_EQ(output->captureCount(), 3u);
}

TEST_F(PhotoFlow, WithoutABackCameraThereIsNoLivePictureButTheButtonsWork) {
    // Leaves a front camera as the only device. This has to come before open(), since the screen
    // looks for its back camera while it is being set up.
    AVCaptureDevice::simulateDevices({std::make_shared<AVCaptureDevice>(
        AVCaptureDevice::Configuration{"front", "Front Camera", AVCaptureDevicePosition::Front, false, false})});
    Log::clearCaptured();
    open();
    EXPECT_TRUE(Log::capturedContains("No device input for specified position found"));
    EXPECT_FALSE(capture->captureInput());
    EXPECT_FALSE(capture->captureConnection());
    // With neither input nor connection, the tap must still be taken and lead to no preview.
    ASSERT_TRUE(zdtest::tap(button(CardCameraCaptureController::kTakePhotoButtonTag)));
    zdtest::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(flow->viewControllers().size(), 1u);
    ASSERT_TRUE(zdtest::tap(button(CardCameraCaptureController::kCancelButtonTag)));
    EXPECT_EQ(completions.size(), 1u);
}

// The hints and the buttons of both screens are in the application language; the flash titles are the
// screen's own fixed texts in every language.
TEST_F(PhotoFlow, BothScreensSpeakTheApplicationLanguage) {
    // The lists hold the texts in the order in which shownTexts returns them, the title first.
    struct Case {
        const char* language;
        const char* title;  // what the card form gives the flow
        std::vector<std::string> capture, preview;
    };
    const Case cases[] = {
        {"en", "Front side",
         {"Front side", "Place the card\nin the frame", "The card should fill\nthe whole frame", "Выкл.", "Cancel"},
         {"Front side", "Move and turn\nthe photo until the card\nfills the frame", "Retake", "Done"}},
        {"uk", "Лицьовий бік",
         {"Лицьовий бік", "Помістіть картку\nв\u00A0рамку", "Картка має займати\nвсю рамку", "Выкл.", "Скасувати"},
         {"Лицьовий бік", "Пересуньте й\u00A0поверніть\nфото, щоб картка\nзайняла рамку", "Перезняти", "Готово"}},
        {"ru", "Лицевая сторона",
         {"Лицевая сторона", "Поместите карту\nв\u00A0рамку", "Карта должна занимать\nвсю рамку", "Выкл.", "Отмена"},
         {"Лицевая сторона", "Передвиньте и\u00A0поверните\nфото, чтобы карта\nзаняла рамку", "Переснять", "Готово"}},
    };
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The language is chosen before open() builds the screens, so they are created with it
        // already in force.
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(c.language));
        camera->simulateFrames({zdtest::coordinatePhoto(480, 640)});
        // Replaces the flow, capture screen and window of the previous language in the fixture.
        open(c.title);
        EXPECT_EQ(zdtest::shownTexts(flow->view()), c.capture);
        // Both pictures of a language share this stem, for example card-photo-en-capture.png and
        // card-photo-en-preview.png.
        const std::string stem = std::string(ZD_TEST_OUTPUT_DIR) + "/card-photo-" + c.language;
        EXPECT_TRUE(zdtest::saveScreenPNG(stem + "-capture.png", 2));
        ASSERT_TRUE(zdtest::tap(button(CardCameraCaptureController::kTakePhotoButtonTag)));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return flow->viewControllers().size() == 2; }));
        // Once the push has ended the capture screen has left the window.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !capture->view()->window(); }));
        EXPECT_EQ(zdtest::shownTexts(flow->view()), c.preview);
        EXPECT_TRUE(zdtest::saveScreenPNG(stem + "-preview.png", 2));
        // This language's window is dropped and the work queued on the main loop is run before the
        // locale changes, so nothing left over from this pass runs into the next one.
        window.reset();
        zdtest::drainMain();
    }
}

TEST(PhotoCapture, VideoOrientationFollowsTheInterface) {
    using O = UIInterfaceOrientation;
    using V = AVCaptureVideoOrientation;
    // An unknown orientation falls back to portrait. The landscape sides keep their names because
    // the input is an interface orientation; device orientations name the two sides the other way
    // round.
    const std::pair<O, V> table[] = {{O::Unknown, V::Portrait},
                                     {O::Portrait, V::Portrait},
                                     {O::PortraitUpsideDown, V::PortraitUpsideDown},
                                     {O::LandscapeRight, V::LandscapeRight},
                                     {O::LandscapeLeft, V::LandscapeLeft}};
    for (auto [in, out] : table) EXPECT_EQ(CardCameraCaptureController::videoOrientation(in), out);
}

}  // namespace

namespace {

// The capture screen as drawn: the live picture under the crop window, dimmed around it; the picture goes
// to the build folder for people to look at.
TEST_F(PhotoFlow, DrawsTheLivePictureUnderTheCropWindow) {
    // With a frame of opaque white, any darkness in the drawn picture comes from what lies over
    // it.
    std::vector<std::uint32_t> white(480 * 640, 0xFFFFFFFFu);
    AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo)->simulateFrames(
        {UIImage::imageWithCGImage(CGImage::create(480, 640, std::move(white), false))});
    open();
    std::string path = std::string(ZD_TEST_OUTPUT_DIR) + "/card-photo-capture-screen.png";
    // Saved at scale 1, so one point is one pixel and the positions below can be read as screen
    // coordinates.
    ASSERT_TRUE(zdtest::savePNG(*window, path, 1));
    auto picture = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(picture);
    EXPECT_GT(picture->CGImage()->pixelAt(160, 284).r, 240);  // the window's middle
    // This point is left of the window's edge at 20 and above its top at 196.5. White under black
    // at 0.7 keeps 0.3 of its brightness: 255 * 0.3 = 76.5, or about 77.
    EXPECT_NEAR(picture->CGImage()->pixelAt(8, 150).r, 77, 12);  // dimmed by black at 0.7
}

}  // namespace
