#pragma once
// UITabBar: the bar of tabs at the bottom of a tab bar controller, one button per item, side by side in equal
// widths: the item's image above its title, in the tint colour when selected (or the colour of the item's
// title text attributes for the selected state) and grey otherwise. Tapping a tab asks the owner whether it
// may be selected. The appearance proxy's values are copied into every tab bar made after they were set.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "uikit/UIBarItem.h"
#include "uikit/UIView.h"

class UIControl;
class UIImageView;
class UITabBarItem;
class UIVisualEffectView;

struct UITabBarAppearance {
    std::shared_ptr<UIColor> tintColor;
    std::shared_ptr<UIColor> barTintColor;
    std::shared_ptr<UIColor> unselectedItemTintColor;
    std::shared_ptr<UIImage> backgroundImage;
    std::shared_ptr<UIImage> shadowImage;
    std::optional<bool> translucent;

    void setTintColor(std::shared_ptr<UIColor> c) { tintColor = std::move(c); }
    void setBarTintColor(std::shared_ptr<UIColor> c) { barTintColor = std::move(c); }
    void setUnselectedItemTintColor(std::shared_ptr<UIColor> c) { unselectedItemTintColor = std::move(c); }
    void setBackgroundImage(std::shared_ptr<UIImage> i) { backgroundImage = std::move(i); }
    void setShadowImage(std::shared_ptr<UIImage> i) { shadowImage = std::move(i); }
    void setTranslucent(bool t) { translucent = t; }
    void reset() { *this = UITabBarAppearance(); }
};

class UITabBar : public UIView {
public:
    static UITabBarAppearance& appearance();
    static constexpr CGFloat kHeight = 49;

    UITabBar();
    explicit UITabBar(CGRect frame);
    ~UITabBar() override;

    const std::vector<std::shared_ptr<UITabBarItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<UITabBarItem>> items, bool animated = false);
    std::shared_ptr<UITabBarItem> selectedItem() const { return selected_.lock(); }
    void setSelectedItem(const std::shared_ptr<UITabBarItem>& item);

    const std::shared_ptr<UIColor>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::shared_ptr<UIColor> color);
    const std::shared_ptr<UIColor>& unselectedItemTintColor() const { return unselectedTint_; }
    void setUnselectedItemTintColor(std::shared_ptr<UIColor> color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    const std::shared_ptr<UIImage>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::shared_ptr<UIImage> image);
    const std::shared_ptr<UIImage>& shadowImage() const { return shadowImage_; }
    void setShadowImage(std::shared_ptr<UIImage> image);

    // What a tap on a tab does: the owner selects (or refuses) the item.
    void setSelectionHandler(std::function<void(const std::shared_ptr<UITabBarItem>& item)> handler) {
        selectionHandler_ = std::move(handler);
    }
    // The control that shows an item (for tests and drivers).
    std::shared_ptr<UIControl> buttonForItem(const UITabBarItem& item);

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    void tintColorDidChange() override;

private:
    void commonInit();
    void contentChanged();
    void rebuildIfNeeded();
    void styleButtons();
    void updateBackground();

    std::vector<std::shared_ptr<UITabBarItem>> items_;
    std::weak_ptr<UITabBarItem> selected_;
    std::shared_ptr<UIColor> barTintColor_;
    std::shared_ptr<UIColor> unselectedTint_;
    bool translucent_ = true;
    std::shared_ptr<UIImage> backgroundImage_;
    std::shared_ptr<UIImage> shadowImage_;
    std::function<void(const std::shared_ptr<UITabBarItem>&)> selectionHandler_;
    bool dirty_ = true;
    std::vector<std::shared_ptr<UIControl>> buttons_;
    std::shared_ptr<UIVisualEffectView> blur_;
    std::shared_ptr<UIImageView> background_;
    std::shared_ptr<UIImageView> shadow_;
};
