/*
 * Lets the user fill in a card and writes it to the store. setCard copies a card's values into the
 * form's own members, the rows and sub-screens change only those copies, and writeCard moves them
 * into a record when the user saves. reloadData builds the table and reloadHeader the bar and
 * colours, both from these members, so a change first updates its member and dataEdited_ and then
 * asks for the redraw. Sub-screens report back through blocks that prepareForSegue installs and
 * that hold the form weakly. Saving runs from validation through a check for a removed card to
 * writeCard and, after a pause, saveCompletion, which leaves the screen.
 */
#include "cardedit/CardEditGenericViewController.h"

#include <algorithm>

#include "analytics/EventsTracker.h"
#include "Square/CardMagnetController.h"
#include "app/AppDelegate.h"
#include "app/Segues/ViewControllerSegue.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "barcode/CardCameraController.h"
#include "capture/AVCaptureDevice.h"
#include "capture/UIImagePickerController.h"
#include "cardedit/CardEditBrandsPicker.h"
#include "cardedit/CardEditSupport.h"
#include "cardedit/CardEditValueViewController.h"
#include "cards/CardContent.h"
#include "cards/CardSaving.h"
#include "cards/UIImage+CardContent.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSDate.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "settings/UIViewController+Localization.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Categories/UIImage+Operations.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Categories/UITextView+Handlers.h"
#include "ui/Categories/UITextView+Placeholder.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+CardContent.h"
#include "ui/Core/UIImageView+Loading.h"
#include "ui/Core/UIViewController+BarButtons.h"
#include "ui/Data Tables/DataSection.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "util/Execution.h"
#include "util/NSURL+Resource.h"
#include "util/String+Extensions.h"
#include "util/String+Search.h"

namespace {

// The two tags are shared by different cell kinds. 110 finds the caption of the input and text
// rows, but also the header's logo, the photo thumbnail and the title of an empty photo row; 120
// finds the value field, the comment's text view or the photo's caption.
constexpr NSInteger kCaptionTag = 110;
constexpr NSInteger kValueTag = 120;
// The pause between a stored card and saveCompletion; the overlay set up in writeCard takes the
// touches meanwhile.
constexpr double kSaveCompletionDelay = 0.5;

// Absent and empty text count alike, while a single blank counts as characters.
bool hasCharacters(const std::optional<std::string>& text) { return text && !text->empty(); }

std::shared_ptr<UIColor> promptColor() { return UIColor::colorWithRed(0.25, 0.5, 1.0, 1.0); }

// A missing key and a value that is not text both give nullopt, so a caller that assigns the
// result clears its member in either case.
std::optional<std::string> textOption(const ValueDictionary& options, std::string_view key) {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    if (const auto* text = it->second.stringPtr()) return *text;
    return std::nullopt;
}

// The scheme's list may be absent or empty, hence the fixed colour at the end: reloadHeader
// dereferences the result without a test.
std::shared_ptr<UIColor> brandColorOrDefault() {
    const auto& colors = InterfaceScheme::defaultInterfaceScheme()->brandColors();
    if (colors && !colors->empty()) return colors->front();
    return UIColor::colorWithRed(0, 0.6, 0.8, 1);
}

// "[application]" in a permission message: the application's display name from the Info dictionary.
std::string applicationDisplayName() {
    auto value = NSBundle::mainBundle()->objectForInfoDictionaryKey("Application display name");
    if (const auto* text = value.stringPtr()) return *text;
    // Without the entry the placeholder in the permission message gives way to an empty text.
    return "";
}

}  // namespace

// The photo directory is looked up once. It may be absent, which photoDidFinish tests before it
// writes.
CardEditGenericViewController::CardEditGenericViewController()
    : documents_(NSFileManager::defaultManager().libraryDirectory()) {}

CardEditGenericViewController::~CardEditGenericViewController() = default;

std::shared_ptr<CardEditGenericViewController> CardEditGenericViewController::self() {
    return sharedAs<CardEditGenericViewController>();
}

// Only members change here; nothing is redrawn. Call it before the view loads, or follow it with
// fullReload. A null card clears card_, which makes writeCard insert a new record, and leaves the
// other members as they are.
void CardEditGenericViewController::setCard(const std::shared_ptr<ZDCard>& card) {
    card_ = card;
    if (!card) return;
    // Has to come before the barcode type is read from the card: setBrand puts the brand's
    // symbology into barcodeType_, and the card's own value must win over it.
    setBrand(card->brand());
    cardName_ = card->name();
    cardComment_ = card->comment();
    printText_ = card->printedText();
    magnetText_ = card->magnetText();
    barcodeNumber_ = card->barcodeText();
    barcodeChanged_ = card->barcodeChanged();
    barcodeType_ = card->barcodeType();
    faceImageFile_ = card->faceImage();
    backImageFile_ = card->backImage();
}

void CardEditGenericViewController::setBrand(const std::shared_ptr<ZDBrand>& brand) {
    brand_ = brand;
    // Picking a brand replaces the symbology that a scan or the card supplied, while the barcode
    // number stays.
    if (brand) barcodeType_ = brand->barcodeType();
}

// ---- Screen

