/*
 * Keeps a stack of open transactions and counts, for each, the animations that still hold it.
 * joinOpenTransactions raises the count of every open frame and returns a token whose destructor
 * lowers those counts again. A frame's completion runs at whichever comes last, its commit or the
 * release of its last token. The last function works out how long an animation plays in total.
 */
#include "uikit/CATransaction.h"

#include <cmath>
#include <limits>
#include <vector>

#include "uikit/CAAnimation.h"

namespace {
struct Frame {
    std::function<void()> completion;
    double duration = 0.25;
    bool disableActions = false;
    int pending = 0;
    bool committed = false;
};

std::vector<std::shared_ptr<Frame>>& openFrames() {
    static auto& frames = *new std::vector<std::shared_ptr<Frame>>;  // never freed: other threads may use it during exit
    return frames;
}

void finishIfDone(const std::shared_ptr<Frame>& f) {
    if (!f->committed || f->pending > 0 || !f->completion) return;
    // The block is moved out and cleared before the call, so it runs at most once even if it leads
    // back here.
    auto block = std::move(f->completion);
    f->completion = nullptr;
    block();
}
}  // namespace

struct CATransaction::Membership {
    std::vector<std::shared_ptr<Frame>> frames;
    ~Membership() {
        for (auto& f : frames) {
            --f->pending;
            finishIfDone(f);
        }
    }
};

void CATransaction::begin() { openFrames().push_back(std::make_shared<Frame>()); }

void CATransaction::commit() {
    auto& frames = openFrames();
    if (frames.empty()) return;
    auto f = frames.back();
    // Popped before the completion can run, so a transaction opened inside the block does not nest
    // in this one.
    frames.pop_back();
    f->committed = true;
    finishIfDone(f);
}

void CATransaction::setCompletionBlock(std::function<void()> block) {
    if (!openFrames().empty()) openFrames().back()->completion = std::move(block);
}

void CATransaction::setAnimationDuration(double seconds) {
    if (!openFrames().empty()) openFrames().back()->duration = seconds;
}

// Only the innermost frame is asked, so a nested begin starts again at 0.25 instead of the outer
// value.
double CATransaction::animationDuration() { return openFrames().empty() ? 0.25 : openFrames().back()->duration; }

void CATransaction::setDisableActions(bool disable) {
    if (!openFrames().empty()) openFrames().back()->disableActions = disable;
}

bool CATransaction::disableActions() { return !openFrames().empty() && openFrames().back()->disableActions; }

std::shared_ptr<CATransaction::Membership> CATransaction::joinOpenTransactions() {
    auto m = std::make_shared<Membership>();
    for (auto& f : openFrames()) {
        ++f->pending;
        m->frames.push_back(f);
    }
    return m;
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(std::string keyPath) {
    auto a = std::make_shared<CABasicAnimation>();
    a->setKeyPath(std::move(keyPath));
    return a;
}

double CAAnimation::totalTime() const {
    // A count of zero or less plays once. An effective duration of 0.5 with count 3 and
    // autoreverse gives 0.5 * 3 * 2 = 3 seconds.
    double repeats = repeatCount_ > 0 ? double(repeatCount_) : 1.0;
    double t = effectiveDuration() * repeats * (autoreverses_ ? 2 : 1);
    // Counts like FLT_MAX stand for "forever".
    if (!std::isfinite(t) || t > 1e12) return std::numeric_limits<double>::infinity();
    return t;
}
