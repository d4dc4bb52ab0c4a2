// The photo preview: the photo under the crop window at the fill zoom, the zoom gestures within their
// limits, rotation, and the cut-out of what lies under the window, gray where no photo lay.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "barcode/BarcodeScenes.h"
#include "capture/AVCaptureDevice.h"
#include "barcode/CameraCropView.h"
#include "barcode/CardCameraController.h"
#include "barcode/CardCameraPreviewController.h"
#include "capture/UIImagePickerController.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIImageView.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

#include "../capture/FrameImages.h"

namespace {

using RGBA = CGImage::RGBA;
// 0.6 * 255 = 153.
constexpr std::uint8_t kGray = 153;  // 0.6

// The whole pixel at or after v; float noise on a whole value does not move it.
int ceilPixel(CGFloat v) { return std::abs(v - std::round(v)) < 1e-3f ? int(std::round(v)) : int(std::ceil(v)); }

// One step either way is allowed for rounding, but the pixel must be fully opaque.
bool isGray(RGBA p) { return std::abs(p.r - kGray) <= 1 && std::abs(p.g - kGray) <= 1 && std::abs(p.b - kGray) <= 1 && p.a == 255; }

// Makes the preview straight from the storyboard, so no photo has to be taken first. A test calls
// show() with its image, sets zoom, offset or rotation, and then calls finish() for the cut-out.
class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
        AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Authorized);
        registerBarcodeScenes();
        auto storyboard = UIStoryboard::storyboardWithName(kBarcodeStoryboardName);
        flow = std::dynamic_pointer_cast<CardCameraController>(
            storyboard->instantiateViewControllerWithIdentifier(kCardCameraSceneIdentifier));
        flow->setCompletion([this](bool canceled, const std::optional<ValueDictionary>& options) {
            calls.push_back({canceled, options});
        });
        window = zdtest::showController(flow);
        preview = std::dynamic_pointer_cast<CardCameraPreviewController>(
            storyboard->instantiateViewControllerWithIdentifier(kCardCameraPreviewSceneIdentifier));
        ASSERT_TRUE(preview);
    }
    // A null image leaves the media dictionary unset. The "other" entry is there so that finish()
    // can check that entries the preview has no use for reach the completion unchanged.
    void show(std::shared_ptr<UIImage> image) {
        photo = image;
        if (photo) preview->setMediaInfo(ValueDictionary{{std::string(UIImagePickerControllerOriginalImage), Value(photo)},
                                                         {"other", Value(7)}});
        // Pushed without animation so that the layout pass can follow at once; the zoom and offset
        // are read only after it.
        flow->pushViewController(preview, false);
        zdtest::layout(flow->view());
        scroll = preview->scrollView();
    }
    // Returns the edited image, or null unless the completion was called exactly once with
    // options. Earlier calls are cleared first, so a test may finish more than once.
    std::shared_ptr<UIImage> finish() {
        calls.clear();
        preview->finishButtonTouched();
        if (calls.size() != 1 || !calls[0].second) return nullptr;
        EXPECT_FALSE(calls[0].first);
        EXPECT_EQ(calls[0].second->at("other"), Value(7));
        return calls[0].second->at(std::string(UIImagePickerControllerEditedImage)).objectAs<UIImage>();
    }
    // The window in the content view's space.
    CGRect windowInContent() const {
        // The conversion takes in the current zoom and offset, so this must be called while the
        // scroll view still stands as it did for the cut-out.
        return preview->contentView()->convertRectFrom(preview->cropView()->windowRect(), preview->cropView());
    }

    std::shared_ptr<CardCameraController> flow;
    std::shared_ptr<CardCameraPreviewController> preview;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIImage> photo;
    std::shared_ptr<UIScrollView> scroll;
    std::vector<std::pair<bool, std::optional<ValueDictionary>>> calls;
};

