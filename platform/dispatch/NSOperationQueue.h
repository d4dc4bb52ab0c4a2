#pragma once
// NSOperation, NSBlockOperation and NSOperationQueue: the main queue runs its operations on the main run
// loop; other queues run up to maxConcurrentOperationCount operations at once on worker threads.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"

class NSOperationQueue;

class NSOperation : public NSObject {
public:
    ~NSOperation() override;
    // The work. Runs once, unless the operation was cancelled before it started.
    virtual void main() = 0;

    void start();
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }
    void waitUntilFinished();
    void setCompletionBlock(std::function<void()> block);
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }
    // Operations this one waits for (they may run on any queue).
    void addDependency(const std::shared_ptr<NSOperation>& op);
    bool isReady() const;

private:
    friend class NSOperationQueue;
    std::atomic<bool> cancelled_{false}, executing_{false}, finished_{false};
    mutable std::mutex mutex_;
    std::condition_variable finishedCv_;
    std::function<void()> completion_;
    std::string name_;
    std::vector<std::shared_ptr<NSOperation>> dependencies_;
    std::vector<std::weak_ptr<NSOperationQueue>> waitingQueues_;
};

class NSBlockOperation : public NSOperation {
public:
    static std::shared_ptr<NSBlockOperation> blockOperationWithBlock(std::function<void()> block);
    void addExecutionBlock(std::function<void()> block);
    void main() override;

private:
    std::mutex blocksMutex_;
    std::vector<std::function<void()>> blocks_;
};

class NSOperationQueue : public NSObject, public NSExecutor {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<NSOperationQueue> mainQueue();
    // The queue running the calling operation, or the main queue on the main thread, or null.
    static std::shared_ptr<NSOperationQueue> currentQueue();
    static std::shared_ptr<NSOperationQueue> create(std::string name = {});

    NSOperationQueue();
    ~NSOperationQueue() override;

    void setName(std::string name);
    std::string name() const;
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    void addOperation(std::shared_ptr<NSOperation> op);
    // Adds the operations and, when asked, returns once all have finished. A caller that waits would only
    // sleep while a worker runs them: an operation that this queue could start at once (ready, nothing
    // queued before it, a free slot) runs on the calling thread instead, as this queue's operation, sparing
    // the hop to a worker and back. The main queue's operations always run on the main run loop.
    void addOperations(const std::vector<std::shared_ptr<NSOperation>>& ops, bool waitUntilFinished);
    std::shared_ptr<NSBlockOperation> addOperationWithBlock(std::function<void()> block);
    void execute(std::function<void()> block) override { addOperationWithBlock(std::move(block)); }

    // Operations not yet finished (waiting and executing), in the order they were added.
    std::vector<std::shared_ptr<NSOperation>> operations() const;
    std::size_t operationCount() const;
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();
    void setSuspended(bool suspended);
    bool isSuspended() const;
    bool isMain() const { return isMain_; }

private:
    friend class NSOperation;
    void schedule();
    void watchDependencies(const std::shared_ptr<NSOperation>& op);
    void runOperation(const std::shared_ptr<NSOperation>& op);

    bool isMain_ = false;
    mutable std::mutex mutex_;
    std::condition_variable idleCv_;
    std::string name_;
    int maxConcurrent_ = kDefaultMaxConcurrentOperationCount;
    bool suspended_ = false;
    int running_ = 0;
    std::deque<std::shared_ptr<NSOperation>> waiting_;
    std::vector<std::shared_ptr<NSOperation>> executing_;
};
