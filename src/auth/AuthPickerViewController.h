#pragma once
// The sign-in reminder picker: restore the cards by phone number, sign in with Facebook, or later. It starts
// the chosen flow over itself and hands the flow's result to doneBlock on the main queue; the Later button
// hands a cancelled result of no type, or, with no doneBlock, closes the picker itself.
#include <memory>

#include "auth/AuthManager.h"
#include "uikit/UIViewController.h"

class UIButton;
class UILabel;

class AuthPickerViewController : public UIViewController {
public:
    const AuthManager::DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(AuthManager::DoneBlock block) { doneBlock_ = std::move(block); }

    // Outlets, connected by the storyboard's layout.
    std::shared_ptr<UILabel> detailLabel() const { return detailLabel_.lock(); }
    std::shared_ptr<UIButton> laterButton() const { return laterButton_.lock(); }
    std::shared_ptr<UIButton> phoneButton() const { return phoneButton_.lock(); }
    std::shared_ptr<UIButton> facebookButton() const { return facebookButton_.lock(); }
    void setDetailLabel(const std::shared_ptr<UILabel>& label) { detailLabel_ = label; }
    void setLaterButton(const std::shared_ptr<UIButton>& button) { laterButton_ = button; }
    void setPhoneButton(const std::shared_ptr<UIButton>& button) { phoneButton_ = button; }
    void setFacebookButton(const std::shared_ptr<UIButton>& button) { facebookButton_ = button; }

    void phoneButtonTouch(const std::shared_ptr<NSObject>& sender);
    void facebookButtonTouch(const std::shared_ptr<NSObject>& sender);
    void laterButtonTouch(const std::shared_ptr<NSObject>& sender);

    void viewDidLoad() override;

private:
    AuthManager::DoneBlock doneBlock_;
    std::weak_ptr<UILabel> detailLabel_;
    std::weak_ptr<UIButton> laterButton_;
    std::weak_ptr<UIButton> phoneButton_;
    std::weak_ptr<UIButton> facebookButton_;
};
