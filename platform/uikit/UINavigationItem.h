#pragma once
// UINavigationItem: what a navigation bar shows for one screen: its title (or a title view), the bar button
// items on the left and on the right, and the item the next screen's back button stands for. A bar that
// shows the item follows its changes at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSObject.h"

class UIBarButtonItem;
class UIView;

class UINavigationItem : public NSObject {
public:
    UINavigationItem() = default;
    explicit UINavigationItem(std::optional<std::string> title) : title_(std::move(title)) {}

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::shared_ptr<UIView>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<UIView> view);

    // The first of the list (null when empty); setting one replaces the whole list.
    std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const;
    void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated = false);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const;
    void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated = false);
    // Right items are laid out from the right edge inwards, the first outermost.
    const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);

    // The item shown as the back button when a screen is pushed over this one (its title, else this item's).
    const std::shared_ptr<UIBarButtonItem>& backBarButtonItem() const { return backItem_; }
    void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides, bool animated = false);
    // Whether the left items come after the back button rather than replacing it.
    bool leftItemsSupplementBackButton() const { return supplementsBackButton_; }
    void setLeftItemsSupplementBackButton(bool s);

    // For the bar that shows the item.
    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

private:
    void changed();

    std::optional<std::string> title_;
    std::shared_ptr<UIView> titleView_;
    std::vector<std::shared_ptr<UIBarButtonItem>> left_, right_;
    std::shared_ptr<UIBarButtonItem> backItem_;
    bool hidesBackButton_ = false;
    bool supplementsBackButton_ = false;
    std::function<void()> changeHandler_;
};
