// The scan flow: its result type, how the capture screen's operations and reads become onFinishing calls,
// the flow made from the storyboard, and a whole scan of a photographed barcode through the camera.
#include <gtest/gtest.h>

#include "app/Storyboards.h"
#include "barcode/Barcode.h"
#include "barcode/BarcodeScenes.h"
#include "barcode/CardBarcodeCaptureController.h"
#include "barcode/CardBarcodeController.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

#include "../capture/FrameImages.h"

namespace {

using Result = CardBarcodeController::Result;

// One onFinishing call, held by value so that it can be checked after the callback has returned.
struct Call {
    Result result;
    ValueDictionary options;
};

// The capture screen is taken from the bottom of the navigation stack, so the stack must not be
// empty. The result is null when that controller is of another class.
std::shared_ptr<CardBarcodeCaptureController> captureOf(const std::shared_ptr<CardBarcodeController>& flow) {
    return std::dynamic_pointer_cast<CardBarcodeCaptureController>(flow->viewControllers().front());
}

// Plays the reader view's part without a camera: the delegate method is called directly, so the
// callback has already run, if at all, when this returns. An empty vector stands for a read with
// no symbols.
void deliver(CardBarcodeCaptureController& screen, std::vector<ZBarSymbol> symbols) {
    ZBarSymbolSet set(std::move(symbols));
    ZBarReaderView reader(nullptr);
    screen.readerViewDidReadSymbols(reader, set, nullptr);
}

// -1 and 4 are the nearest values outside the range and must give no result instead of being cast
// to one.
TEST(ScanResult, RawValuesZeroToThreeOnly) {
    EXPECT_EQ(CardBarcodeController::resultWithRawValue(0), Result::Cancelled);
    EXPECT_EQ(CardBarcodeController::resultWithRawValue(1), Result::Scanned);
    EXPECT_EQ(CardBarcodeController::resultWithRawValue(2), Result::RequiredManual);
    EXPECT_EQ(CardBarcodeController::resultWithRawValue(3), Result::RequiredPrint);
    EXPECT_FALSE(CardBarcodeController::resultWithRawValue(4));
    EXPECT_FALSE(CardBarcodeController::resultWithRawValue(-1));
    EXPECT_EQ(hashValue(Result::RequiredPrint), 3u);
}

// One read gives one call, even with two symbols in the set: Code 39 comes first, so the EAN-13
// behind it is dropped. Codabar loses its start and stop characters, so A123B becomes 123, and a
// lone A becomes an empty text, which is still reported.
TEST(ScanFlow, AReadBecomesScannedWithTheRowNameAndText) {
    struct Case {
        std::vector<ZBarSymbol> symbols;
        std::optional<std::string> type;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{ZBarSymbol(38, "A123B")}, "barcode_CODABAR", "123"},
        {{ZBarSymbol(13, "4601234567893")}, "barcode_EAN_13", "4601234567893"},
        {{ZBarSymbol(14, "9785170900000")}, std::nullopt, "9785170900000"},  // ISBN-13 has no row
        {{ZBarSymbol(128, std::nullopt)}, "barcode_CODE_128", std::nullopt},
        {{ZBarSymbol(39, "FIRST"), ZBarSymbol(13, "4601234567893")}, "barcode_CODE_39", "FIRST"},
        {{ZBarSymbol(38, "A")}, "barcode_CODABAR", ""},
    };
    for (const auto& c : cases) {
        auto flow = CardBarcodeController::make();
        std::vector<Call> calls;
        flow->setOnFinishing([&](Result r, const ValueDictionary& o) { calls.push_back({r, o}); });
        deliver(*captureOf(flow), c.symbols);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].result, Result::Scanned);
        // A key is left out when its value is unknown, not set to an empty one. Comparing whole
        // dictionaries also catches a key that should not be there.
        ValueDictionary expected;
        if (c.type) expected["barcodeType"] = Value(*c.type);
        if (c.text) expected["barcodeText"] = Value(*c.text);
        EXPECT_EQ(calls[0].options, expected);
    }
}

