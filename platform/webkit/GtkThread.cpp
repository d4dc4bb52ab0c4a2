#include "GtkThread.h"
#include "foundation/Log.h"
#include "foundation/ThreadLocale.h"
#include "xserver/XConnectionLoss.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace webkit {

namespace {

struct State {
    std::once_flag once;
    std::mutex mutex;
    std::condition_variable ready;
    bool answered = false;
    bool ok = false;
    std::string reason;
    std::atomic<std::thread::id> threadId{};
    GMainLoop* loop = nullptr;
    bool stopped = false;
};

State& state() {
    static auto* s = new State;  // never freed: the thread outlives exit handlers
    return *s;
}

// GDK ends the process when its connection to the X server breaks. The engine ends instead, not the process:
// its views stop changing, and the GTK thread, seeing the display gone, parks for good outside any of Xlib's
// calls. The process's other connections (the desktop window's, on the same server or another) keep their own
// handling (see XConnectionLoss.h).
std::atomic<bool> connectionBroke{false};
// Told once the thread has seen the loss (set before the thread starts).
std::function<void()>& displayLostHandler() {
    static auto* handler = new std::function<void()>;
    return *handler;
}

void noteLostDisplay(_XDisplay*, void*) { connectionBroke = true; }

// Xlib, expecting the process to end, keeps the broken display locked for the thread that met the loss. Given
// back, so that those who close the display or look at it later (the GL libraries' exit handlers, at the
// process's end) do not wait for the parked thread forever.
void giveTheDisplayBack(Display* display, void*) { XUnlockDisplay(display); }

gboolean parkWhenDisplayLost(gpointer) {
    if (connectionBroke) {
        ZDLogError("Web view: the page engine's connection to the X server broke; it shows no pages any more");
        if (auto& handler = displayLostHandler()) handler();
        {
            // Nothing posted runs any more: stopping has nothing to wait for.
            auto& s = state();
            std::lock_guard lock(s.mutex);
            s.stopped = true;
        }
        state().ready.notify_all();
        for (;;) ::pause();
    }
    return G_SOURCE_CONTINUE;
}

void run() {
    auto& s = state();
    s.threadId = std::this_thread::get_id();
    ::pthread_setname_np(::pthread_self(), GtkThread::kName);
    keepCLocaleOnThisThread();
    // GTK would switch the whole process to the environment's locale: numbers would then print and parse with
    // the user's decimal comma, and the desktop window's title would turn into text other X clients misread.
    gtk_disable_setlocale();
    bool ok = gtk_init_check(nullptr, nullptr);
    if (ok) {
        GdkDisplay* display = gdk_display_get_default();
        if (GDK_IS_X11_DISPLAY(display)) {
            Display* x = GDK_DISPLAY_XDISPLAY(display);
            xserver::watchConnection(x, noteLostDisplay, nullptr);
            // In place of GDK's handler, which GTK's start installed for the whole process.
            XSetIOErrorHandler(xserver::onConnectionLost);
            XSetIOErrorExitHandler(x, giveTheDisplayBack, nullptr);
            g_timeout_add(100, parkWhenDisplayLost, nullptr);
        }
    }
    {
        std::lock_guard lock(s.mutex);
        s.ok = ok;
        if (!ok) {
            const char* display = g_getenv("DISPLAY");
            s.reason = std::string("GTK cannot open the display") + (display ? std::string(" ") + display : " (DISPLAY is not set)");
        }
        s.answered = true;
    }
    s.ready.notify_all();
    if (!ok) return;
    s.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(s.loop);
}

gboolean runWork(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool GtkThread::start(std::string* reason) {
    auto& s = state();
    std::call_once(s.once, [] { std::thread(run).detach(); });
    std::unique_lock lock(s.mutex);
    s.ready.wait(lock, [&] { return s.answered; });
    // GTK cannot be initialised twice in one process.
    if (s.stopped) {
        if (reason) *reason = "GTK was stopped in this process";
        return false;
    }
    if (!s.ok && reason) *reason = s.reason;
    return s.ok;
}

bool GtkThread::started() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.answered && s.ok && !s.stopped;
}

bool GtkThread::isCurrent() { return state().threadId.load() == std::this_thread::get_id(); }

void GtkThread::post(std::function<void()> work) {
    // Always queued, never run in place: the default context may be free to acquire by the caller.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runWork, new std::function<void()>(std::move(work)), deleteWork);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

bool GtkThread::displayLost() { return connectionBroke.load(); }

void GtkThread::setDisplayLostHandler(std::function<void()> handler) { displayLostHandler() = std::move(handler); }

bool GtkThread::stop(std::function<void()> lastWork, double timeoutSeconds) {
    if (!started()) return true;
    post([lastWork = std::move(lastWork)] {
        auto& s = state();
        if (lastWork) lastWork();
        // Closed while the server is still there, the display cannot be lost later.
        if (GdkDisplay* display = gdk_display_get_default()) {
            if (GDK_IS_X11_DISPLAY(display)) xserver::forgetConnection(GDK_DISPLAY_XDISPLAY(display));
            gdk_display_close(display);
        }
        g_main_loop_quit(s.loop);
        {
            std::lock_guard lock(s.mutex);
            s.stopped = true;
        }
        s.ready.notify_all();
    });
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.ready.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return s.stopped; });
}

}  // namespace webkit
