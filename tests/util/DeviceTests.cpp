/*
 * Checks how a hardware identifier becomes a model name, and how an interface idiom and a screen
 * width become a size class. Two tables pin the mappings down with fixed inputs. The other tests
 * go through uname and the current device, setting the main screen's bounds and the device's idiom
 * before they read the size class.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "util/UIDevice+Model.h"

#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"

namespace {

TEST(Device, ModelNamesComeFromTheTable) {
    struct Case {
        const char* identifier;
        const char* name;
    };
    const Case cases[] = {
        {"iPhone7,2", "iPhone 6"},
        {"iPhone3,3", "iPhone 4 (Verison)"},
        {"iPhone8,1", "iPhone 6s Plus"},
        {"iPhone8,2", "iPhone 6s"},
        {"i386", "Simulator"},
        {"x86_64", "Simulator"},
        {"iPad5,4", "iPad Air 2 (Wi-Fi+LTE)"},
        {"iPod7,1", "iPod Touch 6G"},
        // Identifiers the table lacks come back unchanged.
        {"iPad4,3", "iPad4,3"},
        {"iPhone15,2", "iPhone15,2"},
        {"iphone7,2", "iphone7,2"},
        {"aarch64", "aarch64"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(deviceModelForIdentifier(c.identifier), c.name) << c.identifier;
}

TEST(Device, CurrentModelIsTheMachineName) {
    struct utsname info {};
    ASSERT_EQ(uname(&info), 0);
    // Comparing with a second lookup holds on whatever host runs the test; only x86_64 has a fixed
    // answer here.
    EXPECT_EQ(deviceModel(), deviceModelForIdentifier(info.machine));
    if (std::string(info.machine) == "x86_64") {
        EXPECT_EQ(deviceModel(), "Simulator");
    }
}

TEST(Device, TheDeviceObjectAnswersItsModelAndSizeClass) {
    auto device = UIDevice::currentDevice();
    EXPECT_EQ(deviceModel(*device), deviceModel());
    EXPECT_EQ(deviceModel(*device), deviceModelForIdentifier(device->hardwareIdentifier()));
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
    EXPECT_EQ(detailInterfaceIdiom(*device), DetailInterfaceIdiom::PhoneSmall);
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 414, 736));
    EXPECT_EQ(detailInterfaceIdiom(*device), DetailInterfaceIdiom::PhoneLarge);
    // The width is still 414, so the idiom alone decides now. The phone checks have to come before
    // this call.
    device->setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    EXPECT_EQ(detailInterfaceIdiom(*device), DetailInterfaceIdiom::PadMedium);
}

TEST(Device, SizeClassFromIdiomAndWidth) {
    struct Case {
        // A plain integer lets the table pass 2, an idiom that has no size class.
        long idiom;
        double width;
        DetailInterfaceIdiom expected;
    };
    // Upper bounds are inclusive: 320 is small and 320.5 medium, 414 is large and 414.5
    // unspecified. A width of 0 has no class although 0.5 does, and a pad is medium at 320 and
    // 1024 alike.
    const Case cases[] = {
        {UIUserInterfaceIdiomPhone, 320, DetailInterfaceIdiom::PhoneSmall},
        {UIUserInterfaceIdiomPhone, 0.5, DetailInterfaceIdiom::PhoneSmall},
        {UIUserInterfaceIdiomPhone, 320.5, DetailInterfaceIdiom::PhoneMedium},
        {UIUserInterfaceIdiomPhone, 375, DetailInterfaceIdiom::PhoneMedium},
        {UIUserInterfaceIdiomPhone, 414, DetailInterfaceIdiom::PhoneLarge},
        {UIUserInterfaceIdiomPhone, 414.5, DetailInterfaceIdiom::Unspecified},
        {UIUserInterfaceIdiomPhone, 0, DetailInterfaceIdiom::Unspecified},
        {UIUserInterfaceIdiomPad, 1024, DetailInterfaceIdiom::PadMedium},
        {UIUserInterfaceIdiomPad, 320, DetailInterfaceIdiom::PadMedium},
        {2, 375, DetailInterfaceIdiom::Unspecified},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detailInterfaceIdiom(c.idiom, c.width), c.expected) << c.idiom << " " << c.width;
}

}  // namespace
