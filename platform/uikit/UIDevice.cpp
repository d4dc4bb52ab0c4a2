/*
 * Answers questions about the device from two sources: the system fields come from a fresh uname
 * call each time, while the model follows the settable idiom, which a mutex guards for use from
 * several threads.
 */
#include "uikit/UIDevice.h"

#include <sys/utsname.h>

#include <cstring>

namespace {
// strnlen stops at the field's size, so a field without a terminator is not read past its end.
std::string field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

struct utsname systemInfo() {
    struct utsname info;
    // Zeroed first so that the fields read as empty strings if uname fails.
    std::memset(&info, 0, sizeof info);
    uname(&info);
    return info;
}
}  // namespace

std::shared_ptr<UIDevice> UIDevice::currentDevice() {
    static auto device = std::make_shared<UIDevice>();
    return device;
}

std::string UIDevice::model() const { return userInterfaceIdiom() == UIUserInterfaceIdiom::Pad ? "iPad" : "iPhone"; }

std::string UIDevice::name() const {
    auto info = systemInfo();
    return field(info.nodename, sizeof info.nodename);
}

std::string UIDevice::systemName() const {
    auto info = systemInfo();
    return field(info.sysname, sizeof info.sysname);
}

std::string UIDevice::systemVersion() const {
    auto info = systemInfo();
    return field(info.release, sizeof info.release);
}

std::string UIDevice::hardwareIdentifier() const {
    auto info = systemInfo();
    return field(info.machine, sizeof info.machine);
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
    std::lock_guard lock(mutex_);
    return idiom_;
}

void UIDevice::setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) {
    std::lock_guard lock(mutex_);
    idiom_ = idiom;
}
