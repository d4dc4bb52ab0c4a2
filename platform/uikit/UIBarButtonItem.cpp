/*
 * Builds bar button items and works out what they show and what a tap does. Each constructor
 * copies the shared appearance proxy as it stands at that moment, so a later change to the proxy
 * reaches new items only. Background images sit in two maps keyed by state and metrics, and
 * setting one runs the change handler inherited from UIBarItem, through which a bar learns of it.
 * A tap goes through sendAction, whichever way the stored action was set.
 */
#include "uikit/UIBarButtonItem.h"

#include "uikit/UIKitLocalization.h"
#include "uikit/UIView.h"

UIBarButtonItemAppearance& UIBarButtonItem::appearance() {
    static UIBarButtonItemAppearance proxy;
    return proxy;
}

UIBarButtonItem::UIBarButtonItem() { copyAppearance(); }

UIBarButtonItem::UIBarButtonItem(std::optional<std::string> title, UIBarButtonItemStyle style,
                                 std::optional<UITargetAction> action)
    : style_(style), action_(std::move(action)) {
    copyAppearance();
    // The qualified call names the base setter directly, since a virtual call made in a
    // constructor would not reach a subclass's override anyway. No change handler exists yet, so
    // nobody is told.
    UIBarItem::setTitle(std::move(title));
}

UIBarButtonItem::UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style,
                                 std::optional<UITargetAction> action)
    : style_(style), action_(std::move(action)) {
    copyAppearance();
    UIBarItem::setImage(std::move(image));
}

UIBarButtonItem::UIBarButtonItem(UIBarButtonSystemItem systemItem, std::optional<UITargetAction> action)
    : systemItem_(systemItem), action_(std::move(action)) {
    copyAppearance();
    // The other system items keep the Plain default of style_.
    if (systemItem == UIBarButtonSystemItem::Done) style_ = UIBarButtonItemStyle::Done;
}

UIBarButtonItem::UIBarButtonItem(std::shared_ptr<UIView> customView) : customView_(std::move(customView)) {
    copyAppearance();
}

void UIBarButtonItem::copyAppearance() {
    const auto& a = appearance();
    tintColor_ = a.tintColor;
    // The base class keeps its attribute map private, so the entries go in through its setter, one
    // state at a time.
    for (const auto& [state, attributes] : a.titleTextAttributes) UIBarItem::setTitleTextAttributes(attributes, state);
    backgroundImages_ = a.backgroundImages;
    backButtonBackgroundImages_ = a.backButtonBackgroundImages;
}

// An explicit title wins over the system item's text, even when it is an empty string, because
// only its presence is tested. An item with just an image or a custom view yields nullopt.
std::optional<std::string> UIBarButtonItem::displayTitle() const {
    if (title()) return title();
    if (!systemItem_) return std::nullopt;
    switch (*systemItem_) {
        case UIBarButtonSystemItem::Done: return UIKitLocalization::text("Done");
        case UIBarButtonSystemItem::Cancel: return UIKitLocalization::text("Cancel");
        case UIBarButtonSystemItem::Edit: return "Edit";
        case UIBarButtonSystemItem::Save: return "Save";
        case UIBarButtonSystemItem::Add: return "+";
        case UIBarButtonSystemItem::Undo: return "Undo";
        case UIBarButtonSystemItem::Redo: return "Redo";
        case UIBarButtonSystemItem::Search: return UIKitLocalization::text("Search");
        case UIBarButtonSystemItem::Refresh: return "Refresh";
        case UIBarButtonSystemItem::Stop: return "Stop";
        case UIBarButtonSystemItem::Trash: return "Delete";
        case UIBarButtonSystemItem::Reply: return "Reply";
        case UIBarButtonSystemItem::Action: return "Share";
        case UIBarButtonSystemItem::Compose: return "Compose";
        case UIBarButtonSystemItem::Organize: return "Organize";
        case UIBarButtonSystemItem::Bookmarks: return "Bookmarks";
        case UIBarButtonSystemItem::Camera: return "Camera";
        case UIBarButtonSystemItem::Play: return "Play";
        case UIBarButtonSystemItem::Pause: return "Pause";
        case UIBarButtonSystemItem::Rewind: return "Rewind";
        case UIBarButtonSystemItem::FastForward: return "Forward";
        case UIBarButtonSystemItem::FlexibleSpace:
        case UIBarButtonSystemItem::FixedSpace: return std::nullopt;
    }
    // Reached only by a value that is none of the enumerators, which a cast from an integer can
    // produce.
    return std::nullopt;
}

namespace {
// State and metrics must both match: there is no fallback to the normal state or the default
// metrics. A missing entry and a stored null look the same to the caller.
std::shared_ptr<UIImage> lookupImage(const std::map<std::pair<UIControlState, UIBarMetrics>, std::shared_ptr<UIImage>>& m,
                                     UIControlState state, UIBarMetrics metrics) {
    auto it = m.find({state, metrics});
    return it == m.end() ? nullptr : it->second;
}
}  // namespace

void UIBarButtonItem::setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state, UIBarMetrics metrics) {
    // A null image replaces the entry instead of erasing it, which reads back as null either way.
    backgroundImages_[{state, metrics}] = std::move(image);
    itemDidChange();
}

std::shared_ptr<UIImage> UIBarButtonItem::backgroundImageForState(UIControlState state, UIBarMetrics metrics) const {
    return lookupImage(backgroundImages_, state, metrics);
}

void UIBarButtonItem::setBackButtonBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state,
                                                   UIBarMetrics metrics) {
    backButtonBackgroundImages_[{state, metrics}] = std::move(image);
    itemDidChange();
}

std::shared_ptr<UIImage> UIBarButtonItem::backButtonBackgroundImageForState(UIControlState state,
                                                                         UIBarMetrics metrics) const {
    return lookupImage(backButtonBackgroundImages_, state, metrics);
}

void UIBarButtonItem::setHandler(std::function<void(UIBarButtonItem& item)> handler) {
    // An empty function clears the action, since wrapping it would make the next tap throw
    // std::bad_function_call.
    if (!handler) {
        action_.reset();
        return;
    }
    // The block gets the item as the sender of the tap instead of capturing it, so the item does
    // not own a reference to itself through its action.
    action_ = UITargetAction::block([handler = std::move(handler)](NSObject& sender, UIEvent*) {
        if (auto* item = dynamic_cast<UIBarButtonItem*>(&sender)) handler(*item);
    });
}

bool UIBarButtonItem::sendAction() {
    if (!isEnabled() || !action_) return false;
    // Holds the item for the length of the call, because the action may drop its last owner.
    // lock() gives null instead of throwing when no shared_ptr owns the item.
    auto keep = weak_from_this().lock();
    auto action = *action_;  // the action may replace itself
    return action.send(*this, nullptr);
}
