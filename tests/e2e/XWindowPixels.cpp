/*
 * Copies the picture of an X window into plain colour values, over a connection that is opened and
 * closed within the one call. The size comes from the window's attributes and the colours from a
 * single image of that size.
 */
#include "XWindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::optional<WindowPixels> WindowPixels::capture(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    // A window that went away answers an error instead of ending this process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<WindowPixels> out;
    XWindowAttributes attributes{};
    // XGetImage fails on a window that is not viewable, so the map state is asked first.
    if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable) {
        XImage* image = XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image) {
            WindowPixels p;
            p.width = attributes.width;
            p.height = attributes.height;
            p.pixels.reserve(static_cast<std::size_t>(p.width) * p.height);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    unsigned long v = XGetPixel(image, x, y);
                    // The shifts fit masks of 0xff0000, 0xff00 and 0xff: the value 0x3366cc gives
                    // 51, 102 and 204.
                    p.pixels.push_back({static_cast<int>((v & image->red_mask) >> 16),
                                        static_cast<int>((v & image->green_mask) >> 8),
                                        static_cast<int>(v & image->blue_mask)});
                }
            XDestroyImage(image);
            out = std::move(p);
        }
    }
    XCloseDisplay(d);
    return out;
}
