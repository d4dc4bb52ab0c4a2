/*
 * Shows one stored card: a header in the brand's colour, rows for stripe, barcode, printed number
 * and editable notes, and actions to edit, remove, photograph or write it. The rows are rebuilt
 * from the card on each appearance, and their handlers hold the card strongly but the screen
 * weakly. Typed notes go straight into the record, and the store is written when the screen
 * disappears. A card that a synchronisation removed meanwhile is handled apart: its last known
 * values can come back as a new card, which the screen then adopts. The factory at the end builds
 * the views in code, and their tags must match those looked up here.
 */
#include "cards/CardDetailGenericViewController.h"

#include <cmath>
#include <map>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "Hardware/HardwareScenes.h"
#include "Hardware/HardwareTetherController.h"
#include "app/AppDelegate.h"
#include "app/AppNavigator.h"
#include "app/Segues/ViewControllerSegue.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "barcode/Barcode.h"
#include "cardedit/CardEditGenericViewController.h"
#include "cardedit/CardEditScenes.h"
#include "cards/CardDetailBarcodeController.h"
#include "cards/CardPhotosController.h"
#include "cards/CardSaving.h"
#include "cards/CardScreenSupport.h"
#include "cards/CardsScenes.h"
#include "cards/UIImage+CardContent.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "settings/UIViewController+Localization.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIActionSheet+Blocks.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Categories/UITextView+Handlers.h"
#include "ui/Categories/UITextView+Placeholder.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "ui/Data Tables/DataReceiver.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIStoryboardSegue.h"
#include "util/NSDate+Day.h"
#include "util/NSURL+Resource.h"
#include "util/String+Extensions.h"

namespace {

// An absent text and an empty one count alike, so a row or button appears only for a value that
// has something to show.
bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// An empty or unlisted type counts as linear, so its row still opens the full-screen barcode.
bool isTwoDimensional(std::string_view name) {
    return name == BarcodeNameQRCode || name == BarcodeNameAztec || name == BarcodeNameDataMatrix ||
           name == BarcodeNameMaxiCode;
}

// The key is present in every case: without a card, or with a card that has no identifier, its
// value is an empty string.
ValueDictionary cardIdentifierOptions(const std::shared_ptr<ZDCard>& card) {
    return {{"cardId", Value(card ? card->identifier().value_or("") : std::string())}};
}

// A stored change of the card: the lists hear of it, the back end gets the event and the synchronisation
// takes it there.
void announceCardChange(EventsTracker::Event event, const std::shared_ptr<ZDCard>& card) {
    // Callers come here only after saveContext has succeeded, so listeners that reload find the
    // change already in the store.
    NSNotificationCenter::defaultCenter().postNotificationName(CardsModifiedNotification);
    EventsTracker::sharedTracker()->sendEvent(event, Value(cardIdentifierOptions(card)), EventsTracker::Analytics::Zendarox);
    if (auto delegate = app()) delegate->queueCards();
}

}  // namespace

// The start time is set here as well, so that a viewing time can be computed even before
// viewDidAppear sets it anew.
CardDetailGenericViewController::CardDetailGenericViewController() : timestamp_(NSDate::now()) {}

// Observers are removed here too, for a screen destroyed without a last viewWillDisappear. The
// cast to const void* gives the address of the complete object, whichever base class the pointer
// belongs to.
CardDetailGenericViewController::~CardDetailGenericViewController() {
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
}

std::shared_ptr<CardDetailGenericViewController> CardDetailGenericViewController::self() {
    return std::static_pointer_cast<CardDetailGenericViewController>(shared_from_this());
}

// Only the height is given; the width is passed as 0. The barcode row calls this without a
// dimension, so the declared default applies, and uses just the image of the returned pair.
std::optional<std::pair<std::shared_ptr<UIImage>, std::string>> CardDetailGenericViewController::barcodeImage(
    const std::optional<std::string>& text, const std::optional<std::string>& type, double dimension) {
    return cardBarcodeImage(text, type, CGSizeMake(0, dimension));
}

// Runs once per loaded view, so the counts below rise once per opening of the screen and not on
// each return from the form or the photos.
void CardDetailGenericViewController::viewDidLoad() {
    DataViewController::viewDidLoad();
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::GenericCardOpened, Value(cardIdentifierOptions(card_)),
                                              EventsTracker::Analytics::Zendarox);
    auto defaults = UserDefaults::sharedDefaults();
    // Both dates are cut to the day before they are compared, so the counter holds days and not
    // openings: three cards opened on one day add 1, the first card of the next day adds 1 more.
    const NSDate today = day(NSDate::now());
    auto last = defaults->cardViewingDate();
    if (!last || last->timeIntervalSinceReferenceDate() != today.timeIntervalSinceReferenceDate()) {
        defaults->setCardViewingDate(today);
        defaults->setCardViewingDaysCount(defaults->cardViewingDaysCount() + 1);
    }
    auto tap = UIGestureRecognizer::make<UITapGestureRecognizer>(self(), &CardDetailGenericViewController::tapRecognized);
    // The tap only ends editing. Without this setting the recogniser would cancel the touch for
    // the views below it, and rows could no longer be selected.
    tap->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(tap);
    if (auto table = tableView()) setAdjustsContentForKeyboard(*table, true);
    if (card_) {
        // The counters are changed on the context's own queue, and the call waits for it, so they
        // are already raised when the visit is queued below. Nothing is saved here; storeCard does
        // that when the screen disappears.
        if (auto context = card_->managedObjectContext())
            context->performBlockAndWait([&] {
                card_->setViewsCount(card_->viewsCount() + 1);
                card_->setUnsentViewsCount(card_->unsentViewsCount() + 1);
            });
        ServiceManager::sharedManager()->enqueueCardVisited(card_);
    }
    assignBackButtonImage(*this);
    EventsTracker::sharedTracker()->sendTagScreenView("Просмотр карты");
    setSnapshotDistortion(*this, BlurDistortionStyle);
}

