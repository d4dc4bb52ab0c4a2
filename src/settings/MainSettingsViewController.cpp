/*
 * Describes the settings table as data and leaves the drawing to the base class. reloadData builds
 * every section anew; a row carries one closure that fills a dequeued cell and one that acts on a
 * tap, reaching the screen through a weak pointer. The cell identifiers, view tags and segue names
 * used here must match those registered with the "Main Settings" scene. Appearing rebuilds and
 * then subscribes, disappearing unsubscribes, and notification handlers pass the rebuild to the
 * main queue.
 */
#include "settings/MainSettingsViewController.h"

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "foundation/NSLocale.h"
#include "foundation/NSStringCompare.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "settings/UIViewController+Localization.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClient.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Data Tables/DataRow.h"
#include "ui/Data Tables/DataSection.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "util/LanguageExtensions.h"
#include "util/String+Extensions.h"

namespace {

// Sent to the events tracker as it stands, so reports carry one screen name in every language; the
// visible title comes from localized("Settings").
constexpr std::string_view kScreenName = "Настройки";
// Marks the section whose footer takes the hidden taps: reloadData sets it and
// tableViewViewForFooterInSection compares it.
constexpr std::string_view kVersionSectionIdentifier = "Version";
// The key under which a footer view remembers its recognizer, so that a reused view can be told
// from a new one.
constexpr std::string_view kTapRecognizerKey = "tapRecognizer";

std::shared_ptr<NSAttributedString> plainText(const std::string& text) {
    return std::make_shared<NSAttributedString>(text);
}

// A "Cell-1" or "Cell-2" row: icon (101), title (102), emptied detail (103).
std::shared_ptr<UITableViewCell> settingsCell(UITableView& tableView, const NSIndexPath& indexPath,
                                              const std::string& identifier, std::string_view image,
                                              const std::string& title, std::shared_ptr<UIColor> color) {
    // The identifier must have a cell factory registered on this table by the scene. Cells are
    // reused, so every visible attribute is set again here, the colour included: the region row
    // changes between the prompt colour and black.
    auto cell = tableView.dequeueReusableCellWithIdentifier(identifier, indexPath);
    if (auto icon = tagged<UIImageView>(*cell, 101)) icon->setImage(UIImage::imageNamed(image));
    if (auto label = tagged<UILabel>(*cell, 102)) {
        label->setText(title);
        label->setTextColor(std::move(color));
    }
    if (auto detail = tagged<UILabel>(*cell, 103)) detail->setText(std::nullopt);
    return cell;
}

// Joins the country names in the order of the codes, with a separator before each name but the
// first: three codes give two commas. No codes give an empty string, a case the region row handles
// before calling.
std::string regionTitles(const std::vector<std::string>& codes, const NSLocale& locale) {
    std::string names;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i) names += ", ";
        names += displayCountryName(locale, codes[i]);
    }
    return names;
}

// The hardware card section's footer: the card last written to the device and the device's name, when both
// are known and the card is still stored.
std::string hardwareFooterText(const std::string& cardName) {
    auto defaults = UserDefaults::sharedDefaults();
    auto cardIdentifier = defaults->recordedMagnetCardIdentifier();
    auto hardwareName = defaults->recordedHardwareCardIdentifier();
    if (cardIdentifier && hardwareName) {
        // The store is read through the context of the calling thread. No context, or no card
        // under the recorded identifier, falls through to the "nothing recorded" text below.
        auto context = managedObjectContext(NSThread::currentThread());
        if (auto card = context ? context->fetchCard(ValueDictionary{{"identifier", Value(*cardIdentifier)}}) : nullptr) {
            // One pass: a device or card name that holds a placeholder is shown as it is.
            return replacedPlaceholders(localized("Hardware card data recorded template"),
                                        {{"[hardwareCard]", *hardwareName}, {"[discountCard]", card->displayName()}});
        }
    }
    return replaced(localized("Hardware card data nothing recorded template"), "[hardwareCard]", cardName);
}

}  // namespace

MainSettingsViewController::MainSettingsViewController() : DataTableViewController(UITableViewStyle::Grouped) {}
MainSettingsViewController::~MainSettingsViewController() = default;

// Gives the shared pointer that observers, recognizers and queued blocks need. It is null while no
// shared pointer owns the object, as in the constructor, so it can be used only after
// construction.
std::shared_ptr<MainSettingsViewController> MainSettingsViewController::self() {
    return std::dynamic_pointer_cast<MainSettingsViewController>(weak_from_this().lock());
}

