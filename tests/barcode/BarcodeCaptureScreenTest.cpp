// The barcode capture screen shown for real inside its flow: the scan window and its crop, the overlay,
// hint and footer, the torch button's cycle, the access prompt and the operations of its buttons.
#include <gtest/gtest.h>

#include "analytics/EventsTracker.h"
#include "barcode/CardBarcodeCaptureController.h"
#include "barcode/CardBarcodeController.h"
#include "clients/TagManager.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace {

// Shows the capture controller inside its flow in a test window, then checks frames, the reader's
// crop, torch state, reported operations and drawn pixels. Camera authorization, devices and
// frames are simulated on AVCaptureDevice before show() builds the flow, because the screen reads
// them as it comes up. Button taps travel through the scan-operation handler into the fixture's
// vectors, while torch taps change the capture device. One test calls windowImage directly to
// check the overlay without a screen.
void expectRect(CGRect actual, CGRect expected) {
    // The tolerance absorbs rounding in crop fractions such as 80/504, which have no exact binary
    // form.
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-4);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-4);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-4);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-4);
}

class CaptureScreen : public ::testing::Test {
protected:
    // Call this after the simulated camera state is set up: it creates the controller, puts it on
    // display and runs the queued main-thread work, so the screen has settled when it returns.
    void show() {
        // The screen of the phone the layout was drawn for.
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
        flow = CardBarcodeController::make();
        screen = std::dynamic_pointer_cast<CardBarcodeCaptureController>(flow->viewControllers().front());
        // Both vectors grow together, so infos[i] belongs to operations[i]. The handler is
        // installed before the screen is shown, so no early operation is missed.
        screen->setOnScanOperation([this](const std::string& op, const std::optional<ValueDictionary>& info) {
            operations.push_back(op);
            infos.push_back(info);
        });
        window = zdtest::showController(flow);
        zdtest::drainMain();
    }
    // The footer also holds a divider that is not a button, so the cast filters it out. Subview
    // order is kept: index 0 is the left button and 1 the right.
    std::vector<std::shared_ptr<UIButton>> footerButtons() const {
        std::vector<std::shared_ptr<UIButton>> buttons;
        for (auto& v : screen->footerView()->subviews())
            if (auto b = std::dynamic_pointer_cast<UIButton>(v)) buttons.push_back(b);
        return buttons;
    }

    std::shared_ptr<CardBarcodeController> flow;
    std::shared_ptr<CardBarcodeCaptureController> screen;
    std::shared_ptr<UIWindow> window;
    std::vector<std::string> operations;
    std::vector<std::optional<ValueDictionary>> infos;
};

