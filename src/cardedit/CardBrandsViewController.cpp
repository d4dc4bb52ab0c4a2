/*
 * Lists the brands a new card can be made for, grouped into sections, and opens the next screen
 * for the chosen row. A reload runs the fetches, filters the results in memory by search text and
 * region, and rebuilds every section. It happens on each appearance and on each change of the
 * search text, with the trimmed query as the shared state. Rows carry their own display and
 * selection handlers, and the chosen brand travels in the row's user info until the segue reads it
 * back through the tapped cell. The table's footer is resized along the way to leave room under
 * the last section.
 */
#include "cardedit/CardBrandsViewController.h"

#include <map>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include "app/Segues/ViewControllerSegue.h"
#include "analytics/EventsTracker.h"
#include "cardedit/CardEditGenericViewController.h"
#include "cardedit/CardEditSupport.h"
#include "cards/CardContent.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSCharacterSet.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/LocalizedString.h"
#include "store/UIImageView+CardCover.h"
#include "store/ZDBrand.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+CardContent.h"
#include "ui/Data Tables/DataSection.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "util/String+Extensions.h"
#include "util/String+Search.h"
#include "util/UnicodeSupport.h"

using util_unicode::toUnicode;
using util_unicode::toUTF8;

namespace {

// Brands of these two kinds are kept out of the general fetches in reloadData; the bunch kind has
// its own fetch there, and the card kind is only counted.
ValueArray partnerKinds() {
    return {Value(std::string(BrandKindKelvoCard)), Value(std::string(BrandKindKelvoBunch))};
}

std::shared_ptr<NSFetchRequest> brandRequest(const NSPredicatePtr& predicate) {
    auto request = NSFetchRequest::fetchRequestWithEntityName(ZDBrand::entityName);
    request->setPredicate(predicate);
    // This order is the final order of rows inside a section, because filtering and grouping keep
    // the sequence in which brands were fetched.
    request->setSortDescriptors(
        {NSSortDescriptor("name.value", true, NSSortDescriptor::Selector::CaseInsensitiveCompare)});
    return request;
}

std::vector<std::shared_ptr<ZDBrand>> executeBrands(const std::shared_ptr<NSManagedObjectContext>& context,
                                                    const NSFetchRequest& request) {
    std::optional<std::vector<NSManagedObjectPtr>> fetched;
    NSError error;
    // The fetch runs where the context requires it, and the call waits, so capturing the locals by
    // reference holds.
    context->performBlockAndWait([&] { fetched = context->executeFetchRequest(request, &error); });
    // An empty optional means the fetch failed, unlike an empty list. The exception lets
    // reloadData handle all its fetches in one place.
    if (!fetched) throw NSErrorException(error);
    std::vector<std::shared_ptr<ZDBrand>> brands;
    for (const auto& object : *fetched)
        if (auto brand = std::dynamic_pointer_cast<ZDBrand>(object)) brands.push_back(brand);
    return brands;
}

// The section key of a name: its first character, capitalised.
std::string initialKey(const std::string& name) {
    auto first = subscript(name, 0);
    if (!first) return "";
    icu::UnicodeString text = toUnicode(*first);
    // The root locale keeps keys independent of the device language: "ice" gives "I", where
    // Turkish rules would give a dotted capital. An empty name has already returned an empty key.
    text.toTitle(nullptr, icu::Locale::getRoot());
    return toUTF8(text);
}

bool collatedBefore(const std::string& a, const std::string& b) {
    // The collator is made once per thread and reused for all comparisons of a sort. If it cannot
    // be made, the order falls back to plain bytes.
    static thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    // Collation puts "É" between "E" and "F", whereas its UTF-8 bytes would sort it after "Z".
    return collator->compare(toUnicode(a), toUnicode(b), status) == UCOL_LESS;
}

}  // namespace

