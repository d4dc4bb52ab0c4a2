/*
 * Records pushed dictionaries and container requests under separate mutexes, and answers an open
 * request with a newly made container delivered through the main queue.
 */
#include "clients/TagManager.h"

#include "dispatch/DispatchQueue.h"

void TagDataLayer::push(const ValueDictionary& update) {
    std::lock_guard lock(mutex_);
    pushed_.push_back(update);
}

std::vector<ValueDictionary> TagDataLayer::pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_;
}

TagManager& TagManager::instance() {
    static TagManager* shared = new TagManager;
    return *shared;
}

void TagManager::openContainerById(std::string_view containerId, TagOpenType openType, std::optional<double> timeout,
                                   std::weak_ptr<TagContainerOpenerNotifier> notifier) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(OpenRequest{std::string(containerId), openType, timeout});
    }
    auto container = std::make_shared<TagContainer>(std::string(containerId));
    // The block owns the container but holds the notifier weakly, so a notifier destroyed before
    // the block runs is skipped, not kept alive.
    DispatchQueue::main()->async([notifier = std::move(notifier), container] {
        if (auto n = notifier.lock()) n->containerAvailable(container);
    });
}

std::vector<TagManager::OpenRequest> TagManager::openRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
