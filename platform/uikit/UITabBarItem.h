#pragma once
// UITabBarItem: one tab of a tab bar: a title and an image (and an image for the selected state), a badge,
// and the title text attributes per state that the tab bar uses when it draws the tab.
#include <memory>
#include <optional>
#include <string>

#include "uikit/UIBarItem.h"

struct UIOffset {
    CGFloat horizontal = 0;
    CGFloat vertical = 0;
    bool operator==(const UIOffset&) const = default;
};

enum class UITabBarSystemItem { More = 0, Favorites, Featured, TopRated, Recents, Contacts, History, Bookmarks, Search,
                                Downloads, MostRecent, MostViewed };

class UITabBarItem : public UIBarItem {
public:
    UITabBarItem() = default;
    UITabBarItem(std::optional<std::string> title, std::shared_ptr<UIImage> image, NSInteger tag = 0);
    UITabBarItem(std::optional<std::string> title, std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> selectedImage);

    const std::shared_ptr<UIImage>& selectedImage() const { return selectedImage_; }
    void setSelectedImage(std::shared_ptr<UIImage> image) {
        selectedImage_ = std::move(image);
        itemDidChange();
    }
    const std::optional<std::string>& badgeValue() const { return badgeValue_; }
    void setBadgeValue(std::optional<std::string> badge) {
        badgeValue_ = std::move(badge);
        itemDidChange();
    }
    UIOffset titlePositionAdjustment() const { return titleAdjustment_; }
    void setTitlePositionAdjustment(UIOffset offset) {
        titleAdjustment_ = offset;
        itemDidChange();
    }

private:
    std::shared_ptr<UIImage> selectedImage_;
    std::optional<std::string> badgeValue_;
    UIOffset titleAdjustment_;
};
