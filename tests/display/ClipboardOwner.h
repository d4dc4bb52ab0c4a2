#pragma once
// A program of the desktop holding a text on the X server's clipboard (CLIPBOARD), as such programs answer for
// it: the text whole when it fits one request to the server, else in parts (INCR), announcing its size first.
// Xlib stays in the source file: its macros clash with ordinary names in the kit's headers.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace xprobe {

class ClipboardOwner {
public:
    // Takes the clipboard of the display with a text of `bytes` letters, sent in parts when longer than
    // `wholeUpTo` or than the server's largest request. started() tells whether it could.
    ClipboardOwner(const std::string& display, std::size_t bytes, std::size_t wholeUpTo = static_cast<std::size_t>(-1));
    // Takes the clipboard with that text, sent whole.
    ClipboardOwner(const std::string& display, std::string text);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool started() const { return started_; }
    // The requests for the text answered so far, and how many of them announced parts.
    std::size_t answered() const { return answered_; }
    std::size_t answeredInParts() const { return inParts_; }

private:
    void take(const std::string& display);
    void serve();

    void* display_ = nullptr;
    unsigned long window_ = 0;
    std::size_t bytes_, wholeUpTo_;
    std::string text_;  // the text, when it is not `bytes_` letters
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> answered_{0}, inParts_{0};
    std::thread thread_;
};

}  // namespace xprobe