void CardBrandsViewController::viewDidLoad() {
    DataViewController::viewDidLoad();
    setTitle(localized("Choose card"));
    auto table = tableView();
    if (table) setAdjustsContentForKeyboard(*table, true);
    auto region = std::make_shared<UIBarButtonItem>(UIImage::imageNamed("ic_globe_light"), UIBarButtonItemStyle::Plain);
    // The screen owns the navigation item, which owns this button and its handler, so the handler
    // holds the screen weakly to avoid a cycle.
    std::weak_ptr<CardBrandsViewController> weak = sharedAs<CardBrandsViewController>();
    region->setHandler([weak](UIBarButtonItem& item) {
        if (auto screen = weak.lock()) screen->regionButtonTouch(item.shared_from_this());
    });
    navigationItem()->setRightBarButtonItem(region);
    if (table) {
        table->setContentInset(UIEdgeInsetsMake(0, 0, 60, 0));
        table->setScrollIndicatorInsets(UIEdgeInsetsMake(0, 0, 60, 0));
        // This empty footer is also what keepRoomForLastSection resizes; without a footer that
        // method returns at once.
        table->setTableFooterView(std::make_shared<UIView>(CGRectZero));
        table->setSectionIndexBackgroundColor(UIColor::clearColor());
        table->setSectionIndexTrackingBackgroundColor(UIColor::clearColor());
    }
    if (auto bar = searchBar()) bar->setDelegate(std::dynamic_pointer_cast<UISearchBarDelegate>(shared_from_this()));
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Ввод названия магазина карты");
}

void CardBrandsViewController::viewWillAppear(bool animated) {
    DataViewController::viewWillAppear(animated);
    if (auto bar = searchBar()) {
        bar->resignFirstResponder();
        bar->setText("");
    }
    // The stored query is cleared together with the field, so the list matches the empty search
    // bar. The reload then also picks up cards or regions changed while another screen was in
    // front.
    query_.clear();
    reloadData();
}

void CardBrandsViewController::viewDidLayoutSubviews() {
    // The room needed depends on the table's height, which is known only after layout.
    DataViewController::viewDidLayoutSubviews();
    keepRoomForLastSection();
}

// The footer leaves room below the last section so that any section, the last one too, can scroll to the
// top of the list: a choice in the section index then shows its section's header at the top, and the
// headers above it are gone.
void CardBrandsViewController::keepRoomForLastSection() {
    auto table = tableView();
    auto footer = table ? table->tableFooterView() : nullptr;
    if (!footer) return;
    const NSInteger sections = table->numberOfSections();
    const CGFloat last = sections > 0 ? table->rectForSection(sections - 1).size.height : 0;
    const UIEdgeInsets insets = table->contentInset();
    // A table 700 high with insets 0 and 60 and a last section of 180 needs 700 - 60 - 180 = 460
    // points. A last section taller than the visible part needs none.
    const CGFloat room = std::max<CGFloat>(table->bounds().size.height - insets.top - insets.bottom - last, 0);
    // Setting the footer can cause another layout pass, which calls this method again. Stopping
    // when the height already fits ends that loop.
    if (footer->frame().size.height == room) return;
    CGRect frame = footer->frame();
    frame.size.height = room;
    footer->setFrame(frame);
    // The table takes over a footer's new height only when the footer is assigned again, so the
    // same view is set once more.
    table->setTableFooterView(footer);
}

void CardBrandsViewController::viewWillDisappear(bool animated) {
    DataViewController::viewWillDisappear(animated);
    if (auto bar = searchBar()) bar->resignFirstResponder();
}

void CardBrandsViewController::cancelButtonTouch(const std::shared_ptr<NSObject>&) {
    if (auto flow = segue(*this)) flow->cancel({});
}

void CardBrandsViewController::regionButtonTouch(const std::shared_ptr<NSObject>&) {
    UserLocaleManager::sharedManager()->startRegionPicking(*this, {});
}

