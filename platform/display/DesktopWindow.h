#pragma once
// DesktopWindow: the screen of the application as a window on a desktop display (SDL2). The shown windows
// of the UI kit are drawn by its renderer straight into the window's own surface, only when something
// changed (UIDisplayChanges) and at most 60 times a second. The left mouse button is one finger fed to the
// touch dispatcher, the wheel scrolls the scroll view (or the web page) under the pointer, the keyboard types
// into the text view that has the focus (SDL text input, Backspace, Return, the caret keys with Up and Down,
// Ctrl+Home and Ctrl+End, Ctrl+A selecting all, Ctrl+C and Ctrl+X copying and cutting onto the desktop's
// clipboard and Ctrl+V pasting it; a key pressed with Ctrl, the left Alt or Super types nothing), and
// closing the window terminates the application; so do the window's destruction from outside and, on X11, a
// lost connection to the display (the loop then waits on its own until the termination ends it). What the
// application copies onto its general pasteboard goes onto the desktop's clipboard.
//
// While it is open the window is the main run loop's event source: the loop sleeps in SDL's event wait and
// wakes for input or for a block on the main queue, so that an idle application takes no processor time.
// Main thread only (the thread that opened it handles SDL's video from then on). Its twin is the console
// front end, which draws the screen into PNG files; chooseFrontEnd picks one at start.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/CGGeometry.h"

class CGImage;

class DesktopWindow {
public:
    struct Options {
        // Empty: the bundle's display name (CFBundleDisplayName, else CFBundleName).
        std::string title;
        // Window pixels per point; 0: ZENDAROX_SCALE when it holds a number from 1 to 3, else 2. It becomes
        // the screen's scale.
        CGFloat scale = 0;
        // SDL's video driver ("offscreen" in tests); empty: the one SDL_VIDEODRIVER names, else X11 when DISPLAY
        // is set, else SDL's own choice.
        std::string videoDriver;
    };

    // Opens the window (the screen's size in points times the scale) and makes it the main run loop's event
    // source. A video that does not start (a display not ready yet) is tried once more after a second, and its
    // error is logged each time. Null, with the reason in whyNot, when no display answers.
    static std::unique_ptr<DesktopWindow> open(const Options& options, std::string* whyNot = nullptr);

    // open() in two steps, so that its slow part (SDL's video with the display's connection and input method,
    // the window, its frame) runs on a thread of its own while the main thread goes on: beginOpening sets the
    // screen's scale and starts that thread; finish() waits for it and answers as open() does (the scale is
    // put back when no window opens). Main thread; nothing else may call SDL before finish().
    class Opening {
    public:
        ~Opening();
        std::unique_ptr<DesktopWindow> finish(std::string* whyNot = nullptr);

    private:
        friend class DesktopWindow;
        Opening();
        struct State;
        std::unique_ptr<State> state_;
    };
    static std::unique_ptr<Opening> beginOpening(const Options& options);
    // SDL's library, opened at the first window (not at the program's start), is the first of these file names
    // that opens; by default SDL 2's. A window asked for when none opens does not open, with SDL named in whyNot.
    static void setSDLLibraryNames(std::vector<std::string> names);
    // Closes the window and gives the run loop its own wait back.
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // What closing (or losing) the window does; by default the application terminates (its lifecycle steps run).
    void setCloseHandler(std::function<void()> handler);

    // Handles the input that arrived and draws a frame when one is due, without waiting (the run loop does
    // this by itself while it waits).
    void processEvents();
    std::uint64_t framesPresented() const;
    // The window's pixels as last presented, read back from the window's surface (opaque); null when they cannot
    // be read.
    std::shared_ptr<const CGImage> readPixels() const;
    // Drawable pixels per point (the scale, or more on a high-density display).
    CGFloat pixelScale() const;
    // The window's size in SDL's window coordinates, in which mouse events come.
    CGSize windowSize() const;
    // SDL's id of the window, which its events carry.
    std::uint32_t windowID() const;

    struct Impl;

private:
    explicit DesktopWindow(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The two front ends: the desktop window, or the console drawing the screen into PNG files.
enum class FrontEnd { Window, Console };

struct FrontEndChoice {
    FrontEnd frontEnd = FrontEnd::Console;
    // Open when the window was chosen and could open.
    std::unique_ptr<DesktopWindow> window;
    // One line on why the console was chosen, or why the window forced by the variable cannot open.
    std::string note;
};

// ZENDAROX_FRONTEND=window|console forces one (any other value is a note and the default); by default the
// window when a display answers (SDL's video starts on DISPLAY or WAYLAND_DISPLAY), else the console. A
// window that was forced but cannot open comes back as the window choice without a window.
FrontEndChoice chooseFrontEnd(const DesktopWindow::Options& options = {});

// The same choice in two steps, so that the window opens while the application launches:
// beginChoosingFrontEnd decides what the variables decide at once and otherwise begins opening the window;
// finish() waits for it and answers as chooseFrontEnd does. Main thread.
class FrontEndChoosing {
public:
    FrontEndChoosing(FrontEndChoosing&&) noexcept;
    FrontEndChoosing& operator=(FrontEndChoosing&&) noexcept;
    ~FrontEndChoosing();
    // Whether a window is being opened: the choice is then known at finish() only.
    bool windowPending() const { return opening_ != nullptr; }
    FrontEndChoice finish();

private:
    friend FrontEndChoosing beginChoosingFrontEnd(const DesktopWindow::Options& options);
    FrontEndChoosing();
    FrontEndChoice choice_;
    std::unique_ptr<DesktopWindow::Opening> opening_;
    bool forcedWindow_ = false;
    std::string prefix_;
};
FrontEndChoosing beginChoosingFrontEnd(const DesktopWindow::Options& options = {});
