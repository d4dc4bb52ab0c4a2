/*
 * Keeps a stack of drawing contexts for each thread and one screen scale for the whole process.
 * Opening an image context or pushing a context adds an entry, and drawing calls such as
 * UIRectFill take their target from the top one. A flag on the entry tells the two kinds apart, so
 * each closing call removes its own kind. A picture has to be fetched before its context is ended,
 * since the entry holds the context.
 */
#include "graphics/UIGraphics.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "graphics/UIImage.h"

namespace {

struct Entry {
    CGContextRef context;
    bool imageContext = false;
};

std::vector<Entry>& stack() {
    thread_local std::vector<Entry> s;
    return s;
}

std::atomic<float>& screenScale() {
    static std::atomic<float> scale = [] {
        if (const char* v = std::getenv("ZENDAROX_SCREEN_SCALE")) {
            char* end = nullptr;
            float f = std::strtof(v, &end);
            // "2x" is read as 2, since strtof stops at the first character it can't use; "x", 0
            // and 9 fall through to 2.
            if (end != v && f > 0 && f <= 8) return f;
        }
        return 2.0f;
    }();
    return scale;
}

}  // namespace

CGFloat UIGraphicsMainScreenScale() { return screenScale().load(); }

void UIGraphicsSetMainScreenScale(CGFloat scale) {
    if (scale > 0) screenScale().store(scale);
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale) {
    if (scale <= 0) scale = UIGraphicsMainScreenScale();
    auto ctx = CGContext::createImageContext(size, opaque, scale);
    if (!ctx)
        ZDLogError("no image context for size {} at scale {}", NSStringFromCGSize(size), static_cast<double>(scale));
    // An entry is pushed even without a context, so that the caller's end call stays balanced.
    stack().push_back({std::move(ctx), true});
}

void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1); }

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
    auto& s = stack();
    // A pushed context on top gives null, even when an image context lies below it.
    if (s.empty() || !s.back().imageContext || !s.back().context) return nullptr;
    const auto& ctx = s.back().context;
    auto image = ctx->makeImage();
    if (!image) return nullptr;
    return UIImage::imageWithCGImage(std::move(image), ctx->scale());
}

void UIGraphicsEndImageContext() {
    auto& s = stack();
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        if (it->imageContext) {
            // A reverse iterator's base() points one past its element, so std::next is needed to
            // erase the element found. Contexts pushed above it stay on the stack.
            s.erase(std::next(it).base());
            return;
        }
    }
    ZDLogError("UIGraphicsEndImageContext without an image context");
}

CGContextRef UIGraphicsGetCurrentContext() {
    auto& s = stack();
    return s.empty() ? nullptr : s.back().context;
}

void UIGraphicsPushContext(CGContextRef context) { stack().push_back({std::move(context), false}); }

void UIGraphicsPopContext() {
    auto& s = stack();
    // An image context on top is left for UIGraphicsEndImageContext to close.
    if (!s.empty() && !s.back().imageContext) s.pop_back();
}

void UIRectFill(const CGRect& rect) {
    if (auto c = UIGraphicsGetCurrentContext()) c->fillRect(rect);
}