// Keeps the fetched brands that match the search by name or keywords and are offered in one of the
// user's current regions. Both checks run in memory, after the fetch, and leave the order
// unchanged.
std::vector<std::shared_ptr<ZDBrand>> CardBrandsViewController::fetchBrands(
    const std::shared_ptr<NSManagedObjectContext>& context, const NSFetchRequest& fetchRequest,
    const SearchQuery& query) {
    // Read once per fetch: the regions may change while the list is open (the globe button).
    auto codes = UserLocaleManager::sharedManager()->currentCountryCodes();
    std::vector<std::shared_ptr<ZDBrand>> passed;
    for (const auto& brand : executeBrands(context, fetchRequest)) {
        auto brandKeywords = brand->keywords();
        bool text = brandNameMatchesSearch(*brand, query) || (brandKeywords && query.matchesWords(*brandKeywords));
        if (!text) continue;
        // A brand without a region list passes everywhere. Otherwise one of its space-separated
        // codes must equal a current code: "RU KZ" passes for KZ but not for BY. With no current
        // codes, brands that have a region list are left out.
        if (auto regions = brand->regions()) {
            auto pieces = split(*regions, " ");
            bool allowed = false;
            for (const auto& code : codes)
                if (std::find(pieces.begin(), pieces.end(), code) != pieces.end()) allowed = true;
            if (!allowed) continue;
        }
        passed.push_back(brand);
    }
    return passed;
}

// Rebuilds the list in a fixed order: the row for a card not listed, the top brands, one section
// per initial letter, and "#" for the rest. The sections are handed to the table in one go at the
// end, so a failed fetch cannot leave a half-built list.
void CardBrandsViewController::reloadData() {
    // Key-value access to a brand's name in the application language comes with the locale manager.
    UserLocaleManager::sharedManager();
    auto context = managedObjectContext(NSThread::currentThread());
    const SearchQuery query(query_);

    std::vector<std::shared_ptr<DataSection>> sections;
    auto custom = std::make_shared<DataSection>();
    custom->rows().push_back(customCardRow());
    sections.push_back(custom);

    std::vector<std::shared_ptr<ZDBrand>> top;
    std::vector<std::shared_ptr<ZDBrand>> rest;
    try {
        // This fetch bypasses the search and region filters, because it decides whether the bunch
        // is offered at all, not which rows match.
        auto partnerCards = executeBrands(
            context, *brandRequest(NSPredicate::predicateWithFormat("brandType == %@",
                                                                   {Value(std::string(BrandKindKelvoCard))})));
        bool partnerCardFree = false;
        for (const auto& brand : partnerCards) {
            // One partner brand without a live card is enough. With three such brands and cards
            // for two of them the bunch is offered; with cards for all three, or with no such
            // brands, it is not.
            if (context->liveCardsCount(NSPredicate::predicateWithFormat("brand == %@", {Value(brand)})) == 0)
                partnerCardFree = true;
        }
        if (partnerCardFree) {
            auto bunch = fetchBrands(context,
                                     *brandRequest(NSPredicate::predicateWithFormat(
                                         "brandType == %@", {Value(std::string(BrandKindKelvoBunch))})),
                                     query);
            top.insert(top.end(), bunch.begin(), bunch.end());
        }
        // These follow the bunch in the top section. The bunch is of a partner kind, which this
        // predicate excludes, so it cannot be added twice.
        auto supported = fetchBrands(context,
                                     *brandRequest(NSPredicate::predicateWithFormat(
                                         "NOT brandType IN %@ and supported == %@", {Value(partnerKinds()), Value(true)})),
                                     query);
        top.insert(top.end(), supported.begin(), supported.end());
        // Brands already placed at the top are passed to the last fetch as an exclusion, so a
        // brand does not appear again under its letter.
        ValueArray listed;
        for (const auto& brand : top) listed.push_back(Value(brand));
        rest = fetchBrands(context,
                           *brandRequest(NSPredicate::predicateWithFormat("NOT brandType IN %@ AND NOT self IN %@",
                                                                          {Value(partnerKinds()), Value(listed)})),
                           query);
    } catch (const NSErrorException& exception) {
        ZDLogError("Brands could not be fetched: {}", exception.error().localizedDescription());
        // After a failed fetch the list still offers the row for a card not listed, the only
        // section added so far.
        setSections(sections);
        if (auto table = tableView()) table->reloadData();
        return;
    }

    // Without matches the section is left out, so neither an empty header nor an index entry "TOP"
    // remains.
    if (!top.empty()) {
        auto section = std::make_shared<DataSection>();
        icu::UnicodeString header = toUnicode(localized("Top"));
        header.toUpper();
        section->setHeaderText(toUTF8(header));
        for (const auto& brand : top) section->rows().push_back(brandRow(brand));
        sections.push_back(section);
    }

    std::map<std::string, std::shared_ptr<DataSection>> letters;
    auto others = std::make_shared<DataSection>();
    others->setHeaderText(std::string("#"));
    auto letterSet = NSCharacterSet::letterCharacterSet();
    for (const auto& brand : rest) {
        // A brand without a name gets the key "*", which is not a letter and so lands under "#",
        // as does a name that starts with a digit.
        std::string key = initialKey(brandName(*brand).value_or("*"));
        auto first = subscript(key, 0);
        if (first && containsCharacter(letterSet, *first)) {
            // The reference points into the map, so assigning to it stores the new section. Each
            // one gets its header right here, which the sort below relies on when it reads the
            // header without a check.
            auto& section = letters[key];
            if (!section) {
                section = std::make_shared<DataSection>();
                section->setHeaderText(key);
            }
            section->rows().push_back(brandRow(brand));
        } else {
            others->rows().push_back(brandRow(brand));
        }
    }
    std::vector<std::shared_ptr<DataSection>> sorted;
    for (const auto& [key, section] : letters) sorted.push_back(section);
    // The map is ordered by the bytes of its keys, so accented and other non-ASCII initials still
    // have to be put in alphabetical place.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return collatedBefore(*a->headerText(), *b->headerText());
    });
    sections.insert(sections.end(), sorted.begin(), sorted.end());
    if (!others->rows().empty()) sections.push_back(others);

    setSections(sections);
    if (auto table = tableView()) table->reloadData();
    // The last section may now be another one or have another height, so the footer is measured
    // again after the table has reloaded.
    keepRoomForLastSection();
}