void CardEditGenericViewController::viewDidLoad() {
    DataViewController::viewDidLoad();
    auto table = tableView();
    if (table) {
        auto recognizer = std::make_shared<UITapGestureRecognizer>();
        std::weak_ptr<CardEditGenericViewController> weak = self();
        // The table keeps the recognizer and with it this handler, so the form is held weakly.
        recognizer->addHandler([weak](UIGestureRecognizer&) {
            if (auto form = weak.lock()) form->tapRecognized();
        });
        // The tap that closes the keyboard must still reach the table; with cancelling left on, it
        // would be taken away from the row under the finger.
        recognizer->setCancelsTouchesInView(false);
        table->addGestureRecognizer(recognizer);
    }
    // Set before reloadHeader below reads it: the save button is there from the start, and
    // cancelling asks about unsaved changes even before the first edit.
    dataEdited_ = true;
    if (table) setAdjustsContentForKeyboard(*table, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Редактирование карты");
    setSnapshotDistortion(*this, BlurDistortionStyle);
    reloadData();
    reloadHeader();
}

void CardEditGenericViewController::viewDidAppear(bool animated) {
    DataViewController::viewDidAppear(animated);
    // Paired with the end call in viewWillDisappear, so an appearance that starts the events is
    // matched by a disappearance that ends them.
    beginGeneratingLocalizationEvents(self());
}

void CardEditGenericViewController::viewWillDisappear(bool animated) {
    DataViewController::viewWillDisappear(animated);
    endGeneratingLocalizationEvents(*this);
}

// Section headers, bar titles and the "Clear" titles are translated when they are built, not when
// they are drawn, so redrawing the cells alone would leave them in the old language.
void CardEditGenericViewController::userLocaleManagerDidChangeCurrentLocale(const NSNotification&) {
    reloadHeader();
    reloadData();
}

// Meant for results from sub-screens, which can change the brand and with it the header's height,
// the colours and several rows. Typing in a row calls only reloadHeader, because reloading the
// table would rebuild the cell that holds the caret.
void CardEditGenericViewController::fullReload() {
    reloadData();
    reloadHeader();
    if (auto table = tableView()) table->reloadData();
}

// ---- Header

void CardEditGenericViewController::reloadHeader() {
    auto item = navigationItem();
    std::weak_ptr<CardEditGenericViewController> weak = self();
    if (dataEdited_) {
        auto save = barButtonWithImage(nullptr, localized("Save"), UIColor::whiteColor());
        // The button belongs to the navigation item and the item to the form, so a strong capture
        // would close a cycle and the form would never be released.
        save->setHandler([weak](UIBarButtonItem& button) {
            if (auto form = weak.lock()) form->saveButtonTouch(button.shared_from_this());
        });
        item->setRightBarButtonItem(save);
    } else {
        // An empty list takes away a save button left from an earlier call.
        item->setRightBarButtonItems({});
    }
    auto cancel = barButtonWithImage(nullptr, localized("Cancel"), UIColor::whiteColor());
    cancel->setHandler([weak](UIBarButtonItem& button) {
        if (auto form = weak.lock()) form->cancelButtonTouched(button.shared_from_this());
    });
    item->setLeftBarButtonItems({cancel});

    // A colour text that does not parse falls back to the scheme's colour, like a brand without one.
    std::shared_ptr<UIColor> color;
    if (brand_ && brand_->backgroundColor()) {
        NSError error;
        color = UIColorWithRGBA(*brand_->backgroundColor(), &error);
    }
    if (!color) color = brandColorOrDefault();

    if (auto table = tableView()) {
        if (const auto& header = table->tableHeaderView()) header->setBackgroundColor(color);
    }
    setBackgroundImage(*item, UIImageWithBackgroundColor(*color));
    // The shadow gets the same colour as the bar, so no line of another colour shows below it.
    setShadowImage(*item, UIImageWithBackgroundColor(*color, CGSizeMake(1, 1)));

    // Here "dark" speaks of the text, not of the background. White with luminance 1 gives black
    // text and the default status bar; black with luminance 0 gives white text and the light one.
    // Exactly 0.5 counts as light ground.
    bool dark = luminance(*color) >= 0.5;
    auto tint = dark ? UIColor::blackColor() : UIColor::whiteColor();
    setTintColor(*item, tint);
    setTitleTextAttributes(*item, NSAttributes{{std::string(NSForegroundColorAttributeName), Value(tint)}});
    setStatusBarStyle(*item, dark ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent);
    // The buttons were created white, which would vanish on a light brand colour, so they take the
    // computed tint as well.
    for (const auto& button : item->leftBarButtonItems()) button->setTintColor(tint);
    for (const auto& button : item->rightBarButtonItems()) button->setTintColor(tint);
    // The bar is shared by the screens of the navigation controller, so only the top one may
    // change it. When brandPickerDidEnd calls fullReload the picker is still on top: the item
    // takes the new colours, but the visible bar is left alone.
    if (auto nav = navigationController(); nav && nav->topViewController().get() == this)
        adjustNavigationBarAppearance(*nav, item);
}

// ---- Table

void CardEditGenericViewController::reloadData() {
    auto table = tableView();
    if (table) {
        if (auto header = table->tableHeaderView()) {
            auto logo = std::dynamic_pointer_cast<UIImageView>(header->viewWithTag(kCaptionTag));
            CGRect frame = header->frame();
            if (brand_) {
                if (logo) setImageAtURL(logo, URLWithResourceString(brand_->brandImage().value_or("")), false);
                // The logo strip is a quarter as high as it is wide: a header 320 points wide
                // becomes 80 high. Without a brand the height is 0 and the strip disappears.
                frame.size.height = frame.size.width * 0.25;
            } else {
                frame.size.height = 0;
            }
            header->setFrame(frame);
            // A table view takes over a changed header height only when the header is assigned
            // again; setting the frame alone would leave the rows at their old place.
            table->setTableHeaderView(header);
        }
    }

    // Sections and rows are built anew each time, so no handler of an earlier build stays in the
    // table.
    auto brandSection = std::make_shared<DataSection>();
    brandSection->rows().push_back(brandDataRow());

    auto dataSection = std::make_shared<DataSection>();
    dataSection->setHeaderText(localized("Card data"));
    // The setting hides only the row. A stripe text the card already has stays in magnetText_ and
    // is written back on saving. The row also shifts those below it, so nothing may rely on fixed
    // row numbers.
    if (UserDefaults::sharedDefaults()->magnetEnabled()) dataSection->rows().push_back(magnetDataRow());
    dataSection->rows().push_back(barcodeDataRow());
    dataSection->rows().push_back(printDataRow());

    auto additional = std::make_shared<DataSection>();
    additional->setHeaderText(localized("Additional"));
    additional->rows().push_back(faceImageDataRow());
    additional->rows().push_back(backImageDataRow());
    additional->rows().push_back(commentDataRow());

    setSections({brandSection, dataSection, additional});
    if (table) table->reloadData();
}

namespace {

// The display-only "Input" rows: a caption above the value while there is one, else the field's name as a
// blue prompt.
std::shared_ptr<UITableViewCell> valueInputCell(UITableView& table, const NSIndexPath& path,
                                                const std::optional<std::string>& value, const std::string& key,
                                                const std::optional<std::string>& shownValue, bool disclosure) {
    auto cell = table.dequeueReusableCellWithIdentifier("Input", path);
    auto caption = tagged<UILabel>(cell, kCaptionTag);
    auto field = tagged<UITextField>(cell, kValueTag);
    if (caption) caption->setFont(regularBrandedFontOfSize(11));
    if (field) {
        // The printed-number row takes cells of the same kind and turns interaction on. A reused
        // cell has to be switched off again, so that a tap selects the row instead of opening the
        // keyboard.
        field->setUserInteractionEnabled(false);
        field->setFont(regularBrandedFontOfSize(16));
    }
    // The value alone decides between the two looks; shownValue merely replaces the text on
    // display. Both branches set every text and the field's colour, because a reused cell still
    // carries those of another row.
    if (hasCharacters(value)) {
        if (caption) caption->setText(localized(key));
        if (field) {
            field->setText(shownValue.value_or(*value));
            field->setTextColor(UIColor::blackColor());
        }
    } else {
        if (caption) caption->setText(std::nullopt);
        if (field) {
            field->setText(localized(key));
            field->setTextColor(promptColor());
        }
    }
    if (disclosure) cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

}  // namespace

std::shared_ptr<DataRow> CardEditGenericViewController::brandDataRow() {
    std::weak_ptr<CardEditGenericViewController> weak = self();
    auto row = std::make_shared<DataRow>();
    row->setHeight(44);
    row->setDisplayHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto form = weak.lock();
        // The table needs a cell in any case, so a handler that outlives the form returns an
        // undressed one.
        if (!form) return table.dequeueReusableCellWithIdentifier("Input", path);
        // The row shows the name kept in the form, not the brand's: a free name and a chosen brand
        // look the same here.
        return valueInputCell(table, path, form->cardName_, "Brand (shop name)", std::nullopt, false);
    });
    row->setSelectionHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto form = weak.lock();
        if (!form) return;
        // The cell goes along as the sender of the segue.
        performSegueIfAvailable(*form, "Brand", table.cellForRowAtIndexPath(path));
    });
    return row;
}


