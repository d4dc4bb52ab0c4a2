#pragma once
// NoCardsViewController: the hint laid over the card list while the wallet holds no live card. It says how
// to add a first card and, until the user has signed in, offers to bring back the cards stored on the
// server. Its three texts are HTML fragments of the string table "Zendarox", styled by a sheet built from
// the application's fonts and colours. Main thread only.
#include <memory>
#include <string>

#include "foundation/NSNotificationCenter.h"
#include "uikit/UIViewController.h"

class UIButton;
class UILabel;
class NoCardsViewController;

class NoCardsViewControllerDelegate {
public:
    virtual ~NoCardsViewControllerDelegate() = default;
    virtual void noCardsViewControllerOnCardsRestoration(NoCardsViewController& controller) = 0;
};

class NoCardsViewController : public UIViewController {
public:
    NoCardsViewController() = default;
    ~NoCardsViewController() override;

    // Outlets, connected by the scene.
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<UILabel> label) { titleLabel_ = std::move(label); }
    std::shared_ptr<UILabel> bottomLabel() const { return bottomLabel_; }
    void setBottomLabel(std::shared_ptr<UILabel> label) { bottomLabel_ = std::move(label); }
    std::shared_ptr<UIButton> bottomButton() const { return bottomButton_; }
    void setBottomButton(std::shared_ptr<UIButton> button) { bottomButton_ = std::move(button); }

    std::shared_ptr<NoCardsViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<NoCardsViewControllerDelegate>& delegate) { delegate_ = delegate; }

    // Builds the texts and the visibility of the sign-in part.
    void reloadData();
    void viewDidLoad() override;
    // Builds the texts again when the application language changed since they were built: the hint hears
    // nothing of a change made while it was out of sight.
    void viewWillAppear(bool animated) override;
    // The action of bottomButton.
    void authButtonTouched(const std::shared_ptr<NSObject>& sender);
    // AuthorizationChangedNotification, from any thread: the texts are rebuilt on the main queue.
    void authorizationChanged(const NSNotification& notification);

    // The style sheet the three documents share.
    static std::string styleSheet();

private:
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UILabel> bottomLabel_;
    std::shared_ptr<UIButton> bottomButton_;
    std::weak_ptr<NoCardsViewControllerDelegate> delegate_;
    std::string textsLanguage_;  // the language the texts were built in
};

// The scene "noCardsHint" of the storyboard "Cards".
std::shared_ptr<NoCardsViewController> makeNoCardsViewController();
