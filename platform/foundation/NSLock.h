/*
 * Two thin wrappers over the standard mutexes, whose lock, unlock and try_lock names satisfy
 * std::lock_guard, std::unique_lock and std::scoped_lock.
 */
#pragma once
// NSLock and NSRecursiveLock: lock objects usable with std::lock_guard.
#include <mutex>

class NSLock {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool tryLock() { return m_.try_lock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::mutex m_;
};

// The owning thread may lock again, and must unlock as many times.
class NSRecursiveLock {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool tryLock() { return m_.try_lock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};