std::shared_ptr<DataRow> CardEditGenericViewController::magnetDataRow() {
    std::weak_ptr<CardEditGenericViewController> weak = self();
    auto row = std::make_shared<DataRow>();
    row->setHeight(44);
    row->setDisplayHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto form = weak.lock();
        if (!form) return table.dequeueReusableCellWithIdentifier("Input", path);
        // The stripe data itself is never shown.
        return valueInputCell(table, path, form->magnetText_, "Magnet stripe", localized("Data were recorded"), true);
    });
    row->setSelectionHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto form = weak.lock();
        if (!form) return;
        auto cell = table.cellForRowAtIndexPath(path);
        EventsTracker::sharedTracker()->sendTagEventAction("Карта KX", "Клик по полю", "Магнитная полоса");
        // The segue shows the stripe screen; its answer comes back through magnetDidFinish.
        performSegueIfAvailable(*form, "Magnet", cell);
    });
    // The pointer to member tells the shared swipe code which text of the form to watch and clear.
    addClearSwipe(*row, &CardEditGenericViewController::magnetText_);
    return row;
}

// The "Clear" swipe of a row whose text the form keeps in `field`: offered while the text has characters, it
// forgets the text, marks the form edited and redraws the header and the row.
void CardEditGenericViewController::addClearSwipe(DataRow& row, std::optional<std::string> CardEditGenericViewController::*field) {
    std::weak_ptr<CardEditGenericViewController> weak = self();
    // The style is worked out when the table asks for it, from the form's current text. A row
    // therefore gains or loses the swipe as the text comes and goes, without being rebuilt.
    row.setEditingStyleHandler([weak, field](UITableView&, const NSIndexPath&) {
        auto form = weak.lock();
        return form && hasCharacters((*form).*field) ? UITableViewCellEditingStyle::Delete : UITableViewCellEditingStyle::None;
    });
    row.setEditingHandler([weak, field](UITableView& table, const NSIndexPath& path, UITableViewCellEditingStyle) {
        if (auto form = weak.lock()) {
            (*form).*field = std::nullopt;
            form->dataEdited_ = true;
            form->reloadHeader();
        }
        // The redraw replaces the value by the prompt.
        table.reloadRowsAtIndexPaths({path}, UITableViewRowAnimation::Automatic);
    });
    row.setTitleForDeleteConfirmationButton(localized("Clear"));
}

std::shared_ptr<DataRow> CardEditGenericViewController::barcodeDataRow() {
    std::weak_ptr<CardEditGenericViewController> weak = self();
    auto row = std::make_shared<DataRow>();
    row->setHeight(44);
    row->setDisplayHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto form = weak.lock();
        if (!form) return table.dequeueReusableCellWithIdentifier("Input", path);
        return valueInputCell(table, path, form->barcodeNumber_, "Barcode", std::nullopt, true);
    });
    row->setSelectionHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto form = weak.lock();
        if (!form) return;
        // Fetched before the permission request, because the answer may arrive much later, when
        // the index path could mean another row. The block holds the cell so that it can still
        // serve as sender.
        std::shared_ptr<NSObject> cell = table.cellForRowAtIndexPath(path);
        form->requestBarcodeCameraAccess([weak, cell](bool authorized) {
            auto form = weak.lock();
            // A refusal ends here without a message, since requestCameraAccess has already shown
            // its own.
            if (form && authorized) performSegueIfAvailable(*form, "Barcode.Scan", cell);
        });
    });
    // The symbology and the typed-by-hand mark stay with the form.
    addClearSwipe(*row, &CardEditGenericViewController::barcodeNumber_);
    return row;
}

std::shared_ptr<DataRow> CardEditGenericViewController::printDataRow() {
    std::weak_ptr<CardEditGenericViewController> weak = self();
    auto row = std::make_shared<DataRow>();
    row->setHeight(44);
    // This mark lets barcodeScanDidFinish find the row, whose position depends on whether the
    // stripe row is shown. Keep both texts equal when changing one.
    row->userInfo()["identifier"] = Value(std::string("Print"));
    row->setDisplayHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto cell = table.dequeueReusableCellWithIdentifier("Input", path);
        auto form = weak.lock();
        if (!form) return cell;
        auto caption = tagged<UILabel>(cell, kCaptionTag);
        auto field = tagged<UITextField>(cell, kValueTag);
        if (caption) {
            caption->setFont(regularBrandedFontOfSize(11));
            caption->setTextColor(UIColor::blackColor());
        }
        if (field) {
            field->setTextColor(UIColor::blackColor());
            field->setUserInteractionEnabled(true);
            field->setFont(regularBrandedFontOfSize(16));
            field->setKeyboardType(UIKeyboardType::NumbersAndPunctuation);
            // The display handler runs again each time the row is drawn, often on the same field.
            // Without this call the handlers would pile up, and one keystroke would run all of
            // them.
            field->removeHandlers();
            // The field sits inside the cell and the cell inside the table, so strong captures in
            // the field's own handlers would make cycles.
            std::weak_ptr<UITableView> weakTable = std::static_pointer_cast<UITableView>(table.shared_from_this());
            std::weak_ptr<UITableViewCell> weakCell = cell;
            std::weak_ptr<UILabel> weakCaption = caption;
            field->addHandler(UIControlEventEditingChanged, [weak](UIControl& control) {
                auto form = weak.lock();
                if (!form) return;
                // The text is taken over at each change, not at the end of editing, so saving with
                // the keyboard still open loses nothing. The row is not reloaded here, as that
                // would disturb the typing.
                form->printText_ = static_cast<UITextField&>(control).text();
                form->dataEdited_ = true;
                form->reloadHeader();
            });
            field->addHandler(UIControlEventEditingDidEnd, [weakTable, weakCell](UIControl&) {
                auto table = weakTable.lock();
                auto cell = weakCell.lock();
                if (!table || !cell) return;
                // The position is asked for now because the cell may have moved since it was
                // drawn. A cell that is no longer in the table has no path and needs no redraw.
                // The redraw brings the prompt back when the text was deleted.
                if (auto path = table->indexPathForCell(cell))
                    table->reloadRowsAtIndexPaths({*path}, UITableViewRowAnimation::Automatic);
            });
            field->addHandler(UIControlEventEditingDidBegin, [weakCaption](UIControl& control) {
                // As soon as typing starts the field's name moves from the placeholder to the
                // caption, the look the row has with a value.
                if (auto caption = weakCaption.lock()) caption->setText(localized("Printed number"));
                static_cast<UITextField&>(control).setPlaceholder(std::nullopt);
            });
        }
        if (hasCharacters(form->printText_)) {
            if (caption) caption->setText(localized("Printed number"));
            if (field) {
                field->setPlaceholder(std::nullopt);
                field->setText(*form->printText_);
            }
        } else {
            if (caption) caption->setText(std::nullopt);
            if (field) {
                field->setText("");
                field->setPlaceholder(localized("Printed number"));
            }
        }
        // A reused cell may still show the arrow of the stripe or barcode row.
        cell->setAccessoryType(UITableViewCellAccessoryType::None);
        return cell;
    });
    row->setSelectionHandler([](UITableView& table, const NSIndexPath& path) {
        // The whole row is a target: a tap beside the field also puts the caret into it.
        if (auto cell = table.cellForRowAtIndexPath(path)) beginEditing(*cell);
    });
    addClearSwipe(*row, &CardEditGenericViewController::printText_);
    return row;
}

