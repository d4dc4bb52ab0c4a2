#pragma once
// UIAlertView: a title, a message and buttons over a dimmed screen, in a window of its own above the
// application's windows (it becomes the key window while shown and gives the key back afterwards). A tap on a
// button tells the delegate clickedButtonAtIndex, then willDismiss, and, when the fade-out (0.2 s on the clock)
// has ended, didDismiss. The alert keeps itself alive while shown. The button given as cancel button in the
// constructor has index 0, the other buttons follow in order; addButtonWithTitle appends.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSIndexPath.h"
#include "uikit/UIView.h"

class UIAlertView;
class UIButton;
class ZDAlertOverlay;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(UIAlertView&, NSInteger /*buttonIndex*/) {}
    virtual void alertViewCancel(UIAlertView&) {}
    virtual void willPresentAlertView(UIAlertView&) {}
    virtual void didPresentAlertView(UIAlertView&) {}
    virtual void alertViewWillDismissWithButtonIndex(UIAlertView&, NSInteger /*buttonIndex*/) {}
    virtual void alertViewDidDismissWithButtonIndex(UIAlertView&, NSInteger /*buttonIndex*/) {}
};

class UIAlertView : public UIView {
public:
    static constexpr double kFadeDuration = 0.2;

    UIAlertView(std::optional<std::string> title, std::optional<std::string> message,
                const std::shared_ptr<UIAlertViewDelegate>& delegate, std::optional<std::string> cancelButtonTitle,
                std::vector<std::string> otherButtonTitles = {});
    ~UIAlertView() override;

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message);
    // Held weakly, as the platform does.
    std::shared_ptr<UIAlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIAlertViewDelegate>& d) { delegate_ = d; }

    NSInteger addButtonWithTitle(std::string title);
    NSInteger numberOfButtons() const { return static_cast<NSInteger>(titles_.size()); }
    // None for an index out of range.
    std::optional<std::string> buttonTitleAtIndex(NSInteger index) const;
    // -1 when there is none.
    NSInteger cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(NSInteger index);
    NSInteger firstOtherButtonIndex() const;

    void show();
    // Dismisses as if the button was tapped, without the clickedButtonAtIndex call.
    void dismissWithClickedButtonIndex(NSInteger buttonIndex, bool animated);
    bool isVisible() const { return visible_; }

    // The shown button with that title (for tests and drivers).
    std::shared_ptr<UIButton> buttonWithTitle(std::string_view title) const;
    // The alert views shown now, oldest first.
    static std::vector<std::shared_ptr<UIAlertView>> visibleAlertViews();

private:
    void rebuild();
    void tapped(NSInteger index);

    std::optional<std::string> title_, message_;
    std::weak_ptr<UIAlertViewDelegate> delegate_;
    std::vector<std::string> titles_;
    NSInteger cancelIndex_ = -1;
    bool visible_ = false;
    bool dismissing_ = false;
    std::shared_ptr<ZDAlertOverlay> overlay_;
};
