// The card form with the real screens it opens: the scan flow reading a photographed barcode through the
// camera, the scan flow's ways out, the stripe screen taking a synthesized swipe, and the photo flow from the
// shutter through the preview; each result lands in the form and, once saved, in the card.
#include <chrono>
#include <thread>

#include "audio/StripeSynthesizer.h"
#include "../capture/FrameImages.h"
#include "CardEditTestSupport.h"
#include "Square/CardMagnetController.h"
#include "barcode/Barcode.h"
#include "barcode/CardBarcodeCaptureController.h"
#include "barcode/CardBarcodeController.h"
#include "barcode/CardCameraCaptureController.h"
#include "barcode/CardCameraController.h"
#include "barcode/CardCameraPreviewController.h"
#include "cardedit/CardEditGenericViewController.h"
#include "cardedit/CardEditValueViewController.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIImage.h"
#include "store/UserDefaults.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"
#include "uikit/UIWindow.h"

namespace {

class CardFormFlowsTest : public CardEditTest {
protected:
    void SetUp() override {
        CardEditTest::SetUp();
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
        AVAudioSession::sharedInstance()->simulateHeadsetPlugged(true);
    }
    void TearDown() override {
        if (window) window->setRootViewController(nullptr);
        zdtest::drainMain();
    }

    // Runs the main queue and moves the test's clock on (animations, delays, timers) until pred holds or the
    // real time runs out.
    bool waitFor(const std::function<bool()>& pred, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            zdtest::runMainUntil(pred, 0.02);
            settle(0.05);
        }
        return true;
    }

    // The form pushed over a plain first screen, as the card detail shows it.
    std::shared_ptr<CardEditGenericViewController> showForm(const std::shared_ptr<ZDBrand>& brand = nullptr) {
        nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
        window = zdtest::showController(nav);
        auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(instantiate(CardEditSceneIdentifier));
        EXPECT_TRUE(form);
        if (brand) form->setBrand(brand);
        nav->pushViewController(form, false);
        zdtest::drainMain();
        zdtest::layout(nav->view());
        return form;
    }
    // Taps a row and answers the screen it presents (null when none came).
    template <class Screen>
    std::shared_ptr<Screen> open(CardEditGenericViewController& form, NSIndexPath row) {
        form.tableView()->userSelectRowAtIndexPath(row);
        waitFor([&] { return form.presentedViewController() != nullptr; }, 5);
        settle(0.5);  // the presentation ends
        return std::dynamic_pointer_cast<Screen>(form.presentedViewController());
    }
    static std::shared_ptr<UITextField> field(CardEditGenericViewController& form, NSIndexPath row) {
        auto cell = form.tableView()->cellForRowAtIndexPath(row);
        return cell ? std::dynamic_pointer_cast<UITextField>(cell->viewWithTag(120)) : nullptr;
    }
    // Saves the form; the card is in the store at once.
    std::shared_ptr<ZDCard> save(CardEditGenericViewController& form) {
        zdtest::layout(nav->view());
        auto button = form.navigationItem()->rightBarButtonItem();
        EXPECT_TRUE(button && zdtest::tapBarButtonItem(button));
        auto cards = context->fetchCards();
        EXPECT_EQ(cards.size(), 1u);
        return cards.empty() ? nullptr : cards[0];
    }

    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
};

std::shared_ptr<UIButton> buttonTitled(const std::shared_ptr<UIView>& root, const std::string& title) {
    for (const auto& view : root->subviews()) {
        if (auto button = std::dynamic_pointer_cast<UIButton>(view);
            button && button->titleForState(UIControlStateNormal) == title)
            return button;
        if (auto found = buttonTitled(view, title)) return found;
    }
    return nullptr;
}

TEST_F(CardFormFlowsTest, TheBarcodeRowScansAPhotographedBarcodeIntoTheCard) {
    auto symbol = Barcode::Find(std::string_view("barcode_EAN_13"))->barcodeImage("4601234567893", CGSizeMake(240, 0));
    ASSERT_TRUE(symbol);
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    camera->simulateFrames({zdtest::photographedFrame(symbol, CGSizeMake(320, 504), 220, -0.04)});
    auto form = showForm(makeBrand(NewBrand("Лента").barcode("barcode_CODE_128")));
    form->setBarcodeChanged(true);

    auto flow = open<CardBarcodeController>(*form, {1, 0});
    ASSERT_TRUE(flow);
    ASSERT_TRUE(waitFor([&] { return form->barcodeNumber().has_value(); }, 10));
    ASSERT_TRUE(waitFor([&] { return !form->presentedViewController(); }));
    EXPECT_EQ(form->barcodeNumber(), "4601234567893");
    EXPECT_EQ(form->barcodeType(), "barcode_EAN_13");  // the read symbology replaces the brand's
    EXPECT_TRUE(form->barcodeChanged());               // a scan leaves the hand-typed mark alone
    EXPECT_EQ(field(*form, {1, 0})->text(), "4601234567893");

    auto card = save(*form);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->barcodeText(), "4601234567893");
    EXPECT_EQ(card->barcodeType(), "barcode_EAN_13");
}

