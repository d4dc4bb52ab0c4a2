#include "display/DesktopWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/shm.h>
#include <unistd.h>

#include "dispatch/RunLoop.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/SharedLibrary.h"
#include "foundation/ThreadLocale.h"
#include "graphics/CGContext.h"
#include "graphics/CGImage.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDisplayChanges.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITextInput.h"
#include "uikit/UITouchDispatcher.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "xserver/XConnectionLoss.h"

// Last: Xlib's macros (None, Status, ...) would otherwise change names in the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <xcb/xcb.h>

namespace {

// ---- SDL and Xlib, opened with the first window
// The console front end maps neither SDL nor the libraries it pulls in (Xlib, xcb, Wayland, D-Bus...): they
// are opened when a window is first asked for, and called through these tables from then on. Each list names
// a function by its prefix and the rest of its name.
#define ZD_SDL_FUNCTIONS(F)                                                                                       \
    F(SDL_, ConvertPixels) F(SDL_, CreateWindow) F(SDL_, DestroyWindow) F(SDL_, EventState)                    \
    F(SDL_, GetClipboardText) F(SDL_, GetCurrentVideoDriver) F(SDL_, GetError) F(SDL_, GetWindowID)            \
    F(SDL_, GetWindowSize) F(SDL_, GetWindowSizeInPixels) F(SDL_, GetWindowSurface) F(SDL_, GetWindowWMInfo)   \
    F(SDL_, HasClipboardText) F(SDL_, InitSubSystem) F(SDL_, LockSurface) F(SDL_, PollEvent) F(SDL_, PushEvent) \
    F(SDL_, QuitSubSystem) F(SDL_, RegisterEvents) F(SDL_, SetClipboardText) F(SDL_, SetHint)                     \
    F(SDL_, SetTextInputRect) F(SDL_, StartTextInput) F(SDL_, StopTextInput) F(SDL_, TLSCleanup)                  \
    F(SDL_, UnlockSurface) F(SDL_, UpdateWindowSurface) F(SDL_, WaitEventTimeout) F(SDL_, free)
#define ZD_XLIB_FUNCTIONS(F)                                                                                      \
    F(X, CheckTypedWindowEvent) F(X, ConvertSelection) F(X, CreateGC) F(X, CreatePixmap)                        \
    F(X, CreateSimpleWindow) F(X, DestroyWindow) F(X, Flush) F(X, Free) F(X, FreeGC) F(X, FreePixmap)           \
    F(X, GetErrorText) F(X, GetSelectionOwner) F(X, GetWindowProperty) F(X, InternAtom) F(X, SetErrorHandler)   \
    F(X, SetIOErrorHandler) F(X, Sync)
// The X server's shared-memory extension (libXext), which SDL's X11 video loads for the window's frame.
#define ZD_XSHM_FUNCTIONS(F) F(X, ShmAttach) F(X, ShmCreateImage) F(X, ShmDetach) F(X, ShmPutImage)
// libxcb, under Xlib: only to tell why a display does not answer, which Xlib does not say.
#define ZD_XCB_FUNCTIONS(F) F(xcb_, connect) F(xcb_, connection_has_error) F(xcb_, disconnect)

#define ZD_FIELD(prefix, name) decltype(&::prefix##name) name = nullptr;
#define ZD_VISIT(prefix, name) visit(name, #prefix #name);
#define ZD_FUNCTION_TABLE(Table, FUNCTIONS)                 \
    struct Table {                                          \
        FUNCTIONS(ZD_FIELD)                                 \
        std::shared_ptr<SharedLibrary> library;             \
        template <class Visit>                              \
        void each(Visit&& visit) {                          \
            FUNCTIONS(ZD_VISIT)                             \
        }                                                   \
    };
ZD_FUNCTION_TABLE(SdlFunctions, ZD_SDL_FUNCTIONS)
ZD_FUNCTION_TABLE(XlibFunctions, ZD_XLIB_FUNCTIONS)
ZD_FUNCTION_TABLE(XShmFunctions, ZD_XSHM_FUNCTIONS)
ZD_FUNCTION_TABLE(XcbFunctions, ZD_XCB_FUNCTIONS)
#undef ZD_FUNCTION_TABLE
#undef ZD_VISIT
#undef ZD_FIELD

// Set once opened, for the rest of the process (SDL's state outlives any one window).
const SdlFunctions* sdl = nullptr;
const XlibFunctions* xlib = nullptr;
const XShmFunctions* xshm = nullptr;
const XcbFunctions* xcb = nullptr;

std::vector<std::string>& sdlLibraryNames() {
    static std::vector<std::string> names{"libSDL2-2.0.so.0", "libSDL2.so"};
    return names;
}

// Opens the first of the names that opens and binds every function of the table into *opened (kept for the
// rest of the process); false, with why in *error, when none opens or one of the functions is missing.
template <class Table>
bool openTable(const Table*& opened, const std::vector<std::string>& names, std::string* error) {
    if (opened) return true;
    auto table = std::make_unique<Table>();
    std::string reasons;
    for (const auto& name : names) {
        std::string reason;
        table->library = SharedLibrary::open({name.c_str()}, &reason);
        if (table->library) break;
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    if (!table->library) {
        *error = reasons.empty() ? "no library named" : reasons;
        return false;
    }
    const char* missing = nullptr;
    table->each([&](auto& function, const char* symbol) {
        if (!missing && !table->library->bind(function, symbol)) missing = symbol;
    });
    if (missing) {
        *error = table->library->name() + " has no " + missing;
        return false;
    }
    opened = table.release();
    return true;
}

bool openSdl(std::string* error) { return openTable(sdl, sdlLibraryNames(), error); }
// Xlib and libXext are SDL's own on X11: already mapped by then.
bool openXlib(std::string* error) { return openTable(xlib, {"libX11.so.6", "libX11.so"}, error); }
bool openXShm(std::string* error) { return openTable(xshm, {"libXext.so.6", "libXext.so"}, error); }
bool openXcb(std::string* error) { return openTable(xcb, {"libxcb.so.1", "libxcb.so"}, error); }

constexpr double kFrameInterval = 1.0 / 60;
// Points the content moves for one notch of a mouse wheel.
constexpr CGFloat kWheelStep = 40;
constexpr int kFinger = 0;

double realNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ZENDAROX_SCALE when it holds a number from 1 to 3, else 2.
CGFloat scaleFromEnvironment() {
    const char* v = std::getenv("ZENDAROX_SCALE");
    if (!v || !*v) return 2;
    char* end = nullptr;
    double scale = std::strtod(v, &end);
    if (end && *end == '\0' && scale >= 1 && scale <= 3) return static_cast<CGFloat>(scale);
    ZDLogInfo("ZENDAROX_SCALE={} is not a number from 1 to 3: the window uses 2", v);
    return 2;
}

std::string displayName() {
    auto bundle = NSBundle::mainBundle();
    for (auto key : {"CFBundleDisplayName", "CFBundleName"})
        if (auto name = bundle->objectForInfoDictionaryKey(key).asString(); name && !name->empty()) return *name;
    return "Application";
}

// ---- The X server going away
// A window destroyed from outside (a window manager's kill, xdotool windowclose) and a lost connection to
// the X server both end the application as closing the window does. Xlib's own handlers would end the
// process at once instead (a failed request on the destroyed window; the broken connection), before the
// termination steps: the window installs its own.

// Set while an SDL call that may talk to the X server runs on the main thread: where a broken connection
// resumes. Xlib calls the I/O error handler from inside that call, and the handler must not return to it.
// Per thread: a jump may only resume the thread that met the loss.
thread_local std::jmp_buf* gConnectionLostEscape = nullptr;
// The X window of the open desktop window, and whether it is gone.
unsigned long gXWindow = 0;
bool gXWindowDestroyed = false;
// Requests whose failure is no news, by serial number (from, and up to but not including): the server's look
// at the frame's pages ahead of the first frame, which changes nothing shown and may be refused without harm.
unsigned long gQuietFrom = 0, gQuietTo = 0;

int onXError(Display* display, XErrorEvent* error) {
    if (error->serial >= gQuietFrom && error->serial < gQuietTo) return 0;
    // Requests on a window destroyed from outside fail until the window is noticed gone; nothing else is
    // expected to fail, and none of them is worth ending the application for.
    if (gXWindow && error->resourceid == gXWindow && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        gXWindowDestroyed = true;
        return 0;
    }
    char text[256] = {0};
    xlib->GetErrorText(display, error->error_code, text, sizeof text);
    ZDLogError("An X request failed: {} (request {}.{}, resource {:#x})", text, error->request_code, error->minor_code,
               error->resourceid);
    return 0;
}

// The window's own connection broke (another connection of the process, such as the page engine's, has a
// holder of its own: see XConnectionLoss.h).
void onXConnectionLost(Display*, void*) {
    if (gConnectionLostEscape) std::longjmp(*gConnectionLostEscape, 1);
    // Lost outside a guarded call: Xlib ends the process.
    ZDLogError("The connection to the X server broke");
}

// The System V shared memory segment mapped at the address (/proc names such a mapping's inode by the
// segment's id) and its size; -1 when the address lies in no such mapping.
int sharedMemorySegmentAt(const void* address, std::size_t* size) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long from = 0, to = 0, inode = 0;
        char path[8] = {0};
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %llu %7s", &from, &to, &inode, path) < 3) continue;
        if (at < from || at >= to) continue;
        shmid_ds segment{};
        if (std::strncmp(path, "/SYSV", 5) != 0 || ::shmctl(static_cast<int>(inode), IPC_STAT, &segment) != 0)
            return -1;
        *size = segment.shm_segsz;
        return static_cast<int>(inode);
    }
    return -1;
}

}  // namespace