// Switches one existing row between its two states, with a photo and without. Whatever one branch
// sets, the other has to set or reset too: display, selection, swipe, title and height. Otherwise
// the row would keep a piece of its former state.
void CardEditGenericViewController::reloadPhotoRow(const std::shared_ptr<DataRow>& row, PhotoSide side) {
    std::weak_ptr<CardEditGenericViewController> weak = self();
    std::weak_ptr<DataRow> weakRow = row;
    const auto& file = side == PhotoSide::Face ? faceImageFile_ : backImageFile_;
    const std::string key = side == PhotoSide::Face ? "Face side photo" : "Back side photo";
    if (hasCharacters(file)) {
        // The handler gets its own copy of the name, so the row goes on showing this file until it
        // is set up again. Code that changes the file member has to call this method or rebuild
        // the rows.
        std::string name = *file;
        row->setDisplayHandler([name, key](UITableView& table, const NSIndexPath& path) {
            auto cell = table.dequeueReusableCellWithIdentifier("Photo", path);
            if (auto thumbnail = tagged<UIImageView>(cell, kCaptionTag)) {
                auto content = std::make_shared<CardContent>();
                content->setSize(CGSizeMake(100, 63));
                content->setBorderWidth(0);
                content->setCornerRadius(8);
                content->setContentMode(5);
                content->setImageName(name);
                setCardContent(thumbnail, content);
            }
            if (auto caption = tagged<UILabel>(cell, kValueTag)) {
                caption->setFont(regularBrandedFontOfSize(11));
                caption->setText(localized(key));
            }
            return cell;
        });
        // A row with a photo does not open the camera; the user clears the photo first and then
        // taps the empty row.
        row->setSelectionHandler(nullptr);
        // Needs no look at the form, because this state exists only while there is a file name.
        row->setEditingStyleHandler(
            [](UITableView&, const NSIndexPath&) { return UITableViewCellEditingStyle::Delete; });
        // The row owns this handler, so it is captured weakly; a strong pointer would keep the row
        // alive through itself.
        row->setEditingHandler([weak, weakRow, side](UITableView& table, const NSIndexPath& path,
                                                     UITableViewCellEditingStyle) {
            auto form = weak.lock();
            auto row = weakRow.lock();
            if (form && row) {
                // The file stays where it is: only the form forgets it.
                (side == PhotoSide::Face ? form->faceImageFile_ : form->backImageFile_) = std::nullopt;
                // Turns the row into its empty state and thereby replaces the very handler that is
                // running. The lines after it use only locals and parameters, and a new line here
                // should not read a captured value.
                form->reloadPhotoRow(row, side);
                form->dataEdited_ = true;
                form->reloadHeader();
            }
            // The row needs another kind of cell now, which only a reload fetches.
            table.reloadRowsAtIndexPaths({path}, UITableViewRowAnimation::Automatic);
        });
        row->setTitleForDeleteConfirmationButton(localized("Clear"));
        // The height comes from the cell's own layout here, while the empty row has a fixed 44.
        row->setHeight(UITableViewAutomaticDimension);
    } else {
        row->setDisplayHandler([key](UITableView& table, const NSIndexPath& path) {
            auto cell = table.dequeueReusableCellWithIdentifier("Segue", path);
            if (auto title = tagged<UILabel>(cell, kCaptionTag)) {
                title->setFont(regularBrandedFontOfSize(16));
                title->setText(localized(key));
            }
            return cell;
        });
        row->setSelectionHandler([weak, side](UITableView& table, const NSIndexPath& path) {
            auto form = weak.lock();
            if (!form) return;
            std::shared_ptr<NSObject> cell = table.cellForRowAtIndexPath(path);
            // The segue is chosen by side, and prepareForSegue derives the side from its name
            // again, so the two names must agree in both places.
            form->requestPhotoCameraAccess([weak, cell, side](bool authorized) {
                auto form = weak.lock();
                if (form && authorized)
                    performSegueIfAvailable(*form, side == PhotoSide::Face ? "Photo.Face" : "Photo.Back", cell);
            });
        });
        // Takes back what the photo state installed; otherwise the empty row would still offer
        // "Clear".
        row->setEditingStyleHandler(nullptr);
        row->setEditingHandler(nullptr);
        row->setTitleForDeleteConfirmationButton(std::nullopt);
        row->setHeight(44);
    }
}

std::shared_ptr<DataRow> CardEditGenericViewController::faceImageDataRow() {
    auto row = std::make_shared<DataRow>();
    // The row has to exist first, since reloadPhotoRow fills a given row and its handlers refer
    // back to it weakly.
    reloadPhotoRow(row, PhotoSide::Face);
    return row;
}

