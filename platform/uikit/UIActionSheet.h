#pragma once
// UIActionSheet: a choice of buttons rising from the bottom of the screen over a dimmed screen, in a window of
// its own above the application's windows. The constructor's buttons are numbered in the platform's order:
// the destructive button first, then the other buttons, then the cancel button; addButtonWithTitle appends.
// A tap tells the delegate clickedButtonAtIndex (before the sheet goes), then willDismiss and, once the
// sheet has faded out (0.2 s on the clock), didDismiss. The sheet keeps itself alive while shown.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSIndexPath.h"
#include "uikit/UIView.h"

class UIActionSheet;
class UIButton;
class ZDAlertOverlay;

class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(UIActionSheet&, NSInteger /*buttonIndex*/) {}
    virtual void actionSheetCancel(UIActionSheet&) {}
    virtual void willPresentActionSheet(UIActionSheet&) {}
    virtual void didPresentActionSheet(UIActionSheet&) {}
    virtual void actionSheetWillDismissWithButtonIndex(UIActionSheet&, NSInteger /*buttonIndex*/) {}
    virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet&, NSInteger /*buttonIndex*/) {}
};

class UIActionSheet : public UIView {
public:
    static constexpr double kFadeDuration = 0.2;

    UIActionSheet(std::optional<std::string> title, const std::shared_ptr<UIActionSheetDelegate>& delegate,
                  std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                  std::vector<std::string> otherButtonTitles = {});
    ~UIActionSheet() override;

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    // Held weakly, as the platform does.
    std::shared_ptr<UIActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIActionSheetDelegate>& d) { delegate_ = d; }

    NSInteger addButtonWithTitle(std::string title);
    NSInteger numberOfButtons() const { return static_cast<NSInteger>(titles_.size()); }
    std::optional<std::string> buttonTitleAtIndex(NSInteger index) const;
    // -1 when there is none.
    NSInteger cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(NSInteger index);
    NSInteger destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(NSInteger index);
    NSInteger firstOtherButtonIndex() const;

    // Shows the sheet over the screen the view is on.
    void showInView(const std::shared_ptr<UIView>& view);
    void dismissWithClickedButtonIndex(NSInteger buttonIndex, bool animated);
    bool isVisible() const { return visible_; }

    std::shared_ptr<UIButton> buttonWithTitle(std::string_view title) const;
    static std::vector<std::shared_ptr<UIActionSheet>> visibleActionSheets();

private:
    void rebuild();
    void tapped(NSInteger index);

    std::optional<std::string> title_;
    std::weak_ptr<UIActionSheetDelegate> delegate_;
    std::vector<std::string> titles_;
    NSInteger cancelIndex_ = -1;
    NSInteger destructiveIndex_ = -1;
    bool visible_ = false;
    bool dismissing_ = false;
    std::shared_ptr<ZDAlertOverlay> overlay_;
};
