#pragma once
// CardDetailGenericViewController: one card of an ordinary brand. A header in the brand's colour with the
// logo or the card's name, and rows for what the card carries: writing the stripe to the hardware card,
// the barcode (tapped: full screen, for linear symbologies), the printed number and the notes, edited in
// place. Bar buttons open the actions (remove, modify), the photos and the card's offers. While it is
// visible the display stays on; every opening counts as a view of the card, and the time spent looking at
// the card is reported when the device locks, the application goes to the background or the card is
// removed. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include "ui/Data Tables/DataViewController.h"
#include "uikit/UITextView.h"

class UIImage;
class ZDCard;

// The system's notice of a completed screen lock, as it reaches the default notification centre.
inline constexpr std::string_view LockCompleteNotification = "com.apple.springboard.lockcomplete";

class CardDetailGenericViewController : public DataViewController, public UITextViewDelegate {
public:
    CardDetailGenericViewController();
    ~CardDetailGenericViewController() override;

    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(std::shared_ptr<ZDCard> card) { card_ = std::move(card); }
    NSDate timestamp() const { return timestamp_; }

    void actionsButtonTouch(const std::shared_ptr<NSObject>& sender);
    void offersButtonTouch(const std::shared_ptr<NSObject>& sender);
    void collectionButtonTouch(const std::shared_ptr<NSObject>& sender);
    // The barcode at the height in points (its width from the symbology) and the symbology that drew it.
    std::optional<std::pair<std::shared_ptr<UIImage>, std::string>> barcodeImage(
        const std::optional<std::string>& text, const std::optional<std::string>& type, double dimension = 320);
    void reloadHeader();
    void reloadData();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void tapRecognized(const std::shared_ptr<NSObject>& recognizer);
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;

    void lockcomplete(const NSNotification& notification);
    void applicationDidBecomeActive(const NSNotification& notification);
    void applicationDidEnterBackground(const NSNotification& notification);
    // "card_view_time" with the seconds since the timestamp and the reason.
    void sendCardViewedEvent(const std::string& reason);
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification) override;

private:
    std::shared_ptr<CardDetailGenericViewController> self();
    void removeCard();
    void modifyCard();
    void writeStripe(const std::shared_ptr<ZDCard>& card);
    void notesChanged(UITextView& textView);
    // Notes typed into the card are stored when the screen goes away.
    void notesTyped(const std::shared_ptr<ZDCard>& card, const std::string& text);
    void storeCard();
    // The card that keeps an edit of the card shown, which was removed meanwhile.
    void adoptCard(const std::shared_ptr<ZDCard>& card);
    static void keepEditAsNewCard(ValueDictionary values, const std::weak_ptr<CardDetailGenericViewController>& screen);

    std::shared_ptr<ZDCard> card_;
    NSDate timestamp_;
    // What the user gave the card when its rows were last built: the ground of a new card keeping an edit.
    ValueDictionary cardValues_;
    std::optional<std::string> typedNotes_;
    std::optional<std::optional<std::string>> notesBefore_;
};

// The scene "Card Detail Generic" of the storyboard "Cards": header, the four cell prototypes, the
// segues "Barcode" and "Photos".
std::shared_ptr<CardDetailGenericViewController> makeCardDetailGenericViewController();