std::shared_ptr<DataRow> CardEditGenericViewController::backImageDataRow() {
    auto row = std::make_shared<DataRow>();
    reloadPhotoRow(row, PhotoSide::Back);
    return row;
}

std::shared_ptr<DataRow> CardEditGenericViewController::commentDataRow() {
    std::weak_ptr<CardEditGenericViewController> weak = self();
    auto row = std::make_shared<DataRow>();
    // The row is as high as its text needs, which is what allows resizeCheck below to change the
    // height during typing.
    row->setHeight(UITableViewAutomaticDimension);
    row->setDisplayHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto cell = table.dequeueReusableCellWithIdentifier("Text", path);
        auto form = weak.lock();
        if (!form) return cell;
        auto caption = tagged<UILabel>(cell, kCaptionTag);
        auto textView = tagged<UITextView>(cell, kValueTag);
        if (caption) {
            caption->setFont(regularBrandedFontOfSize(11));
            // Cleared first because a reused cell may carry the caption from before; it comes back
            // below when there is a comment.
            caption->setText(std::nullopt);
        }
        if (!textView) return cell;
        textView->setFont(regularBrandedFontOfSize(16));
        if (hasCharacters(form->cardComment_)) {
            if (caption) caption->setText(localized("Card comments"));
            setPlaceholder(*textView, std::nullopt);
        } else {
            setPlaceholder(*textView, localized("Card comments"));
        }
        textView->setText(form->cardComment_.value_or(""));
        // A text view has inner margins by default. Both are removed so that the text begins at
        // the view's edge.
        textView->textContainer()->setLineFragmentPadding(0);
        textView->setTextContainerInset(UIEdgeInsetsZero);

        std::weak_ptr<UITableView> weakTable = std::static_pointer_cast<UITableView>(table.shared_from_this());
        std::weak_ptr<UITableViewCell> weakCell = cell;
        std::weak_ptr<UILabel> weakCaption = caption;
        // Grows or shrinks the row with the text, without animation and without losing the caret.
        auto resizeCheck = [weakTable](UITextView& view) {
            // Compares the size the text needs with the size the view has. A view of 300 by 20
            // whose text now needs 300 by 39 gets a new layout; while the two are equal, a
            // keystroke costs no table update.
            CGSize fitting = view.systemLayoutSizeFittingSize(UILayoutFittingCompressedSize);
            CGSize size = view.bounds().size;
            if (fitting.width == size.width && fitting.height == size.height) return;
            auto table = weakTable.lock();
            if (!table) return;
            UIView::setAnimationsEnabled(false);
            // An empty update makes the table ask for the row heights again without reloading
            // cells, so the text view remains first responder. Animations are off only around this
            // pair and must be turned on again, because the switch applies to all views.
            table->beginUpdates();
            table->endUpdates();
            UIView::setAnimationsEnabled(true);
        };
        setDidChangeBlock(*textView, [weak, resizeCheck](UITextView& view) {
            auto form = weak.lock();
            if (!form) return;
            form->cardComment_ = view.text();
            form->dataEdited_ = true;
            // Redraws only the bar. The row itself is left alone, as reloading it would end the
            // editing.
            form->reloadHeader();
            resizeCheck(view);
        });
        setDidBeginEditingBlock(*textView, [weakCaption, resizeCheck](UITextView& view) {
            if (auto caption = weakCaption.lock()) caption->setText(localized("Card comments"));
            setPlaceholder(view, std::nullopt);
            // The caption has appeared and the placeholder has gone, which may change the space
            // needed before a single letter is typed.
            resizeCheck(view);
        });
        setDidEndEditingBlock(*textView, [weakTable, weakCell](UITextView&) {
            auto table = weakTable.lock();
            auto cell = weakCell.lock();
            if (!table || !cell) return;
            if (auto path = table->indexPathForCell(cell))
                table->reloadRowsAtIndexPaths({*path}, UITableViewRowAnimation::Automatic);
        });
        return cell;
    });
    return row;
}

// ---- Validation

std::vector<NSError> CardEditGenericViewController::errorForData() const {
    // An empty list means that the form may be saved. saveButtonTouch shows only the first entry,
    // so a more important error belongs further forward.
    std::vector<NSError> errors;
    // A name or a brand is enough; blanks count as a name.
    if (!hasCharacters(cardName_) && !brand_) {
        std::string description = localized("Empty brand error description");
        ValueDictionary info{{std::string(NSLocalizedDescriptionKey), Value(description)}};
        errors.emplace_back(std::string(EditErrorDomain), EditErrorEmptyBrand, description, std::move(info));
    }
    return errors;
}

// ---- Camera permission

void CardEditGenericViewController::requestPhotoCameraAccess(AccessCompletion completion) {
    // Differs from the barcode request only in the explanation, which the user sees when access
    // has been refused.
    requestCameraAccess(replaced(localized("Camera photo access template"), "[application]", applicationDisplayName()),
                        std::move(completion));
}

void CardEditGenericViewController::requestBarcodeCameraAccess(AccessCompletion completion) {
    requestCameraAccess(
        replaced(localized("Camera barcode access template"), "[application]", applicationDisplayName()),
        std::move(completion));
}

// The completion may be empty and receives true only when the camera may be used. With access
// already granted it runs before this method returns, after a first request it runs later, so
// callers must not count on either order.
void CardEditGenericViewController::requestCameraAccess(const std::string& message, AccessCompletion completion) {
    switch (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo)) {
    case AVAuthorizationStatus::Authorized:
        if (completion) completion(true);
        return;
    case AVAuthorizationStatus::NotDetermined:
        // The answer comes on a background queue.
        AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [completion](bool granted) {
            // The completion performs segues, which UIKit allows on the main thread only.
            performInMain([completion, granted] {
                if (completion) completion(granted);
            });
        });
        return;
    case AVAuthorizationStatus::Denied:
    case AVAuthorizationStatus::Restricted:
        break;
    }
    // The system asks the user only once. After a refusal the way leads through the settings, so
    // this alert offers them, and the caller gets false.
    showSettingsAccessAlert(message, localized("Cancel"), localized("Settings"), [completion] {
        if (completion) completion(false);
    });
}

void CardEditGenericViewController::tapRecognized() {
    // Ending the editing runs the end handlers of the field or text view, which redraw their row.
    if (auto table = tableView()) table->endEditing(true);
}

// ---- Sub-screens