// The row is held by the screen's sections, so the selection handler refers to the screen weakly.
// The brand is captured strongly and stays available as long as the row does.
std::shared_ptr<DataRow> CardBrandsViewController::brandRow(const std::shared_ptr<ZDBrand>& brand) {
    std::weak_ptr<CardBrandsViewController> weak = sharedAs<CardBrandsViewController>();
    auto row = std::make_shared<DataRow>();
    // As tall as its cell: 60 points, more for a name of three lines or more.
    row->setHeight(UITableViewAutomaticDimension);
    // prepareForSegue reads the brand back under this key, so both places must use the same
    // string.
    row->userInfo()["brand"] = Value(brand);
    row->setDisplayHandler([brand](UITableView& table, const NSIndexPath& path) {
        // Both kinds of row share the "Item" cell, and a reused cell still shows its former
        // content, so each display handler has to set label and image anew.
        auto cell = table.dequeueReusableCellWithIdentifier("Item", path);
        auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
        if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))) {
            label->setFont(lightBrandedFontOfSize(17));
            label->setText(brandName(*brand));
        }
        if (image) setBrand(image, brand, std::nullopt);
        return cell;
    });
    row->setSelectionHandler([weak, brand](UITableView& table, const NSIndexPath& path) {
        auto screen = weak.lock();
        if (!screen) return;
        auto cell = table.cellForRowAtIndexPath(path);
        bool bunch = brand->brandType().value_or("") == BrandKindKelvoBunch;
        // The cell is passed as the sender because prepareForSegue finds the row, and through it
        // the brand, from the cell.
        performSegueIfAvailable(*screen, bunch ? "Kelvo" : "Edit", cell);
    });
    return row;
}