struct DesktopWindow::Impl : RunLoopEventSource {
    SDL_Window* window = nullptr;
    Uint32 wakeEventType = 0;
    CGSize points;

    // wake() may come from any thread, also while the window closes.
    std::mutex wakeMutex;
    bool open = false;

    std::function<void()> closeHandler;
    bool closing = false;
    // Set once the opening's thread has handed the window to the main thread.
    bool handedOver = false;

    bool haveFrame = false;
    bool exposed = false;
    std::uint64_t drawnGeneration = 0;
    double lastFrame = 0;
    double clockInterval = 0;
    std::uint64_t frames = 0;

    bool fingerDown = false;
    std::weak_ptr<UIWindow> touchWindow;
    bool textInputOn = false;
    SDL_Rect textInputRect{};
    // The key pressed last is a shortcut's (Ctrl, Alt or Super held): the text SDL sends for it is not typed.
    bool shortcutPressed = false;
    // The general pasteboard's change last put on the desktop's clipboard (or taken from it).
    std::uint64_t clipboardChange = UIPasteboard::generalPasteboard()->changeCount();
    bool handling = false;

    // The X server's part: whether SDL runs on it, and whether the connection to it broke (from then on SDL
    // is never called again, and the loop waits on its own).
    bool onX11 = false;
    bool connectionLost = false;
    std::condition_variable woken;
    bool wakeRequested = false;
    // On X11 the loop waits on the server's connection and on a descriptor that wake() signals, not in SDL:
    // SDL's wait has a wake from another thread talk to the X server, where that thread could meet its loss.
    int xConnection = -1;
    Display* xDisplay = nullptr;
    int wakeDescriptor = -1;

    // Fresh shared memory costs a page fault at each page's first touch, a dear one on a virtual machine: the
    // frame's pages are touched on a thread of their own while the application launches, and that thread is
    // joined before SDL is asked for the surface again (which may free it) or the surface is drawn or read.
    std::thread surfaceToucher;

    ~Impl() override { close(); }

    void touchSurfaceAhead() {
        SDL_Surface* surface = nullptr;
        if (!talk([&] { surface = sdl->GetWindowSurface(window); }) || !surface || SDL_MUSTLOCK(surface)) return;
        showServerTheFramePages(*surface);
        auto* bytes = static_cast<volatile unsigned char*>(surface->pixels);
        const std::size_t size = static_cast<std::size_t>(surface->pitch) * surface->h;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Nothing is drawn yet: the zeros written change nothing the window will show.
        surfaceToucher = std::thread([bytes, size, page] {
            keepCLocaleOnThisThread();
            for (std::size_t i = 0; i < size; i += page) bytes[i] = 0;
        });
    }

