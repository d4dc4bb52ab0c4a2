// The crop window over the card photo: its default window, and in its editable form moving, scaling and
// resizing within the limits, and which gestures may begin.
#include <gtest/gtest.h>

#include "barcode/CameraCropView.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIButton.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace {

void expectCropRect(CGRect actual, CGRect expected) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-3);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-3);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-3);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-3);
}

class CropView : public ::testing::Test {
protected:
    void SetUp() override {
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
        crop = CameraCropView::make(CGRectMake(0, 0, 320, 568));
        window = zdtest::showInWindow(crop);
    }
    std::shared_ptr<CameraCropView> crop;
    std::shared_ptr<UIWindow> window;
};

TEST_F(CropView, TheDefaultWindowFollowsTheViewSize) {
    expectCropRect(crop->windowRect(), CGRectMake(20, 196.5, 280, 175));
    crop->setFrame(CGRectMake(0, 0, 568, 320));
    expectCropRect(crop->windowRect(), CGRectMake(144, 72.5, 280, 175));
    crop->setCropRect(CGRectMake(10, 10, 0, 50));
    expectCropRect(crop->windowRect(), CGRectMake(144, 72.5, 280, 175));
    crop->setCropRect(CGRectMake(10, 10, 100, 50));
    crop->setFrame(CGRectMake(0, 0, 320, 568));
    expectCropRect(crop->windowRect(), CGRectMake(10, 10, 100, 50));
}

TEST_F(CropView, TheHandleResizesAboutTheCentreWithinItsLimits) {
    crop->setEditable(true);
    auto handle = crop->boundsButton();
    ASSERT_TRUE(handle);
    zdtest::layout(crop);
    EXPECT_EQ(handle->center(), CGPointMake(300, 196.5));

    zdtest::drag(handle, CGPointMake(200, 40));
    expectCropRect(crop->windowRect(), CGRectMake(160 - 152, 284 - 95, 304, 190));
    zdtest::layout(crop);
    EXPECT_EQ(handle->center(), CGPointMake(312, 189));

    zdtest::drag(handle, CGPointMake(-400, 0), 20);
    expectCropRect(crop->windowRect(), CGRectMake(160 - 48, 284 - 30, 96, 60));
}

TEST_F(CropView, MovingStopsAtTheEdges) {
    crop->setEditable(true);
    zdtest::drag(crop, CGPointMake(-60, -60));
    expectCropRect(crop->windowRect(), CGRectMake(0, 136.5, 280, 175));
    crop->setCropRect(CGRectZero);
    zdtest::drag(crop, CGPointMake(100, 500));
    expectCropRect(crop->windowRect(), CGRectMake(40, 393, 280, 175));
}

TEST_F(CropView, PinchingScalesAboutTheCentreKeepingTheWidthBetweenItsLimits) {
    crop->setEditable(true);
    zdtest::pinch(crop, 100, 400);
    expectCropRect(crop->windowRect(), CGRectMake(160 - 152, 284 - 95, 304, 190));
    zdtest::pinch(crop, 150, 10);
    expectCropRect(crop->windowRect(), CGRectMake(160 - 48, 284 - 30, 96, 60));
}

TEST_F(CropView, GesturesBeginOnlyInsideTheWindowOfAnEditableView) {
    // Not editable: nothing moves.
    zdtest::drag(crop, CGPointMake(30, 30));
    expectCropRect(crop->windowRect(), CGRectMake(20, 196.5, 280, 175));

    crop->setEditable(true);
    // A pan that starts beside the window.
    crop->setCropRect(CGRectMake(0, 0, 100, 62.5));
    zdtest::drag(crop, CGPointMake(30, 30));
    expectCropRect(crop->windowRect(), CGRectMake(0, 0, 100, 62.5));
    // A drag that starts on the handle is the handle's: straight down it changes nothing.
    crop->setCropRect(CGRectMake(60, 284, 100, 62.5));
    zdtest::layout(crop);
    zdtest::drag(crop, CGPointMake(0, 100));
    expectCropRect(crop->windowRect(), CGRectMake(60, 284, 100, 62.5));

    // Switched off, the view takes no touches and the handle leaves it; switched on again, it is back.
    crop->setEditable(false);
    EXPECT_FALSE(crop->isUserInteractionEnabled());
    EXPECT_FALSE(crop->boundsButton()->superview());
    crop->setEditable(true);
    EXPECT_EQ(crop->boundsButton()->superview(), crop);
}

}  // namespace
