#pragma once
// UIBarItem: what bar button items and tab bar items share: a title, an image, the enabled flag, a tag, image
// insets and title text attributes per control state. A bar that shows an item is told when it changes.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSIndexPath.h"
#include "graphics/CGGeometry.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIImage.h"
#include "uikit/UIControl.h"

enum class UIBarMetrics { Default = 0, Compact = 1, DefaultPrompt = 101, CompactPrompt = 102 };
enum class UIBarPosition { Any = 0, Bottom = 1, Top = 2, TopAttached = 3 };
enum class UIBarStyle { Default = 0, Black = 1 };

class UIBarItem : public NSObject {
public:
    const std::optional<std::string>& title() const { return title_; }
    virtual void setTitle(std::optional<std::string> title) {
        title_ = std::move(title);
        itemDidChange();
    }
    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) {
        image_ = std::move(image);
        itemDidChange();
    }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) {
        enabled_ = enabled;
        itemDidChange();
    }
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    UIEdgeInsets imageInsets() const { return imageInsets_; }
    void setImageInsets(UIEdgeInsets insets) {
        imageInsets_ = insets;
        itemDidChange();
    }

    // Attributes for a state; a state without its own has none (the bar then uses the normal state's or its own).
    void setTitleTextAttributes(std::optional<NSAttributes> attributes, UIControlState state) {
        if (attributes) titleAttributes_[state] = std::move(*attributes);
        else titleAttributes_.erase(state);
        itemDidChange();
    }
    std::optional<NSAttributes> titleTextAttributesForState(UIControlState state) const {
        auto it = titleAttributes_.find(state);
        if (it == titleAttributes_.end()) return std::nullopt;
        return it->second;
    }

    // For the bar that shows the item: called after every change of what the item shows.
    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

protected:
    void itemDidChange() {
        if (changeHandler_) {
            auto handler = changeHandler_;  // the handler may replace itself
            handler();
        }
    }

private:
    std::optional<std::string> title_;
    std::shared_ptr<UIImage> image_;
    bool enabled_ = true;
    NSInteger tag_ = 0;
    UIEdgeInsets imageInsets_;
    std::map<UIControlState, NSAttributes> titleAttributes_;
    std::function<void()> changeHandler_;
};
