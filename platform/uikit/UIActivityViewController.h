#pragma once
// UIActivityViewController: the share sheet. Presented over a screen, it offers the activities that can take
// its items (message, mail, copy, and the two social services), less the excluded ones, and a cancel button.
// Choosing an activity performs it (copying puts the texts and links on the general pasteboard; the others
// are handed to the system, here: recorded), dismisses the sheet and calls the completion with the activity
// type and true; cancelling calls it with no type and false.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "graphics/UIImage.h"
#include "uikit/UIViewController.h"

class UIButton;
class ZDAlertOverlay;

using UIActivityItem = std::variant<std::string, NSURL, std::shared_ptr<UIImage>>;

inline constexpr std::string_view UIActivityTypePostToFacebook = "com.apple.UIKit.activity.PostToFacebook";
inline constexpr std::string_view UIActivityTypePostToTwitter = "com.apple.UIKit.activity.PostToTwitter";
inline constexpr std::string_view UIActivityTypeMessage = "com.apple.UIKit.activity.Message";
inline constexpr std::string_view UIActivityTypeMail = "com.apple.UIKit.activity.Mail";
inline constexpr std::string_view UIActivityTypeCopyToPasteboard = "com.apple.UIKit.activity.CopyToPasteboard";
inline constexpr std::string_view UIActivityTypeSaveToCameraRoll = "com.apple.UIKit.activity.SaveToCameraRoll";

class UIActivityViewController : public UIViewController {
public:
    using CompletionWithItemsHandler = std::function<void(const std::optional<std::string>& activityType, bool completed,
                                                          const std::vector<UIActivityItem>& returnedItems,
                                                          const std::optional<NSError>& error)>;
    using CompletionHandler = std::function<void(const std::optional<std::string>& activityType, bool completed)>;

    explicit UIActivityViewController(std::vector<UIActivityItem> activityItems);
    ~UIActivityViewController() override;

    const std::vector<UIActivityItem>& activityItems() const { return items_; }
    const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::vector<std::string> types);
    void setCompletionWithItemsHandler(CompletionWithItemsHandler handler) { completionWithItems_ = std::move(handler); }
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // The activity types offered, in the order shown, the title of each one's button and the cancel
    // button's, in the platform's language (UIKitLocalization).
    std::vector<std::string> availableActivityTypes() const;
    static std::string activityTitle(std::string_view activityType);
    static std::string cancelTitle();
    // What choosing an activity does (false, and nothing happens, for one not offered); what cancelling does.
    bool performActivity(std::string_view activityType);
    void cancel();
    std::shared_ptr<UIButton> buttonWithTitle(std::string_view title);
    // The activities performed by the system stand-in, oldest first (process-wide).
    static std::vector<std::string> performedActivities();

    void loadView() override;

private:
    void rebuild();
    void finish(std::optional<std::string> activityType, bool completed);

    std::vector<UIActivityItem> items_;
    std::vector<std::string> excluded_;
    CompletionWithItemsHandler completionWithItems_;
    CompletionHandler completion_;
    std::shared_ptr<ZDAlertOverlay> overlay_;
    bool finishing_ = false;
};
