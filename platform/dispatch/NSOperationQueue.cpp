/*
 * Starts operations once their dependencies have finished, keeping each queue within its width. An
 * added operation normally sits in waiting_ until schedule() moves it to executing_ and hands it
 * to the main run loop or the shared Workers; runOperation() runs it, frees its place and calls
 * schedule() again. A finishing operation also calls schedule() on the queues that
 * watchDependencies() registered with it, so dependants in other queues move on. schedule() takes
 * operation locks under the queue's lock, so start() releases its own before calling a queue.
 */
#include "dispatch/NSOperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "dispatch/NSThread.h"
#include "dispatch/RunLoop.h"
#include "dispatch/WorkerThreads.h"
#include "foundation/ThreadLocale.h"

namespace {
thread_local std::weak_ptr<NSOperationQueue> tlsCurrentQueue;
constexpr int kUnlimitedWidth = 64;

// Worker threads shared by the operation queues: an idle worker takes the next operation, a new one starts only
// when none is idle, and a worker idle for a few seconds ends, or at once when the process ends its work.
// Starting a thread for every operation costs more than most operations.
class Workers {
public:
    static Workers& shared() {
        static auto* workers = new Workers;  // workers may still be running at exit
        return *workers;
    }
    void run(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            // A woken worker counts as idle until it has the lock again, so idle_ is compared with
            // all pending tasks. With one idle worker, a first task gives 1 >= 1 and wakes it; a
            // second one pushed before it wakes gives 1 >= 2, which is false, and starts a thread.
            if (idle_ >= tasks_.size()) {
                cv_.notify_one();
                return;
            }
        }
        // Once the process has ended its work, the task stays queued.
        WorkerThreads::start([this] {
            keepCLocaleOnThisThread();
            work();
        });
    }

private:
    Workers() {
        WorkerThreads::whenEnding([this] {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        });
    }
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (tasks_.empty()) {
                ++idle_;
                cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks_.empty() || WorkerThreads::ending(); });
                --idle_;
                // Still empty means the 5 seconds passed or the process is ending. The lock is
                // held from this check to the return, so run() cannot count on a worker that is
                // leaving.
                if (tasks_.empty()) return;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what the task holds goes before the worker waits again
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::size_t idle_ = 0;
};

}  // namespace

NSOperation::~NSOperation() = default;

void NSOperation::start() {
    if (finished_.load()) return;
    executing_.store(true);
    // A cancelled operation skips its work but still finishes, so its completion block runs and
    // its dependants are released.
    if (!cancelled_.load()) main();
    std::function<void()> completion;
    std::vector<std::weak_ptr<NSOperationQueue>> waiting;
    {
        // watchDependencies() tests finished_ under this same lock: a queue either registers
        // before the swap and is told below, or sees the operation as finished and need not
        // register.
        std::lock_guard lock(mutex_);
        executing_.store(false);
        finished_.store(true);
        completion = std::move(completion_);
        waiting.swap(waitingQueues_);
        // Dependencies are no longer needed, and letting go of them keeps a long chain from
        // staying in memory through its last operation.
        dependencies_.clear();
    }
    finishedCv_.notify_all();
    if (completion) completion();
    // Queues holding operations that depended on this one look again.
    for (auto& w : waiting)
        if (auto q = w.lock()) q->schedule();
}

void NSOperation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    finishedCv_.wait(lock, [&] { return finished_.load(); });
}

void NSOperation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

void NSOperation::addDependency(const std::shared_ptr<NSOperation>& op) {
    if (!op || op.get() == this) return;
    std::lock_guard lock(mutex_);
    dependencies_.push_back(op);
}

bool NSOperation::isReady() const {
    std::lock_guard lock(mutex_);
    for (auto& d : dependencies_)
        if (!d->isFinished()) return false;
    return true;
}

std::shared_ptr<NSBlockOperation> NSBlockOperation::blockOperationWithBlock(std::function<void()> block) {
    auto op = std::make_shared<NSBlockOperation>();
    op->addExecutionBlock(std::move(block));
    return op;
}

void NSBlockOperation::addExecutionBlock(std::function<void()> block) {
    std::lock_guard lock(blocksMutex_);
    blocks_.push_back(std::move(block));
}

void NSBlockOperation::main() {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(blocksMutex_);
        blocks = blocks_;
    }
    for (auto& b : blocks) b();
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::mainQueue() {
    static auto* q = new std::shared_ptr<NSOperationQueue>([] {
        auto m = std::make_shared<NSOperationQueue>();
        m->isMain_ = true;
        m->name_ = "NSOperationQueue Main Queue";
        m->maxConcurrent_ = 1;
        return m;
    }());
    return *q;
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::currentQueue() {
    if (auto q = tlsCurrentQueue.lock()) return q;
    if (NSThread::isMainThread()) return mainQueue();
    return nullptr;
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::create(std::string name) {
    auto q = std::make_shared<NSOperationQueue>();
    q->setName(std::move(name));
    return q;
}

NSOperationQueue::NSOperationQueue() = default;
NSOperationQueue::~NSOperationQueue() = default;

void NSOperationQueue::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::string NSOperationQueue::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void NSOperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(mutex_);
        if (isMain_) return;
        maxConcurrent_ = count;
    }
    // A higher limit may let waiting operations start now; a lower one leaves running operations
    // alone.
    schedule();
}

int NSOperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

void NSOperationQueue::addOperation(std::shared_ptr<NSOperation> op) {
    if (!op) return;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(op);
    }
    // Registration comes before schedule(): a dependency that ends before it is seen as finished
    // by the schedule() below, and one that ends later calls schedule() itself. In the reverse
    // order, one ending in between would go unnoticed.
    watchDependencies(op);
    schedule();
}

void NSOperationQueue::addOperations(const std::vector<std::shared_ptr<NSOperation>>& ops, bool waitUntilFinished) {
    if (!waitUntilFinished) {
        for (auto& op : ops) addOperation(op);
        return;
    }
    // The caller will block anyway, so it runs the first operation itself when that one may start
    // at once. On an idle queue of width 2, ready operations A, B and C give A to this thread and
    // B to a worker, while C waits for a place. Once an operation is put in waiting_, no later one
    // is taken here, so it is not overtaken.
    std::shared_ptr<NSOperation> here;
    {
        std::lock_guard lock(mutex_);
        for (auto& op : ops) {
            if (!op) continue;
            int width = maxConcurrent_ < 0 ? kUnlimitedWidth : maxConcurrent_;
            if (!here && !isMain_ && !suspended_ && waiting_.empty() && running_ < width && op->isReady()) {
                here = op;
                executing_.push_back(op);
                ++running_;
            } else {
                waiting_.push_back(op);
            }
        }
    }
    for (auto& op : ops)
        if (op && op != here) watchDependencies(op);
    // The others start before this thread is busy, so they can run beside it.
    schedule();
    if (here) runOperation(here);
    for (auto& op : ops)
        if (op) op->waitUntilFinished();
}

void NSOperationQueue::watchDependencies(const std::shared_ptr<NSOperation>& op) {
    // Learn when unfinished dependencies end.
    std::lock_guard lock(op->mutex_);
    for (auto& d : op->dependencies_) {
        std::lock_guard dl(d->mutex_);
        if (!d->finished_.load()) d->waitingQueues_.push_back(std::static_pointer_cast<NSOperationQueue>(shared_from_this()));
    }
}

std::shared_ptr<NSBlockOperation> NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    auto op = NSBlockOperation::blockOperationWithBlock(std::move(block));
    addOperation(op);
    return op;
}

void NSOperationQueue::schedule() {
    std::vector<std::shared_ptr<NSOperation>> toStart;
    {
        std::lock_guard lock(mutex_);
        if (suspended_) return;
        int width = maxConcurrent_ < 0 ? kUnlimitedWidth : (maxConcurrent_ == 0 ? 0 : maxConcurrent_);
        // An operation that is not ready is passed over, not waited for. At width 2 with one
        // running and X (not ready), Y and Z waiting, Y starts and Z stays, as running_ is now 2.
        // Width 0 starts nothing, and a negative limit means 64.
        for (auto it = waiting_.begin(); it != waiting_.end() && running_ < width;) {
            // A cancelled operation goes ahead without its dependencies, since start() will not
            // run its work.
            if (!(*it)->isReady() && !(*it)->isCancelled()) {
                ++it;
                continue;
            }
            toStart.push_back(*it);
            executing_.push_back(*it);
            ++running_;
            it = waiting_.erase(it);
        }
    }
    auto self = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
    for (auto& op : toStart) {
        if (isMain_) {
            RunLoop::main().perform([self, op] { self->runOperation(op); });
        } else {
            Workers::shared().run([self, op] { self->runOperation(op); });
        }
    }
}

// The operation must already be in executing_ and counted in running_, as schedule() and
// addOperations() do before handing it over.
void NSOperationQueue::runOperation(const std::shared_ptr<NSOperation>& op) {
    auto self = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
    // This thread may already be inside another queue's operation, through a waiting
    // addOperations(); that queue is put back afterwards.
    auto previous = tlsCurrentQueue;
    tlsCurrentQueue = self;
    op->start();
    tlsCurrentQueue = previous;
    {
        std::lock_guard lock(mutex_);
        executing_.erase(std::remove(executing_.begin(), executing_.end(), op), executing_.end());
        --running_;
    }
    idleCv_.notify_all();
    schedule();
}

std::vector<std::shared_ptr<NSOperation>> NSOperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<NSOperation>> out(executing_.begin(), executing_.end());
    out.insert(out.end(), waiting_.begin(), waiting_.end());
    return out;
}

std::size_t NSOperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return executing_.size() + waiting_.size();
}

void NSOperationQueue::cancelAllOperations() {
    std::lock_guard lock(mutex_);
    for (auto& op : executing_) op->cancel();
    for (auto& op : waiting_) op->cancel();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished() {
    if (isMain_ && NSThread::isMainThread()) {
        // The main thread runs the main queue's operations itself.
        RunLoop::main().runUntil([this] { return operationCount() == 0; }, 1e9);
        return;
    }
    std::unique_lock lock(mutex_);
    // Waiting operations of a suspended queue do not count, as nothing will start them; the wait
    // then covers just those running.
    idleCv_.wait(lock, [&] { return executing_.empty() && (waiting_.empty() || suspended_); });
}

void NSOperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(mutex_);
        suspended_ = suspended;
    }
    if (!suspended) schedule();
    // Suspending can end a wait too, because the waiting operations then stop counting.
    idleCv_.notify_all();
}

bool NSOperationQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}