TEST_F(Preview, ShowsThePhotoInItsMarginsAtTheFillZoomCentred) {
    show(zdtest::coordinatePhoto(640, 1000));
    // The content is three photos wide and three high: 3 * 640 = 1920 and 3 * 1000 = 3000. The
    // photo lies in the middle with a margin of its own size on each side, so it starts at (640,
    // 1000).
    EXPECT_EQ(preview->contentView()->bounds().size, CGSizeMake(1920, 3000));
    EXPECT_EQ(preview->imageView()->frame(), CGRectMake(640, 1000, 640, 1000));
    EXPECT_EQ(scroll->subviews().front(), preview->contentView());
    // The larger ratio is taken so that no part of the view stays bare: 320 / 640 = 0.5 and 568 /
    // 1000 = 0.568 give 0.568.
    const CGFloat fill = std::max(320.0 / 640, 568.0 / 1000);
    EXPECT_NEAR(scroll->zoomScale(), fill, 1e-6);
    EXPECT_NEAR(scroll->minimumZoomScale(), fill * 0.5, 1e-6);
    EXPECT_NEAR(scroll->maximumZoomScale(), 1.0, 1e-6);
    EXPECT_FALSE(scroll->bounces());
    EXPECT_FALSE(scroll->bouncesZoom());
    // The photo's centre in the middle of the scroll view.
    CGPoint centre = scroll->convertPointFromView(CGPointMake(960, 1500), preview->contentView().get());
    // A converted point is in the scroll view's bounds, which move with the content offset; taking
    // the offset away gives the place on screen.
    EXPECT_NEAR(centre.x - scroll->contentOffset().x, 160, 0.5);
    EXPECT_NEAR(centre.y - scroll->contentOffset().y, 284, 0.5);
    // The crop view lies over the scroll view and must let the gestures through to it.
    EXPECT_FALSE(preview->cropView()->isUserInteractionEnabled());
}

TEST_F(Preview, CutsOutThePixelsUnderTheWindowInTheirPlaces) {
    show(zdtest::coordinatePhoto(1280, 1920));
    // At this zoom one point of the window covers two photo pixels, so 280 by 175 becomes 560 by
    // 350.
    scroll->setZoomScale(0.5);
    auto edited = finish();
    ASSERT_TRUE(edited);
    ASSERT_EQ(edited->CGImage()->width(), 560);
    ASSERT_EQ(edited->CGImage()->height(), 350);
    CGRect c = windowInContent();
    // Taking away the margin, 1280 by 1920, turns content coordinates into photo pixels.
    int left = ceilPixel(c.origin.x) - 1280, top = ceilPixel(c.origin.y) - 1920;
    ASSERT_GE(left, 0);
    auto original = photo->CGImage();
    // The four corners and two inner points must match exactly, which a cut-out that was rescaled
    // or shifted by a pixel would not.
    for (auto [x, y] : {std::pair{0, 0}, {559, 0}, {0, 349}, {559, 349}, {280, 175}, {17, 301}})
        EXPECT_EQ(edited->CGImage()->pixelAt(x, y), original->pixelAt(left + x, top + y)) << x << "," << y;
    // The dictionary the preview was given stays as it was.
    EXPECT_FALSE(preview->mediaInfo()->count(std::string(UIImagePickerControllerEditedImage)));
}

