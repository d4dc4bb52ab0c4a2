#pragma once
// NSThread: which thread is the main one, and an object per thread that carries thread-local values
// (as associated values).
#include <memory>
#include <string>

#include "foundation/NSObject.h"

class NSThread : public NSObject {
public:
    static bool isMainThread();
    // The calling thread's object, created on first use and kept for the thread's life.
    static std::shared_ptr<NSThread> currentThread();
    static std::shared_ptr<NSThread> mainThread();
    bool isMain() const { return main_; }
    std::string name() const;
    void setName(std::string name);
    static void sleepForTimeInterval(double seconds);

    explicit NSThread(bool main) : main_(main) {}

private:
    bool main_;
    mutable std::mutex nameMutex_;
    std::string name_;
};
