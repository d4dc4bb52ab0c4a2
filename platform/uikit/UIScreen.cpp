/*
 * Keeps the screen's size under a mutex and leaves its scale to the graphics layer, reporting
 * changes of either to UIDisplayChanges. The starting size is read once, on the first call of
 * mainScreen.
 */
#include "uikit/UIScreen.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "graphics/UIGraphics.h"
#include "uikit/UIDisplayChanges.h"

namespace {
std::mutex& screenMutex() {
    static std::mutex m;
    return m;
}

CGRect initialBounds() {
    if (const char* v = std::getenv("ZENDAROX_SCREEN_SIZE")) {
        float w = 0, h = 0;
        // "414x896" gives 414 × 896; a value with one number, a zero side or a side above 10000
        // falls back to the default.
        if (std::sscanf(v, "%fx%f", &w, &h) == 2 && w > 0 && h > 0 && w <= 10000 && h <= 10000)
            return CGRectMake(0, 0, w, h);
    }
    return CGRectMake(0, 0, 375, 667);
}
}  // namespace

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
    static auto& screen = *new std::shared_ptr<UIScreen>([] {
        auto s = std::make_shared<UIScreen>();
        s->bounds_ = initialBounds();
        return s;
    }());  // never freed: other threads may use it during exit
    return screen;
}

CGRect UIScreen::bounds() const {
    std::lock_guard lock(screenMutex());
    return bounds_;
}

CGFloat UIScreen::scale() const { return UIGraphicsMainScreenScale(); }

void UIScreen::setBounds(CGRect bounds) {
    // An empty size is ignored without a notice.
    if (bounds.size.width <= 0 || bounds.size.height <= 0) return;
    {
        // Unlocked before noteChange, so code run from there can call bounds() without locking the
        // mutex twice.
        std::lock_guard lock(screenMutex());
        bounds_ = CGRectMake(0, 0, bounds.size.width, bounds.size.height);
    }
    UIDisplayChanges::noteChange();
}

void UIScreen::setScale(CGFloat scale) {
    UIGraphicsSetMainScreenScale(scale);
    UIDisplayChanges::noteChange();
}