// Everything is read again on each appearance, because the card may have been edited on a screen
// that covered this one.
void CardDetailGenericViewController::viewWillAppear(bool animated) {
    DataViewController::viewWillAppear(animated);
    reloadData();
    reloadHeader();
    beginGeneratingLocalizationEvents(self());
}

// Sets up what holds only while the screen is visible; viewWillDisappear takes it back. An
// observer added here and not removed there would be registered a second time on the next
// appearance.
void CardDetailGenericViewController::viewDidAppear(bool animated) {
    DataViewController::viewDidAppear(animated);
    // Keeps the display from dimming and locking by itself while the card is held out at the till.
    UIApplication::sharedApplication()->setIdleTimerDisabled(true);
    // The platform has no Darwin notification centre: a completed lock reaches the default centre directly.
    auto me = self();
    auto& center = NSNotificationCenter::defaultCenter();
    center.addObserver(me, LockCompleteNotification, &CardDetailGenericViewController::lockcomplete);
    center.addObserver(me, UIApplicationDidBecomeActiveNotification,
                       &CardDetailGenericViewController::applicationDidBecomeActive);
    center.addObserver(me, UIApplicationDidEnterBackgroundNotification,
                       &CardDetailGenericViewController::applicationDidEnterBackground);
    // The viewing time counts from here, when the screen is fully shown, and not from its
    // creation.
    timestamp_ = NSDate::now();
}

void CardDetailGenericViewController::viewWillDisappear(bool animated) {
    DataViewController::viewWillDisappear(animated);
    // The idle timer belongs to the whole application, so leaving it disabled would keep the
    // display on in other screens too.
    UIApplication::sharedApplication()->setIdleTimerDisabled(false);
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
    // The store can be written before editing ends, because the text view's change block has
    // already put each change into the record.
    storeCard();
    view()->endEditing(true);
    endGeneratingLocalizationEvents(*this);
}

// Fills the table header and the navigation bar from the card. The header views are found by the
// tags the factory gives them, and each may be missing. Without a card the right-hand buttons are
// cleared and the tint is reset to none.
void CardDetailGenericViewController::reloadHeader() {
    auto item = navigationItem();
    auto header = tableView() ? tableView()->tableHeaderView() : nullptr;
    auto logo = header ? tagged<UIImageView>(*header, 110) : nullptr;
    auto title = header ? tagged<UILabel>(*header, 120) : nullptr;
    auto subtitle = header ? tagged<UILabel>(*header, 130) : nullptr;
    std::vector<std::shared_ptr<UIBarButtonItem>> right;
    std::shared_ptr<UIColor> tint;
    if (card_) {
        // Comes before the brand's colour, name and logo are read below.
        card_->fetchLinkedObjects();
        auto color = cardBrandColor(*card_);
        if (header) header->setBackgroundColor(color);
        // The bar and its shadow line get the same colour as the header, so that the three look
        // like one surface.
        setBackgroundImage(*item, UIImageWithBackgroundColor(*color));
        setShadowImage(*item, UIImageWithBackgroundColor(*color, CGSizeMake(1, 1)));
        auto brand = card_->brand();
        const std::string name = card_->displayName();
        auto logoURL = brand ? URLWithResourceString(brand->brandImage().value_or("")) : std::nullopt;
        // Logo and title occupy the same frame in the header, so each branch fills one and clears
        // the other; otherwise a reload after a change of brand would show both on top of each
        // other.
        if (logoURL) {
            if (logo) setImageAtURL(logo, logoURL, false);
            if (title) title->setText(std::nullopt);
        } else {
            if (logo) setImageAtURL(logo, std::nullopt, false);
            if (title) {
                // Short names get the large font: a name of 10 characters is set in 44 points, one
                // of 11 in 24.
                title->setFont(lightBrandedFontOfSize(characterCount(name) <= 10 ? 44 : 24));
                title->setText(name);
            }
        }
        if (subtitle) {
            subtitle->setFont(lightBrandedFontOfSize(18));
            // The card's own comment comes first; without one the name is repeated here, which
            // also names a card whose title gave way to a logo.
            subtitle->setText(hasText(card_->comment()) ? *card_->comment() : name);
        }
        // One test decides the status bar, the buttons and the header texts together, so that all
        // of them stand out against the brand's colour: black on a light one, white on any other.
        const bool light = isLightColor(*color);
        tint = light ? UIColor::blackColor() : UIColor::whiteColor();
        setStatusBarStyle(*item, light ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent);
        setTintColor(*item, tint);
        if (title) title->setTextColor(tint);
        if (subtitle) subtitle->setTextColor(tint);

        auto me = self();
        // The first item of this list stands at the outer right edge, so the actions button keeps
        // its place whether or not the two optional ones follow.
        right.push_back(std::make_shared<UIBarButtonItem>(
            UIImage::imageNamed("ic-action-white"), UIBarButtonItemStyle::Plain,
            UITargetAction::make(me, &CardDetailGenericViewController::actionsButtonTouch)));
        // One picture, front or back, is enough for the photos button.
        if (hasText(card_->faceImage()) || hasText(card_->backImage()))
            right.push_back(std::make_shared<UIBarButtonItem>(
                UIImage::imageNamed("ic-card-photo-collection-white"), UIBarButtonItemStyle::Plain,
                UITargetAction::make(me, &CardDetailGenericViewController::collectionButtonTouch)));
        if (auto badge = card_->discountsImage()) {
            // A bar item with a custom view takes its size from that view, hence a button exactly
            // as large as the badge.
            auto button = std::make_shared<UIButton>(CGRectMake(0, 0, badge->size().width, badge->size().height));
            button->setImage(badge, UIControlStateNormal);
            button->addTarget(me, &CardDetailGenericViewController::offersButtonTouch, UIControlEventTouchUpInside);
            right.push_back(std::make_shared<UIBarButtonItem>(std::static_pointer_cast<UIView>(button)));
        }
    }
    if (auto left = item->leftBarButtonItem()) left->setTintColor(tint);
    item->setRightBarButtonItems(right);
    for (auto& button : item->rightBarButtonItems()) button->setTintColor(tint);
}