TEST_F(CaptureScreen, LaysOutTheWindowHintAndFooterForTheViewBounds) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    show();
    // Below the opaque navigation bar, the view is 320 × 504 points.
    ASSERT_EQ(screen->view()->bounds().size, CGSizeMake(320, 504));
    // Margins of 4 leave a width of 320 − 8 = 312. The window starts at 80 and ends at 384, 20
    // points above the footer at 404.
    expectRect(screen->scanRect(), CGRectMake(4, 80, 312, 304));
    // The normalized form swaps the axes: x and width come from the vertical values over 504, y
    // and height from the horizontal ones over 320. Dropping the swap would make the reader look
    // at the wrong part of the picture.
    expectRect(screen->scanRect(true), CGRectMake(80.0 / 504, 4.0 / 320, 304.0 / 504, 312.0 / 320));
    expectRect(screen->readerView()->scanCrop(), screen->scanRect(true));
    // The label begins above the view and ends at −20 + 100 = 80, exactly where the scan window
    // starts.
    expectRect(screen->hintLabel()->frame(), CGRectMake(0, -20, 320, 100));
    EXPECT_EQ(screen->hintLabel()->text(), "Наведите рамку\rна штрих-код");
    // Zero means no line limit, which the two-line text needs.
    EXPECT_EQ(screen->hintLabel()->numberOfLines(), 0);
    expectRect(screen->footerView()->frame(), CGRectMake(0, 404, 320, 100));
    const auto& footer = screen->footerView()->subviews();
    ASSERT_EQ(footer.size(), 3u);
    // The divider is centred at (320 − 1) / 2 = 159.5 and inset by 8 at top and bottom, leaving
    // 100 − 16 = 84.
    expectRect(footer[0]->frame(), CGRectMake(159.5, 8, 1, 84));
    auto buttons = footerButtons();
    ASSERT_EQ(buttons.size(), 2u);
    expectRect(buttons[0]->frame(), CGRectMake(0, 0, 160, 100));
    expectRect(buttons[1]->frame(), CGRectMake(160, 0, 160, 100));
    EXPECT_EQ(buttons[0]->titleForState(UIControlStateNormal), "На карте нет\rштрих-кода");
    EXPECT_EQ(buttons[1]->titleForState(UIControlStateNormal), "Ввести номер\rс клавиатуры");
    expectRect(screen->flashModeButton()->frame(), CGRectMake(0, 0, 80, 44));

    // Bottom to top: reader, overlay, hint, footer, torch button.
    const auto& views = screen->view()->subviews();
    // The order matters as well as the count: a reader placed above the overlay would cover the
    // dimming and the border.
    ASSERT_EQ(views.size(), 5u);
    EXPECT_EQ(views[0], screen->readerView());
    EXPECT_EQ(views[1], screen->windowView());
    EXPECT_EQ(views[2], screen->hintLabel());
    EXPECT_EQ(views[3], screen->footerView());
    EXPECT_EQ(views[4], screen->flashModeButton());
    EXPECT_TRUE(screen->readerView()->isRunning());
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItem()->systemItem(), UIBarButtonSystemItem::Cancel);
    EXPECT_FALSE(screen->title());
    EXPECT_FALSE(flow->navigationBar()->isTranslucent());

    auto pushes = TagManager::instance().dataLayer().pushed();
    ASSERT_FALSE(pushes.empty());
    // The screen name has to be the latest push, so showing the screen must not report anything
    // after it.
    EXPECT_EQ(pushes.back().at("screen"), Value("Распознавание штрих-кода карты"));
}

TEST_F(CaptureScreen, ANewLayoutMovesTheCropButKeepsTheOverlayOfTheFirstBounds) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    show();
    auto overlay = screen->windowView()->image();
    // The margins of 80 above and 120 below stay fixed, so a height of 400 leaves a window of 200
    // and the crop becomes 80/400 and 200/400. The width is unchanged, and so are its two
    // fractions.
    screen->view()->setFrame(CGRectMake(0, 0, 320, 400));
    screen->viewWillLayoutSubviews();
    expectRect(screen->readerView()->frame(), CGRectMake(0, 0, 320, 400));
    expectRect(screen->readerView()->scanCrop(), CGRectMake(80.0 / 400, 4.0 / 320, 200.0 / 400, 312.0 / 320));
    // Compares the image pointers, so even an identical picture drawn anew would fail here.
    EXPECT_EQ(screen->windowView()->image(), overlay);
}

TEST(CaptureOverlay, LeavesTheWindowClearUnderADimmedSurroundAndARedBorder) {
    // The window covers x from 10 to 90 and y from 20 to 60 within a 100 × 80 picture.
    auto image = windowImage(CGRectMake(0, 0, 100, 80), CGRectMake(10, 20, 80, 40), UIColor::colorWithRed(1, 0, 0, 0.6),
                             UIColor::colorWithRed(0, 0, 0, 0.5));
    ASSERT_TRUE(image);
    auto bitmap = image->CGImage();
    const CGFloat s = image->scale();
    // Takes points and scales them to pixels, so the sample positions hold at whatever scale the
    // image was drawn.
    auto at = [&](CGFloat x, CGFloat y) { return bitmap->pixelAt(int(x * s), int(y * s)); };
    EXPECT_EQ(at(50, 40).a, 0);                  // inside the window
    // An opacity of 0.5 is 127.5 out of 255, hence 128 with a small tolerance.
    EXPECT_NEAR(at(2, 2).a, 128, 2);             // the dimmed surround
    EXPECT_EQ(at(2, 2).r, 0);
    auto border = at(50, 20.5);                  // the border's inner half
    EXPECT_GT(border.r, 200);
    EXPECT_LT(border.g, 20);
}

