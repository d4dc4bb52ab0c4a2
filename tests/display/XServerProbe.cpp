/*
 * Looks at a program through the X server and through /proc: one function copies a top-level
 * window's pixels over a connection of its own, the other adds up resident System V shared memory.
 * The first swaps Xlib's process-wide error handler while it runs and puts it back before closing.
 */
#include "XServerProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <sstream>

namespace xprobe {

std::optional<WindowPixels> windowNamed(const std::string& display, const std::string& title) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    // A window that goes away meanwhile answers an error instead of ending the test.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<WindowPixels> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are listed, so a window placed inside a window manager's
    // frame is not found by its own title.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !out; ++i) {
            char* name = nullptr;
            if (!XFetchName(d, children[i], &name) || !name) continue;
            const bool wanted = title == name;
            XFree(name);
            XWindowAttributes attributes{};
            // XGetImage fails on a window that is not viewable, so an unmapped match is passed
            // over and the search goes on.
            if (!wanted || !XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            XImage* image = XGetImage(d, children[i], 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
            if (!image) continue;
            WindowPixels p;
            p.width = attributes.width;
            p.height = attributes.height;
            p.rgb.reserve(static_cast<std::size_t>(p.width) * p.height);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    unsigned long v = XGetPixel(image, x, y);
                    // Bits outside the colour masks are dropped: with 8-bit masks filling the low
                    // 24 bits, 0xff102030 is stored as 0x102030. Pixel (x, y) ends up at y * width
                    // + x.
                    p.rgb.push_back(static_cast<std::uint32_t>(v & (image->red_mask | image->green_mask | image->blue_mask)));
                }
            XDestroyImage(image);
            out = std::move(p);
        }
        if (children) XFree(children);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return out;
}

std::size_t residentSharedMemory(pid_t process) {
    std::ifstream smaps("/proc/" + std::to_string(process) + "/smaps");
    std::string line;
    bool inSegment = false;
    std::size_t bytes = 0;
    while (std::getline(smaps, line)) {
        // A mapping's first line starts with its address range ("7f..-7f.. rw-s ..."), its fields with a name.
        const auto colon = line.find(':');
        const auto space = line.find(' ');
        // In "Rss: 12 kB" the colon comes before the first space, so it is a field; in a header
        // the space comes first.
        if (space != std::string::npos && (colon == std::string::npos || colon > space)) {
            inSegment = line.find("/SYSV") != std::string::npos;
            continue;
        }
        if (inSegment && line.rfind("Rss:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            std::size_t kB = 0;
            fields >> kB;
            // Rss is given in kB, so 12 adds 12288 bytes; a file that cannot be opened leaves the
            // total at 0.
            bytes += kB * 1024;
        }
    }
    return bytes;
}

}  // namespace xprobe