// Builds the rows anew: stripe, barcode and printed number only when the card has them, the notes
// always. Without a card the table is left with no section at all.
void CardDetailGenericViewController::reloadData() {
    std::vector<std::shared_ptr<DataSection>> sections;
    if (card_) {
        auto card = card_;
        // A copy of the user's values is kept while the record can still be read. Should a
        // synchronisation remove the card later, storeCard builds the replacement from this copy.
        if (!isCardGone(*card)) cardValues_ = valuesForKeys(*card, cardUserKeys());
        // The handlers live on in the sections given to this screen, so a strong pointer to the
        // screen in them would keep both alive for ever.
        std::weak_ptr<CardDetailGenericViewController> weak = self();
        auto section = std::make_shared<DataSection>();
        if (hasText(card->magnetText())) {
            auto row = std::make_shared<DataRow>();
            // The stripe row is a plain cell with a fixed height; the other rows set none, since
            // their stacked cells measure themselves.
            row->setHeight(68);
            row->setDisplayHandler([](UITableView& table, const NSIndexPath& path) {
                auto cell = table.dequeueReusableCellWithIdentifier("Magnet", path);
                cell->setSelectionStyle(UITableViewCellSelectionStyle::Gray);
                return cell;
            });
            row->setSelectionHandler([card, weak](UITableView&, const NSIndexPath&) {
                if (auto self = weak.lock()) self->writeStripe(card);
            });
            section->rows().push_back(row);
        }
        if (hasText(card->barcodeText())) {
            auto row = std::make_shared<DataRow>();
            row->setDisplayHandler([card, weak](UITableView& table, const NSIndexPath& path) {
                auto cell = table.dequeueReusableCellWithIdentifier("Barcode", path);
                cell->setSelectionStyle(UITableViewCellSelectionStyle::Gray);
                // Tags are unique only within one kind of cell: 102 is the warning here, the
                // number in the printed row and the text view in the notes row.
                if (auto warning = tagged<UILabel>(*cell, 102)) {
                    // With no text the label collapses to height 0 in the stacked cell, so the
                    // warning takes no line of its own.
                    warning->setText(card->barcodeChanged() ? std::optional(localized("Barcode generated warning"))
                                                            : std::nullopt);
                    warning->setFont(regularBrandedFontOfSize(9));
                }
                if (auto imageView = tagged<UIImageView>(*cell, 101)) {
                    std::shared_ptr<UIImage> image;
                    if (auto self = weak.lock())
                        if (auto drawn = self->barcodeImage(card->barcodeText(), card->barcodeType())) image = drawn->first;
                    // Set even when nothing could be drawn, so that a reused cell does not keep
                    // the barcode of an earlier card.
                    imageView->setImage(image);
                    // The aspect of the previous image is switched off first. A reused cell would
                    // otherwise have two constraints asking for different heights at the same
                    // width.
                    for (auto& constraint : imageView->constraints())
                        if (constraint->identifier() == "Bounding-Aspect") {
                            constraint->setActive(false);
                            break;
                        }
                    if (image && image->size().width > 0 && image->size().height > 0) {
                        // The height is tied to the width by the image's own ratio: 300 by 100
                        // gives 1/3, so a width of 288 makes a height of 96. The check above keeps
                        // a zero width out of the division.
                        auto aspect = NSLayoutConstraint::constraintWithItem(
                            imageView, NSLayoutAttribute::Height, NSLayoutRelation::Equal, imageView,
                            NSLayoutAttribute::Width, image->size().height / image->size().width, 0);
                        aspect->setIdentifier("Bounding-Aspect");
                        aspect->setActive(true);
                    }
                }
                if (auto caption = tagged<UILabel>(*cell, 103)) {
                    caption->setText(uppercased(localized("Barcode")));
                    caption->setFont(lightBrandedFontOfSize(12));
                }
                if (auto number = tagged<UILabel>(*cell, 104)) {
                    number->setText(ZDCard::formatNumberString(card->barcodeText().value_or("")));
                    number->setFont(boldBrandedFontOfSize(28));
                }
                return cell;
            });
            row->setSelectionHandler([card, weak](UITableView& table, const NSIndexPath& path) {
                // Two-dimensional codes have no full-screen view: a tap on such a row does
                // nothing.
                if (isTwoDimensional(card->barcodeType().value_or(""))) return;
                if (auto self = weak.lock()) self->performSegueWithIdentifier("Barcode", table.cellForRowAtIndexPath(path));
            });
            section->rows().push_back(row);
        }
        if (hasText(card->printedText())) {
            auto row = std::make_shared<DataRow>();
            row->setDisplayHandler([card](UITableView& table, const NSIndexPath& path) {
                auto cell = table.dequeueReusableCellWithIdentifier("Print", path);
                cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
                if (auto caption = tagged<UILabel>(*cell, 101)) {
                    caption->setText(localized("Printed number"));
                    caption->setFont(lightBrandedFontOfSize(12));
                }
                if (auto number = tagged<UILabel>(*cell, 102)) {
                    number->setText(ZDCard::formatNumberString(card->printedText().value_or("")));
                    number->setFont(boldBrandedFontOfSize(28));
                }
                return cell;
            });
            section->rows().push_back(row);
        }
        auto notes = std::make_shared<DataRow>();
        notes->setDisplayHandler([card, weak](UITableView& table, const NSIndexPath& path) {
            auto cell = table.dequeueReusableCellWithIdentifier("Notes", path);
            if (auto textView = tagged<UITextView>(*cell, 102)) {
                textView->setFont(regularBrandedFontOfSize(12));
                textView->setText(card->notes().value_or(""));
                setPlaceholder(*textView, localized("Card notes"));
                if (auto self = weak.lock()) textView->setDelegate(std::static_pointer_cast<UITextViewDelegate>(self));
                setDidChangeBlock(*textView, [card, weak](UITextView& changed) {
                    auto self = weak.lock();
                    // Must come before setNotes: it reads the notes still held by the card as the
                    // text to fall back on.
                    if (self) self->notesTyped(card, changed.text());
                    // A removed record is no longer written to. The text is not lost, because
                    // notesTyped has kept it for storeCard.
                    if (!isCardGone(*card)) card->setNotes(changed.text());
                    if (self) self->notesChanged(changed);
                });
            }
            return cell;
        });
        notes->setSelectionHandler([](UITableView& table, const NSIndexPath& path) {
            // A tap anywhere in the row starts editing, also beside the text. The cell is looked
            // up again, since the table returns none for a row that is off screen.
            if (auto cell = table.cellForRowAtIndexPath(path))
                if (auto textView = tagged<UITextView>(*cell, 102)) textView->becomeFirstResponder();
        });
        section->rows().push_back(notes);
        sections.push_back(section);
    }
    setSections(sections);
    if (auto table = tableView()) table->reloadData();
}

