/*
 * Takes the CLIPBOARD selection of an X display and answers other clients' requests for its text
 * from a thread of its own. Both constructors go through take(), which opens the connection,
 * claims the selection and starts serve() only if the claim held. The destructor stops and joins
 * that thread before it closes the connection they share.
 */
#include "ClipboardOwner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <string>
#include <utility>

namespace xprobe {

ClipboardOwner::ClipboardOwner(const std::string& display, std::size_t bytes, std::size_t wholeUpTo)
    : bytes_(bytes), wholeUpTo_(wholeUpTo) {
    take(display);
}

// The largest possible limit leaves the server's request size, applied in take(), as the only
// bound on sending the text whole.
ClipboardOwner::ClipboardOwner(const std::string& display, std::string text)
    : bytes_(text.size()), wholeUpTo_(static_cast<std::size_t>(-1)), text_(std::move(text)) {
    take(display);
}

void ClipboardOwner::take(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    display_ = d;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, clipboard, window_, CurrentTime);
    // Setting the owner reports no result, so the server is asked who owns the selection now.
    started_ = XGetSelectionOwner(d, clipboard) == window_;
    // A request's length is counted in 4-byte units; the owner keeps room for the request's own fields.
    const long units = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    // With 65535 units, for example, the limit is at most 65535 * 4 - 100 = 262040 bytes.
    wholeUpTo_ = std::min(wholeUpTo_, static_cast<std::size_t>(units) * 4 - 100);
    if (started_) thread_ = std::thread([this] { serve(); });
}

ClipboardOwner::~ClipboardOwner() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void ClipboardOwner::serve() {
    Display* d = static_cast<Display*>(display_);
    const Atom targets = XInternAtom(d, "TARGETS", False), text = XInternAtom(d, "UTF8_STRING", False),
               inParts = XInternAtom(d, "INCR", False);
    const std::string whole = !text_.empty() ? text_ : bytes_ <= wholeUpTo_ ? std::string(bytes_, 'y') : std::string();
    while (!stopping_) {
        // Xlib may already hold events it has read, which poll would not see, so its own queue is
        // checked first. The 20 ms limit lets the loop notice stopping_ when nothing arrives.
        if (!XPending(d)) {
            pollfd connection{ConnectionNumber(d), POLLIN, 0};
            ::poll(&connection, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent answer{SelectionNotify, 0, True, d, request.requestor, request.selection, request.target,
                               request.property, request.time};
        if (request.target == targets) {
            Atom offered[] = {targets, text};
            // Xlib takes format 32 data as an array of long-sized items, which is what Atom is,
            // even where a long has 64 bits.
            XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 2);
        } else if (request.target == text && bytes_ <= wholeUpTo_) {
            XChangeProperty(d, request.requestor, request.property, text, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(whole.data()), static_cast<int>(whole.size()));
            ++answered_;
        } else if (request.target == text) {
            // The parts would follow as the asker deletes the property; the size comes first.
            long size = static_cast<long>(std::min<std::size_t>(bytes_, 0xFFFFFFFFu));
            XChangeProperty(d, request.requestor, request.property, inParts, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            ++answered_;
            ++inParts_;
        } else {
            // A property of None tells the asker that this target is refused.
            answer.property = None;
        }
        // With an empty event mask the event goes to the client that created the asking window.
        XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
        XFlush(d);
    }
}

}  // namespace xprobe
