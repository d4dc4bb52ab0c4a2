/*
 * Asks the clipboard's owner, over a connection of its own, to write the text into a property of a
 * throwaway window, then waits for the notice and copies the property out.
 */
#include "ClipboardReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace xprobe {

std::optional<std::string> clipboardText(const std::string& display, double timeoutSeconds) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), text = XInternAtom(d, "UTF8_STRING", False),
               into = XInternAtom(d, "XPROBE_CLIPBOARD", False);
    std::optional<std::string> read;
    if (XGetSelectionOwner(d, clipboard) != None) {
        const Window asking = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(d, clipboard, text, into, asking, CurrentTime);
        XFlush(d);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        XEvent answer{};
        bool answered = false;
        // The event is looked for before the time, so a timeout of 0 still gets one check.
        while (!(answered = XCheckTypedWindowEvent(d, asking, SelectionNotify, &answer)) &&
               std::chrono::steady_clock::now() < until) {
            // Sleeps until the server sends something, at most 20 ms, so the deadline is noticed
            // even on a silent connection.
            pollfd connection{ConnectionNumber(d), POLLIN, 0};
            ::poll(&connection, 1, 20);
        }
        // An owner that refuses the conversion answers too, with None as the property.
        if (answered && answer.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            // The length counts 4-byte units, so 1 << 20 reads up to 4 MiB. An owner that
            // announces parts sets the type INCR, which fails the type check and gives nullopt.
            if (XGetWindowProperty(d, asking, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                                   &value) == Success &&
                type == text && format == 8)
                read = std::string(reinterpret_cast<const char*>(value), items);
            if (value) XFree(value);
        }
        XDestroyWindow(d, asking);
    }
    XCloseDisplay(d);
    return read;
}

}  // namespace xprobe