// The order of the push_back calls is the order on screen. Row texts are worked out when a cell is
// filled, but footer texts are worked out here, so a changed footer needs another call of this
// method.
void MainSettingsViewController::reloadData() {
    setTitle(localized("Settings"));
    std::weak_ptr<MainSettingsViewController> weak = self();
    std::vector<std::shared_ptr<DataSection>> sections;
    sections.push_back(accountSection());

    // Regions and language: texts read when the cell is filled.
    auto locale = std::make_shared<DataSection>();
    auto region = std::make_shared<DataRow>();
    region->setDisplayHandler([](UITableView& tableView, const NSIndexPath& indexPath) {
        auto manager = UserLocaleManager::sharedManager();
        auto codes = manager->currentCountryCodes();
        // With no region chosen the row turns into a prompt, set apart by the secondary colour.
        if (codes.empty())
            return settingsCell(tableView, indexPath, "Cell-1", "ic_globe", localized("Choose region"), secondaryBrandedColor());
        return settingsCell(tableView, indexPath, "Cell-1", "ic_globe", regionTitles(codes, *manager->currentLocale()),
                            UIColor::blackColor());
    });
    region->setSelectionHandler([weak](UITableView&, const NSIndexPath&) {
        if (auto s = weak.lock()) UserLocaleManager::sharedManager()->startRegionPicking(*s, {});
    });
    auto language = std::make_shared<DataRow>();
    language->setDisplayHandler([](UITableView& tableView, const NSIndexPath& indexPath) {
        auto current = UserLocaleManager::sharedManager()->currentLocale();
        // The language is named in itself, since the current locale is asked about its own
        // identifier. Many languages write their names in lower case, hence the capital:
        // "français" becomes "Français". Without a name the title is empty.
        auto name = current->displayNameForLocaleIdentifier(current->localeIdentifier());
        return settingsCell(tableView, indexPath, "Cell-1", "ic_lang", name ? capitalizedString(*name) : std::string(),
                            UIColor::blackColor());
    });
    language->setSelectionHandler([weak](UITableView& tableView, const NSIndexPath& indexPath) {
        if (auto s = weak.lock()) s->pickLanguage(tableView.cellForRowAtIndexPath(indexPath));
    });
    locale->setRows({region, language});
    sections.push_back(locale);

    // Hardware card: the footer is worked out whether or not the section shows.
    const std::string cardName = infoText("Card Name");
    auto hardware = std::make_shared<DataSection>();
    hardware->setAttributedFooterText(plainText(hardwareFooterText(cardName)));
    auto hardwareRow = std::make_shared<DataRow>();
    // The name is captured by value, because the handler runs after reloadData has returned.
    hardwareRow->setDisplayHandler([cardName](UITableView& tableView, const NSIndexPath& indexPath) {
        return settingsCell(tableView, indexPath, "Cell-2", "ic_ble_card",
                            replaced(localized("Hardware card title template"), "[hardwareCard]", cardName),
                            UIColor::blackColor());
    });
    // The row's cell leads to the hardware card shop, as its prototype is connected in the scene.
    hardwareRow->setSelectionHandler([weak](UITableView& tableView, const NSIndexPath& indexPath) {
        auto cell = tableView.cellForRowAtIndexPath(indexPath);
        // The segue is asked for first, so in a scene that does not connect it the tap has no
        // effect.
        if (auto s = weak.lock(); s && s->hasSegueWithIdentifier("Hardware")) s->performSegueWithIdentifier("Hardware", cell);
    });
    // The flag is read at each rebuild, which is why versionTouchRecognized sets it before calling
    // reloadData. When it is off, the section built above is simply dropped.
    if (UserDefaults::sharedDefaults()->magnetEnabled()) {
        hardware->setRows({hardwareRow});
        sections.push_back(hardware);
    }

    auto order = std::make_shared<DataSection>();
    auto orderRow = std::make_shared<DataRow>();
    orderRow->setDisplayHandler([](UITableView& tableView, const NSIndexPath& indexPath) {
        return settingsCell(tableView, indexPath, "Cell-1", "ic_settings_sort_dark", localized("Cards sorting order"),
                            UIColor::blackColor());
    });
    orderRow->setSelectionHandler([weak](UITableView& tableView, const NSIndexPath& indexPath) {
        if (auto s = weak.lock()) s->pickCardsSortingOrder(tableView.cellForRowAtIndexPath(indexPath));
    });
    order->setRows({orderRow});
    sections.push_back(order);

    auto feedback = std::make_shared<DataSection>();
    auto feedbackRow = std::make_shared<DataRow>();
    feedbackRow->setDisplayHandler([](UITableView& tableView, const NSIndexPath& indexPath) {
        return settingsCell(tableView, indexPath, "Cell-1", "ic_send_dark", localized("Write us a letter"),
                            UIColor::blackColor());
    });
    feedbackRow->setSelectionHandler([weak](UITableView& tableView, const NSIndexPath& indexPath) {
        // Reachability is tested at the moment of the tap. Offline, the failure is reported, the
        // alert shown and the handler left before the segue, so the feedback page does not open.
        if (!HTTPClient::instance()->internetConnectionReachable()) {
            EventsTracker::sharedTracker()->sendTagErrorScreen(std::string(kScreenName), "Отзыв", "Оставить отзыв",
                                                               "Ошибка сети");
            auto alert = std::make_shared<UIAlertView>(localized("No network"), localized("Network required for completion"),
                                                       nullptr, localized("Ok"));
            alert->show();
            return;
        }
        auto cell = tableView.cellForRowAtIndexPath(indexPath);
        if (auto s = weak.lock()) s->performSegueWithIdentifier("Feedback", cell);
    });
    feedback->setRows({feedbackRow});
    sections.push_back(feedback);

    auto version = std::make_shared<DataSection>();
    // The section is found by identifier because its index moves: it is 4 without the hardware
    // section and 5 with it.
    version->setIdentifier(std::string(kVersionSectionIdentifier));
    // The name "App" with version "2.3" and build "45" gives "App v.2.3.45". The section has no
    // rows, only this footer.
    version->setAttributedFooterText(plainText(infoText("Application display name") + " v." +
                                               infoText("CFBundleShortVersionString") + "." + infoText("CFBundleVersion")));
    sections.push_back(version);

    // The new description goes in whole before the redraw, so the table is not asked to draw from
    // a half-built list.
    setSections(std::move(sections));
    if (isViewLoaded()) tableView()->reloadData();
}