TEST_F(Preview, AWindowBesideThePhotoGivesGray) {
    show(zdtest::coordinatePhoto(640, 1136));
    scroll->setZoomScale(1.0);
    // The window 12 pixels beyond the photo's left edge.
    CGRect w = preview->cropView()->windowRect();
    // Puts the window's left edge at 640 - 12 = 628 in the content, 12 short of the photo, and its
    // top at the photo's row 100.
    scroll->setContentOffset(CGPointMake(640 - 12 - w.origin.x, 1136 + 100 - w.origin.y));
    auto edited = finish();
    ASSERT_TRUE(edited);
    auto bitmap = edited->CGImage();
    ASSERT_EQ(bitmap->width(), 280);
    for (int x = 0; x < 12; ++x) EXPECT_TRUE(isGray(bitmap->pixelAt(x, 50))) << x;
    // Column 12 is the photo's first column, and row 50 is its row 100 + 50 = 150.
    EXPECT_EQ(bitmap->pixelAt(12, 50), photo->CGImage()->pixelAt(0, 150));
    // 279 - 12 = 267.
    EXPECT_EQ(bitmap->pixelAt(279, 0), photo->CGImage()->pixelAt(267, 100));

    // Wholly beside it: plain gray.
    scroll->setContentOffset(CGPointMake(10, 10));
    // At an offset of 10 the screen shows the content only as far as 330 across, while the photo
    // starts at 640.
    edited = finish();
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->CGImage()->width(), 280);
    EXPECT_EQ(edited->CGImage()->height(), 175);
    for (auto [x, y] : {std::pair{0, 0}, {279, 174}, {140, 90}}) EXPECT_TRUE(isGray(edited->CGImage()->pixelAt(x, y)));
}

TEST_F(Preview, TurnedPhotosAreCutOutAsShownWithGrayCorners) {
    show(zdtest::coordinatePhoto(400, 300));
    zdtest::rotate(scroll, std::numbers::pi / 6);
    zdtest::rotate(scroll, std::numbers::pi / 6);
    CGAffineTransform t = preview->imageView()->transform();
    // The two turns add up: the second starts from the angle the first one left.
    EXPECT_NEAR(std::atan2(t.b, t.a), std::numbers::pi / 3, 0.02);

    // Far out, so that the whole turned photo lies inside the window.
    scroll->setMinimumZoomScale(0.1);
    // The minimum had to be lowered first: the fill zoom here is 568 / 300, about 1.89, and its
    // half, about 0.95, is more than 0.3.
    scroll->setZoomScale(0.3);
    auto edited = finish();
    ASSERT_TRUE(edited);
    auto bitmap = edited->CGImage();
    // 280 / 0.3 = 933.3, and the unfinished last pixel is dropped, which leaves 933.
    EXPECT_EQ(bitmap->width(), int(std::floor(280 / 0.3)));
    for (auto [x, y] : {std::pair{0, 0}, {bitmap->width() - 1, 0}, {0, bitmap->height() - 1}}) EXPECT_TRUE(isGray(bitmap->pixelAt(x, y)));
    // The photo's middle stays in the middle of the cut-out.
    CGRect c = windowInContent();
    // The middle of the content, 1.5 * 400 = 600 and 1.5 * 300 = 450, is also the photo's middle
    // and stays put when the photo turns about its centre.
    CGPoint centre = CGPointMake(600 - ceilPixel(c.origin.x), 450 - ceilPixel(c.origin.y));
    auto mid = bitmap->pixelAt(int(centre.x), int(centre.y));
    auto expected = photo->CGImage()->pixelAt(200, 150);
    // A turned photo is resampled, so its colours can only be close to the original's.
    EXPECT_NEAR(mid.r, expected.r, 4);
    EXPECT_NEAR(mid.g, expected.g, 4);
}