// Remembers an edit in progress for storeCard. If the notes were "milk" and the user types " 2%",
// the text before stays "milk" through all three changes while the typed text ends as "milk 2%". A
// row built for a card that adoptCard has since replaced is ignored.
void CardDetailGenericViewController::notesTyped(const std::shared_ptr<ZDCard>& card, const std::string& text) {
    if (card != card_) return;
    if (!notesBefore_) notesBefore_ = card->notes();
    typedNotes_ = text;
}

// Saves the view counts and the notes. There are three outcomes: the save succeeds silently, a
// removed card leads to the question whether to keep the edit as a new one, and a failed save of
// edited notes puts the old text back and tells the user.
void CardDetailGenericViewController::storeCard() {
    if (!card_) return;
    // Both values are taken and cleared at once, so one edit is settled by one call; a later
    // disappearance without new typing neither asks nor warns again.
    auto typed = std::exchange(typedNotes_, std::nullopt);
    auto before = std::exchange(notesBefore_, std::nullopt);
    if (isCardGone(*card_)) {
        // A synchronisation removed the card while the user wrote its notes.
        if (!typed) return;
        // The copy from the last reload is preferred; the record itself is read only if no copy
        // was ever made. The typed text then replaces the older notes in it.
        auto values = cardValues_.empty() ? valuesForKeys(*card_, cardUserKeys()) : cardValues_;
        values["notes"] = Value(*typed);
        std::weak_ptr<CardDetailGenericViewController> weak = self();
        // The question is answered while this screen is going away, so the answer may arrive after
        // its end. The block therefore owns the values and holds the screen weakly.
        askToKeepEditAsNewCard([values, weak](bool keep) {
            if (keep) keepEditAsNewCard(values, weak);
        });
        return;
    }
    // The view counts are stored with the notes; when only they fail to be stored, the log alone says so.
    if (saveContext(card_->managedObjectContext()) || !typed || !before) return;
    // The store refused the text, so the record in memory returns to the earlier notes and does
    // not show something that was never stored.
    card_->setNotes(*before);
    showCardNotSavedAlert();
}

