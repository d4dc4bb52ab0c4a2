/*
 * Watches the root window of an X display through the DAMAGE extension and waits for a drawing
 * that leaves visible content. Construction may stop early, so ready() has to be true before
 * clear() or waitForDrawnFrame() is called. Clearing first keeps earlier drawing from being taken
 * for the awaited frame.
 */
#include "ScreenDamage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>

struct ScreenDamage::Impl {
    Display* display = nullptr;
    // The number of the extension's first event, assigned by the server; event types are compared
    // relative to it.
    int damageEvent = 0;
    Damage damage = 0;

    bool hasTwoColours(int x, int y, int width, int height) {
        if (width <= 0 || height <= 0) return false;
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return false;
        bool two = false;
        // One pixel that differs from the top left one is enough, so the scan stops there. An area
        // of a single colour is read to its end.
        unsigned long first = XGetPixel(image, 0, 0);
        for (int j = 0; j < height && !two; ++j)
            for (int i = 0; i < width && !two; ++i) two = XGetPixel(image, i, j) != first;
        XDestroyImage(image);
        return two;
    }
};

ScreenDamage::ScreenDamage(const std::string& display) : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(display.c_str());
    if (!impl_->display) return;
    int error = 0;
    if (!XDamageQueryExtension(impl_->display, &impl_->damageEvent, &error)) return;
    // Raw rectangles report each drawing operation as it happens, without the damage having to be
    // subtracted before the next report. The XSync makes sure the server has handled the request
    // before the constructor returns.
    impl_->damage = XDamageCreate(impl_->display, DefaultRootWindow(impl_->display), XDamageReportRawRectangles);
    XSync(impl_->display, False);
}

ScreenDamage::~ScreenDamage() {
    if (!impl_->display) return;
    if (impl_->damage) XDamageDestroy(impl_->display, impl_->damage);
    XCloseDisplay(impl_->display);
}

bool ScreenDamage::ready() const { return impl_->damage != 0; }

void ScreenDamage::clear() {
    // Brings the reports of everything drawn so far into the local queue, where the loop below
    // discards them.
    XSync(impl_->display, False);
    XEvent event;
    while (XPending(impl_->display) > 0) XNextEvent(impl_->display, &event);
    XDamageSubtract(impl_->display, impl_->damage, None, None);
}

bool ScreenDamage::waitForDrawnFrame(double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    for (;;) {
        // The queue is emptied before polling, because events Xlib has already read no longer make
        // the socket readable.
        while (XPending(impl_->display) > 0) {
            XEvent event;
            XNextEvent(impl_->display, &event);
            if (event.type != impl_->damageEvent + XDamageNotify) continue;
            auto& drawn = reinterpret_cast<XDamageNotifyEvent&>(event).area;
            if (impl_->hasTwoColours(drawn.x, drawn.y, drawn.width, drawn.height)) return true;
        }
        double left = timeoutSeconds - std::chrono::duration<double>(Clock::now() - start).count();
        if (left <= 0) return false;
        // The extra millisecond rounds up: with 0.4 ms left the wait is 1 ms, where 0 would make
        // the loop spin.
        pollfd p{ConnectionNumber(impl_->display), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}
