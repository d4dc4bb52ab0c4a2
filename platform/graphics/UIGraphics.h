#pragma once
// The current drawing context, kept per thread as a stack: image contexts push onto it, and a view
// renderer can push its own context around a drawing call. Renders on different threads never see each
// other's contexts.
#include <memory>

#include "graphics/CGContext.h"
#include "graphics/CGGeometry.h"

class UIImage;

// The main screen's scale (pixels per point), which a scale of 0 stands for. A setting: the environment
// variable ZENDAROX_SCREEN_SCALE when it holds a positive number, else 2.
CGFloat UIGraphicsMainScreenScale();
void UIGraphicsSetMainScreenScale(CGFloat scale);

// Opens a bitmap context of size points, at scale pixels per point (0: the screen's), and makes it current.
// An empty or negative size opens no context: the current context is then null until the matching end.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale);
void UIGraphicsBeginImageContext(CGSize size);  // not opaque, scale 1
// The image drawn so far in the current image context, at its scale; null without one.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
// Closes the image context opened last on this thread.
void UIGraphicsEndImageContext();

// The context on top of this thread's stack, or null.
CGContextRef UIGraphicsGetCurrentContext();
void UIGraphicsPushContext(CGContextRef context);
void UIGraphicsPopContext();

// Fills a rectangle in the current context with its fill colour.
void UIRectFill(const CGRect& rect);
