#pragma once
// UINavigationBar: the bar at the top of a navigation stack. It shows the top item of its list of navigation
// items: the title (or title view) in the middle, the item's left bar button items (or a back button standing
// for the item below, which calls the owner's back action) and its right items, over a background of the bar
// tint colour or the background image for its position, with a shadow line (or the shadow image) at the
// bottom. Its background reaches up under the status bar. Bar buttons take the bar's tint unless their item
// has its own tint or title text attributes. The appearance proxy's values are copied into every bar made
// after they were set. As on the phone platform, the outermost button of each side stands at the bar's
// margin (a negative fixed space does not pull it past), and every button takes touches over at least
// 44 x 44 points: the bar's height, room beside a narrow button, and the margin beside the outermost one.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "uikit/UIBarItem.h"
#include "uikit/UIView.h"

class UIBarButtonItem;
class UIButton;
class UIImageView;
class UILabel;
class UINavigationItem;
class UIVisualEffectView;

// What the appearance proxy of navigation bars holds; only what was set is copied into new bars.
struct UINavigationBarAppearance {
    std::shared_ptr<UIColor> barTintColor;
    std::shared_ptr<UIColor> tintColor;
    std::optional<NSAttributes> titleTextAttributes;
    std::map<std::pair<UIBarPosition, UIBarMetrics>, std::shared_ptr<UIImage>> backgroundImages;
    std::shared_ptr<UIImage> shadowImage;
    std::optional<bool> translucent;
    std::optional<UIBarStyle> barStyle;

    void setBarTintColor(std::shared_ptr<UIColor> c) { barTintColor = std::move(c); }
    void setTintColor(std::shared_ptr<UIColor> c) { tintColor = std::move(c); }
    void setTitleTextAttributes(std::optional<NSAttributes> a) { titleTextAttributes = std::move(a); }
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIBarPosition position, UIBarMetrics metrics) {
        backgroundImages[{position, metrics}] = std::move(image);
    }
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIBarMetrics metrics) {
        setBackgroundImage(std::move(image), UIBarPosition::Any, metrics);
    }
    void setShadowImage(std::shared_ptr<UIImage> image) { shadowImage = std::move(image); }
    void setTranslucent(bool t) { translucent = t; }
    void setBarStyle(UIBarStyle s) { barStyle = s; }
    void reset() { *this = UINavigationBarAppearance(); }
};

class UINavigationBar : public UIView {
public:
    static UINavigationBarAppearance& appearance();
    static constexpr CGFloat kHeight = 44;

    UINavigationBar();
    explicit UINavigationBar(CGRect frame);
    ~UINavigationBar() override;

    UIBarStyle barStyle() const { return barStyle_; }
    void setBarStyle(UIBarStyle style);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    const std::shared_ptr<UIColor>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::shared_ptr<UIColor> color);
    // None: black bold 17-point titles.
    const std::optional<NSAttributes>& titleTextAttributes() const { return titleTextAttributes_; }
    void setTitleTextAttributes(std::optional<NSAttributes> attributes);
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIBarPosition position, UIBarMetrics metrics);
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIBarMetrics metrics) {
        setBackgroundImage(std::move(image), UIBarPosition::Any, metrics);
    }
    // The image set for that position and metrics, else the one set for any position.
    std::shared_ptr<UIImage> backgroundImageForBarPosition(UIBarPosition position, UIBarMetrics metrics) const;
    std::shared_ptr<UIImage> backgroundImageForBarMetrics(UIBarMetrics metrics) const {
        return backgroundImageForBarPosition(UIBarPosition::Any, metrics);
    }
    const std::shared_ptr<UIImage>& shadowImage() const { return shadowImage_; }
    void setShadowImage(std::shared_ptr<UIImage> image);

    // ---- Items, bottom to top
    const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool animated = false);
    void pushNavigationItem(const std::shared_ptr<UINavigationItem>& item, bool animated = false);
    std::shared_ptr<UINavigationItem> popNavigationItemAnimated(bool animated = false);
    std::shared_ptr<UINavigationItem> topItem() const;
    std::shared_ptr<UINavigationItem> backItem() const;

    // What the back button does (the navigation controller pops).
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }

    // ---- The views shown, for tests and drivers (brought up to date first)
    std::shared_ptr<UIButton> backButton();
    std::shared_ptr<UIView> titleDisplayView();
    std::shared_ptr<UIView> viewForBarButtonItem(const UIBarButtonItem& item);

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    // A touch on the bar that no view of its own takes goes to the button whose touch area holds it.
    std::shared_ptr<UIView> hitTest(CGPoint point, const UIEvent* event) override;
    void tintColorDidChange() override;

private:
    void commonInit();
    void contentChanged();
    void rebuildIfNeeded();
    std::shared_ptr<UIView> makeItemView(const std::shared_ptr<UIBarButtonItem>& item);
    void updateBackground();
    void styleButton(UIButton& button, const UIBarButtonItem& item);
    // Titles the back button and sizes it to fit (only when the title changes, unless forced).
    void setBackButtonTitle(const std::string& title, bool force = false);

    UIBarStyle barStyle_ = UIBarStyle::Default;
    bool translucent_ = true;
    std::shared_ptr<UIColor> barTintColor_;
    std::optional<NSAttributes> titleTextAttributes_;
    std::map<std::pair<UIBarPosition, UIBarMetrics>, std::shared_ptr<UIImage>> backgroundImages_;
    std::shared_ptr<UIImage> shadowImage_;
    std::vector<std::shared_ptr<UINavigationItem>> items_;
    std::function<void()> backAction_;

    bool dirty_ = true;
    std::shared_ptr<UIVisualEffectView> blur_;
    std::shared_ptr<UIImageView> background_;
    std::shared_ptr<UIImageView> shadow_;
    std::shared_ptr<UIView> titleView_;
    std::shared_ptr<UIButton> backButton_;
    // The back item's own title (the button may show a shorter one).
    std::string backTitle_;
    struct Placed {
        std::shared_ptr<UIBarButtonItem> item;
        std::shared_ptr<UIView> view;  // null for spaces
    };
    std::vector<Placed> left_, right_;
    // Where each shown button takes touches, in the bar's coordinates (set by the layout).
    struct TouchArea {
        std::shared_ptr<UIView> view;
        CGRect area;
    };
    std::vector<TouchArea> touchAreas_;
};
