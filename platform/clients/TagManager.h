#pragma once
// The tag-management client: a shared manager with a data layer that takes pushed dictionaries, and the
// opening of a container by identifier, after which a notifier is told that the container is available. The
// stand-in loads nothing: a container opens at once and its notifier is told on the main queue; the data
// layer keeps every push, in order.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

class TagContainer : public NSObject {
public:
    explicit TagContainer(std::string containerId) : containerId_(std::move(containerId)) {}
    const std::string& containerId() const { return containerId_; }

private:
    std::string containerId_;
};

// Told once a requested container is open.
class TagContainerOpenerNotifier {
public:
    virtual ~TagContainerOpenerNotifier() = default;
    virtual void containerAvailable(const std::shared_ptr<TagContainer>& container) = 0;
};

enum class TagOpenType : int {
    PreferNonDefault = 0,  // a saved or fresh container rather than the default one
    PreferFresh = 1,       // a freshly loaded container
};

class TagDataLayer {
public:
    void push(const ValueDictionary& update);
    std::vector<ValueDictionary> pushed() const;

private:
    mutable std::mutex mutex_;
    std::vector<ValueDictionary> pushed_;
};

class TagManager {
public:
    static TagManager& instance();

    TagDataLayer& dataLayer() { return dataLayer_; }

    // Opens the container; the notifier (held weakly) is told on the main queue. No time-out means the
    // client's own.
    void openContainerById(std::string_view containerId, TagOpenType openType, std::optional<double> timeout,
                           std::weak_ptr<TagContainerOpenerNotifier> notifier);

    struct OpenRequest {
        std::string containerId;
        TagOpenType openType;
        std::optional<double> timeout;
    };
    std::vector<OpenRequest> openRequests() const;

private:
    TagManager() = default;
    TagDataLayer dataLayer_;
    mutable std::mutex mutex_;
    std::vector<OpenRequest> requests_;
};