TEST_F(CaptureScreen, TheTorchButtonCyclesOffAutoOnOff) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    show();
    auto button = screen->flashModeButton();
    ASSERT_FALSE(button->isHidden());
    EXPECT_EQ(screen->torchMode(), AVCaptureTorchMode::Off);
    EXPECT_EQ(button->titleForState(UIControlStateNormal), "Выкл.");
    // What one tap should produce. Auto and Off share an image and a colour, so the title is what
    // tells them apart.
    struct Step {
        AVCaptureTorchMode mode;
        const char* title;
        const char* image;
        std::shared_ptr<UIColor> colour;
    };
    const Step steps[] = {
        {AVCaptureTorchMode::Auto, "Авто", "camera-flash-off", UIColor::colorWithRed(1, 1, 1, 1)},
        {AVCaptureTorchMode::On, "Вкл.", "camera-flash-on", UIColor::colorWithRed(1.0, 0.9, 0.3, 1.0)},
        {AVCaptureTorchMode::Off, "Выкл.", "camera-flash-off", UIColor::colorWithRed(1, 1, 1, 1)},
    };
    // The torch state carries over between rounds, so the rows must stay in cycle order, starting
    // from the Off checked above.
    for (const auto& step : steps) {
        ASSERT_TRUE(zdtest::tap(button));
        // Asks the device rather than the screen, which proves that the tap reached the hardware
        // setting and not just the button.
        EXPECT_EQ(screen->captureDevice()->torchMode(), step.mode);
        EXPECT_EQ(button->titleForState(UIControlStateNormal), step.title);
        // Without this check a missing asset could give null on both sides, and the comparison
        // below would pass on nothing.
        ASSERT_TRUE(UIImage::imageNamed(step.image));
        EXPECT_EQ(button->imageForState(UIControlStateNormal), UIImage::imageNamed(step.image));
        // The expected UIColor objects are built here, so comparing their pointers would test
        // identity; the underlying colours are compared instead.
        EXPECT_EQ(button->titleColorForState(UIControlStateNormal)->CGColor(), step.colour->CGColor());
    }
}

TEST_F(CaptureScreen, ALockFailureLogsOnceAndKeepsTheTorch) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    show();
    // The failure is switched on after show(), so it affects just the torch change made below.
    AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo)->simulateLockFailure(true);
    // Drops whatever was logged while the screen came up; otherwise the count of one would not
    // measure this failure.
    Log::clearCaptured();
    screen->flashButtonTouched();
    EXPECT_EQ(screen->torchMode(), AVCaptureTorchMode::Off);
    EXPECT_EQ(screen->flashModeButton()->titleForState(UIControlStateNormal), "Выкл.");
    auto lines = Log::captured();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match at the start alone, so this is a prefix test. The error text
    // between prefix and suffix is left open.
    EXPECT_EQ(lines[0].message.rfind("Catch error ", 0), 0u);
    EXPECT_NE(lines[0].message.find(" while locking barcode camera"), std::string::npos);
}

TEST_F(CaptureScreen, ACameraWithoutATorchHidesTheButton) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    // Replaces the device list before show(), since the button's visibility depends on the camera
    // the screen finds.
    AVCaptureDevice::simulateDevices({std::make_shared<AVCaptureDevice>(
        AVCaptureDevice::Configuration{"plain", "Plain Camera", AVCaptureDevicePosition::Back, false, false})});
    show();
    EXPECT_TRUE(screen->flashModeButton()->isHidden());
    // Hiding the button is not the sole guard: setting the mode from code on a camera without a
    // torch also leaves it Off.
    screen->setTorchMode(AVCaptureTorchMode::On);
    EXPECT_EQ(screen->torchMode(), AVCaptureTorchMode::Off);
}