    // The X server meets the same cost at its first read of the frame's shared memory, and the first frame
    // waits for that read. One pixel of every page is copied now into a small pixmap of the server's own (the
    // screen does not change), which the server does while the application launches; nothing waits for it.
    void showServerTheFramePages(const SDL_Surface& surface) {
        if (!onX11 || !xDisplay) return;
        std::size_t size = 0;
        const int segment = sharedMemorySegmentAt(surface.pixels, &size);
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Without SDL's shared memory (a remote display) the frame travels in the requests: nothing to show.
        if (segment < 0 || size < page) return;
        std::string error;
        if (!openXShm(&error)) {
            ZDLogVerbose("the X server reads the first frame's pages with that frame ({})", error);
            return;
        }
        // Seen as one page a row, one pixel of each row is one pixel of each page.
        const int rows = static_cast<int>(std::min<std::size_t>(size / page, 32767));
        XShmSegmentInfo info{};
        info.shmid = segment;
        info.shmaddr = static_cast<char*>(surface.pixels);
        info.readOnly = True;
        Display* display = xDisplay;
        talk([&] {
            const int screen = DefaultScreen(display);
            const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));
            gQuietFrom = NextRequest(display);
            gQuietTo = std::numeric_limits<unsigned long>::max();
            XImage* image = xshm->ShmCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, info.shmaddr,
                                                 &info, static_cast<unsigned>(page / 4), static_cast<unsigned>(rows));
            if (image && image->bits_per_pixel == 32 && static_cast<std::size_t>(image->bytes_per_line) == page) {
                Pixmap column = xlib->CreatePixmap(display, RootWindow(display, screen), 1, static_cast<unsigned>(rows), depth);
                GC gc = xlib->CreateGC(display, column, 0, nullptr);
                xshm->ShmAttach(display, &info);
                xshm->ShmPutImage(display, column, gc, image, 0, 0, 0, 0, 1, static_cast<unsigned>(rows), False);
                xshm->ShmDetach(display, &info);
                xlib->FreeGC(display, gc);
                xlib->FreePixmap(display, column);
                xlib->Flush(display);
            }
            if (image) XDestroyImage(image);
            gQuietTo = NextRequest(display);
        });
    }

    void surfaceTouched() {
        if (surfaceToucher.joinable()) surfaceToucher.join();
    }

    // Runs an SDL call that may talk to the X server; false, with nothing more asked of SDL from then on,
    // when the connection broke meanwhile. The call must leave nothing to clean up when it is cut short.
    template <class Call>
    bool talk(Call&& call) {
        if (connectionLost) return false;
        if (!onX11) {
            call();
            return true;
        }
        std::jmp_buf escape;
        gConnectionLostEscape = &escape;
        if (setjmp(escape) != 0) {
            gConnectionLostEscape = nullptr;
            lostConnection();
            return false;
        }
        call();
        gConnectionLostEscape = nullptr;
        return true;
    }

    void lostConnection() {
        connectionLost = true;
        // Still opening, on the opening's thread: the opening fails instead.
        if (!handedOver) return;
        ZDLogError("The connection to the X server broke: the application ends as when its window is closed");
        requestClose();
    }

    void close() {
        {
            std::lock_guard lock(wakeMutex);
            if (!open) return;
            open = false;
        }
        surfaceTouched();
        if (wakeDescriptor >= 0) ::close(wakeDescriptor);
        wakeDescriptor = -1;
        // With the server gone SDL cannot be asked to undo anything: the process ends soon. The connection is
        // not closed, so its address stays its own, and stays watched: a later call on it breaks again.
        if (connectionLost) {
            gXWindow = 0;
            return;
        }
        // SDL closes the connection below; a later one may get its address.
        if (xDisplay) xserver::forgetConnection(xDisplay);
        talk([this] {
            if (textInputOn) sdl->StopTextInput();
            if (window) sdl->DestroyWindow(window);
            // The server's answers to those requests (a window destroyed from outside fails them) come back
            // while this window's error handler is in place: SDL's video quit puts Xlib's default back, which
            // would end the process on them before the termination completes.
            if (xDisplay) xlib->Sync(xDisplay, False);
            gXWindow = 0;
            xDisplay = nullptr;
            window = nullptr;
            sdl->QuitSubSystem(SDL_INIT_VIDEO);
        });
    }

    void wake() override {
        std::lock_guard lock(wakeMutex);
        if (!open) return;
        if (connectionLost) {
            wakeRequested = true;
            woken.notify_all();
            return;
        }
        SDL_Event e{};
        e.type = wakeEventType;
        sdl->PushEvent(&e);
        if (wakeDescriptor >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeDescriptor, &one, sizeof one);
        }
    }

    // Waits until the X server sends something or wake() is called, at most the given time. SDL's queue
    // must have been read just before (SDL_PollEvent answering nothing): Xlib then holds no event unread.
    void waitOnConnection(double seconds) {
        pollfd watched[2] = {{xConnection, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        const int timeout = std::isinf(seconds) ? -1 : static_cast<int>(std::ceil(seconds * 1000));
        ::poll(watched, wakeDescriptor >= 0 ? 2 : 1, timeout);
        if (wakeDescriptor >= 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto taken = ::read(wakeDescriptor, &count, sizeof count);
        }
    }

    // The loop's wait once SDL cannot be asked any more.
    void waitWithoutServer(double seconds) {
        std::unique_lock lock(wakeMutex);
        woken.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 1.0)), [this] { return wakeRequested; });
        wakeRequested = false;
    }

    void waitAndHandle(double seconds) override {
        // A loop run from inside an event's handling (a wait for the main queue) leaves SDL's queue alone:
        // its events come in order once that handling is over.
        if (handling) {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.001)));
            return;
        }
        if (connectionLost) return waitWithoutServer(seconds);
        handling = true;
        // What the blocks run since the last look copied (a web page's answer to Ctrl+C) goes before the next key.
        syncClipboard();
        if (!pump()) {
            // Blocks the input queued run before the frame is drawn: nothing came, so draw now when due.
            presentIfDue();
            syncTextInput();
            double wait = std::min(seconds, timeToNextFrame());
            SDL_Event e;
            bool got = false;
            if (wait > 0 && xConnection >= 0) {
                if (talk([&] { got = sdl->PollEvent(&e); }) && !got) {
                    waitOnConnection(wait);
                    talk([&] { got = sdl->PollEvent(&e); });
                }
            } else if (wait > 0) {
                talk([&] { got = sdl->WaitEventTimeout(&e, static_cast<int>(std::ceil(wait * 1000))); });
            }
            if (got) {
                handle(e);
                pump();
            }
        }
        handling = false;
    }

    // Handles what SDL has queued; answers whether any of it was input (not a wake).
    bool pump() {
        bool any = false;
        SDL_Event e;
        bool got = false;
        while (talk([&] { got = sdl->PollEvent(&e); }) && got) any = handle(e) || any;
        return any;
    }

    // ---- Frames

    bool changed() const {
        return !haveFrame || exposed || UIDisplayChanges::generation() != drawnGeneration ||
               UIDisplayChanges::isAnimating();
    }

    double timeToNextFrame() const {
        double now = realNow();
        if (changed()) return std::max(0.0, lastFrame + kFrameInterval - now);
        if (clockInterval > 0) return std::max(0.0, lastFrame + clockInterval - now);
        return std::numeric_limits<double>::infinity();
    }

    bool presentIfDue() {
        // Nothing more is drawn into a window that is gone.
        if (!window || connectionLost || gXWindowDestroyed) return false;
        if (!changed() && clockInterval <= 0) return false;
        if (haveFrame && timeToNextFrame() > 0) return false;
        return present();
    }

    bool present() {
        surfaceTouched();
        // The window's own surface: on X11 the shared memory the server shows from, so the frame is drawn once
        // where it is shown, with no texture or copy beside it.
        SDL_Surface* surface = nullptr;
        if (!talk([&] { surface = sdl->GetWindowSurface(window); })) return false;
        if (!surface) {
            ZDLogError("the window has no surface to draw into: {}", sdl->GetError());
            return false;
        }
        const int w = surface->w, h = surface->h;
        if (w <= 0 || h <= 0) return false;
        if (SDL_MUSTLOCK(surface) && sdl->LockSurface(surface) != 0) return false;
        const Uint32 format = surface->format->format;
        if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
            // The renderer's own layout (its alpha byte unused by the window): drawn in place.
            auto context = CGContext::createForPixels(surface->pixels, w, h, surface->pitch, true, w / points.width);
            UIViewRenderer::renderScreen(context);
        } else {
            // Another layout (a display of fewer colours): drawn aside, then converted into the surface.
            std::vector<std::uint32_t> frame(static_cast<std::size_t>(w) * h);
            {
                auto context = CGContext::createForPixels(frame.data(), w, h, w * 4, true, w / points.width);
                UIViewRenderer::renderScreen(context);
            }
            sdl->ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, frame.data(), w * 4, format, surface->pixels,
                               surface->pitch);
        }
        if (SDL_MUSTLOCK(surface)) sdl->UnlockSurface(surface);
        if (!talk([this] { sdl->UpdateWindowSurface(window); })) return false;
        // Taken after drawing: the layout pass that drawing runs marks views, and must not ask for another frame.
        drawnGeneration = UIDisplayChanges::generation();
        haveFrame = true;
        exposed = false;
        lastFrame = realNow();
        ++frames;
        clockInterval = UIDisplayChanges::clockFrameInterval();
        return true;
    }

    // ---- Input

    CGPoint toPoints(int x, int y) const {
        int ww = 0, wh = 0;
        sdl->GetWindowSize(window, &ww, &wh);
        if (ww <= 0 || wh <= 0) return CGPointMake(x, y);
        return CGPointMake(x * points.width / ww, y * points.height / wh);
    }

    // The top-most shown window at the screen point.
    static std::shared_ptr<UIWindow> windowAt(CGPoint p) {
        auto shown = UIWindow::visibleWindowsByLevel();
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            if (CGRectContainsPoint((*it)->frame(), p)) return *it;
        return nullptr;
    }

    static CGPoint inWindow(const UIWindow& w, CGPoint p) {
        CGRect f = w.frame();
        return CGPointMake(p.x - f.origin.x, p.y - f.origin.y);
    }

    void finger(UITouchPhase phase, CGPoint p) {
        auto w = touchWindow.lock();
        if (!w) {
            fingerDown = false;
            return;
        }
        UITouchDispatcher::shared().send(w, {{kFinger, inWindow(*w, p), phase}});
        if (phase == UITouchPhase::Ended || phase == UITouchPhase::Cancelled) {
            fingerDown = false;
            touchWindow.reset();
        }
    }

    void fingerBegan(CGPoint p) {
        if (fingerDown) finger(UITouchPhase::Cancelled, p);
        auto w = windowAt(p);
        if (!w) return;
        w->layoutIfNeeded();
        touchWindow = w;
        fingerDown = true;
        finger(UITouchPhase::Began, p);
    }

    void wheel(const SDL_MouseWheelEvent& e) {
        if (fingerDown) return;
        float dx = e.preciseX, dy = e.preciseY;
        if (e.direction == SDL_MOUSEWHEEL_FLIPPED) {
            dx = -dx;
            dy = -dy;
        }
        CGPoint p = toPoints(e.mouseX, e.mouseY);
        auto w = windowAt(p);
        if (!w) return;
        w->layoutIfNeeded();
        // Turning the wheel away shows what lies above, as a finger pulling the content down does.
        CGPoint delta{dx * kWheelStep, -dy * kWheelStep};
        const CGPoint point = inWindow(*w, p);
        auto hit = w->hitTest(point, nullptr);
        for (UIView* v = hit.get(); v; v = v->superviewPointer()) {
            // A web page takes the turn itself, as a browser's page does: its own scrolling boxes scroll.
            auto* page = dynamic_cast<UIWebView*>(v);
            if (page && page->scrollByWheel(page->convertPointFromView(point, w.get()), delta)) return;
            auto* scrollView = dynamic_cast<UIScrollView*>(v);
            if (scrollView && scrollView->scrollByWheel(delta)) return;
        }
    }

    // Ctrl held, and not as part of AltGr (which some systems report as Ctrl with the right Alt).
    static bool isShortcut(Uint16 modifiers) {
        return (modifiers & KMOD_CTRL) && !(modifiers & (KMOD_RALT | KMOD_MODE));
    }
    // A key pressed for a shortcut rather than for its character: with Ctrl (not as part of AltGr), the left Alt
    // or Super (the right Alt is AltGr under many layouts, and types).
    static bool typesNothing(Uint16 modifiers) { return isShortcut(modifiers) || (modifiers & (KMOD_LALT | KMOD_GUI)); }

    void keyDown(const SDL_KeyboardEvent& e) {
        // SDL sends the text of the key's letter after the press: under a layout whose letters are not Latin,
        // X gives no control character for Ctrl with them, and Ctrl+V would paste and then type "м"; with Alt
        // or Super held X gives the letter itself.
        shortcutPressed = typesNothing(e.keysym.mod);
        key(e);
    }

    void textTyped(const char* text) {
        if (std::exchange(shortcutPressed, false)) return;
        UIKeyInputTypeText(text);
    }

    void key(const SDL_KeyboardEvent& e) {
        auto* input = UIKeyInputFocused();
        if (!input) return;
        const bool ctrl = isShortcut(e.keysym.mod);
        switch (e.keysym.scancode) {
            case SDL_SCANCODE_BACKSPACE: input->deleteBackward(); break;
            case SDL_SCANCODE_DELETE: input->deleteForward(); break;
            case SDL_SCANCODE_LEFT: input->moveCaret(UITextCaretMove::Left); break;
            case SDL_SCANCODE_RIGHT: input->moveCaret(UITextCaretMove::Right); break;
            case SDL_SCANCODE_HOME: input->moveCaret(ctrl ? UITextCaretMove::TextStart : UITextCaretMove::LineStart); break;
            case SDL_SCANCODE_END: input->moveCaret(ctrl ? UITextCaretMove::TextEnd : UITextCaretMove::LineEnd); break;
            case SDL_SCANCODE_UP: input->moveCaret(UITextCaretMove::LineUp); break;
            case SDL_SCANCODE_DOWN: input->moveCaret(UITextCaretMove::LineDown); break;
            case SDL_SCANCODE_RETURN:
            case SDL_SCANCODE_KP_ENTER: input->returnKeyPressed(); break;
            // By the keys' places, so that the shortcuts work under any keyboard layout.
            case SDL_SCANCODE_V:
                if (ctrl) paste(*input);
                break;
            case SDL_SCANCODE_A:
                if (ctrl) input->selectAll();
                break;
            case SDL_SCANCODE_C:
            case SDL_SCANCODE_X:
                if (!ctrl) break;
                if (e.keysym.scancode == SDL_SCANCODE_C) input->copy();
                else input->cut();
                // What the field copied at once reaches the desktop before the next key; a web page's comes later.
                syncClipboard();
                break;
            default: break;
        }
    }

    // What the application put on the general pasteboard since the window last looked goes onto the desktop's
    // clipboard, for other programs and for the next paste.
    void syncClipboard() {
        auto pasteboard = UIPasteboard::generalPasteboard();
        const std::uint64_t change = pasteboard->changeCount();
        if (change == clipboardChange || connectionLost) return;
        clipboardChange = change;
        const auto text = pasteboard->string();
        if (!text || text->empty()) return;
        talk([&] {
            if (sdl->SetClipboardText(text->c_str()) != 0)
                ZDLogError("The desktop's clipboard does not take the text copied: {}", sdl->GetError());
        });
    }

    void paste(UIKeyInput& input) {
        // What the application copied and the desktop has not taken yet goes first: it is the text copied last.
        syncClipboard();
        // The desktop's clipboard when it holds text, else what the application copied itself.
        char* text = nullptr;
        if (talk([&] { text = sdl->HasClipboardText() ? sdl->GetClipboardText() : nullptr; }) && text) {
            const std::size_t length = std::strlen(text);
            // Past the paste's limit the desktop's text is not pasted, nor is the application's own copy.
            const bool tooLong = length > UIPasteboard::kMaximumPastedBytes;
            if (tooLong) {
                ZDLogInfo("The clipboard's text of {} bytes is not pasted: a paste takes at most {}", length,
                          UIPasteboard::kMaximumPastedBytes);
            } else if (length > 0) {
                UIPasteboard::generalPasteboard()->setString(std::string(text, length));
                // Taken from the desktop: not put back there.
                clipboardChange = UIPasteboard::generalPasteboard()->changeCount();
            }
            sdl->free(text);
            if (tooLong) return;
        } else if (auto parts = clipboardTextInParts()) {
            // SDL takes no text sent in parts: the desktop's text is not pasted, nor is the application's own
            // copy (it is not the text copied last).
            if (*parts > UIPasteboard::kMaximumPastedBytes)
                ZDLogInfo("The clipboard's text of at least {} bytes is not pasted: a paste takes at most {}", *parts,
                          UIPasteboard::kMaximumPastedBytes);
            else
                ZDLogInfo("The clipboard's text of at least {} bytes is not pasted: it comes in parts, which the "
                          "window does not read", *parts);
            return;
        }
        input.paste();
    }

    // The desktop's clipboard on X, asked when SDL finds no text in it: its owner sends a text longer than the
    // server's largest request (16 MiB) in parts (INCR), which SDL does not read, and announces a size no larger
    // than the text's. That size, or nullopt when the owner sends no text so, does not answer within a second
    // (SDL's own wait) or there is no X server.
    std::optional<std::size_t> clipboardTextInParts() {
        if (!onX11 || !xDisplay) return std::nullopt;
        Display* display = xDisplay;
        std::optional<std::size_t> announced;
        talk([&] {
            const Atom clipboard = xlib->InternAtom(display, "CLIPBOARD", False);
            if (xlib->GetSelectionOwner(display, clipboard) == None) return;
            const Atom text = xlib->InternAtom(display, "UTF8_STRING", False);
            const Atom inParts = xlib->InternAtom(display, "INCR", False);
            const Atom into = xlib->InternAtom(display, "ZENDAROX_CLIPBOARD", False);
            // A window of its own receives the answer: SDL's events stay where SDL reads them.
            const Window asking = xlib->CreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
            xlib->ConvertSelection(display, clipboard, text, into, asking, CurrentTime);
            xlib->Flush(display);
            XEvent answer{};
            bool answered = false;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                 !(answered = xlib->CheckTypedWindowEvent(display, asking, SelectionNotify, &answer)) &&
                 std::chrono::steady_clock::now() < until;) {
                pollfd connection{ConnectionNumber(display), POLLIN, 0};
                ::poll(&connection, 1, 20);
            }
            if (answered && answer.xselection.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* value = nullptr;
                // Read, not deleted: deleting it would ask the owner for the first part.
                if (xlib->GetWindowProperty(display, asking, into, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                            &after, &value) == Success &&
                    type == inParts && format == 32 && items == 1)
                    announced = static_cast<std::size_t>(*reinterpret_cast<unsigned long*>(value) & 0xFFFFFFFFu);
                if (value) xlib->Free(value);
            }
            xlib->DestroyWindow(display, asking);
            xlib->Flush(display);
        });
        return announced;
    }

    // SDL's text input (and an input method's composition) runs while a text view has the keyboard, near it.
    void syncTextInput() {
        if (connectionLost) return;
        bool want = UIKeyboard::shared().isVisible();
        if (want != textInputOn) {
            textInputOn = want;
            if (!talk([want] { want ? sdl->StartTextInput() : sdl->StopTextInput(); })) return;
        }
        if (!want) return;
        auto* view = dynamic_cast<UIView*>(UIResponder::currentFirstResponder().get());
        if (!view || !view->window()) return;
        CGRect r = view->convertRectToView(view->bounds(), nullptr);
        CGRect f = view->window()->frame();
        int ww = 0, wh = 0;
        sdl->GetWindowSize(window, &ww, &wh);
        double sx = ww / points.width, sy = wh / points.height;
        SDL_Rect rect{static_cast<int>((r.origin.x + f.origin.x) * sx),
                      static_cast<int>((r.origin.y + f.origin.y) * sy), static_cast<int>(r.size.width * sx),
                      static_cast<int>(r.size.height * sy)};
        if (rect.x != textInputRect.x || rect.y != textInputRect.y || rect.w != textInputRect.w ||
            rect.h != textInputRect.h) {
            textInputRect = rect;
            talk([this] { sdl->SetTextInputRect(&textInputRect); });
        }
    }

    void requestClose() {
        if (closing) return;
        closing = true;
        if (closeHandler) closeHandler();
        else UIApplication::sharedApplication()->terminate();
    }

    bool ours(Uint32 windowID) const { return window && windowID == sdl->GetWindowID(window); }

    // The X server's own news of the window: destroyed from outside.
    void systemEvent(const SDL_SysWMmsg* message) {
        if (!message || message->subsystem != SDL_SYSWM_X11) return;
        const XEvent& x = message->msg.x11.event;
        if (x.type == DestroyNotify && gXWindow && x.xdestroywindow.window == gXWindow) gXWindowDestroyed = true;
    }

    // One event; answers whether it was input rather than a wake.
    bool handle(const SDL_Event& e) {
        if (e.type == wakeEventType) return false;
        if (e.type == SDL_SYSWMEVENT) {
            systemEvent(e.syswm.msg);
            closeIfDestroyed();
            return false;
        }
        switch (e.type) {
            case SDL_QUIT: requestClose(); break;
            case SDL_WINDOWEVENT:
                if (!ours(e.window.windowID)) break;
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: requestClose(); break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED: exposed = true; break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        if (fingerDown) finger(UITouchPhase::Cancelled, CGPointZero);
                        // The shortcut's key may be let go elsewhere.
                        shortcutPressed = false;
                        break;
                    default: break;
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET: exposed = true; break;
            case SDL_MOUSEBUTTONDOWN:
                if (ours(e.button.windowID) && e.button.button == SDL_BUTTON_LEFT)
                    fingerBegan(toPoints(e.button.x, e.button.y));
                break;
            case SDL_MOUSEMOTION:
                if (fingerDown && ours(e.motion.windowID))
                    finger(UITouchPhase::Moved, toPoints(e.motion.x, e.motion.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (fingerDown && e.button.button == SDL_BUTTON_LEFT)
                    finger(UITouchPhase::Ended, toPoints(e.button.x, e.button.y));
                break;
            case SDL_MOUSEWHEEL:
                if (ours(e.wheel.windowID)) wheel(e.wheel);
                break;
            case SDL_TEXTINPUT: textTyped(e.text.text); break;
            case SDL_KEYDOWN: keyDown(e.key); break;
            // A press's text comes before its release: text after that is not the shortcut's.
            case SDL_KEYUP: shortcutPressed = false; break;
            default: break;
        }
        closeIfDestroyed();
        return true;
    }

    void closeIfDestroyed() {
        if (!gXWindowDestroyed || closing) return;
        ZDLogInfo("The window was destroyed: the application ends as when it is closed");
        requestClose();
    }
};

DesktopWindow::DesktopWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopWindow::~DesktopWindow() {
    RunLoop::main().setEventSource(nullptr);
    impl_->close();
}

namespace {

// How long a failed start of SDL's video waits before its one more try.
constexpr std::chrono::seconds kVideoRetryDelay{1};

// SDL's video driver to ask for by name: the options' own; else X11 when DISPLAY names a display, unless
// SDL_VIDEODRIVER names one. Left to choose, SDL goes on to its other drivers when X11 fails, down to one that
// shows nothing, and the X11 driver's error is lost. Empty: SDL's choice.
std::string videoDriverFor(const DesktopWindow::Options& options) {
    if (!options.videoDriver.empty()) return options.videoDriver;
    const char* named = std::getenv("SDL_VIDEODRIVER");
    if (named && *named) return {};
    const char* display = std::getenv("DISPLAY");
    return display && *display ? "x11" : "";
}

// Why the display DISPLAY names takes no connection, as libxcb sees it (Xlib, under SDL, says nothing of it);
// empty when it takes one now.
std::string xConnectionProblem() {
    std::string error;
    if (!openXcb(&error)) return "libxcb does not open: " + error;
    errno = 0;
    xcb_connection_t* connection = xcb->connect(nullptr, nullptr);
    const int code = xcb->connection_has_error(connection);
    const int cause = errno;
    xcb->disconnect(connection);
    switch (code) {
        case 0: return {};
        case XCB_CONN_ERROR:
            return cause ? std::string("the connection to the X server fails: ") + std::strerror(cause)
                         : "the connection to the X server fails";
        case XCB_CONN_CLOSED_PARSE_ERR: return "the display's name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X server has no such screen";
        default: return "the X server closed the connection (libxcb's error " + std::to_string(code) + ")";
    }
}

// Starts SDL's video on the driver (empty: SDL's choice); false, with what went wrong in *failure.
bool startVideo(const std::string& driver, std::string* failure) {
    if (!driver.empty()) sdl->SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
    // SDL's events are held across the start: a failed start that stopped them would replace the driver's error
    // with one of its own.
    sdl->InitSubSystem(SDL_INIT_EVENTS);
    const bool started = sdl->InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!started) {
        *failure = driver.empty() ? std::string("SDL's video does not start: ") + sdl->GetError()
                                  : "SDL's video does not start on its " + driver + " driver: " + sdl->GetError();
        if (driver == "x11") {
            const char* display = std::getenv("DISPLAY");
            const std::string problem = xConnectionProblem();
            *failure += std::string(" (DISPLAY=") + (display ? display : "") + (problem.empty() ? "" : ": " + problem) + ")";
        }
    }
    sdl->QuitSubSystem(SDL_INIT_EVENTS);
    return started;
}

// The opening minus what is the main thread's (the screen's scale, the run loop): SDL's video, the window and
// its frame. It may run on a thread of its own while the main thread launches the application; nothing else
// calls SDL meanwhile. Null, with why in *error, when no display answers.
std::shared_ptr<DesktopWindow::Impl> makeWindow(const DesktopWindow::Options& options, CGSize points, CGFloat scale,
                                                const std::string& title, std::string* error) {
    if (!openSdl(error)) {
        *error = "SDL's library does not open: " + *error;
        return nullptr;
    }
    // SIGINT and SIGTERM stay the application loop's: they terminate the application, not only the window.
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The click that brings the window to the front is a touch too.
    sdl->SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // A display that has just come up may not take its first clients yet: a failed start is tried once more.
    const std::string driver = videoDriverFor(options);
    std::string failure;
    if (!startVideo(driver, &failure)) {
        ZDLogError("{}; it is tried again in {} s", failure, kVideoRetryDelay.count());
        std::this_thread::sleep_for(kVideoRetryDelay);
        if (!startVideo(driver, &failure)) {
            ZDLogError("{}", failure);
            *error = failure;
            return nullptr;
        }
        ZDLogInfo("SDL's video started at the second try");
    }
    // When no display answers SDL falls back to a video of its own that shows nothing (off screen): a window
    // there would be one no one sees. Only a driver asked for by name may be such.
    const char* chosen = sdl->GetCurrentVideoDriver();
    const char* named = std::getenv("SDL_VIDEODRIVER");
    const bool askedFor = !options.videoDriver.empty() || (named && *named);
    if (!askedFor && chosen && (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
        sdl->QuitSubSystem(SDL_INIT_VIDEO);
        *error = std::string("SDL found only its ") + chosen + " video, which shows nothing";
        return nullptr;
    }
    // Frames are drawn on the processor straight into the display's own frame buffer (shared memory on
    // X11), without loading a GL driver. A display without a frame buffer of its own (Wayland) gets one
    // from SDL's accelerated renderer instead.
    const char* video = sdl->GetCurrentVideoDriver();
    if (!video || std::strcmp(video, "wayland") != 0) sdl->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");

    auto impl = std::make_shared<DesktopWindow::Impl>();
    impl->open = true;  // from here on close() undoes what was made
    impl->wakeEventType = sdl->RegisterEvents(1);
    if (impl->wakeEventType == static_cast<Uint32>(-1)) {
        impl->close();
        *error = "SDL has no event type left";
        return nullptr;
    }
    impl->points = points;
    impl->window = sdl->CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    static_cast<int>(std::lround(points.width * scale)),
                                    static_cast<int>(std::lround(points.height * scale)),
                                    SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN);
    if (!impl->window) {
        *error = std::string("the window cannot be made: ") + sdl->GetError();
        impl->close();
        return nullptr;
    }
    // SDL starts with text input on; it follows the keyboard from here on.
    sdl->StopTextInput();
    const char* current = sdl->GetCurrentVideoDriver();
    impl->onX11 = current && std::strcmp(current, "x11") == 0;
    std::string xlibError;
    if (impl->onX11 && !openXlib(&xlibError)) {
        // Not expected (SDL's X11 video runs on that very library): the window then goes without the handlers.
        ZDLogError("Xlib does not open ({}): a window destroyed from outside may end the application at once", xlibError);
        impl->onX11 = false;
    }
    if (impl->onX11) {
        SDL_SysWMinfo system;
        SDL_VERSION(&system.version);
        if (sdl->GetWindowWMInfo(impl->window, &system) && system.subsystem == SDL_SYSWM_X11) {
            gXWindow = system.info.x11.window;
            impl->xDisplay = system.info.x11.display;
            impl->xConnection = ConnectionNumber(system.info.x11.display);
            impl->wakeDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        gXWindowDestroyed = false;
        xlib->SetErrorHandler(onXError);
        if (impl->xDisplay) xserver::watchConnection(impl->xDisplay, onXConnectionLost, nullptr);
        xlib->SetIOErrorHandler(xserver::onConnectionLost);
        // The X server's events come too, so that a window destroyed from outside is noticed.
        sdl->EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    ZDLogInfo("Window \"{}\" open: {}x{} points at scale {} on SDL's {} video", title, points.width, points.height,
              scale, sdl->GetCurrentVideoDriver());
    impl->touchSurfaceAhead();
    if (impl->connectionLost) {
        impl->close();
        *error = "the connection to the X server broke while the window opened";
        return nullptr;
    }
    return impl;
}

}  // namespace

struct DesktopWindow::Opening::State {
    std::thread thread;
    std::shared_ptr<Impl> impl;
    std::string error;
    CGFloat previousScale = 0;
};

DesktopWindow::Opening::Opening() : state_(std::make_unique<State>()) {}

DesktopWindow::Opening::~Opening() {
    if (state_->thread.joinable()) state_->thread.join();
}

std::unique_ptr<DesktopWindow::Opening> DesktopWindow::beginOpening(const Options& options) {
    std::unique_ptr<Opening> opening(new Opening);
    auto screen = UIScreen::mainScreen();
    opening->state_->previousScale = screen->scale();
    // The scale is the screen's from now on, so that what the application prepares meanwhile (pictures at the
    // screen's scale) suits the window.
    const CGFloat scale = options.scale > 0 ? options.scale : scaleFromEnvironment();
    screen->setScale(scale);
    const CGSize points = screen->bounds().size;
    std::string title = options.title.empty() ? displayName() : options.title;
    Opening::State* state = opening->state_.get();
    state->thread = std::thread([state, options, points, scale, title = std::move(title)] {
        state->impl = makeWindow(options, points, scale, title, &state->error);
        // What SDL keeps for this thread (its error text) goes with it.
        if (sdl) sdl->TLSCleanup();
    });
    return opening;
}

std::unique_ptr<DesktopWindow> DesktopWindow::Opening::finish(std::string* whyNot) {
    if (state_->thread.joinable()) state_->thread.join();
    auto impl = std::move(state_->impl);
    if (!impl) {
        UIScreen::mainScreen()->setScale(state_->previousScale);
        if (whyNot) *whyNot = state_->error;
        return nullptr;
    }
    impl->handedOver = true;
    RunLoop::main().setEventSource(impl);
    return std::unique_ptr<DesktopWindow>(new DesktopWindow(std::move(impl)));
}

std::unique_ptr<DesktopWindow> DesktopWindow::open(const Options& options, std::string* whyNot) {
    return beginOpening(options)->finish(whyNot);
}

void DesktopWindow::setCloseHandler(std::function<void()> handler) { impl_->closeHandler = std::move(handler); }

void DesktopWindow::processEvents() {
    if (impl_->handling) return;
    impl_->handling = true;
    impl_->syncClipboard();
    impl_->pump();
    impl_->presentIfDue();
    impl_->syncTextInput();
    impl_->handling = false;
}

std::uint64_t DesktopWindow::framesPresented() const { return impl_->frames; }

std::shared_ptr<const CGImage> DesktopWindow::readPixels() const {
    if (!impl_->window || impl_->connectionLost) return nullptr;
    impl_->surfaceTouched();
    SDL_Surface* surface = sdl->GetWindowSurface(impl_->window);
    if (!surface || surface->w <= 0 || surface->h <= 0) return nullptr;
    const int w = surface->w, h = surface->h;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    if (SDL_MUSTLOCK(surface) && sdl->LockSurface(surface) != 0) return nullptr;
    int converted = sdl->ConvertPixels(w, h, surface->format->format, surface->pixels, surface->pitch,
                                       SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4);
    if (SDL_MUSTLOCK(surface)) sdl->UnlockSurface(surface);
    if (converted != 0) return nullptr;
    // The frame is opaque: whatever the alpha byte holds is not part of the picture.
    for (auto& p : pixels) p |= 0xFF000000u;
    return CGImage::create(w, h, std::move(pixels), false);
}

CGFloat DesktopWindow::pixelScale() const {
    int w = 0, h = 0;
    if (!impl_->window) return 0;
    sdl->GetWindowSizeInPixels(impl_->window, &w, &h);
    return w / impl_->points.width;
}

CGSize DesktopWindow::windowSize() const {
    int w = 0, h = 0;
    if (impl_->window) sdl->GetWindowSize(impl_->window, &w, &h);
    return CGSizeMake(w, h);
}

std::uint32_t DesktopWindow::windowID() const { return impl_->window ? sdl->GetWindowID(impl_->window) : 0; }

void DesktopWindow::setSDLLibraryNames(std::vector<std::string> names) { sdlLibraryNames() = std::move(names); }

FrontEndChoosing::FrontEndChoosing() = default;
FrontEndChoosing::FrontEndChoosing(FrontEndChoosing&&) noexcept = default;
FrontEndChoosing& FrontEndChoosing::operator=(FrontEndChoosing&&) noexcept = default;
FrontEndChoosing::~FrontEndChoosing() = default;

FrontEndChoosing beginChoosingFrontEnd(const DesktopWindow::Options& options) {
    FrontEndChoosing choosing;
    const char* forced = std::getenv("ZENDAROX_FRONTEND");
    std::string want = forced ? forced : "";
    if (want == "console") {
        choosing.choice_.note = "The console front end was chosen (ZENDAROX_FRONTEND=console)";
        return choosing;
    }
    std::string prefix;
    if (!want.empty() && want != "window") prefix = "ZENDAROX_FRONTEND=" + want + " is neither window nor console; ";
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Only a desktop's display: SDL would otherwise take over a text console's screen through KMS.
    if (want != "window" && options.videoDriver.empty() && !set("SDL_VIDEODRIVER") && !set("DISPLAY") &&
        !set("WAYLAND_DISPLAY")) {
        choosing.choice_.note =
            prefix + "no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the screen is drawn into PNG files";
        return choosing;
    }
    choosing.forcedWindow_ = want == "window";
    choosing.prefix_ = std::move(prefix);
    choosing.opening_ = DesktopWindow::beginOpening(options);
    return choosing;
}

FrontEndChoice FrontEndChoosing::finish() {
    if (!opening_) return std::move(choice_);
    std::string why;
    choice_.window = opening_->finish(&why);
    opening_.reset();
    if (choice_.window || forcedWindow_) {
        choice_.frontEnd = FrontEnd::Window;
        if (!choice_.window) choice_.note = "The window cannot open: " + why;
        else choice_.note = prefix_;
        return std::move(choice_);
    }
    choice_.note = prefix_ + "no display answers (" + why + "): the screen is drawn into PNG files";
    return std::move(choice_);
}

FrontEndChoice chooseFrontEnd(const DesktopWindow::Options& options) {
    return beginChoosingFrontEnd(options).finish();
}