// Works without the screen: the card is inserted, stored and announced even if the screen is gone
// by then, and only the last step needs it.
void CardDetailGenericViewController::keepEditAsNewCard(ValueDictionary values,
                                                        const std::weak_ptr<CardDetailGenericViewController>& screen) {
    auto context = managedObjectContext(NSThread::mainThread());
    auto card = insertNewCard(context, values);
    if (!card) return;
    // Marks the record as a local change made now, before it is saved, so that state and time are
    // stored together with the values.
    card->setOriginState(DataEntityOriginModified);
    card->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());
    if (!saveContext(context)) {
        // The card is new, so there are no earlier values to put back, hence the empty list.
        undoCardWrite(*context, card, {});
        showCardNotSavedAlert();
        return;
    }
    announceCardChange(EventsTracker::Event::GenericCardInserted, card);
    if (auto self = screen.lock()) self->adoptCard(card);
}

// Makes another record the shown card. The pending edit is dropped because it belongs to the
// previous one; kept, it would be taken for an edit of the new card. Before the view is loaded the
// assignment is enough, as viewWillAppear fills the screen later.
void CardDetailGenericViewController::adoptCard(const std::shared_ptr<ZDCard>& card) {
    card_ = card;
    typedNotes_.reset();
    notesBefore_.reset();
    if (!isViewLoaded()) return;
    reloadData();
    reloadHeader();
}

// Lets the notes row grow or shrink with its text while the user types. If the text view already
// has the size its text needs, the table is left alone.
void CardDetailGenericViewController::notesChanged(UITextView& textView) {
    auto table = tableView();
    if (!table) return;
    if (textView.systemLayoutSizeFittingSize(UILayoutFittingCompressedSize) == textView.bounds().size) return;
    const CGPoint offset = table->contentOffset();
    UIView::setAnimationsEnabled(false);
    // An empty update makes the table ask for its row heights again without reloading cells. A
    // reload could replace the text view being edited and close the keyboard.
    table->beginUpdates();
    table->endUpdates();
    // The new heights may move the content, so the offset from before is restored; with animations
    // off none of this is seen as a jump.
    table->setContentOffset(offset);
    UIView::setAnimationsEnabled(true);
}

void CardDetailGenericViewController::writeStripe(const std::shared_ptr<ZDCard>& card) {
    EventsTracker::sharedTracker()->sendTagEventAction("Карта KX", "Клик по кнопке", "Записать на карту");
    auto navigation = navigationController();
    if (!navigation) return;
    // A controller made by the factory below comes from no storyboard, so the board is then loaded
    // by name.
    auto board = storyboard() ? storyboard() : UIStoryboard::storyboardWithName(std::string(CardsStoryboardName));
    std::shared_ptr<HardwareTetherController> tether;
    // An identifier unknown to the storyboard raises an exception, while a scene of another class
    // gives a null pointer after the cast. Both are only logged, and the user stays on this
    // screen.
    try {
        tether = std::dynamic_pointer_cast<HardwareTetherController>(
            board->instantiateViewControllerWithIdentifier(std::string(HardwareTetherSceneIdentifier)));
    } catch (const NSException& e) {
        ZDLogError("The hardware card screen cannot be shown: {}", e.what());
        return;
    }
    if (!tether) {
        ZDLogError("The storyboard's hardware card screen is no tether screen");
        return;
    }
    tether->setCard(card);
    // The writing screen's close button comes back here.
    std::weak_ptr<CardDetailGenericViewController> weak = self();
    tether->setDoneBlock([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto stack = self->navigationController()) stack->popToViewController(self, true);
    });
    navigation->pushViewController(tether, true);
}

void CardDetailGenericViewController::tapRecognized(const std::shared_ptr<NSObject>&) { view()->endEditing(true); }

