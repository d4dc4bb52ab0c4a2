/*
 * Turns the machine name that the system reports into a readable model name, and the interface
 * idiom plus screen width into a size class. The overloads that take a device are thin: one
 * ignores its argument and asks the running system, the other reads the idiom from the device and
 * the width from the main screen. The lookup and the size rule depend on their arguments alone, so
 * they can be called with made-up values.
 */
#include "util/UIDevice+Model.h"

#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"

#include <sys/utsname.h>

#include <cstring>
#include <utility>

namespace {

// Searched from the top, comparing whole identifiers. Several identifiers may share a name, as
// iPhone3,1 and iPhone3,2 do, so a name can't be turned back into one identifier.
constexpr std::pair<std::string_view, std::string_view> kModels[] = {
    {"i386", "Simulator"},
    {"x86_64", "Simulator"},
    {"iPhone1,1", "iPhone 2G"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,2", "iPhone 4"},
    {"iPhone3,3", "iPhone 4 (Verison)"},
    {"iPhone4,1", "iPhone 4s"},
    {"iPhone5,1", "iPhone 5 (GSM)"},
    {"iPhone5,2", "iPhone 5 (GSM+CDMA)"},
    {"iPhone5,3", "iPhone 5C (GSM)"},
    {"iPhone5,4", "iPhone 5C (GSM+CDMA)"},
    {"iPhone6,1", "iPhone 5S (GSM)"},
    {"iPhone6,2", "iPhone 5S (GSM+CDMA)"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone8,1", "iPhone 6s Plus"},
    {"iPhone8,2", "iPhone 6s"},
    {"iPod1,1", "iPod Touch 1G"},
    {"iPod2,1", "iPod Touch 2G"},
    {"iPod3,1", "iPod Touch 3G"},
    {"iPod4,1", "iPod Touch 4G"},
    {"iPod5,1", "iPod Touch 5G"},
    {"iPod7,1", "iPod Touch 6G"},
    {"iPad1,1", "iPad"},
    {"iPad2,1", "iPad 2 (WiFi)"},
    {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,3", "iPad 2 (CDMA)"},
    {"iPad2,4", "iPad 2 (WiFi)"},
    {"iPad2,5", "iPad Mini (WiFi)"},
    {"iPad2,6", "iPad Mini (GSM+CDMA)"},
    {"iPad2,7", "iPad Mini (GSM+CDMA)"},
    {"iPad3,1", "iPad 3 (WiFi)"},
    {"iPad3,2", "iPad 3 (GSM+CDMA)"},
    {"iPad3,3", "iPad 3 (GSM)"},
    {"iPad3,4", "iPad 4 (WiFi)"},
    {"iPad3,5", "iPad 4 (GSM)"},
    {"iPad3,6", "iPad 4 (GSM+CDMA)"},
    {"iPad4,1", "iPad Air (WiFi)"},
    {"iPad4,2", "iPad Air (Cellular)"},
    {"iPad4,4", "iPad Mini 2G (WiFi)"},
    {"iPad4,5", "iPad Mini 2G (Cellular)"},
    {"iPad4,6", "iPad Mini 2G (Rev)"},
    {"iPad4,7", "iPad Mini 3 (WiFi)"},
    {"iPad4,8", "iPad Mini 3 (A1600)"},
    {"iPad4,9", "iPad Mini 3 (A1601)"},
    {"iPad5,1", "iPad Mini 4 (Wi-Fi)"},
    {"iPad5,2", "iPad Mini 4 (Wi-Fi+LTE)"},
    {"iPad5,3", "iPad Air 2 (Wi-Fi)"},
    {"iPad5,4", "iPad Air 2 (Wi-Fi+LTE)"},
};
// A row added or removed must be matched here, or the build stops.
static_assert(std::size(kModels) == 51);

}  // namespace

std::string deviceModelForIdentifier(std::string_view identifier) {
    for (const auto& [key, name] : kModels) {
        if (key == identifier) return std::string(name);
    }
    return std::string(identifier);
}

std::string deviceModel() {
    // A failed call leaves the record zeroed: the identifier, and so the name, is then empty.
    struct utsname info;
    std::memset(&info, 0, sizeof info);
    uname(&info);
    // strnlen stops at the end of the array even if no zero byte ends the name. The view points
    // into the local record, which is fine because the lookup returns a string of its own.
    return deviceModelForIdentifier(std::string_view(info.machine, strnlen(info.machine, sizeof info.machine)));
}

DetailInterfaceIdiom detailInterfaceIdiom(long userInterfaceIdiom, double screenWidth) {
    if (userInterfaceIdiom == UIUserInterfaceIdiomPad) return DetailInterfaceIdiom::PadMedium;
    if (userInterfaceIdiom == UIUserInterfaceIdiomPhone) {
        // Upper limits belong to the class: 320 is small, 321 and 375 are medium, 414 is large. A
        // width of zero or less, or above 414, falls through to Unspecified.
        if (screenWidth > 0 && screenWidth <= 320) return DetailInterfaceIdiom::PhoneSmall;
        if (screenWidth > 320 && screenWidth <= 375) return DetailInterfaceIdiom::PhoneMedium;
        if (screenWidth > 375 && screenWidth <= 414) return DetailInterfaceIdiom::PhoneLarge;
    }
    return DetailInterfaceIdiom::Unspecified;
}

std::string deviceModel(const UIDevice&) { return deviceModel(); }

DetailInterfaceIdiom detailInterfaceIdiom(const UIDevice& device) {
    return detailInterfaceIdiom(static_cast<long>(device.userInterfaceIdiom()), UIScreen::mainScreen()->bounds().size.width);
}