TEST_F(CardFormFlowsTest, TheScanFlowsWayOutLeadWhereTheUserAsked) {
    auto form = showForm();
    auto capture = [](const std::shared_ptr<CardBarcodeController>& flow) {
        return std::dynamic_pointer_cast<CardBarcodeCaptureController>(flow->viewControllers().front());
    };

    // Cancel in the flow's bar: the flow goes and nothing changes.
    form->setDataEdited(false);
    auto flow = open<CardBarcodeController>(*form, {1, 0});
    ASSERT_TRUE(flow);
    zdtest::layout(flow->view());
    ASSERT_TRUE(zdtest::tapBarButtonItem(capture(flow)->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(waitFor([&] { return !form->presentedViewController(); }));
    EXPECT_FALSE(form->dataEdited());
    EXPECT_EQ(form->barcodeNumber(), std::nullopt);

    // "No barcode on the card": the caret goes into the printed number.
    flow = open<CardBarcodeController>(*form, {1, 0});
    ASSERT_TRUE(flow);
    zdtest::layout(flow->view());
    ASSERT_TRUE(zdtest::tap(buttonTitled(capture(flow)->view(), CardBarcodeCaptureController::kMissedBarcodeTitle)));
    ASSERT_TRUE(waitFor([&] { return !form->presentedViewController(); }));
    EXPECT_TRUE(field(*form, {1, 1})->isFirstResponder());

    // "Type the number": the value entry is pushed, and its value becomes a hand-typed barcode.
    flow = open<CardBarcodeController>(*form, {1, 0});
    ASSERT_TRUE(flow);
    zdtest::layout(flow->view());
    ASSERT_TRUE(zdtest::tap(buttonTitled(capture(flow)->view(), CardBarcodeCaptureController::kManualBarcodeTitle)));
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() != form; }));
    auto editor = std::dynamic_pointer_cast<CardEditValueViewController>(nav->topViewController());
    ASSERT_TRUE(editor);
    editor->valueField()->setText("12345670");
    editor->saveButtonTouch(nullptr);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == form; }));
    EXPECT_EQ(form->barcodeNumber(), "12345670");
    EXPECT_TRUE(form->barcodeChanged());
}

TEST_F(CardFormFlowsTest, TheStripeRowTakesASwipeIntoTheCard) {
    UserDefaults::sharedDefaults()->setMagnetEnabled(true);
    auto brand = makeBrand(NewBrand("Лента"));
    auto form = showForm(brand);

    // Cancelled in the stripe screen's bar: nothing is taken.
    auto presented = open<UINavigationController>(*form, {1, 0});
    ASSERT_TRUE(presented);
    auto screen = std::dynamic_pointer_cast<CardMagnetController>(presented->topViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->brand(), brand);
    zdtest::layout(presented->view());
    ASSERT_TRUE(zdtest::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(waitFor([&] { return !form->presentedViewController(); }));
    EXPECT_EQ(form->magnetText(), std::nullopt);

    // A swipe through the reader in the headset jack, decoded by the screen's own reader.
    presented = open<UINavigationController>(*form, {1, 0});
    ASSERT_TRUE(presented);
    screen = std::dynamic_pointer_cast<CardMagnetController>(presented->topViewController());
    ASSERT_TRUE(screen);
    auto track = stripesynth::encodeTrack("7788001234567", stripesynth::Format::Numeric5);
    stripesynth::SwipeOptions options;
    options.silenceBefore = options.silenceAfter = 0.001;
    auto samples = stripesynth::synthesize(track.bits, options);
    auto reader = screen->reader();
    std::thread audio([&] {
        reader->squareSwipeReader(*reader->swipeReader(), samples.data(), static_cast<long>(samples.size()));
    });
    audio.join();
    ASSERT_TRUE(waitFor([&] { return form->magnetText().has_value(); }));
    ASSERT_TRUE(waitFor([&] { return !form->presentedViewController(); }));
    EXPECT_EQ(form->magnetText(), track.characters);
    EXPECT_EQ(field(*form, {1, 0})->text(), L("Data were recorded"));

    auto card = save(*form);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->magnetText(), track.characters);
}

TEST_F(CardFormFlowsTest, ThePhotoRowTakesAPhotoThroughThePreviewIntoTheCard) {
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    camera->simulateFrames({zdtest::coordinatePhoto(480, 640)});
    auto form = showForm();

    auto flow = open<CardCameraController>(*form, {2, 1});
    ASSERT_TRUE(flow);
    auto capture = std::dynamic_pointer_cast<CardCameraCaptureController>(flow->viewControllers().front());
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->titleLabel()->text(), L("Back side"));
    zdtest::layout(flow->view());
    ASSERT_TRUE(zdtest::tap(std::dynamic_pointer_cast<UIButton>(
        capture->view()->viewWithTag(CardCameraCaptureController::kTakePhotoButtonTag))));
    ASSERT_TRUE(waitFor([&] { return flow->viewControllers().size() == 2; }));
    auto preview = std::dynamic_pointer_cast<CardCameraPreviewController>(flow->topViewController());
    ASSERT_TRUE(preview);
    settle(0.5);  // the push ends
    zdtest::layout(flow->view());
    ASSERT_TRUE(zdtest::tap(std::dynamic_pointer_cast<UIButton>(
        preview->view()->viewWithTag(CardCameraPreviewController::kFinishButtonTag))));
    ASSERT_TRUE(waitFor([&] { return form->backImageFile().has_value(); }));
    ASSERT_TRUE(waitFor([&] { return !form->presentedViewController(); }));

    const std::string name = *form->backImageFile();
    EXPECT_TRUE(isLowerHex(name, ".jpg"));
    auto stored = UIImage::imageWithContentsOfFile(NSFileManager::defaultManager().libraryDirectory() + "/" + name);
    ASSERT_TRUE(stored);
    // The preview's cut-out under the crop window (280 x 175), not the upright 480 x 640 photo.
    ASSERT_GT(stored->size().height, 0);
    EXPECT_NEAR(stored->size().width / stored->size().height, 1.6, 0.02);
    EXPECT_EQ(form->tableView()->cellForRowAtIndexPath({2, 1})->reuseIdentifier(), "Photo");
    EXPECT_EQ(form->faceImageFile(), std::nullopt);

    form->setCardName(std::string("Фото"));
    auto card = save(*form);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->backImage(), name);
}

}  // namespace
