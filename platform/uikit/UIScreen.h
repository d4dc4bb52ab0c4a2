#pragma once
// UIScreen: the one screen the application runs on. Its size in points is a setting: the environment
// variable ZENDAROX_SCREEN_SIZE ("375x667") when it holds two positive numbers, else 375 × 667 (a 4.7-inch
// phone in portrait). Its scale is the graphics layer's main-screen scale.
#include <memory>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

class UIScreen : public NSObject {
public:
    static std::shared_ptr<UIScreen> mainScreen();

    CGRect bounds() const;
    CGFloat scale() const;
    // For tests and the run command: another screen size in points, and another scale.
    void setBounds(CGRect bounds);
    void setScale(CGFloat scale);

private:
    CGRect bounds_;
};
