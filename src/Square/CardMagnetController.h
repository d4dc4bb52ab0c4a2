#pragma once
// CardMagnetController: the screen on which the user swipes a loyalty card through the stripe reader in the
// headset jack, for the card form. It asks for the microphone, runs its own card reader while it is shown,
// tells whether a reader is plugged in, shows a short error text after a failed swipe, refuses stripes that
// look like payment cards and hands an accepted stripe to the card form's done block under "number" (the
// characters exactly as read: sentinels and LRC character included). The card form presents it inside a
// navigation controller (its transition "Magnet") and dismisses it from the done block.
#include <functional>
#include <memory>
#include <string>

#include "Square/ZDSquareCardReader.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/Value.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIViewController.h"

class ZDBrand;

// The media-info key of the accepted stripe.
inline constexpr std::string_view CardMagnetNumberKey = "number";
// While a stored card carries this printed number, no stripe is refused.
inline constexpr std::string_view CardMagnetUnlockPrintedCode = "4172958306614";

class CardMagnetController : public UIViewController {
public:
    using DoneBlock = std::function<void(bool cancelled, const ValueDictionary& mediaInfo)>;

    CardMagnetController();
    ~CardMagnetController() override;

    const DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }
    const std::shared_ptr<ZDBrand>& brand() const { return brand_; }
    void setBrand(std::shared_ptr<ZDBrand> brand) { brand_ = std::move(brand); }
    const std::shared_ptr<ZDSquareCardReader>& reader() const { return reader_; }
    // The application's display name, from the Info dictionary.
    const std::string& application() const { return application_; }

    // Outlets (held weakly, as the scene owns the views).
    std::shared_ptr<UILabel> helpTextView() const { return helpTextView_.lock(); }
    void setHelpTextView(const std::shared_ptr<UILabel>& view) { helpTextView_ = view; }
    std::shared_ptr<UIImageView> helpImageView() const { return helpImageView_.lock(); }
    void setHelpImageView(const std::shared_ptr<UIImageView>& view) { helpImageView_ = view; }

    // The cancel button's action: the done block with cancelled true and an empty media info.
    virtual void cancelButtonTouch(const std::shared_ptr<NSObject>& sender);
    virtual void startReading();
    virtual void stopReading();
    // Granted: completion(true) at once. Undecided: asks, and answers on the main queue. Denied: an alert with
    // the message offering the settings page; completion(false) after either button.
    virtual void requestRecordAccess(const std::string& message, std::function<void(bool authorized)> completion);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The instruction for the reader's plugged state.
    virtual void reloadData();
    virtual void readerDidChangeState(const NSNotification& notification);
    virtual void readerDidSwipeCard(const NSNotification& notification);

    // Whether a swipe whose characters are these is refused as a payment card.
    bool isRefusedStripe(const std::string& characters) const;

private:
    void handleSwipe(const std::optional<NSError>& error, const std::optional<std::string>& characters);

    DoneBlock doneBlock_;
    std::shared_ptr<ZDSquareCardReader> reader_;
    std::string application_;
    std::shared_ptr<ZDBrand> brand_;
    std::weak_ptr<UILabel> helpTextView_;
    std::weak_ptr<UIImageView> helpImageView_;
    bool observing_ = false;
};
