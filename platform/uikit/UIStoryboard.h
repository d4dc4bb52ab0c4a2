#pragma once
// UIStoryboard: storyboards are code here. A registry maps a storyboard name and a scene identifier to a
// factory that makes the scene's controller (its class, its view loader with views and outlets, its segues);
// each storyboard may name an initial scene. Controllers made through a storyboard know it (storyboard()), so
// that their segues can reach the storyboard's other scenes. Registering is thread-safe; scenes are made on
// the main thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"

class NSBundle;
class UIViewController;

class UIStoryboard : public NSObject {
public:
    using SceneFactory = std::function<std::shared_ptr<UIViewController>(UIStoryboard& storyboard)>;

    // Adds (or replaces) the scene of that identifier in the storyboard of that name.
    static void registerScene(std::string storyboardName, std::string identifier, SceneFactory factory);
    // The scene instantiateInitialViewController makes.
    static void setInitialScene(std::string storyboardName, std::string identifier);
    // Forgets a whole storyboard (tests).
    static void unregisterStoryboard(std::string_view storyboardName);
    static bool hasStoryboard(std::string_view storyboardName);

    // The storyboard of that name. A storyboard nothing was registered for is a fault of the shipped
    // resources: NSInvalidArgumentException, as the platform raises for a missing storyboard file. The
    // bundle is accepted for the platform's form and not looked at: every storyboard is in the main bundle.
    static std::shared_ptr<UIStoryboard> storyboardWithName(std::string_view name,
                                                            const std::shared_ptr<NSBundle>& bundle = nullptr);

    const std::string& name() const { return name_; }
    // Null when the storyboard names no initial scene.
    std::shared_ptr<UIViewController> instantiateInitialViewController();
    // Throws NSInvalidArgumentException for an identifier the storyboard has no scene for.
    std::shared_ptr<UIViewController> instantiateViewControllerWithIdentifier(std::string_view identifier);
    std::vector<std::string> sceneIdentifiers() const;

    explicit UIStoryboard(std::string name) : name_(std::move(name)) {}

private:
    std::shared_ptr<UIViewController> instantiate(const SceneFactory& factory);
    std::string name_;
};
