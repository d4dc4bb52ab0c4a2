// The card order and application language choices of the settings screen: momentary choice lists pushed on
// its navigation stack; a tap takes the choice and returns.
#include <algorithm>

#include "foundation/NSLocale.h"
#include "foundation/NSStringCompare.h"
#include "settings/ItemsPickerViewController.h"
#include "settings/MainSettingsViewController.h"
#include "settings/SettingsCells.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "store/ZDCard.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "uikit/UINavigationController.h"

namespace {
// Compares with the item type's own ==, the same test the picker uses for its selection.
template <class T>
bool containsItem(const std::vector<T>& items, const T& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Locales are the same choice when their identifiers are.
struct LocaleItem {
    std::shared_ptr<NSLocale> locale;
    bool operator==(const LocaleItem& other) const {
        // A missing locale equals nothing, not even another missing one, so it never marks a row
        // as chosen.
        return locale && other.locale && locale->localeIdentifier() == other.locale->localeIdentifier();
    }
};
}  // namespace

void MainSettingsViewController::pickCardsSortingOrder(const std::shared_ptr<NSObject>&) {
    // Titles and stored values are parallel lists: position 1 is "Recent" in one and
    // CardOrderRecent in the other. Keep their order and length in step, and the translated titles
    // distinct, because a tapped title is turned back into its value by position.
    const std::vector<std::string> titles = {localized("Alphabetical"), localized("Recent"), localized("Relevent")};
    const std::vector<std::string> values = {std::string(CardOrderAlphabetically), std::string(CardOrderRecent),
                                             std::string(CardOrderViewed)};
    auto picker = std::make_shared<ItemsPickerViewController<std::string>>();
    picker->setTitle(localized("Cards sorting order"));
    assignBackButtonImage(*picker, true);
    picker->setItems(titles);
    // With CardOrderRecent stored, the search stops at position 1 and titles[1] is preselected. If
    // nothing or an unknown value is stored, the list opens with no mark.
    if (auto stored = UserDefaults::sharedDefaults()->cardsSortOrder()) {
        auto it = std::find(values.begin(), values.end(), *stored);
        if (it != values.end()) picker->setSelectedItems({titles[static_cast<std::size_t>(it - values.begin())]});
    }
    picker->setMomentarySelection(true);
    picker->setRegisteredCellNames({std::string(kPickerCellName)});
    // The picker owns both handlers, so a strong reference to it inside them would keep it alive
    // for good.
    std::weak_ptr<ItemsPickerViewController<std::string>> weakPicker = picker;
    picker->setItemDisplayHandler([weakPicker](const std::string& title, const NSIndexPath& indexPath) {
        auto p = weakPicker.lock();
        return dequeuePickerCell(*p->tableView(), indexPath, title, containsItem(p->selectedItems(), title));
    });
    auto owner = self();
    // The lists are captured by copy because the block runs after this method has returned. The
    // screen is held strongly, for as long as the picker keeps the block.
    picker->setDoneBlock([titles, values, owner, weakPicker](bool canceled, const std::vector<std::string>& selected) {
        if (!canceled && !selected.empty()) {
            // The picker is in single choice, so after a tap the list holds exactly the tapped
            // title.
            auto it = std::find(titles.begin(), titles.end(), selected.front());
            if (it != titles.end()) {
                // Stored before the reload, so that the redrawn settings can pick up the new
                // order.
                UserDefaults::sharedDefaults()->setCardsSortOrder(values[static_cast<std::size_t>(it - titles.begin())]);
                owner->reloadData();
            }
        }
        // Returns to the settings after a cancellation as well. The local reference keeps the
        // picker, which owns this running block, alive while it is popped.
        if (auto p = weakPicker.lock())
            if (auto nav = p->navigationController()) nav->popViewControllerAnimated(true);
    });
    // Without a navigation controller nothing is pushed, and the picker is released on return.
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

void MainSettingsViewController::pickLanguage(const std::shared_ptr<NSObject>&) {
    auto manager = UserLocaleManager::sharedManager();
    std::vector<LocaleItem> items;
    for (auto& locale : manager->acceptedLocales()) items.push_back({locale});
    auto picker = std::make_shared<ItemsPickerViewController<LocaleItem>>();
    picker->setTitle(localized("Application Language"));
    assignBackButtonImage(*picker, true);
    picker->setItems(items);
    // Matched by identifier, so the current locale need not be the same object as the one in the
    // accepted list.
    picker->setSelectedItems({LocaleItem{manager->currentLocale()}});
    picker->setMomentarySelection(true);
    picker->setRegisteredCellNames({std::string(kPickerCellName)});
    std::weak_ptr<ItemsPickerViewController<LocaleItem>> weakPicker = picker;
    picker->setItemDisplayHandler([weakPicker](const LocaleItem& item, const NSIndexPath& indexPath) {
        auto p = weakPicker.lock();
        // Each language named in itself.
        auto name = item.locale->displayNameForLocaleIdentifier(item.locale->localeIdentifier());
        // A locale that has no display name is passed on without a title, but its row can still be
        // chosen.
        return dequeuePickerCell(*p->tableView(), indexPath,
                                 name ? std::optional<std::string>(capitalizedString(*name)) : std::nullopt,
                                 containsItem(p->selectedItems(), item));
    });
    // Holds no reference to the settings screen and does not reload it; the chosen locale is
    // handed to the manager before the list is popped.
    picker->setDoneBlock([weakPicker](bool canceled, const std::vector<LocaleItem>& selected) {
        if (!canceled && !selected.empty()) UserLocaleManager::sharedManager()->setCurrentLocale(selected.front().locale);
        if (auto p = weakPicker.lock())
            if (auto nav = p->navigationController()) nav->popViewControllerAnimated(true);
    });
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}
