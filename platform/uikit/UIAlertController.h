#pragma once
// UIAlertController: an alert (a box in the middle) or an action sheet (from the bottom) presented over the
// presenting screen, which stays visible beneath (it gets no disappear calls). A tap on an action dismisses
// the controller (animated) and then calls the action's handler. At most one action may have the cancel style.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/UIViewController.h"

class UIButton;
class ZDAlertOverlay;

enum class UIAlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class UIAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class UIAlertAction : public NSObject {
public:
    using Handler = std::function<void(UIAlertAction& action)>;
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::optional<std::string> title, UIAlertActionStyle style,
                                                         Handler handler = nullptr);
    UIAlertAction(std::optional<std::string> title, UIAlertActionStyle style, Handler handler);

    const std::optional<std::string>& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const Handler& handler() const { return handler_; }

private:
    std::optional<std::string> title_;
    UIAlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
};

class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                       std::optional<std::string> message,
                                                                       UIAlertControllerStyle preferredStyle);
    UIAlertController(std::optional<std::string> title, std::optional<std::string> message, UIAlertControllerStyle style);
    ~UIAlertController() override;

    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message);
    void setTitle(std::optional<std::string> title) override;
    UIAlertControllerStyle preferredStyle() const { return style_; }

    // Throws NSInvalidArgumentException for a second action with the cancel style.
    void addAction(const std::shared_ptr<UIAlertAction>& action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
    const std::shared_ptr<UIAlertAction>& preferredAction() const { return preferred_; }
    void setPreferredAction(const std::shared_ptr<UIAlertAction>& action);

    // What a tap on the action's button does.
    void performAction(const std::shared_ptr<UIAlertAction>& action);
    std::shared_ptr<UIButton> buttonWithTitle(std::string_view title);

    void loadView() override;

private:
    void rebuild();

    std::optional<std::string> message_;
    UIAlertControllerStyle style_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::shared_ptr<UIAlertAction> preferred_;
    std::shared_ptr<ZDAlertOverlay> overlay_;
    bool acting_ = false;
};
