#pragma once
// CardCameraController: the card-photo flow, a navigation controller holding the capture screen and, after
// each photo, the preview. Its title is the flow's title (the side of the card being photographed); its
// completion hears (canceled: true, none) from the capture screen's cancel and (canceled: false, the media
// dictionary with the cut-out) from the preview's finish. The flow never dismisses itself.
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Value.h"
#include "uikit/UINavigationController.h"

class CardCameraController : public UINavigationController {
public:
    using Completion = std::function<void(bool canceled, const std::optional<ValueDictionary>& options)>;

    CardCameraController() = default;
    explicit CardCameraController(const std::shared_ptr<UIViewController>& rootViewController)
        : UINavigationController(rootViewController) {}

    const Completion& completion() const { return completion_; }
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    bool prefersStatusBarHidden() const override { return true; }
    UIStatusBarStyle preferredStatusBarStyle() const override { return UIStatusBarStyle::LightContent; }
    void viewDidLoad() override;

private:
    Completion completion_;
};