void CardDetailGenericViewController::actionsButtonTouch(const std::shared_ptr<NSObject>&) {
    view()->endEditing(true);
    auto sheet = std::make_shared<UIActionSheet>(std::nullopt, nullptr, localized("Cancel"), localized("Remove card"),
                                                 std::vector<std::string>{localized("Modify card")});
    // Taken now and copied into the block, so the event names the card for which the sheet was
    // opened.
    const std::string label = card_ ? card_->displayName() : std::string("custom");
    std::weak_ptr<CardDetailGenericViewController> weak = self();
    // The sheet's own indices decide: the platform numbers the destructive button, the other buttons and
    // the cancel button in its own order.
    showInView(*sheet, view(), [weak, label](UIActionSheet& shown, NSInteger index) {
        auto self = weak.lock();
        if (!self || index == shown.cancelButtonIndex()) return;
        if (index == shown.destructiveButtonIndex()) {
            EventsTracker::sharedTracker()->sendTagEventAction("Карта", "Удалить карту", label);
            self->removeCard();
        } else {
            EventsTracker::sharedTracker()->sendTagEventAction("Карта", "Изменить карту", label);
            self->modifyCard();
        }
    });
}

// Removes the card by marking it deleted rather than by taking the record out of the store; the
// mark is what the synchronisation later carries to the back end. The order is save, announce,
// leave, so a failed save leaves the screen open and other screens untouched.
void CardDetailGenericViewController::removeCard() {
    auto context = managedObjectContext(NSThread::currentThread());
    if (card_ && isCardGone(*card_)) {
        // A synchronisation removed it already: there is nothing left to remove or to report.
        returnAnimated(*this, true);
        return;
    }
    ValueDictionary before;
    if (card_) {
        // Read before the two values are overwritten, since undoCardWrite needs them if the save
        // fails.
        before = valuesForKeys(*card_, {"modifiedAt", "originState"});
        card_->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());
        card_->setOriginState(DataEntityOriginDeleted);
        context->fixCardsSpecialOffersForActualCards(card_->managedObjectContext());
    }
    // A removal the store did not take is undone and announced nowhere: the card stays on screen.
    if (!saveContext(context)) {
        undoCardWrite(*context, card_, before);
        showCardNotSavedAlert();
        return;
    }
    announceCardChange(EventsTracker::Event::GenericCardDeleted, card_);
    // Pushed (from the offers) it is popped; presented (from the card list) its stack is dismissed.
    returnAnimated(*this, true);
    // The controller still holds the card and the start time here, so the event can name the card
    // although the screen is already closing.
    sendCardViewedEvent("after_delete");
}

void CardDetailGenericViewController::modifyCard() {
    std::shared_ptr<CardEditGenericViewController> form;
    try {
        form = std::dynamic_pointer_cast<CardEditGenericViewController>(
            UIStoryboard::storyboardWithName(std::string(EditingStoryboardName))
                ->instantiateViewControllerWithIdentifier(std::string(CardEditSceneIdentifier)));
    } catch (const NSException& e) {
        ZDLogError("The card form cannot be shown: {}", e.what());
        return;
    }
    if (!form) {
        ZDLogError("The storyboard's card form is no card form");
        return;
    }
    form->setCard(card_);
    auto segue = std::make_shared<ViewControllerSegue>(form, self());
    // An edit of a card removed meanwhile may come back as a new card, which the screen shows from then on.
    std::weak_ptr<CardDetailGenericViewController> weak = self();
    segue->setDoneBlock([weak](bool canceled, const ValueDictionary& options) {
        auto self = weak.lock();
        auto it = options.find(std::string(CardEditReplacementCardKey));
        // A replacement card comes only with the key in the options. After a cancelled form or an
        // ordinary edit the same record stays in use.
        if (canceled || !self || it == options.end()) return;
        if (auto card = it->second.objectAs<ZDCard>()) self->adoptCard(card);
    });
    segue->present(ViewControllerSegueKind::Show);
}

void CardDetailGenericViewController::offersButtonTouch(const std::shared_ptr<NSObject>&) {
    if (!card_) return;
    card_->fetchLinkedObjects();
    AppNavigator::instance()->presentCardSpecialOffersViewController(true, card_, navigationController());
}

void CardDetailGenericViewController::collectionButtonTouch(const std::shared_ptr<NSObject>& sender) {
    performSegueWithIdentifier("Photos", sender);
}

// Hands the card to the next screen before its view loads. The photos scene is wrapped in a
// navigation controller and has to be unwrapped first; the barcode scene is the destination
// itself. A destination of another class is passed over.
void CardDetailGenericViewController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>&) {
    auto destination = segue.destinationViewController();
    if (segue.identifier() == "Barcode") {
        if (auto barcode = std::dynamic_pointer_cast<CardDetailBarcodeController>(destination)) barcode->setCard(card_);
    } else if (segue.identifier() == "Photos") {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(destination);
        auto top = navigation ? navigation->topViewController() : nullptr;
        if (auto photos = std::dynamic_pointer_cast<CardPhotosController>(top)) photos->setCard(card_);
    }
}

void CardDetailGenericViewController::lockcomplete(const NSNotification&) { sendCardViewedEvent("screen_lock"); }

// Restarts the count on return, so time in the background is left out: 12 seconds on screen, a
// minute away and 5 more seconds before a lock are reported as 12 and 5.
void CardDetailGenericViewController::applicationDidBecomeActive(const NSNotification&) { timestamp_ = NSDate::now(); }

