#pragma once
// CardEditGenericViewController: the card form. It adds a card (opened by the brand list with `brand` set)
// or changes one (opened by the card detail with `card` set). It keeps its own editing copy of every card
// field, describes its table as sections of rows whose handlers read and write that copy, opens the
// sub-screens that produce values (brand-name picker, barcode scanner, manual entry, stripe screen, card
// camera) and takes their results, and finally validates and writes the card into the main store context,
// hands it to synchronisation and leaves its flow. Only photo files are written while the form is open.
// Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "barcode/CardBarcodeController.h"
#include "foundation/NSError.h"
#include "ui/Data Tables/DataViewController.h"

class DataRow;
class NSNotification;
class UIAlertView;
class UIImageView;
class ZDBrand;
class ZDCard;

inline constexpr std::string_view EditErrorDomain = "EditErrorDomain";
inline constexpr long EditErrorEmptyBrand = 101;
// In the options with which an edit flow finishes: the new card that keeps the edit of a card removed
// while the form was open.
inline constexpr std::string_view CardEditReplacementCardKey = "replacementCard";

class CardEditGenericViewController : public DataViewController {
public:
    // Which photo a camera result belongs to.
    enum class PhotoSide { Face, Back };

    CardEditGenericViewController();
    ~CardEditGenericViewController() override;

    // Assigning a card copies all its fields into the editing state (the brand through setBrand, then the
    // card's own barcode type over the brand's); no card changes nothing.
    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(const std::shared_ptr<ZDCard>& card);
    // Assigning a brand also takes its barcode type; no brand changes nothing but the field.
    const std::shared_ptr<ZDBrand>& brand() const { return brand_; }
    void setBrand(const std::shared_ptr<ZDBrand>& brand);

    // ---- The editing state
    const std::optional<std::string>& cardName() const { return cardName_; }
    void setCardName(std::optional<std::string> v) { cardName_ = std::move(v); }
    const std::optional<std::string>& cardComment() const { return cardComment_; }
    void setCardComment(std::optional<std::string> v) { cardComment_ = std::move(v); }
    const std::optional<std::string>& printText() const { return printText_; }
    void setPrintText(std::optional<std::string> v) { printText_ = std::move(v); }
    const std::optional<std::string>& magnetText() const { return magnetText_; }
    void setMagnetText(std::optional<std::string> v) { magnetText_ = std::move(v); }
    const std::optional<std::string>& barcodeNumber() const { return barcodeNumber_; }
    void setBarcodeNumber(std::optional<std::string> v) { barcodeNumber_ = std::move(v); }
    const std::optional<std::string>& barcodeType() const { return barcodeType_; }
    void setBarcodeType(std::optional<std::string> v) { barcodeType_ = std::move(v); }
    bool barcodeChanged() const { return barcodeChanged_; }
    void setBarcodeChanged(bool v) { barcodeChanged_ = v; }
    const std::optional<std::string>& faceImageFile() const { return faceImageFile_; }
    void setFaceImageFile(std::optional<std::string> v) { faceImageFile_ = std::move(v); }
    const std::optional<std::string>& backImageFile() const { return backImageFile_; }
    void setBackImageFile(std::optional<std::string> v) { backImageFile_ = std::move(v); }
    bool dataEdited() const { return dataEdited_; }
    void setDataEdited(bool v) { dataEdited_ = v; }
    // The folder of the photo files: the Library directory.
    const std::optional<std::string>& documents() const { return documents_; }
    void setDocuments(std::optional<std::string> v) { documents_ = std::move(v); }
    CGFloat contentSize() const { return contentSize_; }

    // ---- Screen
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification) override;
    void prepareForSegue(UIStoryboardSegue& storyboardSegue, const std::shared_ptr<NSObject>& sender) override;

    // Bar buttons, brand colour and the navigation bar's look.
    virtual void reloadHeader();
    virtual std::shared_ptr<DataRow> brandDataRow();
    virtual std::shared_ptr<DataRow> magnetDataRow();
    virtual std::shared_ptr<DataRow> barcodeDataRow();
    virtual std::shared_ptr<DataRow> printDataRow();
    virtual std::shared_ptr<DataRow> faceImageDataRow();
    virtual std::shared_ptr<DataRow> backImageDataRow();
    virtual std::shared_ptr<DataRow> commentDataRow();
    // The table header (brand logo) and the whole table description; reloads the table.
    virtual void reloadData();
    // The validation errors of the editing state; empty when it may be saved.
    virtual std::vector<NSError> errorForData() const;

    using AccessCompletion = std::function<void(bool authorized)>;
    void requestPhotoCameraAccess(AccessCompletion completion);
    void requestBarcodeCameraAccess(AccessCompletion completion);
    void requestCameraAccess(const std::string& message, AccessCompletion completion);

    // Ends editing in the table (closes the keyboard).
    void tapRecognized();
    // "Cancel": leaves at once without unsaved changes, else asks first.
    void cancelButtonTouched(const std::shared_ptr<NSObject>& sender);
    // "Save": validates, writes the card, hands it on and leaves the form 0.5 s later.
    void saveButtonTouch(const std::shared_ptr<NSObject>& sender);
    // The question to add another card; doneBlock gets true for "Yes".
    void addAfterCard(const std::shared_ptr<ZDCard>& card, std::function<void(bool success)> doneBlock);

    // ---- Results of the sub-screens (installed on them by prepareForSegue)
    void brandPickerDidEnd(const std::string& value, const std::shared_ptr<ZDBrand>& brand,
                           const std::shared_ptr<UIViewController>& picker);
    void barcodeScanDidFinish(const std::weak_ptr<UIViewController>& scanner, const std::shared_ptr<NSObject>& sender,
                              CardBarcodeController::Result result, const ValueDictionary& options);
    void manualBarcodeDidEnd(const std::optional<std::string>& value, const std::shared_ptr<UIViewController>& editor);
    void magnetDidFinish(bool cancelled, const ValueDictionary& mediaInfo,
                         const std::weak_ptr<UIViewController>& presented);
    void photoDidFinish(PhotoSide side, bool canceled, const std::optional<ValueDictionary>& options,
                        const std::weak_ptr<UIViewController>& camera);

    // reloadData, reloadHeader and the table's reload.
    void fullReload();

private:
    void leaveWithoutSaving();
    // Writes the editing state into the card (into a new card when asNewCard, or when adding), saves and
    // hands it on; a save the store refuses is undone and reported, and the form stays.
    void writeCard(bool asNewCard);
    void saveCompletion(const std::shared_ptr<UIView>& overlay, bool newCard, const std::shared_ptr<ZDCard>& card,
                        bool keptAsNew);
    void reloadPhotoRow(const std::shared_ptr<DataRow>& row, PhotoSide side);
    std::shared_ptr<CardEditGenericViewController> self();
    void addClearSwipe(DataRow& row, std::optional<std::string> CardEditGenericViewController::*field);

    std::shared_ptr<ZDCard> card_;
    std::shared_ptr<ZDBrand> brand_;
    std::optional<std::string> cardName_;
    std::optional<std::string> cardComment_;
    std::optional<std::string> printText_;
    std::optional<std::string> magnetText_;
    std::optional<std::string> barcodeNumber_;
    std::optional<std::string> barcodeType_;
    bool barcodeChanged_ = false;
    std::optional<std::string> faceImageFile_;
    std::optional<std::string> backImageFile_;
    bool dataEdited_ = false;
    std::optional<std::string> documents_;
    CGFloat contentSize_ = 1024;
};
