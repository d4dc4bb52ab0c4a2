/*
 * Keeps both attributes in associated values and resolves containers by recursion, moving from a
 * container to the content it shows until a plain controller is reached. The attributes differ in
 * where the search starts: the distortion looks at the controller's own value first, the type
 * identifier goes straight to the content.
 */
#include "app/UIViewController+PresentationAttributes.h"

#include <memory>
#include <string_view>

#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UIViewController.h"
#include "util/LanguageExtensions.h"

namespace {
constexpr std::string_view kSnapshotDistortionKey = "snapshotDistortionKey";
constexpr std::string_view kTypeIdentifierKey = "typeIdentifier";

// The screen a container answers for; null for a plain controller, and for a container without content.
struct Content {
    // Tells an empty container from a plain controller, as controller is null for both; without it
    // setTypeIdentifier would store the identifier on an empty container.
    bool container = false;
    std::shared_ptr<UIViewController> controller;
};

Content contentOf(const UIViewController& controller) {
    if (auto navigation = dynamic_cast<const UINavigationController*>(&controller))
        return {true, navigation->topViewController()};
    if (auto tabs = dynamic_cast<const UITabBarController*>(&controller)) return {true, tabs->selectedViewController()};
    return {};
}
}  // namespace

NSInteger defaultSnapshotDistortion(const UIViewController& controller) {
    // Calls back into snapshotDistortion, so stored values are checked at each level: tabs over a
    // navigation controller over a screen storing 1 give 1, unless the navigation controller
    // stores 0, which is found first.
    if (auto content = contentOf(controller); content.controller) return snapshotDistortion(*content.controller);
    return NoneDistortionStyle;
}

NSInteger snapshotDistortion(const UIViewController& controller) {
    Value stored = associatedObject(controller, kSnapshotDistortionKey);
    if (stored.isInteger()) return static_cast<NSInteger>(*stored.asInteger());
    return defaultSnapshotDistortion(controller);
}

void setSnapshotDistortion(UIViewController& controller, NSInteger distortion) {
    setAssociatedObject(controller, Value(distortion), kSnapshotDistortionKey);
}

std::optional<std::string> typeIdentifier(const UIViewController& controller) {
    if (auto content = contentOf(controller); content.container)
        return content.controller ? typeIdentifier(*content.controller) : std::nullopt;
    return associatedObject(controller, kTypeIdentifierKey).asString();
}

void setTypeIdentifier(UIViewController& controller, const std::optional<std::string>& identifier) {
    if (auto content = contentOf(controller); content.container) {
        if (content.controller) setTypeIdentifier(*content.controller, identifier);
        return;
    }
    setAssociatedObject(controller, identifier ? Value(*identifier) : Value(), kTypeIdentifierKey);
}