void CardEditGenericViewController::prepareForSegue(UIStoryboardSegue& storyboardSegue,
                                                     const std::shared_ptr<NSObject>& sender) {
    DataViewController::prepareForSegue(storyboardSegue, sender);
    std::weak_ptr<CardEditGenericViewController> weak = self();
    const auto& identifier = storyboardSegue.identifier();
    auto destination = storyboardSegue.destinationViewController();
    if (!destination) return;
    if (identifier == "Brand") {
        if (auto picker = std::dynamic_pointer_cast<CardEditBrandsPicker>(destination)) {
            // Set while the segue is being prepared, before the picker's viewDidLoad copies it
            // into the text field.
            picker->setValue(cardName_.value_or(""));
            // The picker owns the handler, so even the picker itself is captured weakly.
            std::weak_ptr<CardEditBrandsPicker> weakPicker = picker;
            picker->setOnDidEndEditing([weak, weakPicker](const std::string& value,
                                                          const std::shared_ptr<ZDBrand>& brand) {
                if (auto form = weak.lock()) form->brandPickerDidEnd(value, brand, weakPicker.lock());
            });
        }
    } else if (identifier == "Barcode.Scan") {
        auto flow = std::dynamic_pointer_cast<CardBarcodeController>(destination);
        if (!flow) {
            ZDLogError("The segue 'Barcode.Scan' leads to no scan flow: its result cannot come back");
            return;
        }
        std::weak_ptr<UIViewController> scanner = flow;
        // The sender travels along because a request for manual input starts the next segue from
        // the same cell.
        flow->setOnFinishing([weak, scanner, sender](CardBarcodeController::Result result,
                                                     const ValueDictionary& options) {
            if (auto form = weak.lock()) form->barcodeScanDidFinish(scanner, sender, result, options);
        });
    } else if (identifier == "Barcode.Manual") {
        if (auto editor = std::dynamic_pointer_cast<CardEditValueViewController>(destination)) {
            editor->setValue(barcodeNumber_);
            editor->setCaption(localized("Number for barcode generation"));
            editor->setKeyboardType(UIKeyboardType::NumberPad);
            // Wider than the number pad suggests: the set holds letters as well as digits.
            editor->setAllowedCharacters(NSCharacterSet::alphanumericCharacterSet());
            auto own = navigationItem();
            auto theirs = editor->navigationItem();
            // The editor knows nothing of the brand, so it takes the look that reloadHeader stored
            // in the form's own item. Without these lines the bar would change colour on the way
            // in.
            setTintColor(*theirs, tintColor(*own));
            setTitleTextAttributes(*theirs, titleTextAttributes(*own));
            setStatusBarStyle(*theirs, statusBarStyle(*own));
            setBackgroundImage(*theirs, backgroundImage(*own));
            setShadowImage(*theirs, shadowImage(*own));
            std::weak_ptr<CardEditValueViewController> weakEditor = editor;
            editor->setDoneBlock([weak, weakEditor](const std::optional<std::string>& value) {
                if (auto form = weak.lock()) form->manualBarcodeDidEnd(value, weakEditor.lock());
            });
        }
    } else if (identifier == "Magnet") {
        // A navigation controller whose top screen is the stripe screen.
        auto nav = std::dynamic_pointer_cast<UINavigationController>(destination);
        // Accepts the stripe screen inside a navigation controller or directly. An empty
        // navigation controller gives null and ends in the log message below.
        auto screen = std::dynamic_pointer_cast<CardMagnetController>(nav ? nav->topViewController() : destination);
        if (!screen) {
            ZDLogError("The segue 'Magnet' leads to no stripe screen: its result cannot come back");
            return;
        }
        screen->setBrand(brand_);
        // This is the outer controller, not the stripe screen in it, because magnetDidFinish has
        // to dismiss what was presented.
        std::weak_ptr<UIViewController> presented = destination;
        screen->setDoneBlock([weak, presented](bool cancelled, const ValueDictionary& mediaInfo) {
            if (auto form = weak.lock()) form->magnetDidFinish(cancelled, mediaInfo, presented);
        });
    } else if (identifier == "Photo.Face" || identifier == "Photo.Back") {
        auto flow = std::dynamic_pointer_cast<CardCameraController>(destination);
        if (!flow) {
            ZDLogError("The segue '{}' leads to no photo flow: its result cannot come back", identifier);
            return;
        }
        PhotoSide side = identifier == "Photo.Face" ? PhotoSide::Face : PhotoSide::Back;
        flow->setTitle(localized(side == PhotoSide::Face ? "Face side" : "Back side"));
        std::weak_ptr<UIViewController> camera = flow;
        flow->setCompletion([weak, camera, side](bool canceled, const std::optional<ValueDictionary>& options) {
            if (auto form = weak.lock()) form->photoDidFinish(side, canceled, options, camera);
        });
    }
}

void CardEditGenericViewController::brandPickerDidEnd(const std::string& value, const std::shared_ptr<ZDBrand>& brand,
                                                      const std::shared_ptr<UIViewController>& picker) {
    // Without a chosen brand the form keeps its symbology (the brand setter leaves it then).
    setBrand(brand);
    // An empty text is stored as it is; hasCharacters treats it like an absent name.
    cardName_ = value;
    dataEdited_ = true;
    // Redrawn before the picker is popped, so the form already shows the new brand when it slides
    // back into view.
    fullReload();
    if (picker) {
        if (auto nav = picker->navigationController()) nav->popViewControllerAnimated(true);
    }
}

void CardEditGenericViewController::barcodeScanDidFinish(const std::weak_ptr<UIViewController>& scanner,
                                                         const std::shared_ptr<NSObject>& sender,
                                                         CardBarcodeController::Result result,
                                                         const ValueDictionary& options) {
    auto controller = scanner.lock();
    if (!controller) return;
    std::weak_ptr<CardEditGenericViewController> weak = self();
    // The result is handled only after the scanner has left: the next step may open another screen
    // or place the caret, neither of which works reliably during a transition. The block copies
    // the options, as the caller's reference may not live that long.
    controller->dismissViewControllerAnimated(true, [weak, sender, result, options] {
        auto form = weak.lock();
        if (!form) return;
        switch (result) {
        case CardBarcodeController::Result::Scanned: {
            // Type and number are replaced together, so a number never keeps the symbology of an
            // earlier scan. An entry missing from the options clears its member.
            form->barcodeType_ = textOption(options, "barcodeType");
            form->barcodeNumber_ = textOption(options, "barcodeText");
            form->dataEdited_ = true;
            form->fullReload();
            break;
        }
        case CardBarcodeController::Result::RequiredManual:
            performSegueIfAvailable(*form, "Barcode.Manual", sender);
            break;
        case CardBarcodeController::Result::RequiredPrint: {  // the caret into the printed number
            auto table = form->tableView();
            if (!table) break;
            const auto& sections = form->sections();
            // Searches for the mark instead of using a fixed path. The printed number is row 1 of
            // section 1 without the stripe row and row 2 with it.
            for (std::size_t s = 0; s < sections.size(); ++s) {
                const auto& rows = sections[s]->rows();
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    auto it = rows[r]->userInfo().find("identifier");
                    if (it == rows[r]->userInfo().end() || !it->second.stringPtr() ||
                        *it->second.stringPtr() != "Print")
                        continue;
                    NSIndexPath path{NSInteger(s), NSInteger(r)};
                    table->scrollToRowAtIndexPath(path, UITableViewScrollPosition::None, true);
                    // A table view returns no cell for a row outside its visible part, hence the
                    // scroll before and the test here.
                    if (auto cell = table->cellForRowAtIndexPath(path)) beginEditing(*cell);
                }
            }
            break;
        }
        case CardBarcodeController::Result::Cancelled:
            break;
        }
    });
}

