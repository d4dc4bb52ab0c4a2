/*
 * Keeps one process-wide table of scene factories, keyed by storyboard name and then by scene
 * identifier, and turns its entries into view controllers. A UIStoryboard object holds just its
 * name, so each lookup reads the table as it stands at that moment, and scenes registered after
 * the object was made are found too. Both public instantiate methods copy a factory out under the
 * registry's mutex, release it, and then share one private step that runs the factory and ties the
 * new controller to the storyboard.
 */
#include "uikit/UIStoryboard.h"

#include <map>
#include <mutex>

#include "foundation/NSException.h"
#include "uikit/UIViewController.h"

namespace {
struct StoryboardEntry {
    // The transparent std::less<> lets find() take a string_view without building a std::string
    // first.
    std::map<std::string, UIStoryboard::SceneFactory, std::less<>> scenes;
    std::string initial;
};
struct StoryboardRegistry {
    std::mutex mutex;
    std::map<std::string, StoryboardEntry, std::less<>> storyboards;
};
// The function-local static is built on the first call, so scenes can be registered from static
// initialisers in other files whatever order those run in.
StoryboardRegistry& storyboardRegistry() {
    static StoryboardRegistry r;
    return r;
}
}  // namespace

void UIStoryboard::registerScene(std::string storyboardName, std::string identifier, SceneFactory factory) {
    auto& r = storyboardRegistry();
    std::lock_guard lock(r.mutex);
    // operator[] creates the storyboard's entry when it is absent, so the first registration is
    // enough to make hasStoryboard true.
    r.storyboards[std::move(storyboardName)].scenes[std::move(identifier)] = std::move(factory);
}

void UIStoryboard::setInitialScene(std::string storyboardName, std::string identifier) {
    auto& r = storyboardRegistry();
    std::lock_guard lock(r.mutex);
    r.storyboards[std::move(storyboardName)].initial = std::move(identifier);
}

void UIStoryboard::unregisterStoryboard(std::string_view storyboardName) {
    auto& r = storyboardRegistry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.storyboards.find(storyboardName); it != r.storyboards.end()) r.storyboards.erase(it);
}

bool UIStoryboard::hasStoryboard(std::string_view storyboardName) {
    auto& r = storyboardRegistry();
    std::lock_guard lock(r.mutex);
    return r.storyboards.find(storyboardName) != r.storyboards.end();
}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(std::string_view name, const std::shared_ptr<NSBundle>&) {
    // hasStoryboard takes the mutex itself. The mutex is not recursive, so this call must be made
    // without holding it.
    if (!hasStoryboard(name))
        NSException::raise(NSInvalidArgumentException,
                           "Could not find a storyboard named '" + std::string(name) + "' in the main bundle");
    return std::make_shared<UIStoryboard>(std::string(name));
}

std::shared_ptr<UIViewController> UIStoryboard::instantiate(const SceneFactory& factory) {
    auto controller = factory(*this);
    if (!controller)
        NSException::raise(NSInternalInconsistencyException, "a scene of the storyboard '" + name_ + "' made no view controller");
    // shared_from_this needs a storyboard owned by a shared_ptr, which storyboardWithName
    // provides. The link is set after the factory has returned, so a factory must use its
    // storyboard argument instead of asking the controller.
    controller->setStoryboard(std::static_pointer_cast<UIStoryboard>(shared_from_this()));
    return controller;
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateInitialViewController() {
    // The factory is copied so that it can run after the lock is released. A factory that itself
    // registers or makes another scene would otherwise lock the same mutex twice.
    SceneFactory factory;
    {
        auto& r = storyboardRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.storyboards.find(name_);
        if (it == r.storyboards.end() || it->second.initial.empty()) return nullptr;
        auto scene = it->second.scenes.find(it->second.initial);
        // An initial identifier that has no scene gives null, just as a missing one does.
        if (scene == it->second.scenes.end()) return nullptr;
        factory = scene->second;
    }
    return instantiate(factory);
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(std::string_view identifier) {
    SceneFactory factory;
    {
        auto& r = storyboardRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.storyboards.find(name_);
        if (it != r.storyboards.end()) {
            auto scene = it->second.scenes.find(identifier);
            if (scene != it->second.scenes.end()) factory = scene->second;
        }
    }
    // An empty factory covers each kind of miss: the storyboard was unregistered, the identifier
    // is unknown, or an empty function was registered for it.
    if (!factory)
        NSException::raise(NSInvalidArgumentException, "Storyboard '" + name_ +
                                                            "' doesn't contain a view controller with identifier '" +
                                                            std::string(identifier) + "'");
    return instantiate(factory);
}

std::vector<std::string> UIStoryboard::sceneIdentifiers() const {
    std::vector<std::string> out;
    auto& r = storyboardRegistry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.storyboards.find(name_); it != r.storyboards.end())
        for (const auto& [identifier, factory] : it->second.scenes) out.push_back(identifier);
    return out;
}
