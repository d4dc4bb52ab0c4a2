#pragma once
// HardwareHelpController: the small child screen that explains how to activate the hardware card; the tether
// screen lays its view over its list while nothing can be chosen. Its text is set once, when the view loads,
// in the language of that moment; the picture comes with the scene.
#include <memory>

#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIViewController.h"

class HardwareHelpController : public UIViewController {
public:
    HardwareHelpController() = default;

    // Outlets, held weakly.
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& label) { titleLabel_ = label; }
    std::shared_ptr<UIImageView> hintView() const { return hintView_.lock(); }
    void setHintView(const std::shared_ptr<UIImageView>& view) { hintView_ = view; }

    void viewDidLoad() override;

private:
    std::weak_ptr<UILabel> titleLabel_;
    std::weak_ptr<UIImageView> hintView_;
};
