/*
 * Keeps the typed text, the brand tied to it and the suggestion list in step. Each edit of the
 * field flows through valueFieldDidChange into value_, drops the chosen brand, fetches and filters
 * the catalogue again and redraws the table; a tap on a row goes the other way and writes the
 * brand's name into the field. A starting value has to be set before the view loads, because
 * viewDidLoad copies it into the field only once. Saving hands over value_ and selectedBrand_ as
 * they stand at that moment.
 */
#include "cardedit/CardEditBrandsPicker.h"

#include "cardedit/CardEditSupport.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/LocalizedString.h"
#include "store/UIImageView+CardCover.h"
#include "store/ZDBrand.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"
#include "util/String+Search.h"

void CardEditBrandsPicker::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto table = tableView();
    if (table) {
        auto self = sharedAs<CardEditBrandsPicker>();
        table->setDelegate(self);
        table->setDataSource(self);
        setAdjustsContentForKeyboard(*table, true);
    }
    if (auto label = titleLabel()) label->setFont(lightBrandedFontOfSize(12));
    auto field = valueField();
    if (field) {
        field->setFont(lightBrandedFontOfSize(18));
        field->setText(value_);
        std::weak_ptr<CardEditBrandsPicker> weak = sharedAs<CardEditBrandsPicker>();
        // The field keeps this handler, so the screen is captured weakly: a strong capture would
        // keep the screen alive for as long as the field exists. The cast holds because the
        // handler is registered on a text field.
        field->addHandler(UIControlEventEditingChanged, [weak](UIControl& control) {
            if (auto picker = weak.lock()) picker->valueFieldDidChange(static_cast<UITextField&>(control));
        });
    }
    // A preset value gets its suggestions at once, but no brand is tied to it until the user taps
    // a row.
    reloadData();
    updateSaveButton();
}

void CardEditBrandsPicker::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (auto field = valueField()) field->becomeFirstResponder();
}

void CardEditBrandsPicker::updateSaveButton() {
    // Only an empty text blocks saving; a single blank already enables the button.
    if (auto save = navigationItem()->rightBarButtonItem()) save->setEnabled(!value_.empty());
}

std::vector<std::shared_ptr<ZDBrand>> CardEditBrandsPicker::filterBrands(
    const std::vector<std::shared_ptr<ZDBrand>>& brands, const SearchQuery& query) {
    std::vector<std::shared_ptr<ZDBrand>> passed;
    for (const auto& brand : brands) {
        if (!brandNameMatchesSearch(*brand, query)) continue;
        auto keywords = brand->keywords();
        // Both tests have to pass, so a brand without keywords is dropped even when its name
        // matches.
        if (!keywords || !query.matchesWords(*keywords)) continue;
        passed.push_back(brand);
    }
    return passed;
}

void CardEditBrandsPicker::reloadData() {
    if (auto label = titleLabel()) label->setText(localized("Brand (shop name)"));
    if (auto field = valueField()) field->setPlaceholder(localized("Enter first letters"));
    // An empty field shows no suggestions instead of the whole catalogue.
    if (value_.empty()) {
        suggestions_.clear();
    } else {
        // Key-value access to a brand's name in the application language comes with the locale manager.
        UserLocaleManager::sharedManager();
        auto context = managedObjectContext(NSThread::currentThread());
        auto request = NSFetchRequest::fetchRequestWithEntityName(ZDBrand::entityName);
        request->setPredicate(NSPredicate::predicateWithFormat(
            "NOT brandType IN %@",
            {Value(ValueArray{Value(std::string(BrandKindKelvoCard)), Value(std::string(BrandKindKelvoBunch))})}));
        // filterBrands keeps this order, so the table shows the names alphabetically without
        // regard to case.
        request->setSortDescriptors({NSSortDescriptor("name.value", true, NSSortDescriptor::Selector::CaseInsensitiveCompare)});
        std::optional<std::vector<NSManagedObjectPtr>> fetched;
        NSError error;
        // The call waits for the block, which is why the block may capture the local result,
        // request and error by reference.
        context->performBlockAndWait([&] { fetched = context->executeFetchRequest(*request, &error); });
        if (!fetched) {
            // The previous suggestions stay.
            ZDLogError("Brand suggestions could not be fetched: {}", error.localizedDescription());
        } else {
            std::vector<std::shared_ptr<ZDBrand>> brands;
            for (const auto& object : *fetched)
                if (auto brand = std::dynamic_pointer_cast<ZDBrand>(object)) brands.push_back(brand);
            suggestions_ = filterBrands(brands, SearchQuery(value_));
        }
    }
    // Reached on every path, the failed fetch included, so the table's row count agrees with
    // suggestions_.
    if (auto table = tableView()) table->reloadData();
}

NSInteger CardEditBrandsPicker::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    return static_cast<NSInteger>(suggestions_.size());
}

std::shared_ptr<UITableViewCell> CardEditBrandsPicker::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                      const NSIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier("Item", indexPath);
    // The sign is tested before the cast, since a negative row would turn into a huge unsigned
    // number. A row beyond the list returns the bare cell.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= suggestions_.size()) return cell;
    const auto& brand = suggestions_[static_cast<std::size_t>(indexPath.row)];
    if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))) {
        label->setFont(lightBrandedFontOfSize(17));
        label->setText(brandName(*brand));
    }
    if (auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101))) setBrand(image, brand, std::nullopt);
    return cell;
}

void CardEditBrandsPicker::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= suggestions_.size()) return;
    auto brand = suggestions_[static_cast<std::size_t>(indexPath.row)];
    auto name = brandName(*brand);
    value_ = name.value_or("");
    // Written from code: no editing-changed event, so the suggestions stay.
    if (auto field = valueField()) field->setText(value_);
    selectedBrand_ = brand;
}

void CardEditBrandsPicker::valueFieldDidChange(UITextField& field) {
    value_ = field.text();
    // Even text that equals a brand's name counts as free: choosing a brand, adding a letter and
    // deleting it again leaves the same value_ but no brand.
    selectedBrand_ = nullptr;
    reloadData();
    updateSaveButton();
}

void CardEditBrandsPicker::saveButtonTouched(const std::shared_ptr<NSObject>&) {
    // Without a handler the tap does nothing.
    if (onDidEndEditing_) onDidEndEditing_(value_, selectedBrand_);
}