// Six operations follow the setting of the callback but only five calls are expected: three
// buttons and two reads, while the empty delivery reports nothing. The two equal reads count
// separately, so repeats are not filtered out here.
TEST(ScanFlow, ButtonsMapToResultsWithEmptyOptionsAndEveryDeliveryReports) {
    auto flow = CardBarcodeController::make();
    auto screen = captureOf(flow);
    // Without a callback operations have no effect.
    screen->cancelButtonTouched();
    deliver(*screen, {ZBarSymbol(13, "4601234567893")});

    // A callback set after construction is the one called.
    std::vector<Call> calls;
    flow->setOnFinishing([&](Result r, const ValueDictionary& o) { calls.push_back({r, o}); });
    screen->cancelButtonTouched();
    screen->manualBarcodeButtonTouched();
    screen->missedBarcodeButtonTouched();
    deliver(*screen, {});
    deliver(*screen, {ZBarSymbol(13, "4601234567893")});
    deliver(*screen, {ZBarSymbol(13, "4601234567893")});
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].result, Result::Cancelled);
    EXPECT_EQ(calls[1].result, Result::RequiredManual);
    EXPECT_EQ(calls[2].result, Result::RequiredPrint);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(calls[i].options.empty());
    EXPECT_EQ(calls[3].result, Result::Scanned);
    EXPECT_EQ(calls[4].result, Result::Scanned);
    // The flow never closes itself.
    EXPECT_EQ(flow->viewControllers().size(), 1u);
}

// Registration comes first because the storyboard is then looked up by name. The stack size is
// checked before captureOf, which needs a first controller.
TEST(ScanFlow, TheStoryboardFlowHasOneWiredCaptureScreen) {
    registerApplicationStoryboards();
    auto made = UIStoryboard::storyboardWithName(kBarcodeStoryboardName)
                    ->instantiateViewControllerWithIdentifier(kBarcodeScanSceneIdentifier);
    auto flow = std::dynamic_pointer_cast<CardBarcodeController>(made);
    ASSERT_TRUE(flow);
    ASSERT_EQ(flow->viewControllers().size(), 1u);
    auto screen = captureOf(flow);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->onScanOperation());
    // The archive keeps the base's translucency; the flow made in code is opaque.
    EXPECT_TRUE(flow->navigationBar()->isTranslucent());
    EXPECT_FALSE(CardBarcodeController::make()->navigationBar()->isTranslucent());
    // A button press that arrives as a result shows that the archived screen is connected to this
    // flow, not merely that it has some handler.
    std::vector<Result> results;
    flow->setOnFinishing([&](Result r, const ValueDictionary&) { results.push_back(r); });
    screen->missedBarcodeButtonTouched();
    EXPECT_EQ(results, std::vector<Result>{Result::RequiredPrint});
}

// The card's barcode, photographed a little askew, reaches the presenter through the camera and zbar.
TEST(ScanFlow, ScansAPhotographedBarcodeThroughTheCamera) {
    struct Case {
        const char* name;
        std::string text;
        // Differs from text only for Codabar: A400123B is drawn, 400123 is reported.
        std::string reported;
    };
    const Case cases[] = {
        {"barcode_EAN_13", "4601234567893", "4601234567893"},
        {"barcode_CODABAR", "A400123B", "400123"},
        {"barcode_QR_CODE", "https://example.org/card/77", "https://example.org/card/77"},
        {"barcode_PDF_417", "CARD 4400 1234", "CARD 4400 1234"},
    };
    // Access is granted and the frame queued before the flow is shown, so the capture screen finds
    // both in place when it starts.
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
    auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
    for (const auto& c : cases) {
        auto row = Barcode::Find(std::string_view(c.name));
        // Only the width is given; the height follows from the row's aspect ratio.
        auto symbol = row->barcodeImage(c.text, CGSizeMake(240, 0));
        ASSERT_TRUE(symbol) << c.name;
        camera->simulateFrames({zdtest::photographedFrame(symbol, CGSizeMake(320, 504), 220, -0.04)});

        auto flow = CardBarcodeController::make();
        std::vector<Call> calls;
        flow->setOnFinishing([&](Result r, const ValueDictionary& o) { calls.push_back({r, o}); });
        auto window = zdtest::showController(flow);
        // The read arrives through the main loop, so the test runs it until the first call. More
        // reads of the same frame may follow, which is why only calls[0] is checked and not the
        // count.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !calls.empty(); })) << c.name;
        EXPECT_EQ(calls[0].result, Result::Scanned);
        EXPECT_EQ(calls[0].options.at("barcodeType"), Value(std::string(c.name)));
        EXPECT_EQ(calls[0].options.at("barcodeText"), Value(c.reported));
        // The callback writes into calls, which is destroyed before flow. Taking the flow off the
        // window and running what is still queued on the main loop lets late reads land while
        // calls exists, and keeps them out of the next case.
        window->setRootViewController(nullptr);
        zdtest::drainMain();
    }
}

}  // namespace
