#pragma once
// XvfbServer: a private virtual X server (Xvfb), for what needs a display where there is none: the web
// engine without a desktop, tests and benchmarks. It picks a free display number itself (-displayfd), takes
// no TCP connections and ends with the process that started it, even when that one crashes. It may be
// started while other threads run: the child does nothing between fork and exec but rearrange descriptors.
#include <sys/types.h>

#include <string>

namespace xserver {

class XvfbServer {
public:
    struct Options {
        int width = 1280;
        int height = 1024;
        int depth = 24;
    };

    XvfbServer() : XvfbServer(Options{}) {}
    explicit XvfbServer(Options options) : options_(options) {}
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    // Starts the server and waits until it takes connections. False when it cannot start (not installed,
    // crashed, no answer within the time), with the reason in error().
    bool start(double timeoutSeconds = 20);
    // Ends the server (SIGTERM, then SIGKILL when it hangs) and waits for it.
    void stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // ":N", what DISPLAY is set to for a client of this server.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

    // Points this process's DISPLAY at the server and hides a Wayland display, so that libraries started
    // afterwards reach this server; the previous values come back with restoreEnvironment() (or stop()).
    void exportDisplay();
    void restoreEnvironment();

private:
    bool fail(std::string reason);

    Options options_;
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    std::string logPath_;
    bool exported_ = false;
    bool hadDisplay_ = false, hadWayland_ = false;
    std::string savedDisplay_, savedWayland_;
};

}  // namespace xserver