void CardEditGenericViewController::manualBarcodeDidEnd(const std::optional<std::string>& value,
                                                        const std::shared_ptr<UIViewController>& editor) {
    // The value may be absent, which clears the number. The symbology is left alone, so the typed
    // number is paired with the type from the brand, the card or the last scan.
    barcodeNumber_ = value;
    barcodeChanged_ = true;
    dataEdited_ = true;
    fullReload();
    if (editor) {
        if (auto nav = editor->navigationController()) nav->popViewControllerAnimated(true);
    }
}

void CardEditGenericViewController::magnetDidFinish(bool cancelled, const ValueDictionary& mediaInfo,
                                                    const std::weak_ptr<UIViewController>& presented) {
    if (!cancelled) {
        // Cancelling keeps the earlier stripe text, but a finished reading without a "number" text
        // clears it.
        magnetText_ = textOption(mediaInfo, "number");
        dataEdited_ = true;
        fullReload();
    }
    // Runs after a cancel as well, since the stripe screen does not go away by itself here.
    if (auto controller = presented.lock()) controller->dismissViewControllerAnimated(true);
}

void CardEditGenericViewController::photoDidFinish(PhotoSide side, bool canceled,
                                                   const std::optional<ValueDictionary>& options,
                                                   const std::weak_ptr<UIViewController>& camera) {
    // Becomes true only when there was a picture that could not be stored. A cancel, or options
    // without a picture, passes without a message.
    bool photoLost = false;
    if (!canceled && options) {
        std::shared_ptr<UIImage> image;
        if (auto it = options->find(UIImagePickerControllerEditedImage); it != options->end())
            image = it->second.objectAs<UIImage>();
        // The version the user cropped comes first; the original is used when that is absent or is
        // not an image.
        if (!image) {
            if (auto it = options->find(UIImagePickerControllerOriginalImage); it != options->end())
                image = it->second.objectAs<UIImage>();
        }
        if (image) {
            auto scaled = resized(image, contentSize_);
            // Each photo gets a new name, so the file of the earlier photo is not overwritten. If
            // the user then leaves without saving, the stored card still finds its old picture.
            std::string name = newHexIdentifier() + ".jpg";
            auto data = scaled ? UIImageJPEGRepresentation(scaled, 0.75) : std::nullopt;
            NSError error;
            // The order of the tests matters: without JPEG data or a directory the write is not
            // attempted and nothing empty is dereferenced. The atomic write leaves no half file
            // under the new name.
            bool written = data && documents_ &&
                           NSFileManager::defaultManager().writeAtomically(
                               stringByAppendingPathComponent(*documents_, name), *data, &error);
            if (written) {
                dataEdited_ = true;
                (side == PhotoSide::Face ? faceImageFile_ : backImageFile_) = name;
                fullReload();
            } else {
                // A card must not name a photo that is not on disk: the earlier photo stays.
                ZDLogError("Card photo could not be stored: {}", data ? error.localizedDescription() : "no JPEG data");
                photoLost = true;
            }
        }
    }
    auto tell = [photoLost] {
        if (!photoLost) return;
        std::make_shared<UIAlertView>(localized("Warning"), localized("Photo not stored"), nullptr, localized("Ok"))->show();
    };
    if (auto controller = camera.lock()) {
        // The message waits until the camera has gone, since an alert shown earlier would compete
        // with the dismissal. With the camera already released it is shown at once.
        controller->dismissViewControllerAnimated(true, tell);
    } else {
        tell();
    }
}

// ---- Saving and leaving

void CardEditGenericViewController::saveButtonTouch(const std::shared_ptr<NSObject>&) {
    auto errors = errorForData();
    if (!errors.empty()) {
        auto alert = std::make_shared<UIAlertView>(localized("Warning"), errors.front().localizedDescription(), nullptr,
                                                   localized("Ok"));
        alert->show();
        return;
    }
    // A synchronisation may have removed the card while the form was open: the edit would be lost in it.
    if (card_ && isCardGone(*card_)) {
        std::weak_ptr<CardEditGenericViewController> weak = self();
        // Neither answer touches the removed record: "keep" writes the form into a new card, the
        // other one leaves the screen.
        askToKeepEditAsNewCard([weak](bool keep) {
            auto form = weak.lock();
            if (!form) return;
            if (keep) {
                form->writeCard(true);
            } else {
                form->leaveWithoutSaving();
            }
        });
        return;
    }
    writeCard(false);
}