// This row stores no brand in its user info, and that absence is how the edit form is opened with
// a null brand.
std::shared_ptr<DataRow> CardBrandsViewController::customCardRow() {
    std::weak_ptr<CardBrandsViewController> weak = sharedAs<CardBrandsViewController>();
    auto row = std::make_shared<DataRow>();
    row->setHeight(UITableViewAutomaticDimension);
    row->setDisplayHandler([](UITableView& table, const NSIndexPath& path) {
        auto cell = table.dequeueReusableCellWithIdentifier("Item", path);
        auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
        if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))) {
            label->setFont(lightBrandedFontOfSize(17));
            label->setText(localized("Add another card"));
        }
        if (image) {
            auto content = std::make_shared<CardContent>();
            content->setContentMode(1);
            content->setImage(UIImage::imageNamed("ic_plus"));
            content->setBorderWidth(1);
            content->setBackgroundColor(secondaryBrandedColor());
            // The content takes its size from the image view in the cell, so it is built when the
            // cell is shown rather than when the row is made.
            content->setSize(image->bounds().size);
            setCardContent(image, content);
        }
        return cell;
    });
    row->setSelectionHandler([weak](UITableView& table, const NSIndexPath& path) {
        auto screen = weak.lock();
        if (!screen) return;
        performSegueIfAvailable(*screen, "Edit", table.cellForRowAtIndexPath(path));
    });
    return row;
}

std::vector<std::string> CardBrandsViewController::sectionIndexTitlesForTableView(UITableView&) {
    std::vector<std::string> titles;
    // One title per section keeps the index parallel to the list. The first section is given no
    // header and so contributes an empty title.
    for (const auto& section : sections()) titles.push_back(section->headerText().value_or(""));
    return titles;
}

NSInteger CardBrandsViewController::tableViewSectionForSectionIndexTitle(UITableView&, const std::string& title,
                                                                        NSInteger) {
    const auto& list = sections();
    // The section is found by its header text, not by the index passed in. A section without a
    // header is skipped, so the empty title falls through to 0, which is the first section.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->headerText() && *list[i]->headerText() == title) return static_cast<NSInteger>(i);
    return 0;
}

void CardBrandsViewController::searchBarTextDidChange(UISearchBar&, const std::string& searchText) {
    const std::string query = trimmed(searchText);
    // Trimming means that a space typed after "abc" leaves the query as it was. The list is then
    // reloaded but keeps its scroll position.
    const bool changed = query != query_;
    query_ = query;
    reloadData();
    // The brands found are read from the top of the list, with the row for a card not listed above them: a list
    // scrolled down before would otherwise keep only its last section in view.
    if (auto table = tableView(); table && changed) table->setContentOffset(table->minimumContentOffset());
}

void CardBrandsViewController::searchBarSearchButtonClicked(UISearchBar& searchBar) { searchBar.resignFirstResponder(); }

void CardBrandsViewController::prepareForSegue(UIStoryboardSegue& storyboardSegue,
                                               const std::shared_ptr<NSObject>& sender) {
    DataViewController::prepareForSegue(storyboardSegue, sender);
    // Only the edit form receives a brand from here; the "Kelvo" segue gets nothing beyond what
    // the base class does.
    if (storyboardSegue.identifier() != "Edit") return;
    auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(storyboardSegue.destinationViewController());
    auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender);
    if (!form || !cell) return;
    auto row = dataRow(*cell);
    if (!row) return;
    auto it = row->userInfo().find("brand");
    // Null is passed on purpose for the row without a brand, so the form is told in either case.
    form->setBrand(it != row->userInfo().end() ? it->second.objectAs<ZDBrand>() : nullptr);
}