TEST_F(CaptureScreen, UndecidedAccessShowsABlackScreenUntilTheUserAnswersEitherWay) {
    // An empty answer leaves the access request pending, which holds the screen in its undecided
    // state.
    AVCaptureDevice::simulateAccessAnswer(std::nullopt);
    show();
    EXPECT_FALSE(screen->readerView());
    EXPECT_TRUE(screen->view()->subviews().empty());
    EXPECT_EQ(screen->view()->backgroundColor()->CGColor(), UIColor::blackColor()->CGColor());
    EXPECT_FALSE(screen->navigationItem()->leftBarButtonItem());

    // Even a refusal builds the reader. The result takes effect through the main queue, so the
    // test waits for the reader to appear instead of checking at once.
    AVCaptureDevice::answerPendingAccessRequests(false);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return screen->readerView() != nullptr; }));
    EXPECT_TRUE(screen->readerView()->isRunning());
    // The reader and its camera have separate running states: after a refusal the reader runs with
    // no camera behind it.
    EXPECT_FALSE(screen->readerView()->isCameraRunning());
    EXPECT_TRUE(screen->navigationItem()->leftBarButtonItem());
    // The ways out keep working without a camera.
    zdtest::layout(flow->view());
    ASSERT_TRUE(zdtest::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem()));
    EXPECT_EQ(operations, std::vector<std::string>{"cancel"});
}

// The screen reports what was asked for and does nothing more: it stays on top of the flow and
// keeps scanning, leaving navigation to the handler.
TEST_F(CaptureScreen, EachButtonReportsOneOperationWithoutInfoAndTheScreenStays) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    show();
    auto buttons = footerButtons();
    ASSERT_TRUE(zdtest::tap(buttons[0]));
    ASSERT_TRUE(zdtest::tap(buttons[1]));
    ASSERT_TRUE(zdtest::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem()));
    EXPECT_EQ(operations, (std::vector<std::string>{"requiredPrint", "requiredManual", "cancel"}));
    for (auto& info : infos) EXPECT_FALSE(info);
    EXPECT_EQ(flow->topViewController(), screen);
    EXPECT_TRUE(screen->readerView()->isRunning());
}

TEST_F(CaptureScreen, LeavingTheDisplayStopsTheReader) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    show();
    // Confirms that the reader was running first, or the final check would also pass for one that
    // had not started.
    ASSERT_TRUE(screen->readerView()->isRunning());
    // Removing the root controller takes the screen off display; the drain then lets queued work
    // finish before the state is read.
    window->setRootViewController(nullptr);
    zdtest::drainMain();
    EXPECT_FALSE(screen->readerView()->isRunning());
}

}  // namespace

namespace {

// The screen as drawn: the camera's picture shows at full strength in the window and dimmed around it. The
// picture goes to the build folder for people to look at.
TEST_F(CaptureScreen, DrawsTheCameraPictureClearInTheWindowAndDimmedOutside) {
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    // One pixel for each point of the 320 × 504 view. All bits set is opaque white in any channel
    // order.
    std::vector<std::uint32_t> white(320 * 504, 0xFFFFFFFFu);
    camera->simulateFrames({UIImage::imageWithCGImage(CGImage::create(320, 504, std::move(white), false))});
    show();
    std::string path = std::string(ZD_TEST_OUTPUT_DIR) + "/barcode-capture-screen.png";
    // Saved at one pixel per point, so the sample positions below are plain layout coordinates.
    ASSERT_TRUE(zdtest::savePNG(*window, path, 1));
    auto picture = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(picture);
    const CGFloat top = 64;  // below the navigation bar
    // 250 points into the view lies inside the scan window, which spans 80 to 384, so white should
    // come through almost unchanged.
    auto inside = picture->CGImage()->pixelAt(160, int(top + 250));
    // 40 points into the view is above the window, where the half-opaque black surround turns
    // white 255 into about 128.
    auto outside = picture->CGImage()->pixelAt(160, int(top + 40));
    EXPECT_GT(inside.r, 240);
    EXPECT_NEAR(outside.r, 128, 12);
}

}  // namespace