TEST_F(Preview, APhotoThatIsNotUprightIsCutOutAsShown) {
    // The bitmap is 600 by 400, but this orientation shows it as 400 by 600. The image view and
    // the margins go by the shown size.
    auto sideways = UIImage::imageWithCGImage(zdtest::coordinatePhoto(600, 400)->CGImage(), 1, UIImageOrientation::Right);
    show(sideways);
    EXPECT_EQ(preview->imageView()->bounds().size, CGSizeMake(400, 600));
    scroll->setZoomScale(1.0);
    auto edited = finish();
    ASSERT_TRUE(edited);
    // The photo as shown, drawn upright.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(400, 600), true, 1);
    // Drawing applies the orientation, which gives a bitmap laid out as the cut-out should be; the
    // raw pixels of the photo lie sideways.
    sideways->drawInRect(CGRectMake(0, 0, 400, 600));
    auto shown = UIGraphicsGetImageFromCurrentImageContext()->CGImage();
    // Ends the context begun above, so that later drawing doesn't land in it.
    UIGraphicsEndImageContext();
    CGRect c = windowInContent();
    int left = ceilPixel(c.origin.x) - 400, top = ceilPixel(c.origin.y) - 600;
    for (auto [x, y] : {std::pair{0, 0}, {279, 174}, {100, 60}})
        EXPECT_EQ(edited->CGImage()->pixelAt(x, y), shown->pixelAt(left + x, top + y)) << x << "," << y;
}

TEST_F(Preview, TapsZoomWithinTheLimitsAndALayoutPassRestoresTheFill) {
    show(zdtest::coordinatePhoto(480, 852));
    const CGFloat fill = scroll->zoomScale();
    // Both ratios, 320 / 480 and 568 / 852, are two thirds.
    ASSERT_NEAR(fill, 2.0 / 3, 0.01);
    // Two taps with one finger double the zoom: 2 * 2/3 would be 4/3, but the upper limit of 1
    // holds it.
    ASSERT_TRUE(zdtest::tap(scroll, 2, 1));
    EXPECT_NEAR(scroll->zoomScale(), 1.0, 1e-6);  // not 4/3
    ASSERT_TRUE(zdtest::tap(scroll, 2, 1));
    EXPECT_NEAR(scroll->zoomScale(), 1.0, 1e-6);
    // One tap with two fingers halves the zoom, from 1 to 0.5. The next is stopped by the lower
    // limit, half the fill zoom, which is a third.
    ASSERT_TRUE(zdtest::tap(scroll, 1, 2));
    EXPECT_NEAR(scroll->zoomScale(), 0.5, 1e-6);
    ASSERT_TRUE(zdtest::tap(scroll, 1, 2));
    EXPECT_NEAR(scroll->zoomScale(), fill * 0.5, 1e-6);  // not a sixth

    // The zoom stands at its minimum here. The layout pass must bring back the fill zoom yet leave
    // the photo's turn alone.
    preview->imageView()->setTransform(CGAffineTransformMakeRotation(0.4));
    preview->view()->setNeedsLayout();
    zdtest::layout(preview->view());
    EXPECT_NEAR(scroll->zoomScale(), fill, 1e-6);
    EXPECT_NEAR(std::atan2(preview->imageView()->transform().b, preview->imageView()->transform().a), 0.4, 1e-6);
}

TEST_F(Preview, WithoutAMediaDictionaryFinishDoesNothing) {
    // Cleared before show(), because the message is logged while the preview is being shown.
    Log::clearCaptured();
    show(nullptr);
    EXPECT_TRUE(Log::capturedContains("Missed media info dictionary"));
    // Called directly and not through finish(), whose null result would not tell a missing call
    // from one without options.
    preview->finishButtonTouched();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(flow->topViewController(), preview);
}

TEST(PreviewGeometry, FlipsRectanglesAndTurns) {
    // Only the vertical place changes: the container's height less the rectangle's y and height,
    // 200 - 20 - 40 = 140. The container's own origin of 5 doesn't enter into it.
    EXPECT_EQ(CardCameraPreviewController::flippedRect(CGRectMake(10, 20, 30, 40), CGRectMake(5, 5, 100, 200)),
              CGRectMake(10, 140, 30, 40));
    CGAffineTransform flipped = CardCameraPreviewController::flippedTransform(CGAffineTransformMakeRotation(0.5));
    // With the vertical axis turned over, the same turn runs the other way, so 0.5 becomes -0.5.
    EXPECT_NEAR(std::atan2(flipped.b, flipped.a), -0.5, 1e-9);
}

}  // namespace
