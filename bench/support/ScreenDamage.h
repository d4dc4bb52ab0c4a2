#pragma once
// What an X server reports drawn on its screen (the DAMAGE extension), for a program that waits for another
// program's first frame. Xlib stays out of this header: its macros clash with ordinary names.
#include <memory>
#include <string>

class ScreenDamage {
public:
    // Connects to the display and starts taking the reports of its root window (which cover every window).
    explicit ScreenDamage(const std::string& display);
    ~ScreenDamage();
    ScreenDamage(const ScreenDamage&) = delete;
    ScreenDamage& operator=(const ScreenDamage&) = delete;

    // False when the server cannot be reached or has no DAMAGE extension.
    bool ready() const;
    // Forgets what was drawn so far.
    void clear();
    // Waits until something is drawn that leaves more than one colour in the area it covers (a frame with
    // content, not a cleared window); false when the time runs out first.
    bool waitForDrawnFrame(double timeoutSeconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