void CardDetailGenericViewController::applicationDidEnterBackground(const NSNotification&) {
    sendCardViewedEvent("app_to_background");
}

void CardDetailGenericViewController::sendCardViewedEvent(const std::string& reason) {
    // Rounded to whole seconds, halves upwards: 12.4 becomes 12 and 12.5 becomes 13.
    const double seconds = std::round(NSDate::now().timeIntervalSinceDate(timestamp_));
    ValueDictionary options{{"time", Value(static_cast<long long>(seconds))},
                            {"card", Value(cardIdentifierOptions(card_))},
                            {"how_back", Value(reason)}};
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::CardViewed, Value(options),
                                              EventsTracker::Analytics::Zendarox);
}

void CardDetailGenericViewController::userLocaleManagerDidChangeCurrentLocale(const NSNotification&) {
    auto me = self();
    // The views may be touched only on the main thread, so the reload is queued there. The block
    // holds the screen strongly, which keeps it alive until the reload has run.
    NSOperationQueue::mainQueue()->addOperationWithBlock([me] {
        me->reloadData();
        me->reloadHeader();
    });
}

namespace {

// A cell whose views stand one above the other, 8 points from the edges and 4 apart, each as wide as the
// content less 16 points on either side, and which is as tall as they need: labels and text views by
// their text, an image view by its image's aspect at that width. The table sizes the row from it.
class StackedCell : public UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;

    // The order of the list is the order from top to bottom. The list is kept apart from the
    // subviews because both measuring and layout walk through it.
    void stack(std::vector<std::shared_ptr<UIView>> views) {
        views_ = std::move(views);
        for (auto& view : views_) contentView()->addSubview(view);
    }
    // Must place the views by the same sums as systemLayoutSizeFittingSize, or the row would be
    // too tall or cut off. With heights 20 and 34 the views start at 8 and 32 and end at 66, which
    // with the lower margin of 8 makes the 74 measured there.
    void layoutSubviews() override {
        UITableViewCell::layoutSubviews();
        const CGFloat width = std::max<CGFloat>(contentView()->bounds().size.width - 32, 0);
        CGFloat y = 8;
        for (auto& view : views_) {
            const CGSize size = sizeOf(*view, width);
            // The image keeps its aspect at a width of its own, centred; its width constraint says so to the
            // layout, which derives the height from the aspect constraint.
            if (dynamic_cast<UIImageView*>(view.get())) {
                std::shared_ptr<NSLayoutConstraint> fixed;
                // The constraint is found again by its identifier, so repeated layouts change its
                // constant instead of adding one more each time.
                for (auto& c : view->constraints())
                    if (c->identifier() == "Stacked-Width") fixed = c;
                if (!fixed) {
                    fixed = NSLayoutConstraint::constraintWithItem(view, NSLayoutAttribute::Width, NSLayoutRelation::Equal,
                                                                   nullptr, NSLayoutAttribute::NotAnAttribute, 1, 0);
                    fixed->setIdentifier("Stacked-Width");
                    view->addConstraint(fixed);
                }
                fixed->setConstant(size.width);
            }
            // A view narrower than the column is centred: in a 320-point cell the column is 288
            // wide, and a square barcode of 110 starts at 16 + 89 = 105.
            view->setFrame(CGRectMake(16 + (width - size.width) / 2, y, size.width, size.height));
            y += size.height + 4;
        }
    }
    // Both outer margins make 16, and a gap of 4 precedes each view but the first: heights 20 and
    // 34 give 16 + 20 + 4 + 34 = 74. A collapsed view still counts its gap, as it does in the
    // layout. Without a target width the cell's present width is used.
    CGSize systemLayoutSizeFittingSize(CGSize target) const override {
        const CGFloat width = std::max<CGFloat>((target.width > 0 ? target.width : bounds().size.width) - 32, 0);
        CGFloat height = 16;
        for (std::size_t i = 0; i < views_.size(); ++i) height += sizeOf(*views_[i], width).height + (i ? 4 : 0);
        return {target.width > 0 ? target.width : bounds().size.width, height};
    }

private:
    // A barcode shows at most this tall in the row; the full-screen barcode is the one to scan.
    static constexpr CGFloat kImageHeight = 110;

    static CGSize sizeOf(const UIView& view, CGFloat width) {
        if (auto imageView = dynamic_cast<const UIImageView*>(&view)) {
            auto image = imageView->image();
            // No image, or one without area, takes no height; the test also keeps zero out of both
            // divisions below.
            if (!image || image->size().width <= 0 || image->size().height <= 0) return {width, 0};
            const CGFloat ratio = image->size().height / image->size().width;
            // The width is limited by the column or by the greatest height, whichever is reached
            // first. An image of 300 by 100 in a column of 288 could be 330 wide by its height, so
            // it gets 288 by 96; a square one gets 110 by 110.
            const CGFloat shown = std::min(width, kImageHeight / ratio);
            return {shown, shown * ratio};
        }
        // An empty label is given height 0 explicitly, so that it does not hold a blank line open.
        if (auto label = dynamic_cast<const UILabel*>(&view))
            if (!label->text() || label->text()->empty()) return {width, 0};
        return {width, view.systemLayoutSizeFittingSize({width, 0}).height};
    }
    std::vector<std::shared_ptr<UIView>> views_;
};