void MainSettingsViewController::loadView() {
    // The base class comes first because the scene's view loader calls tableView() and registers
    // cell factories on the table it returns.
    DataTableViewController::loadView();
    UIViewController::loadView();
}

void MainSettingsViewController::viewWillAppear(bool animated) {
    DataTableViewController::viewWillAppear(animated);
    // Changes made while the screen was hidden had no token observer here to report them, so the
    // description is rebuilt before observing starts.
    reloadData();
    NSNotificationCenter::defaultCenter().addObserver(self(), ServiceManagerDidFlushServiceTokenNotification,
                                                      &MainSettingsViewController::serviceManagerDidFlushServiceToken);
    beginGeneratingLocalizationEvents(self());
    EventsTracker::sharedTracker()->sendTagScreenView(std::string(kScreenName));
}

void MainSettingsViewController::viewDidDisappear(bool animated) {
    DataTableViewController::viewDidDisappear(animated);
    // Undoes the subscription of viewWillAppear; the two must stay paired, or repeated appearances
    // would add up registrations.
    NSNotificationCenter::defaultCenter().removeObserver(self());
    endGeneratingLocalizationEvents(*this);
}

std::shared_ptr<UIView> MainSettingsViewController::tableViewViewForFooterInSection(UITableView& tableView,
                                                                                   NSInteger section) {
    auto view = DataTableViewController::tableViewViewForFooterInSection(tableView, section);
    if (!view) return view;
    // Footer views are reused between sections, so the view is judged by the section now attached
    // to it. A version footer gets a recognizer only if it has none, which keeps repeated calls
    // from adding a second; another section's footer loses the one it kept from earlier use, or
    // its taps would still count.
    auto owner = associatedObject(*view, kDataSectionKey).objectAs<DataSection>();
    auto existing = associatedObject(*view, kTapRecognizerKey).objectAs<UITapGestureRecognizer>();
    if (owner && owner->identifier() == kVersionSectionIdentifier) {
        if (!existing) {
            auto recognizer = UIGestureRecognizer::make<UITapGestureRecognizer>(
                self(), &MainSettingsViewController::versionTouchRecognized);
            recognizer->setNumberOfTapsRequired(6);
            setAssociatedObject(*view, Value(recognizer), kTapRecognizerKey);
            view->addGestureRecognizer(recognizer);
        }
    } else if (existing) {
        // An empty value clears the association; the local pointer keeps the recognizer alive
        // until it has been taken off the view.
        setAssociatedObject(*view, Value(), kTapRecognizerKey);
        view->removeGestureRecognizer(existing);
    }
    return view;
}

void MainSettingsViewController::versionTouchRecognized(UIGestureRecognizer&) {
    auto defaults = UserDefaults::sharedDefaults();
    // Once the feature is on, further taps do nothing: no second alert, and no way to switch it
    // off from here.
    if (defaults->magnetEnabled()) return;
    defaults->setMagnetEnabled(true);
    reloadData();
    auto alert = std::make_shared<UIAlertView>(
        localized("Warning"),
        replaced(localized("Hardware card secret function enabled template"), "[hardwareCard]",
                 infoText("Application display name")),
        nullptr, localized("Ok"));
    alert->show();
}

void MainSettingsViewController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) {
    // The title is looked up at each passage, so the feedback page follows the language current at
    // that time.
    DataTableViewController::prepareForSegue(segue, sender);
    if (segue.identifier() == "Feedback" && segue.destinationViewController())
        segue.destinationViewController()->setTitle(localized("Feedback"));
}

void MainSettingsViewController::serviceManagerDidFlushServiceToken(const NSNotification&) {
    auto s = self();
    // The rebuild touches views and so belongs on the main queue, whatever thread posted the
    // notification. The block holds the screen strongly, so it stays alive until the rebuild has
    // run.
    NSOperationQueue::mainQueue()->addOperationWithBlock([s] { s->reloadData(); });
}

void MainSettingsViewController::userLocaleManagerDidChangeCurrentLocale(const NSNotification&) {
    auto s = self();
    // Runs on the main queue like the token flush. The rebuild looks up the title and footers
    // again, and the redraw does the same for the row texts, so all follow the new locale.
    NSOperationQueue::mainQueue()->addOperationWithBlock([s] { s->reloadData(); });
}
