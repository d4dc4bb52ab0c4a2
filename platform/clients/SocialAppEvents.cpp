/*
 * Records the application's launch, URL and activation calls in one mutex-guarded record, which
 * calls() copies out and reset() empties.
 */
#include "clients/SocialAppEvents.h"

#include <mutex>

#include "foundation/NSBundle.h"

namespace {
struct State {
    std::mutex mutex;
    SocialAppEvents::Calls calls;
};
// Never freed: worker threads may report while the process exits.
State& state() {
    static auto* s = new State;
    return *s;
}
}  // namespace

bool SocialAppEvents::applicationDidFinishLaunching(const Value&) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.calls.launches;
    return true;
}

// Each URL is recorded, whether or not it is claimed. The inner block ends the lock before the
// bundle is asked.
bool SocialAppEvents::applicationOpenURL(const NSURL& url, const std::optional<std::string>&) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.calls.openedURLs.push_back(url.absoluteString());
    }
    auto appID = NSBundle::mainBundle()->objectForInfoDictionaryKey("FacebookAppID").asString();
    // With the id "123" only the scheme "fb123" is claimed. A missing or empty id claims nothing,
    // not even a bare "fb".
    return appID && !appID->empty() && url.scheme() == "fb" + *appID;
}

void SocialAppEvents::activateApp() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.calls.activations;
}

SocialAppEvents::Calls SocialAppEvents::calls() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

void SocialAppEvents::reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls = {};
}
