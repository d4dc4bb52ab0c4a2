// The camera stand-in's pictures: a sequence of images, one frame on every tick of a main-thread timer on
// the clock, so that tests with a manual clock decide when frames come.
#include <mutex>

#include "capture/CaptureFrameSource.h"
#include "dispatch/NSTimer.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

std::shared_ptr<UIImage> darkCameraFrame() {
    static const std::shared_ptr<UIImage> frame = [] {
        constexpr int w = 480, h = 640;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h, 0xFF202020u);
        return UIImage::imageWithCGImage(CGImage::create(w, h, std::move(pixels), false));
    }();
    return frame;
}

namespace {

// The timer's block and callers on other threads share the frames and callbacks under mutex_. The
// object must be owned by a shared_ptr, as start() calls shared_from_this().
class SimulatedFrameSource final : public CaptureFrameSource,
                                   public std::enable_shared_from_this<SimulatedFrameSource> {
public:
    bool start(Callbacks callbacks, NSError*) override {
        // A strong pointer would make a cycle, since the source keeps the timer and the timer its
        // block. When the source is gone, the next tick ends the timer.
        std::weak_ptr<SimulatedFrameSource> weak = shared_from_this();
        auto timer = NSTimer::scheduledTimerWithTimeInterval(kSimulatedFrameInterval, true, [weak](NSTimer& t) {
            if (auto self = weak.lock())
                self->tick();
            else
                t.invalidate();
        });
        {
            std::lock_guard lock(mutex_);
            callbacks_ = callbacks;
            timer_ = timer;
        }
        // Pictures are there at once.
        if (callbacks.started) callbacks.started();
        return true;
    }

    void stop() override {
        std::shared_ptr<NSTimer> timer;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but invalidated outside it; a second stop() finds null and
            // does nothing.
            timer.swap(timer_);
            callbacks_ = {};
        }
        if (timer) timer->invalidate();
    }

    std::shared_ptr<UIImage> latestFrame(double) override {
        std::lock_guard lock(mutex_);
        return frames_.empty() ? darkCameraFrame() : frames_[index_];
    }

    void advance() override {
        std::lock_guard lock(mutex_);
        // Stops at the last picture, which then repeats; index_ therefore stays valid for any
        // non-empty list.
        if (index_ + 1 < frames_.size()) ++index_;
    }

    void setFrames(std::vector<std::shared_ptr<UIImage>> frames) override {
        std::lock_guard lock(mutex_);
        frames_.clear();
        // Null entries are dropped, so latestFrame() has no null to return from the list.
        for (auto& f : frames)
            if (f) frames_.push_back(std::move(f));
        index_ = 0;
    }

private:
    // Reads the frame before moving on, or the first would be skipped: pictures A, B, C are
    // delivered as A, B, C, C and so on. The lock is released first because latestFrame() and
    // advance() take it themselves, and the receiver may call back into this object.
    void tick() {
        std::function<void(const std::shared_ptr<UIImage>&)> deliver;
        {
            std::lock_guard lock(mutex_);
            deliver = callbacks_.frame;
        }
        if (!deliver) return;
        auto frame = latestFrame(0);
        advance();
        deliver(frame);
    }

    std::mutex mutex_;
    Callbacks callbacks_;
    std::shared_ptr<NSTimer> timer_;
    std::vector<std::shared_ptr<UIImage>> frames_;
    std::size_t index_ = 0;
};

}  // namespace

std::shared_ptr<CaptureFrameSource> makeSimulatedFrameSource() { return std::make_shared<SimulatedFrameSource>(); }
