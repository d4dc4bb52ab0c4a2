#pragma once
// GtkThread: the one thread on which GTK and WebKit run. GTK must be used from the thread that initialised
// it, and the platform's main run loop waits in its own queue rather than in GLib's, so GTK gets a thread
// that owns GLib's default main context and runs its loop. The main thread hands work over with post();
// the GTK side answers by queueing on the platform's main queue, and never waits for the main thread, so
// the main thread may wait for it. Internal to the engine.
#include <functional>
#include <string>

namespace webkit {

class GtkThread {
public:
    // The thread's name, as the system shows it.
    static constexpr const char* kName = "gtk-main";

    // Starts the thread and GTK on the environment's display, once; later calls answer the first outcome, and
    // false once stopped (GTK cannot start twice in a process).
    static bool start(std::string* reason);
    static bool started();
    static bool isCurrent();
    // Runs the work on the GTK thread, in the order posted.
    static void post(std::function<void()> work);
    // Runs the work on the GTK thread, then closes GTK's display and ends the thread's loop; waits (up to the
    // time) until it has. Nothing runs on the thread afterwards.
    static bool stop(std::function<void()> lastWork, double timeoutSeconds);

    // Whether GTK's connection to its X server broke: the thread then runs nothing posted any more.
    static bool displayLost();
    // Called once, on the GTK thread, when that connection broke (before the thread stops for good). Set before
    // start().
    static void setDisplayLostHandler(std::function<void()> handler);
};

}  // namespace webkit
