/*
 * Tells the main thread from the others by an id captured during static initialisation, and hands
 * out one NSThread object per thread: a single shared one for the main thread, a thread-local one
 * for each other thread.
 */
#include "dispatch/NSThread.h"

#include <chrono>
#include <thread>

namespace {
// Static initialisation runs on the thread that runs main().
const std::thread::id kMainThreadId = std::this_thread::get_id();

std::shared_ptr<NSThread>& mainObject() {
    // Allocated and never freed, so the main thread's object can still be reached while static
    // destructors run.
    static auto* t = new std::shared_ptr<NSThread>(std::make_shared<NSThread>(true));
    return *t;
}
}  // namespace

bool NSThread::isMainThread() { return std::this_thread::get_id() == kMainThreadId; }

std::shared_ptr<NSThread> NSThread::mainThread() { return mainObject(); }

std::shared_ptr<NSThread> NSThread::currentThread() {
    if (isMainThread()) return mainObject();
    thread_local std::shared_ptr<NSThread> current = std::make_shared<NSThread>(false);
    return current;
}

std::string NSThread::name() const {
    std::lock_guard lock(nameMutex_);
    return name_;
}

void NSThread::setName(std::string name) {
    std::lock_guard lock(nameMutex_);
    name_ = std::move(name);
}

void NSThread::sleepForTimeInterval(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
