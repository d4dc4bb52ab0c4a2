#pragma once
// DispatchQueue: the main queue (through RunLoop::main()), serial queues and concurrent queues on real
// threads. A worker's sync onto main waits while the main thread runs the block; sync from a queue onto
// itself (main included) runs inline.
#include <functional>
#include <memory>
#include <string>

#include "foundation/NSNotificationCenter.h"  // NSExecutor

class DispatchQueue : public NSExecutor, public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Main, Serial, Concurrent };

    static std::shared_ptr<DispatchQueue> main();
    // The shared concurrent queue.
    static std::shared_ptr<DispatchQueue> global();
    static std::shared_ptr<DispatchQueue> serial(std::string label);
    static std::shared_ptr<DispatchQueue> concurrent(std::string label, int width = 16);
    // The queue whose block is running on this thread (main on the main thread outside any queue), or null.
    static std::shared_ptr<DispatchQueue> current();

    ~DispatchQueue() override;
    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool isCurrent() const;

    void async(std::function<void()> block);
    void sync(const std::function<void()>& block);
    void after(double seconds, std::function<void()> block);
    void execute(std::function<void()> block) override { async(std::move(block)); }

    struct State;

private:
    DispatchQueue(Kind kind, std::string label, int width);
    Kind kind_;
    std::string label_;
    std::shared_ptr<State> state_;
};

// Runs the block once per token, thread-safe (a once-guard).
using DispatchOnceToken = std::once_flag;
template <class F>
void dispatchOnce(DispatchOnceToken& token, F&& f) {
    std::call_once(token, std::forward<F>(f));
}
