#pragma once
// UIBarButtonItem: a button of a navigation bar: a title, an image, a system item (Done, Cancel, a fixed or
// flexible space, ...) or a view of the caller's own. A tap sends its action: a target's member function
// (the target held weakly), a named action, or a block. The appearance proxy's values (tint, title text
// attributes and background images per state) are copied into every item made after they were set.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "uikit/UIBarItem.h"
#include "uikit/UITargetAction.h"

class UIView;
class UIColor;

enum class UIBarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };
enum class UIBarButtonSystemItem {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Compose = 7,
    Reply = 8,
    Action = 9,
    Organize = 10,
    Bookmarks = 11,
    Search = 12,
    Refresh = 13,
    Stop = 14,
    Camera = 15,
    Trash = 16,
    Play = 17,
    Pause = 18,
    Rewind = 19,
    FastForward = 20,
    Undo = 21,
    Redo = 22,
};

// What the appearance proxy of bar button items holds; only what was set is copied into new items.
struct UIBarButtonItemAppearance {
    std::shared_ptr<UIColor> tintColor;
    std::map<UIControlState, NSAttributes> titleTextAttributes;
    std::map<std::pair<UIControlState, UIBarMetrics>, std::shared_ptr<UIImage>> backgroundImages;
    std::map<std::pair<UIControlState, UIBarMetrics>, std::shared_ptr<UIImage>> backButtonBackgroundImages;

    void setTintColor(std::shared_ptr<UIColor> color) { tintColor = std::move(color); }
    void setTitleTextAttributes(NSAttributes attributes, UIControlState state) {
        titleTextAttributes[state] = std::move(attributes);
    }
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state, UIBarMetrics metrics) {
        backgroundImages[{state, metrics}] = std::move(image);
    }
    void setBackButtonBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state, UIBarMetrics metrics) {
        backButtonBackgroundImages[{state, metrics}] = std::move(image);
    }
    void reset() { *this = UIBarButtonItemAppearance(); }
};

class UIBarButtonItem : public UIBarItem {
public:
    static UIBarButtonItemAppearance& appearance();

    UIBarButtonItem();
    UIBarButtonItem(std::optional<std::string> title, UIBarButtonItemStyle style,
                    std::optional<UITargetAction> action = std::nullopt);
    UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style,
                    std::optional<UITargetAction> action = std::nullopt);
    explicit UIBarButtonItem(UIBarButtonSystemItem systemItem, std::optional<UITargetAction> action = std::nullopt);
    explicit UIBarButtonItem(std::shared_ptr<UIView> customView);

    UIBarButtonItemStyle style() const { return style_; }
    void setStyle(UIBarButtonItemStyle style) {
        style_ = style;
        itemDidChange();
    }
    const std::optional<UIBarButtonSystemItem>& systemItem() const { return systemItem_; }
    // The width of a fixed space (negative pulls the next item closer), or of a button (0: its own).
    CGFloat width() const { return width_; }
    void setWidth(CGFloat width) {
        width_ = width;
        itemDidChange();
    }
    const std::shared_ptr<UIView>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<UIView> view) {
        customView_ = std::move(view);
        itemDidChange();
    }
    const std::shared_ptr<UIColor>& tintColor() const { return tintColor_; }
    void setTintColor(std::shared_ptr<UIColor> color) {
        tintColor_ = std::move(color);
        itemDidChange();
    }
    bool isSpace() const {
        return systemItem_ == UIBarButtonSystemItem::FixedSpace || systemItem_ == UIBarButtonSystemItem::FlexibleSpace;
    }
    // The title a bar shows: the title, else the system item's own.
    std::optional<std::string> displayTitle() const;

    void setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state, UIBarMetrics metrics);
    std::shared_ptr<UIImage> backgroundImageForState(UIControlState state, UIBarMetrics metrics) const;
    void setBackButtonBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state, UIBarMetrics metrics);
    std::shared_ptr<UIImage> backButtonBackgroundImageForState(UIControlState state, UIBarMetrics metrics) const;

    // The action: a member function of the target (taking nothing or the item), a named action or a block.
    template <class T, class M>
    void setTarget(const std::shared_ptr<T>& target, M action) {
        action_ = UITargetAction::make(target, action);
    }
    void setAction(std::optional<UITargetAction> action) { action_ = std::move(action); }
    void setHandler(std::function<void(UIBarButtonItem& item)> handler);
    const std::optional<UITargetAction>& action() const { return action_; }
    // Identity of the target (null for blocks, chain actions and no action).
    const void* target() const { return action_ ? action_->target() : nullptr; }
    // What a tap on an enabled item does; answers whether someone performed the action.
    bool sendAction();

    // The view that shows the item in a bar, while a bar shows it.
    std::shared_ptr<UIView> view() const { return view_.lock(); }
    void setView(const std::shared_ptr<UIView>& view) { view_ = view; }

private:
    void copyAppearance();

    UIBarButtonItemStyle style_ = UIBarButtonItemStyle::Plain;
    std::optional<UIBarButtonSystemItem> systemItem_;
    CGFloat width_ = 0;
    std::shared_ptr<UIView> customView_;
    std::shared_ptr<UIColor> tintColor_;
    std::optional<UITargetAction> action_;
    std::map<std::pair<UIControlState, UIBarMetrics>, std::shared_ptr<UIImage>> backgroundImages_;
    std::map<std::pair<UIControlState, UIBarMetrics>, std::shared_ptr<UIImage>> backButtonBackgroundImages_;
    std::weak_ptr<UIView> view_;
};