std::shared_ptr<UITableViewCell> stackedCell(const std::string& identifier, std::vector<std::shared_ptr<UIView>> views) {
    auto cell = std::make_shared<StackedCell>(UITableViewCellStyle::Default, identifier);
    cell->stack(std::move(views));
    return cell;
}

// The default frame is provisional: in a stacked cell layoutSubviews replaces it. Only the
// header's views keep the frames they are given.
template <class V>
std::shared_ptr<V> taggedView(NSInteger tag, CGRect frame = CGRectMake(0, 0, 288, 20)) {
    auto view = std::make_shared<V>(frame);
    view->setTag(tag);
    return view;
}

// A card's number, whole over as many lines as it needs; the row grows with it.
std::shared_ptr<UILabel> numberLabel(NSInteger tag) {
    auto label = taggedView<UILabel>(tag, CGRectMake(0, 0, 288, 34));
    setShowsWholeNumber(*label);
    return label;
}

}  // namespace

// Builds the scene without a storyboard. Cell identifiers, segue names and view tags used here are
// the ones the methods above look up by value, so a change has to be made in both places.
std::shared_ptr<CardDetailGenericViewController> makeCardDetailGenericViewController() {
    auto controller = std::make_shared<CardDetailGenericViewController>();
    // The loader runs when the view is first needed, not now. It gets the controller as an
    // argument instead of capturing it, which avoids a cycle; the cast holds because the loader is
    // set on this one object.
    controller->setViewLoader([](UIViewController& base) {
        auto& detail = static_cast<CardDetailGenericViewController&>(base);
        auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
        auto table = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Plain);
        table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // The header's 150 points hold the logo or title from 10 to 100 and the subtitle from 110
        // to 138.
        auto header = std::make_shared<UIView>(CGRectMake(0, 0, view->bounds().size.width, 150));
        auto logo = taggedView<UIImageView>(110, CGRectMake(16, 10, view->bounds().size.width - 32, 90));
        logo->setContentMode(UIViewContentMode::ScaleAspectFit);
        logo->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        auto title = taggedView<UILabel>(120, CGRectMake(16, 10, view->bounds().size.width - 32, 90));
        title->setTextAlignment(NSTextAlignment::Center);
        title->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        auto subtitle = taggedView<UILabel>(130, CGRectMake(16, 110, view->bounds().size.width - 32, 28));
        subtitle->setTextAlignment(NSTextAlignment::Center);
        subtitle->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        header->addSubview(logo);
        header->addSubview(title);
        header->addSubview(subtitle);
        table->setTableHeaderView(header);
        table->registerCellFactory("Magnet", [](const std::string& id) {
            auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
            cell->textLabel()->setText(localized("Write to card"));
            cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
            return cell;
        });
        table->registerCellFactory("Barcode", [](const std::string& id) {
            auto warning = taggedView<UILabel>(102);
            // Zero means no limit on lines, so a long translation of the warning wraps and the row
            // grows with it.
            warning->setNumberOfLines(0);
            auto image = taggedView<UIImageView>(101, CGRectMake(0, 0, 288, 100));
            image->setContentMode(UIViewContentMode::ScaleAspectFit);
            return stackedCell(id, {warning, image, taggedView<UILabel>(103), numberLabel(104)});
        });
        table->registerCellFactory("Print", [](const std::string& id) {
            return stackedCell(id, {taggedView<UILabel>(101), numberLabel(102)});
        });
        table->registerCellFactory("Notes", [](const std::string& id) {
            auto notes = taggedView<UITextView>(102, CGRectMake(0, 0, 288, 60));
            // A text view that does not scroll reports the height of its whole text. Both the
            // row's height and the comparison in notesChanged depend on that.
            notes->setScrollEnabled(false);
            return stackedCell(id, {notes});
        });
        view->addSubview(table);
        detail.setView(view);
        // The screen lies below the bars, not under them.
        detail.setEdgesForExtendedLayout(UIRectEdgeNone);
        detail.setTableView(table);
    });
    UIViewController::SegueTemplate barcode;
    barcode.kind = UIStoryboardSegueKind::Show;
    // A new controller is made for each use of the segue, so no card or barcode is left over from
    // the last one; prepareForSegue then sets the card.
    barcode.destination = [](UIViewController&) -> std::shared_ptr<UIViewController> {
        return makeCardDetailBarcodeController();
    };
    controller->registerSegue("Barcode", barcode);
    UIViewController::SegueTemplate photos;
    photos.kind = UIStoryboardSegueKind::PresentModally;
    photos.destination = [](UIViewController&) -> std::shared_ptr<UIViewController> {
        // The photos are shown modally and need a navigation bar of their own, hence the wrapping
        // that prepareForSegue undoes to reach the screen.
        return std::make_shared<UINavigationController>(makeCardPhotosController());
    };
    controller->registerSegue("Photos", photos);
    return controller;
}