void CardEditGenericViewController::writeCard(bool asNewCard) {
    // These keys have to match the setters below one by one. Their old values are what
    // undoCardWrite receives after a failed save, so a setter added without its key would leave
    // that value out of the undo.
    static const std::vector<std::string> writtenKeys{
        "identifier", "brand",          "name",        "searchTerms", "printedText", "comment",     "magnetText",
        "barcodeText", "barcodeChanged", "barcodeType", "faceImage",   "backImage",   "originState", "modifiedAt"};
    auto context = managedObjectContext(NSThread::currentThread());
    // The flow that showed the form decides how it leaves, whatever became of the card.
    const bool addingCard = !card_;
    std::shared_ptr<ZDCard> card;
    ValueDictionary before;
    if (card_ && !asNewCard) {
        card = card_;
        // Has to be read before the first setter runs, otherwise the undo would be given the new
        // values.
        before = valuesForKeys(*card, writtenKeys);
    } else {
        // A card kept as new takes over the notes the removed one had; they are not part of the form.
        ValueDictionary carried;
        if (card_) carried["notes"] = card_->valueForKey("notes");
        card = insertNewCard(context, carried);
        if (!card) return;
    }
    // The old values are collected only for an existing card, so an empty dictionary marks a new
    // record, including one that replaces a removed card.
    const bool inserted = before.empty();
    // The back end refuses a card without an identifier.
    if (!hasCharacters(card->identifier())) card->setIdentifier(newHexIdentifier());
    card->setBrand(brand_);
    card->setName(cardName_);
    // Derived from the name on each write, so the two cannot drift apart; without a name the
    // search terms are cleared too.
    card->setSearchTerms(cardName_ ? std::optional<std::string>(latinString(*cardName_)) : std::nullopt);
    card->setPrintedText(printText_);
    card->setComment(cardComment_);
    card->setMagnetText(magnetText_);
    card->setBarcodeText(barcodeNumber_);
    card->setBarcodeChanged(barcodeChanged_);
    card->setBarcodeType(barcodeType_);
    card->setFaceImage(faceImageFile_);
    card->setBackImage(backImageFile_);
    // State and time are set on each write, even when the user changed nothing. The time counts
    // seconds from the start of 2001, not from 1970.
    card->setOriginState(DataEntityOriginModified);
    card->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());

    // Nothing is announced for a card the store did not take: the form stays with the user's edit.
    if (!saveContext(context)) {
        // card_ has not been touched yet, so another tap on save takes the same way again; with a
        // removed card the question is asked once more.
        undoCardWrite(*context, card, before);
        showCardNotSavedAlert();
        return;
    }
    // From here the form stands for the new record. addingCard was read earlier and is not
    // affected by this.
    if (asNewCard) card_ = card;
    ValueDictionary options{{"cardId", Value(card->identifier().value_or(""))}};
    EventsTracker::sharedTracker()->sendEvent(
        inserted ? EventsTracker::Event::GenericCardInserted : EventsTracker::Event::GenericCardModified,
        Value(options), EventsTracker::Analytics::Zendarox);
    // Posted only after the save, so that listeners who read the store find the new values.
    NSNotificationCenter::defaultCenter().postNotificationName(CardsModifiedNotification);
    if (auto delegate = app()) {
        delegate->queueCards();
    } else {
        ZDLogInfo("No application delegate: the saved card waits for the next synchronisation");
    }
    // The texts were taken over during typing, so closing the keyboard this late loses nothing.
    view()->endEditing(true);

    auto tracker = EventsTracker::sharedTracker();
    std::string label = card->displayName();
    tracker->sendTagEventAction("Карта", "Добавить карту", label);
    if (card->magnetText()) tracker->sendTagEventAction("Карта KX", "Сохранение", label);

    // Takes every touch, the bar buttons' included, until the form leaves.
    auto overlay = std::make_shared<UIView>(CGRectZero);
    // Follows the size of its parent, so a rotation during the pause uncovers no part of the
    // screen.
    overlay->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Clear through its background colour, not through the view's alpha: UIKit lets touches pass
    // through a view whose alpha is close to zero.
    overlay->setBackgroundColor(UIColor::colorWithWhite(0, 0));
    if (auto nav = navigationController()) {
        // Added to the navigation controller's view, because the form's own view does not include
        // the bar with its buttons.
        auto navView = nav->view();
        overlay->setFrame(navView->bounds());
        navView->addSubview(overlay);
    }
    // Held strongly, unlike in the other blocks: the form must live through the pause so that
    // saveCompletion can remove the overlay and leave.
    auto form = self();
    const bool keptAsNew = asNewCard && !addingCard;
    performWithDelay(kSaveCompletionDelay, [form, overlay, addingCard, card, keptAsNew] {
        form->saveCompletion(overlay, addingCard, card, keptAsNew);
    });
}

void CardEditGenericViewController::saveCompletion(const std::shared_ptr<UIView>& overlay, bool newCard,
                                                   const std::shared_ptr<ZDCard>& card, bool keptAsNew) {
    // Comes first, since the overlay would otherwise go on taking touches after this step.
    overlay->removeFromSuperview();
    if (newCard) {
        EventsTracker::sharedTracker()->sendTagEventAction("Карта", "Добавить еще карту", "Поп-ап");
        std::weak_ptr<CardEditGenericViewController> weak = self();
        // Only a newly added card leads to the question about another one. Yes returns to the
        // first screen of the flow, no finishes it; an edited card skips the question and finishes
        // directly.
        addAfterCard(card, [weak](bool success) {
            auto form = weak.lock();
            if (!form) return;
            auto flow = segue(*form);
            if (!flow) return;
            if (success) {
                flow->popToRootViewController(true);
            } else {
                flow->finish({});
            }
        });
    } else if (auto flow = segue(*this)) {
        // The opener learns of a card that now stands in for the removed one.
        ValueDictionary options;
        // The entry is present only when a replacement was written, so its absence tells the
        // opener that the card it knows is still the right one.
        if (keptAsNew) options[std::string(CardEditReplacementCardKey)] = Value(std::static_pointer_cast<NSObject>(card));
        flow->finish(options);
    }
}

void CardEditGenericViewController::addAfterCard(const std::shared_ptr<ZDCard>&,
                                                 std::function<void(bool success)> doneBlock) {
    auto alert = std::make_shared<UIAlertView>(localized("Card saved prompt"), std::string(), nullptr, localized("No"),
                                               std::vector<std::string>{localized("Yes")});
    showWithHandler(*alert, [doneBlock](UIAlertView& view, NSInteger index) {
        EventsTracker::sharedTracker()->sendTagEventAction("Карта", "Добавить еще карту",
                                                           view.buttonTitleAtIndex(index).value_or(""));
        // "No" is the alert's cancel button, so any other index means yes.
        if (doneBlock) doneBlock(index != view.cancelButtonIndex());
    });
}

void CardEditGenericViewController::cancelButtonTouched(const std::shared_ptr<NSObject>& sender) {
    if (!dataEdited_) {
        leaveWithoutSaving();
        return;
    }
    std::weak_ptr<CardEditGenericViewController> weak = self();
    auto alert = std::make_shared<UIAlertView>(localized("Changes unsaved prompt"), std::string(), nullptr,
                                               localized("No"), std::vector<std::string>{localized("Yes")});
    showWithHandler(*alert, [weak, sender](UIAlertView& view, NSInteger index) {
        auto form = weak.lock();
        if (!form) return;
        // "No" throws the edit away. "Yes" goes through saveButtonTouch with its checks, so the
        // form stays open when both name and brand are missing.
        if (index == view.cancelButtonIndex()) {
            form->leaveWithoutSaving();
        } else {
            form->saveButtonTouch(sender);
        }
    });
}

void CardEditGenericViewController::leaveWithoutSaving() {
    auto nav = navigationController();
    // As the only screen of its navigation controller the form has nothing to go back to, so the
    // whole flow is cancelled. With two or more screens the form is simply popped.
    if (nav && nav->viewControllers().size() == 1) {
        if (auto flow = segue(*this)) flow->cancel({});
        return;
    }
    if (nav) nav->popViewControllerAnimated(true);
}
