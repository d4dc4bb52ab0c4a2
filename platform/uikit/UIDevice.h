#pragma once
// UIDevice: the device the application runs on. Here: the machine's name, the operating system's name and
// release as uname reports them, and a phone (or, when set so, a pad) user-interface idiom. The hardware
// identifier is uname's machine name.
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NSObject.h"

enum class UIUserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

class UIDevice : public NSObject {
public:
    static std::shared_ptr<UIDevice> currentDevice();

    // "iPhone" for the phone idiom, "iPad" for the pad idiom.
    std::string model() const;
    std::string localizedModel() const { return model(); }
    // The machine's host name.
    std::string name() const;
    std::string systemName() const;
    std::string systemVersion() const;
    // What uname reports as the machine ("x86_64").
    std::string hardwareIdentifier() const;
    UIUserInterfaceIdiom userInterfaceIdiom() const;
    // For tests and the run command: another idiom.
    void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom);

private:
    mutable std::mutex mutex_;
    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiom::Phone;
};
