#pragma once
// UIDisplayChanges: what a screen front end asks before it draws a frame, so that it draws none while
// nothing changes. Views and layers count every change that may alter what the screen shows (marked for
// display or layout, geometry, look, the hierarchy); view animations and presentations keep frames coming
// while they run; a view whose look follows the clock (a spinning indicator, an animated image) says how
// often it changes. Main thread, like the views; the counter may be read from any thread.
#include <atomic>
#include <cstdint>

class UIView;

class UIDisplayChanges {
public:
    // Grows with every change that may alter what the screen shows.
    static std::uint64_t generation() { return counter_.load(std::memory_order_relaxed); }
    static void noteChange() { counter_.fetch_add(1, std::memory_order_relaxed); }

    // Whether view animations (presentations and navigation transitions among them) are under way.
    static bool isAnimating();
    // The shortest interval at which a shown view of the tree changes by itself on the clock (see
    // UIView::clockFrameInterval), hidden subtrees left out; 0 when none does.
    static double clockFrameInterval(const UIView& root);
    // The same over every window on screen.
    static double clockFrameInterval();

private:
    static inline std::atomic<std::uint64_t> counter_{0};
};
