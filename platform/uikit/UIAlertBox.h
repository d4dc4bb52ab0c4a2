#pragma once
// Private to the UI kit: the look shared by alert views, action sheets, alert controllers and the share sheet.
// An overlay that dims what lies beneath and holds a rounded box: the title, the message and the buttons of
// an alert (two buttons side by side, the cancel button on the left, when both titles fit there; else, and
// for more, one under the other with the cancel button last), or, for a sheet, the box at the bottom with the cancel button in a box of its own
// below it. Buttons are real buttons, so taps reach them through hit testing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSIndexPath.h"
#include "uikit/UIView.h"

class UIButton;
class UILabel;

enum class ZDAlertButtonStyle { Default, Cancel, Destructive };

struct ZDAlertButton {
    std::string title;
    ZDAlertButtonStyle style = ZDAlertButtonStyle::Default;
    NSInteger index = 0;  // what a tap reports
    bool enabled = true;
    bool preferred = false;
};

class ZDAlertOverlay : public UIView {
public:
    enum class Kind { Alert, Sheet };

    ZDAlertOverlay();
    void configure(Kind kind, std::optional<std::string> title, std::optional<std::string> message,
                   std::vector<ZDAlertButton> buttons, std::function<void(NSInteger index)> onTap);
    Kind kind() const { return kind_; }
    // The buttons in the order they are shown.
    const std::vector<std::shared_ptr<UIButton>>& buttons() const { return buttonViews_; }
    std::shared_ptr<UIButton> buttonWithTitle(std::string_view title) const;
    const std::shared_ptr<UIView>& box() const { return box_; }
    void layoutSubviews() override;

private:
    Kind kind_ = Kind::Alert;
    std::shared_ptr<UIView> box_;
    std::shared_ptr<UIView> cancelBox_;
    std::shared_ptr<UILabel> titleLabel_, messageLabel_;
    std::vector<ZDAlertButton> entries_;
    std::vector<std::shared_ptr<UIButton>> buttonViews_;
    std::vector<std::shared_ptr<UIView>> separators_;
    std::function<void(NSInteger)> onTap_;
    bool sideBySide_ = false;
};

// Shows a view in an alert window of its own (above the normal windows), which becomes the key window; the
// previous key window becomes key again when the view is taken away.
class ZDAlertWindows {
public:
    static void show(const std::shared_ptr<UIView>& overlay, const std::shared_ptr<NSObject>& owner);
    static void hide(const UIView& overlay);
    // The owners (alert views and action sheets) shown now, oldest first.
    static std::vector<std::shared_ptr<NSObject>> shownOwners();
};
