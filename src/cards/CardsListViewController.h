#pragma once
// CardsListViewController: the wallet tab. One row per live card (cover, name, comment, status and option
// marks), a search bar once the wallet holds four cards, the banner strip above the rows, the empty-wallet
// hint over everything while there is no live card, and the flows that start here: a card's detail, the
// partner bank's card screen, adding a card and signing in again after a refused token. It rebuilds every
// row whenever cards, offers, the city or (while on screen) the language change. Main thread only; the
// notifications may come on any thread and only queue their work on the main queue.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "banners/MainBannerController.h"
#include "cards/NoCardsViewController.h"
#include "foundation/NSNotificationCenter.h"
#include "ui/Data Tables/DataViewController.h"
#include "uikit/UISearchBar.h"

class ZDCard;

class CardsListViewController : public DataViewController,
                                public UISearchBarDelegate,
                                public NoCardsViewControllerDelegate,
                                public MainBannerControllerDelegate {
public:
    CardsListViewController();
    ~CardsListViewController() override;

    // Made on first use and kept for the screen's life.
    std::shared_ptr<NoCardsViewController> hintViewController();
    // The scene "Banner" of the screen's storyboard; null when the storyboard has none.
    std::shared_ptr<MainBannerController> mainBannerController();
    std::shared_ptr<UISearchBar> searchBar();
    const std::string& query() const { return query_; }
    void setQuery(std::string query) { query_ = std::move(query); }

    void addButtonTouch(const std::shared_ptr<NSObject>& sender);
    void authorizeWithFacebook();
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The title.
    void reloadData();
    void reloadTableData(bool animated = true);
    void reloadTableHeaderView(bool animated = true);
    void reloadHintView(bool animated = true);

    void searchBarTextDidChange(UISearchBar& searchBar, const std::string& searchText) override;
    void searchBarCancelButtonClicked(UISearchBar& searchBar) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;

    void specialOffersReceived(const NSNotification& notification);
    void cityChanged(const NSNotification& notification);
    void cardsSynchronized(const NSNotification& notification);
    void cardsModified(const NSNotification& notification);
    void serviceManagerDidFlushServiceToken(const NSNotification& notification);
    void userLocaleManagerDidChangeCurrentLocale(const NSNotification& notification) override;

    // The banner tells the screen its wanted size changed.
    void bannerControllerDidChangePrefferedContentSize(MainBannerController& banner) override;
    void cardsHintControllerShouldInsertCard(const std::shared_ptr<NSObject>& sender);
    void noCardsViewControllerOnCardsRestoration(NoCardsViewController& controller) override;

    // Segue identifiers and the cell prototype.
    static constexpr std::string_view kGenericSegue = "Card.Generic";
    static constexpr std::string_view kKelvoSegue = "Card.Kelvo";
    static constexpr std::string_view kCellIdentifier = "Cell";

private:
    // What the rows were made from: the query, the order setting and the store's content then.
    struct Listing {
        std::string query;
        std::string sortOrder;
        std::uint64_t generation = 0;
    };

    std::shared_ptr<DataRow> rowForCard(const std::shared_ptr<ZDCard>& card);
    // Whether a listing now would give the rows made last.
    bool rowsAreCurrent() const;
    // The table asks for its rows and cells again.
    void reloadTableCells();
    // The number of live cards, counted again only when the store's content has changed since.
    std::size_t liveCardsCount();
    void presentBrandChoice(bool fromHint);
    void afterCardsChange();
    void onMain(void (CardsListViewController::*step)());
    std::shared_ptr<CardsListViewController> self();

    std::shared_ptr<NoCardsViewController> hintViewController_;
    std::shared_ptr<MainBannerController> mainBannerController_;
    bool bannerLooked_ = false;
    std::shared_ptr<UISearchBar> searchBar_;
    std::string query_;
    std::optional<Listing> listing_;
    std::optional<std::pair<std::uint64_t, std::size_t>> liveCount_;
};

// The scene of the card list, with its table, cell prototype, add button and segues.
std::shared_ptr<CardsListViewController> makeCardsListViewController();
